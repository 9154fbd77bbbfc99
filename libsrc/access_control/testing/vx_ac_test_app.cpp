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
// Objects are named by their short names; every write is stored (or the object created)
// before the answer.
//
//   user <login> <full name>       adds the user to the access user list: "OK"
//   group <group>                  creates the group: "OK"
//   remove-user <login>            takes the user out of the access user list: "OK"
//   member <group> <user>          adds the member: "OK"
//   grant <group> <application>    grants the application: "OK"
//   grant-feature <group> <application> <feature>
//                                  grants the feature: "OK"
//   destroy-group <group>          destroys the group: "OK"
//   application <application>      creates the application: "OK"
//   feature <application> <feature>
//                                  creates the feature: "OK"
//   targets <targets> <class>      creates targets naming the class: "OK"
//   rule <rule> <group> [<targets>]
//                                  creates the rule naming the group (and targets): "OK"
//   rule-groups <rule>             "LIST <groups of the rule>"
//   rule-targets <rule>            "LIST <targets of the rule>"
//   dbobject <object> <group>      creates the database object open to the group, and
//                                  keeps it (its creation event makes its auxiliary
//                                  object): "OK"
//   db-access <object>             "LIST <groups of the database object>"
//   aux <object>                   "AUX <owner>": the owner value of its auxiliary object
//                                  on one line, "AUX NONE" when that does not exist
//   members <group>                "LIST <members of the group>"
//   grants <group>                 "LIST <applications the group grants>"
//   hold <kind> <name>             keeps a facade of the object (kind group, rule or
//                                  dbobject), which then answers the reading commands
//                                  above from what it tracked, and prints
//                                  "CHANGED <kind>-changed <name>" for every change: "OK"
//   list <kind>                    "LIST <names in the container>" (kind groups,
//                                  applications, rules, targets, dbobjects)
//   watch <kind>                   holds the container and prints, for every object it
//                                  gains or loses, "CHANGED <kind>-created <name>" or
//                                  "CHANGED <kind>-deleted <name>": "OK"
//   user-groups <user>             "LIST <groups of the user>"
//   privileges <user>              ac_get_user_appl_privileges: "PRIV ALL", "PRIV <names>"
//                                  or "PRIV NONE"
//   authorized <user>              Platform::get_authorized_applications in the same form
//   superuser <user>               adds the user to the super users and stores: "OK"
//   trust-host <host>              adds the host to the trusted hosts and stores: "OK"
//   untrust-host <host>            takes it out again and stores: "OK"
//   quit                           disconnects and ends
//
// For the benchmarks:
//
//   timed <command line>           runs the command: "<its answer> SECONDS <seconds>"
//   access-of <group>              ACDbObjectContainer::get_access_db_objects: "LIST <objects>"
//   superuser-loop <user> <n>      n is_superuser calls on one access user list read
//                                  before: "SUPERUSER <yes|no> <seconds>"
//
// "groups" and "watch-groups" are "list groups" and "watch groups".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pmi/AuthPriv.h"
#include "pmi/Config.h"
#include "pmi/Image.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"
#include "pmi/acaccesscontrolrules.h"
#include "pmi/acaccessuserlist.h"
#include "pmi/acaccessuserlist.h"
#include "pmi/acapplication.h"
#include "pmi/acapplicationcontainer.h"
#include "pmi/acapplicationfeature.h"
#include "pmi/acdbobject.h"
#include "pmi/acdbobjectcontainer.h"
#include "pmi/acglobal.h"
#include "pmi/acgroup.h"
#include "pmi/acgroupcontainer.h"
#include "pmi/acaccesscontrolrules.h"
#include "pmi/acaccessuserlist.h"
#include "pmi/acinterface.h"
#include "pmi/acrule.h"
#include "pmi/acrulecontainer.h"
#include "pmi/actargets.h"
#include "pmi/actargetscontainer.h"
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

std::string answer(char ok, const ACContainer& c) {
    if (ok) return "OK";
    return "ERROR " + std::to_string(c.get_error_type()) + " " + std::string(c.get_error_string().data());
}

// Stores the pending changes of an object, or creates it when it is new.
char save(ACObject& o) {
    return o.exists() ? o.store() : o.create();
}

// A list read from an object or container: its names, or its error.
template <class T>
std::string listed(const RWTValSlist<RWCString>& l, const T& from) {
    if (from.get_error_type() != ACC_OK)
        return "ERROR " + std::to_string(from.get_error_type()) + " " + std::string(from.get_error_string().data());
    return "LIST " + joined(l);
}

// Facades and containers kept between commands.
std::map<std::string, std::unique_ptr<ACObject>> held;
std::map<std::string, std::unique_ptr<ACContainer>> watched;

void on_change(void* data, void* arg) {
    const RWCString* name = static_cast<const RWCString*>(arg);
    std::printf("CHANGED %s %s\n", static_cast<const char*>(data), name ? name->data() : "");
    std::fflush(stdout);
}

// A container of a kind, new or shared with a watched one.
std::unique_ptr<ACContainer> container(const std::string& kind) {
    if (kind == "groups") return std::make_unique<ACGroupContainer>();
    if (kind == "applications") return std::make_unique<ACApplicationContainer>();
    if (kind == "rules") return std::make_unique<ACRuleContainer>();
    if (kind == "targets") return std::make_unique<ACTargetsContainer>();
    if (kind == "dbobjects") return std::make_unique<ACDbObjectContainer>();
    return nullptr;
}

RWTValSlist<RWCString> names_of(const std::string& kind, ACContainer& c) {
    if (kind == "groups") return static_cast<ACGroupContainer&>(c).get_all_groups();
    if (kind == "applications") return static_cast<ACApplicationContainer&>(c).get_all_applications();
    if (kind == "rules") return static_cast<ACRuleContainer&>(c).get_all_rules();
    if (kind == "targets") return static_cast<ACTargetsContainer&>(c).get_all_targets();
    return static_cast<ACDbObjectContainer&>(c).get_all_db_objects();
}

std::string command(const std::string& line);

// The benchmarks' commands; "" for a command not theirs.
std::string bench_command(const std::string& cmd, const std::string& rest) {
    using clock = std::chrono::steady_clock;
    auto seconds = [](clock::time_point t0) {
        return std::to_string(std::chrono::duration<double>(clock::now() - t0).count());
    };
    std::istringstream in(rest);
    if (cmd == "timed") {
        auto t0 = clock::now();
        std::string out = command(rest);
        return out + " SECONDS " + seconds(t0);
    }
    if (cmd == "access-of") {
        std::string group;
        in >> group;
        ACDbObjectContainer c;
        return listed(c.get_access_db_objects(RWCString(group.c_str())), c);
    }
    if (cmd == "superuser-loop") {
        std::string user;
        long n = 0;
        in >> user >> n;
        ACAccessUserList users;
        if (users.get_error_type() != ACC_OK) return answer(0, users);
        RWCString name(user.c_str());
        bool yes = users.is_superuser(name);
        auto t0 = clock::now();
        for (long i = 0; i < n; ++i) yes = users.is_superuser(name) && yes;
        std::string took = seconds(t0);
        if (users.get_error_type() != ACC_OK) return answer(0, users);
        return std::string("SUPERUSER ") + (yes ? "yes " : "no ") + took;
    }
    return "";
}

std::string command(const std::string& line) {
    {
        std::istringstream first(line);
        std::string cmd, rest;
        first >> cmd;
        std::getline(first, rest);
        std::string out = bench_command(cmd, rest.empty() ? rest : rest.substr(1));
        if (!out.empty()) return out;
    }
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::vector<std::string> a;
    for (std::string w; in >> w;) a.push_back(w);
    auto arg = [&](size_t i) { return RWCString(i < a.size() ? a[i].c_str() : ""); };
    if (cmd == "groups") return command("list groups");
    if (cmd == "watch-groups") return command("watch groups");
    if (cmd == "user") {
        std::string full;
        for (size_t i = 1; i < a.size(); ++i) full += (i > 1 ? " " : "") + a[i];
        ACAccessUserList l;
        ACUser u(arg(0), RWCString(full.c_str()));
        if (!l.add_user(u)) return answer(0, l);
        return answer(l.store(), l);
    }
    if (cmd == "group") {
        ACGroup g(arg(0));
        return answer(g.create(), g);
    }
    // Taking a user out of the access user list (and with it out of every group).
    if (cmd == "remove-user") {
        ACAccessUserList l;
        ACUser u(arg(0), RWCString(""));
        if (!l.remove_user(u)) return answer(0, l);
        return answer(l.store(), l);
    }
    if (cmd == "member") {
        ACGroup g(arg(0));
        if (!g.add_group_member(arg(1))) return answer(0, g);
        return answer(save(g), g);
    }
    if (cmd == "grant") {
        ACGroup g(arg(0));
        if (!g.add_application(arg(1))) return answer(0, g);
        return answer(save(g), g);
    }
    if (cmd == "grant-feature") {
        ACGroup g(arg(0));
        if (!g.add_application_feature(arg(1), arg(2))) return answer(0, g);
        return answer(save(g), g);
    }
    if (cmd == "destroy-group") {
        ACGroup g(arg(0));
        return answer(g.destroy(), g);
    }
    if (cmd == "application") {
        ACApplication x(arg(0));
        return answer(x.create(), x);
    }
    if (cmd == "feature") {
        ACApplicationFeature f(arg(0), arg(1));
        return answer(f.create(), f);
    }
    if (cmd == "targets") {
        ACTargets t(arg(0));
        if (!t.add_moc(arg(1))) return answer(0, t);
        return answer(t.create(), t);
    }
    if (cmd == "rule") {
        ACRule r(arg(0));
        if (!r.add_group(arg(1))) return answer(0, r);
        if (a.size() > 2 && !r.add_targets(arg(2))) return answer(0, r);
        return answer(r.create(), r);
    }
    if (cmd == "rule-groups") {
        ACRule r(arg(0));
        return listed(r.get_group_list(), r);
    }
    if (cmd == "rule-targets") {
        ACRule r(arg(0));
        return listed(r.get_targets_list(), r);
    }
    if (cmd == "dbobject") {
        auto d = std::make_unique<ACDbObject>(arg(0));
        if (!d->add_db_object_access(arg(1))) return answer(0, *d);
        if (!d->create()) return answer(0, *d);
        held["dbobject " + a[0]] = std::move(d);
        return "OK";
    }
    if (cmd == "db-access") {
        ACDbObject d(arg(0));
        return listed(d.get_db_object_access_list(), d);
    }
    if (cmd == "aux") {
        // Read through an image of its own, so that nothing of the API's is reused.
        RWCString dn = ACGlobal::AC_VX_DB_INFO_NAME + "/vxAuxObjectName=\"" + arg(0) + "\"";
        Image img(du(dn.data()), du("vxAuxObject"), Platform::default_platform());
        img.boot(kTimeout);
        if (!img.exists()) return "AUX NONE";
        // The value on one line: each run of blanks and line ends becomes one blank.
        std::string owner, printed = text(img.get_str(du("vxAuxObjectOwner"), 0));
        for (char c : printed) {
            bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
            if (!blank) owner += c;
            else if (!owner.empty() && owner.back() != ' ') owner += ' ';
        }
        while (!owner.empty() && owner.back() == ' ') owner.pop_back();
        return "AUX " + owner;
    }
    if (cmd == "members") {
        ACGroup g(arg(0));
        return listed(g.get_group_member_list(), g);
    }
    if (cmd == "grants") {
        ACGroup g(arg(0));
        return listed(g.get_applications(), g);
    }
    if (cmd == "hold") {
        std::unique_ptr<ACObject> o;
        if (arg(0) == "group") o = std::make_unique<ACGroup>(arg(1));
        else if (arg(0) == "rule") o = std::make_unique<ACRule>(arg(1));
        else if (arg(0) == "dbobject") o = std::make_unique<ACDbObject>(arg(1));
        else return "ERROR unknown kind";
        if (o->get_error_type() != ACC_OK) return answer(0, *o);
        auto* changed = new std::string(a[0] + "-changed");  // lives as long as the process
        o->add_callback(ACCallback(on_change, changed->data(), AC_CB_OBJECT_CHANGED));
        held[a[0] + " " + a[1]] = std::move(o);
        return "OK";
    }
    if (cmd == "list") {
        std::string kind = a.empty() ? "" : a[0];
        std::unique_ptr<ACContainer> c = container(kind);
        if (!c) return "ERROR unknown kind";
        RWTValSlist<RWCString> l = names_of(kind, *c);
        return listed(l, *c);
    }
    if (cmd == "watch") {
        std::string kind = a.empty() ? "" : a[0];
        std::unique_ptr<ACContainer> c = container(kind);
        if (!c) return "ERROR unknown kind";
        // The texts live as long as the process.
        auto* created = new std::string(kind + "-created");
        auto* deleted = new std::string(kind + "-deleted");
        c->add_callback(ACCallback(on_change, created->data(), AC_CB_OBJECT_CREATED));
        c->add_callback(ACCallback(on_change, deleted->data(), AC_CB_OBJECT_DELETED));
        names_of(kind, *c);
        if (c->get_error_type() != ACC_OK) return answer(0, *c);
        watched[kind] = std::move(c);
        return "OK";
    }
    if (cmd == "user-groups") {
        ACGroupContainer c;
        return listed(c.get_user_group_list(arg(0)), c);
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
    if (cmd == "trusted") return command("trust-host " + (a.empty() ? std::string() : a[0]));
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
    return "ERROR unknown command " + cmd;
}

}  // namespace

int main(int argc, char** argv) {
    return lineapp::run(argc, argv, "vx_ac_test_app", command, nullptr, kTimeout);
}
