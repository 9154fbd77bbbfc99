// The stand-in's commands on the debug port, loopback only (mis_debug.h).
#include "mis_debug.h"

#include <netinet/in.h>
#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "mis_relay.h"
#include "mis_server.h"
#include "pmi/Cmip.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"
#include "pmi/PMIException.h"
#include "pmi/SocketOwner.h"

namespace mis {

namespace {

std::string usage() {
    return "usage: mis assoc | objects [prefix] | attrs <name> | routes | actions | fdn | counters | inject <hex> "
           "| record on|off | abort <tag> | refuse-set <application> <attribute OID> "
           "| refuse-attr <application> <attribute OID> | refuse-set off "
           "| eds | eds switch <efdName> <n> | fixtures\n";
}

// Rebuilds the command line from the parsed words, runs it and answers on the same connection.
// words[0] is left out, so "mis eds switch x 2" reaches run_command as "eds switch x 2", with
// single spaces between the words.
void handler(void*, void* a) {
    DbgProtoArgv& args = *static_cast<DbgProtoArgv*>(a);
    std::string line;
    // Ends at argc or at the first null word, whichever comes first.
    for (unsigned long i = 1; i < args.argc && args.words[i]; ++i) {
        if (i > 1) line += ' ';
        line += args.words[i];
    }
    std::string reply = run_command(line);
    DbgProto::respond(args, DataUnit(reply.c_str()).copy(), DbgProto::Plain);
    DbgConnection::release(args.connid);
}

}  // namespace

// The first word picks the command and the rest, without its leading spaces, becomes arg: "abort
// 7" gives cmd "abort" and arg "7". Trailing spaces stay in arg. An empty or unknown command falls
// through to the usage text.
std::string run_command(const std::string& line) {
    Server* srv = Server::instance;
    if (!srv) return "no server\n";
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    std::getline(in, arg);
    while (!arg.empty() && arg.front() == ' ') arg.erase(0, 1);
    if (cmd == "assoc") return srv->describe_assocs();
    if (cmd == "fixtures") return srv->fixtures.describe();
    if (cmd == "fdn") return srv->describe_fdn();
    if (cmd == "eds") {
        // "eds": the entries; "eds switch <efdName> <n>": backup n (from 1) made active.
        std::istringstream words(arg);
        std::string sub, efd;
        long n = 0;
        words >> sub;
        if (sub.empty()) {
            std::string out = srv->eds.describe();
            return out.empty() ? "eds: no entries\n" : out;
        }
        // A missing or non-numeric n fails the extraction and gives the usage line. The range of n
        // is not checked here; eds_switch gets it as typed.
        if (sub == "switch" && (words >> efd >> n)) return srv->eds_switch(efd, n);
        return "usage: mis eds | eds switch <efdName> <n>\n";
    }
    if (cmd == "objects") return srv->store.list(arg);
    if (cmd == "attrs") {
        // An empty text is taken to mean that no object has this name.
        std::string out = srv->store.attributes(arg);
        return out.empty() ? "attrs: no object " + arg + "\n" : out;
    }
    if (cmd == "routes") {
        std::string out = srv->routes.describe();
        for (auto& r : srv->relays()) out += "relay " + r->describe();
        return out;
    }
    if (cmd == "actions") {
        std::string out;
        for (auto& r : srv->relays()) out += r->describe_actions();
        return out.empty() ? "none\n" : out;
    }
    // logins may be null, in which case logins_waiting is shown as 0.
    if (cmd == "counters") {
        const Counters& c = srv->counters;
        return "refused " + std::to_string(c.refused) + " accepted " + std::to_string(c.accepted) +
               " stray_replies " + std::to_string(c.stray_replies) + " dropped_events " +
               std::to_string(c.dropped_events) + " relay_timeouts " +
               std::to_string(c.relay_timeouts) + " filter_failures " +
               std::to_string(c.filter_failures) + " logins_waiting " +
               std::to_string(srv->logins ? srv->logins->running() : 0) + " login_overflow " +
               std::to_string(c.login_overflow) + "\n";
    }
    // Turns the hex into octets, decodes them as an unconfirmed event report and hands the result
    // to distribute. Bad or empty hex is answered before any decoding.
    if (cmd == "inject") {
        std::string octets;
        if (!unhex(arg, octets) || octets.empty()) return "inject: not hex\n";
        Message* m = nullptr;
        Asn1Value rej;
        bool ok = false;
        try {
            Asn1Value arg_value(
                DataUnit(octets.size(), reinterpret_cast<const unsigned char*>(octets.data())).copy());
            ok = cmip_event_report_req_apdu(m, rej, arg_value, 0, UNCONFIRMED);
        } catch (ExceptionType* e) {
            delete e;
            ok = false;
        }
        // Takes over m before the result is tested, so a message that was built is released on the
        // failure path too.
        MessagePtr p(m);
        // A decoder that returns false, one that throws and one that leaves no message all end in
        // this one answer; the cast below relies on it.
        if (!ok || !p) return "inject: not an EventReportArgument\n";
        srv->distribute(static_cast<EventReq&>(*p), nullptr);
        return "injected\n";
    }
    if (cmd == "record") {
        if (arg == "on") {
            if (srv->settings.debug_dir.empty()) return "record: VX_RUNTIME unset\n";
            // Mode 0700 keeps the recordings to the owner. mkdir also fails when the directory is
            // already there, so its result does not decide anything.
            mkdir(srv->settings.debug_dir.c_str(), 0700);
            srv->record_file = srv->settings.debug_dir + "/vx_mis_standin.rec";
            srv->apdu_file = srv->settings.debug_dir + "/vx_mis_standin.apdu";
            // Set after both file names, so that recording is never on without them.
            srv->recording = true;
            return "recording to " + srv->record_file + "\n";
        }
        if (arg == "off") {
            srv->recording = false;
            return "recording off\n";
        }
        return usage();
    }
    // Both commands share one rule slot and differ only in per_attribute. The word "off" is tested
    // first, so it clears the rule under either command and cannot serve as an application name.
    if (cmd == "refuse-set" || cmd == "refuse-attr") {
        std::istringstream words(arg);
        std::string application, attribute;
        words >> application >> attribute;
        if (application == "off") {
            srv->set_refusal.reset();
            return "refuse-set off\n";
        }
        Oid oid;
        try {
            oid = Oid(attribute.c_str());
        } catch (ExceptionType* e) {
            delete e;
        }
        if (application.empty() || oid.size() == 0) return usage();
        auto r = std::make_unique<Server::SetRefusal>();
        r->application = application;
        // The length is passed along because the octets may include a zero, which would end a C
        // string early.
        r->attribute.assign(reinterpret_cast<const char*>(static_cast<const unsigned char*>(oid)), oid.size());
        // The rule starts at the next tag to be given out: with next_tag at 5, associations up to
        // tag 4 keep their behaviour.
        r->from_tag = srv->next_tag;
        r->per_attribute = cmd == "refuse-attr";
        // Replaces an earlier rule, so one refusal at most is in force.
        srv->set_refusal = std::move(r);
        return "refusing sets of " + attribute + " from the next association of " + application + "\n";
    }
    if (cmd == "abort") {
        char* end = nullptr;
        long tag = std::strtol(arg.c_str(), &end, 10);
        // The whole argument must be used up by the number: "7x" stops at the x and finds no
        // association.
        AppAssoc* a = *end == '\0' ? srv->find_assoc(tag) : nullptr;
        if (!a) return "abort: no association with tag " + arg + "\n";
        a->abort_now();
        // Built from arg, so the association is not touched again after its abort.
        return "aborted " + arg + "\n";
    }
    return usage();
}

// Sets up the debug protocol, its statistics and the port, then registers "mis" with handler. A
// thrown exception is turned into false with its text in why.
bool open_debug_port(long port, std::string& why) {
    PMIException frame;
    int number = static_cast<int>(port);
    try {
        DbgProto_init(nullptr);
        DbgStats_init(nullptr);
        DbgPort_init(&number);
        DbgProtoNode* node = nullptr;
        if (!DbgProtoNode::new_node(&handler, DataUnit("mis"), node)) {
            why = "debug port: command mis not registered";
            return false;
        }
    } catch (ExceptionType* x) {
        // The text is copied out before x is deleted, with the name standing in when there is no
        // reason.
        std::string cause = x->reason() ? x->reason() : x->name();
        delete x;
        while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
        why = "debug port " + std::to_string(port) + ": " + cause;
        // Whose socket stands on it, where the kernel says.
        const std::string held = port > 0 ? port_holders_text(IPPROTO_TCP, static_cast<unsigned short>(port)) : "";
        // With port 0 no particular port was asked for, so there is no holder to look up and held
        // stays empty.
        if (!held.empty()) why += " (" + held + ")";
        return false;
    }
    // Catches the case where the calls above returned without throwing but left no open port.
    if (!StdDbgPort) {
        why = "debug port: not opened";
        return false;
    }
    return true;
}

}  // namespace mis
