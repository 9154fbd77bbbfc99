// vx_api_test_app: an application of the high-level object API on the thread-safe library,
// driven line by line on standard input (a test tool).
//
//   vx_api_test_app <server port> <application type> <event label> [time-out]
//
// It connects a platform (DEFAULT_TIMEOUT the time-out in seconds, 20 when not given) to
// the server on 127.0.0.1 (VX_MIS_PORT set to the port) with
// callbacks on RAW_EVENT, STATE_CHANGED, MISC_EVENT and DISCONNECTED, and once connected
// on the event label as the repository qualifies it ("label") and on its dotted
// identifier, each printing "CB <name> <object name>". Once connected it
// prints "OBJNAME <APPLICATION_OBJNAME>" and "LINK direct" when the look-ups go over the
// repository's own association ("LINK server" otherwise), or "ERROR <name> <reason>" and
// ends with status 1. Commands:
//
//   label <name>     "OID <dotted>", "MULTI <preferred dotted>" or "ERROR <name> <reason>"
//   name <dotted>    "NAME <label>" or "NONAME"
//   class <name>     the class description: "CLASS <count> <attribute names, comma-separated>"
//   ip <text>        an IpAddress value through its coder: "IP <text> <octets in hex>"
//   dn <text>        a DistinguishedName value through its coder: "DN <text>"
//   count            "COUNT <queued_outgoing_count()>"
//   flush            flush_scheduler_buffer with the server exchange: "FLUSHED"
//   quit             ends the process
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "pmi/Asn1Registry.h"
#include "pmi/HiFlush.h"
#include "pmi/MdrLink.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "pmi/hi_d3.h"
#include "pmi/Scheduler.h"

namespace {

Platform platform;

void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string str(const DataUnit& d) {
    return d.size() ? std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size())
                    : std::string();
}

std::string dotted(const Oid& o) {
    char buf[512] = "";
    o.format(buf, sizeof buf);
    return buf;
}

// "ERROR <name> <reason>", the reason's lines joined by "|".
void report(ExceptionType* e) {
    std::string reason = e->reason() ? e->reason() : "";
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    std::replace(reason.begin(), reason.end(), '\n', '|');
    line(std::string("ERROR ") + e->name() + " " + reason);
    delete e;
}

void on_event(void* data, void* arg) {
    std::string name;
    try {
        CurrentEvent ev(arg);
        if (ev) name = str(ev.get_objname());
    } catch (ExceptionType* e) {
        delete e;
    }
    line(std::string("CB ") + static_cast<const char*>(data) + " " + name);
}

void command(const std::string& text) {
    std::string cmd = text.substr(0, text.find(' '));
    std::string arg = text.size() > cmd.size() ? text.substr(cmd.size() + 1) : "";
    try {
        if (cmd == "label") {
            Oid oid;
            try {
                bool ok = OidNameRegistry::find_oid_by_name(DataUnit(arg.c_str()), oid);
                line(ok ? "OID " + dotted(oid) : "NOOID");
            } catch (MultiplyDefinedX* e) {
                delete e;
                line("MULTI " + dotted(oid));
            }
        } else if (cmd == "name") {
            DataUnit name;
            line(OidNameRegistry::find_name_by_oid(Oid(arg.c_str()), name) ? "NAME " + str(name) : "NONAME");
        } else if (cmd == "class") {
            HiClass c(DataUnit(arg.c_str()), platform);
            auto* b = dynamic_cast<D3HiClassData*>(c.body());
            if (!b) return line("CLASS none");
            b->load_attr_info();
            std::string names;
            for (unsigned long i = 0; i < b->names.size; ++i) names += (i ? "," : "") + str(b->names[i]);
            line("CLASS " + std::to_string(b->names.size) + " " + names);
        } else if (cmd == "ip" || cmd == "dn") {
            Syntax s = cmd == "ip" ? ip_address_syntax : dn_syntax;
            Morf m(s);
            m.set_str(DataUnit(arg.c_str()), 0);
            std::string out = (cmd == "ip" ? "IP " : "DN ") + str(m.get_str(0));
            if (cmd == "ip") {
                DataUnit octets;
                Asn1Value v = m.get_value();
                out += " ";
                if (v.decode_octets(octets))
                    for (unsigned long i = 0; i < octets.size(); ++i) {
                        char h[3];
                        std::snprintf(h, sizeof h, "%02x", octets[i]);
                        out += h;
                    }
            }
            line(out);
        } else if (cmd == "count") {
            line("COUNT " + std::to_string(queued_outgoing_count()));
        } else if (cmd == "flush") {
            flush_scheduler_buffer(1, platform);
            line("FLUSHED");
        } else if (cmd == "quit") {
            std::fflush(stdout);
            _exit(0);
        } else {
            line("UNKNOWN " + cmd);
        }
    } catch (ExceptionType* e) {
        report(e);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(
            stderr,
            "usage: vx_api_test_app <server port> <application type> <event label> [time-out]\n");
        return 2;
    }
    // The table owns what it holds and frees it at exit: heap copies.
    vx_config.store(strdup("VX_MIS_PORT"), strdup(argv[1]));
    static std::string label = argv[3], dotted_label;
    try {
        platform = Platform(DataUnit("VX"), DataUnit("e2e"));
        platform.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit(argc == 5 ? argv[4] : "20"));
        platform.set_prop(DataUnit("MULTIPLECALLBACKS"), DataUnit("YES"));
        for (const char* n : {"RAW_EVENT", "STATE_CHANGED", "MISC_EVENT", "DISCONNECTED"})
            platform.when(DataUnit(n), Callback(on_event, const_cast<char*>(n)));
        if (!platform.connect(DataUnit("127.0.0.1"), DataUnit(argv[2]), kDefaultTimeout)) {
            line("ERROR subscription");
            return 1;
        }
        // The dotted form of the label, once the look-ups work.
        Oid oid;
        if (OidNameRegistry::find_oid_by_name(DataUnit(label.c_str()), oid)) {
            dotted_label = dotted(oid);
            platform.when(DataUnit(dotted_label.c_str()), Callback(on_event, dotted_label.data()));
            // Events are given under the label the repository names the type with.
            DataUnit qualified;
            if (OidNameRegistry::find_name_by_oid(oid, qualified))
                platform.when(qualified, Callback(on_event, const_cast<char*>("label")));
        }
    } catch (ExceptionType* e) {
        report(e);
        return 1;
    }
    line("OBJNAME " + str(platform.get_prop(DataUnit("APPLICATION_OBJNAME"))));
    MessageSAP* look = get_mysap();
    line(std::string("LINK ") + (look && look == get_mdr_sap() ? "direct" : "server"));
    // Events are dispatched by the library's own thread; the commands run on this one,
    // as an application's blocking calls do.
    launch_dispatch_recursive();
    std::string text;
    while (std::getline(std::cin, text)) command(text);
    std::fflush(stdout);
    _exit(0);
}
