// The built-in commands of the debug port: "version", "rcdebug", "rusage" and "exit",
// and the statistics nodes of the debug service itself.
#include <sys/times.h>

#include <cstring>
#include <string>

#include "pmi/DebugCommand.h"
#include "pmi/DebugI18n.h"
#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"

extern "C" const char* vx_pmi_version();

namespace {
DbgProtoArgv& argv_of(void* a) {
    return *static_cast<DbgProtoArgv*>(a);
}

void reply(DbgProtoArgv& args, const std::string& text, DbgProto::ResponseType type) {
    DbgProto::respond(
        args, DataUnit(text.size(), reinterpret_cast<const unsigned char*>(text.data())), type);
}
}  // namespace

void DbgProto_version(void*, void* a) {
    DbgProtoArgv& args = argv_of(a);
    dbgport_error.print("DbgProto_test: %s\n", args.argc ? args.words[0] : "");
    reply(args, std::string(vx_pmi_version()) + "\n", DbgProto::Plain);
    DbgConnection::release(args.connid);
}

void DbgProto_debug(void*, void* a) {
    DbgProtoArgv& args = argv_of(a);
    if (args.argc < 2) return;
    std::string command;
    for (unsigned long i = 1; i < args.argc; ++i) {
        if (i > 1) command += ' ';
        command += args.words[i];
    }
    if (command.size() > 4096) command.resize(4096);
    dbgport_error.print("RcDebug: '%s'\n", command.c_str());

    char ok = 0;
    {
        DbgConnection::Ref conn(args.connid);
        if (!conn) return;
        try {
            ok = DbgProto::do_init_cmd(reinterpret_cast<unsigned char*>(command.data()),
                                       *conn.get());
        } catch (ExceptionType* x) {
            dbgport_error.print("RcDebug: %s: %s", x->name(), x->reason());
            delete x;
            ok = 0;
        }
    }
    if (ok) {
        reply(args, "OK\n", DbgProto::Plain);
        return;
    }
    dbgport_error.print("RcDebug: fails\n");
    if (args.argc > 2)
        reply(args, std::string("Debug Agent (") + args.words[2] + ") does not exist",
              DbgProto::Error);
    else
        reply(args, "Invalid debug command.", DbgProto::Error);
}

void DbgProto_rusage(void*, void* a) {
    DbgProtoArgv& args = argv_of(a);
    struct tms t;
    if (times(&t) == static_cast<clock_t>(-1)) {
        reply(args, "Error\n", DbgProto::Plain);
    } else {
        char text[128];
        std::snprintf(text, sizeof text, "user time used %ld, system time used %ld\n",
                      static_cast<long>(t.tms_utime), static_cast<long>(t.tms_stime));
        reply(args, text, DbgProto::Plain);
    }
    DbgConnection::release(args.connid);
}

void DbgProto_exit(void*, void*) {
    dbgport_error.print("%s", DebugI18n::lookup(38, "Exit at DbgProto_exit\n"));
}

namespace {
void found_without_object(void* a) {
    if (a) static_cast<DbgStatsArgv*>(a)->found = 1;
}
}  // namespace

void DbgProto_stats(void*, void* a) {
    found_without_object(a);
}
void DbgPort_stats(void*, void* a) {
    found_without_object(a);
}
