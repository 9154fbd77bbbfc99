// vx_ac_test_app: an application on the access-control API (the thread-safe library),
// driven line by line on standard input (a test and benchmark tool).
//
//   vx_ac_test_app <application type>
//
// It connects the default platform to the management information server of this host
// (VX_MIS_PORT; the login comes from the hand-off of the environment) and prints
// "CONNECTED <application object name>", or "ERROR <text>" and ends with status 1. Then it
// answers each command with one line; a refused command prints "ERROR <error type> <text>".
// Lists are printed separated by commas, "-" when empty.
//
//   group <group>                  creates the group: "OK"
//   member <group> <user>          adds the member: "OK"
//   grant <group> <application>    grants the application: "OK"
//   destroy-group <group>          destroys the group: "OK"
//   rule <rule> <group>            creates the rule naming the group: "OK"
//   rule-groups <rule>             "LIST <groups of the rule>"
//   groups                         "LIST <the group container's groups>"
//   watch-groups                   holds the group container and prints, for every group it
//                                  gains or loses, "CHANGED group-created <group>" or
//                                  "CHANGED group-deleted <group>": "OK"
//   user <login> <full name>       adds the user to the access user list: "OK"
//   superuser <login>              adds a super user: "OK"
//   trusted <host>                 adds a trusted host to the rules object: "OK"
//   privileges <user>              ac_get_user_appl_privileges: "PRIV ALL", "PRIV <names>"
//                                  or "PRIV NONE"
//   authorized <user>              Platform::get_authorized_applications in the same form
//   superuser <user>               adds the user to the super users and stores: "OK"
//   trust-host <host>              adds the host to the trusted hosts and stores: "OK"
//   untrust-host <host>            takes it out again and stores: "OK"
//   quit                           disconnects and ends
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pmi/AuthPriv.h"
#include "pmi/Config.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"
#include "pmi/acaccesscontrolrules.h"
#include "pmi/acaccessuserlist.h"
#include "pmi/acgroup.h"
#include "pmi/acgroupcontainer.h"
#include "pmi/acaccesscontrolrules.h"
#include "pmi/acaccessuserlist.h"
#include "pmi/acinterface.h"
#include "pmi/acrule.h"
#include "line_app.h"

namespace {

const double kTimeout = 60.0;

using lineapp::du;
using lineapp::text;

std::string joined(const RWTValSlist<RWCString>& l) {
    std::string out;
    for (size_t i = 0; i < l.entries(); ++i) out += (out.empty() ? "" : ",") + std::string(l.at(i).data());
    return out.empty() ? "-" : out;
}

std::string joined(const DataUnitArray& a) {
    std::string out;
    for (unsigned long i = 0; i < a.size; ++i) out += (out.empty() ? "" : ",") + text(a[i]);
    return out.empty() ? "-" : out;
}

std::string answer(char ok, const ACObject& o) {
    if (ok) return "OK";
    return "ERROR " + std::to_string(o.get_error_type()) + " " + std::string(o.get_error_string().data());
}

std::unique_ptr<ACGroupContainer> watched;

void on_group(void* data, void* arg) {
    const RWCString* name = static_cast<const RWCString*>(arg);
    std::printf("CHANGED %s %s\n", static_cast<const char*>(data), name ? name->data() : "");
    std::fflush(stdout);
}

std::string command(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::vector<std::string> a;
    for (std::string w; in >> w;) a.push_back(w);
    auto arg = [&](size_t i) { return RWCString(i < a.size() ? a[i].c_str() : ""); };
    if (cmd == "group") {
        ACGroup g(arg(0));
        return answer(g.create(), g);
    }
    if (cmd == "member") {
        ACGroup g(arg(0));
        return answer(g.add_group_member(arg(1)), g);
    }
    if (cmd == "grant") {
        ACGroup g(arg(0));
        return answer(g.add_application(arg(1)), g);
    }
    if (cmd == "destroy-group") {
        ACGroup g(arg(0));
        return answer(g.destroy(), g);
    }
    if (cmd == "rule") {
        ACRule r(arg(0));
        if (!r.add_group(arg(1))) return answer(0, r);
        return answer(r.create(), r);
    }
    if (cmd == "rule-groups") {
        ACRule r(arg(0));
        RWTValSlist<RWCString> l = r.get_group_list();
        if (r.get_error_type() != ACC_OK) return answer(0, r);
        return "LIST " + joined(l);
    }
    if (cmd == "groups") {
        ACGroupContainer c;
        RWTValSlist<RWCString> l = c.get_all_groups();
        if (c.get_error_type() != ACC_OK)
            return "ERROR " + std::to_string(c.get_error_type()) + " " + std::string(c.get_error_string().data());
        return "LIST " + joined(l);
    }
    if (cmd == "watch-groups") {
        watched = std::make_unique<ACGroupContainer>();
        static char created[] = "group-created", deleted[] = "group-deleted";
        watched->add_callback(ACCallback(on_group, created, AC_CB_OBJECT_CREATED));
        watched->add_callback(ACCallback(on_group, deleted, AC_CB_OBJECT_DELETED));
        watched->get_all_groups();
        if (watched->get_error_type() != ACC_OK)
            return "ERROR " + std::to_string(watched->get_error_type()) + " " +
                   std::string(watched->get_error_string().data());
        return "OK";
    }
    if (cmd == "user") {
        ACAccessUserList l;
        std::string full;
        for (size_t i = 1; i < a.size(); ++i) full += (full.empty() ? "" : " ") + a[i];
        ACUser u(arg(0), RWCString(full.c_str()));
        return answer(l.add_user(u), l);
    }
    if (cmd == "superuser") {
        ACAccessUserList l;
        ACNameSet names;
        names.insert(arg(0));
        return answer(l.add_superusers(names), l);
    }
    if (cmd == "trusted") {
        ACAccessControlRules r;
        ACNameSet hosts;
        hosts.insert(arg(0));
        return answer(r.add_trusted_hosts(hosts), r);
    }
    if (cmd == "privileges") {
        DUArray out;
        if (!ac_get_user_appl_privileges(du(a.empty() ? "" : a[0]), out)) return "PRIV NONE";
        return out.size == 0 ? "PRIV ALL" : "PRIV " + joined(out);
    }
    if (cmd == "authorized") {
        AuthApps apps;
        Platform p = Platform::default_platform();
        if (!p.get_authorized_applications(apps, a.empty() ? "" : a[0].c_str())) return "PRIV NONE";
        if (apps.all_authorized()) return "PRIV ALL";
        return apps.names().size == 0 ? "PRIV NONE" : "PRIV " + joined(apps.names());
    }
    if (cmd == "superuser" || cmd == "trust-host" || cmd == "untrust-host") {
        ACNameSet names = ac_name_set();
        names.insert(arg(0));
        // The change is made on the facade's image, then stored on the server.
        if (cmd == "superuser") {
            ACAccessUserList users;
            return answer(users.add_superusers(names) && users.store(), users);
        }
        ACAccessControlRules rules;
        char changed = cmd == "trust-host" ? rules.add_trusted_hosts(names) : rules.remove_trusted_hosts(names);
        return answer(changed && rules.store(), rules);
    }
    if (cmd == "quit") {
        std::fflush(nullptr);
        _exit(0);
    }
    return "ERROR unknown command " + cmd;
}

}  // namespace

int main(int argc, char** argv) {
    return lineapp::run(argc, argv, "vx_ac_test_app", command, nullptr, kTimeout);
}
