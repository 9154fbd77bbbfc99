// The debug-port command "stats": reads, sets and clears the counters of the statistics
// records that the server's subsystems register as statistics nodes.
//
//   stats [-z | -s counter value] node [words]
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbgcmd_nodes.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"
#include "pmi/Pstatistic.h"

unsigned long DbgStatsNode::idcounter = 0;

VX_DBG_NODE_REGISTRY_DEFINE(DbgStatsNode)

namespace {

void stats_reply(DbgProtoArgv& args, const std::string& text, DbgProto::ResponseType type) {
    DbgProto::respond(
        args, DataUnit(text.size(), reinterpret_cast<const unsigned char*>(text.data())), type);
}

void append_format(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string& out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, fmt, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

}  // namespace

void DbgStats_dispatch(void*, void* a) {
    DbgProtoArgv& args = *static_cast<DbgProtoArgv*>(a);
    auto fail = [&](const char* text) {
        stats_reply(args, text, DbgProto::Error);
        DbgConnection::release(args.connid);
    };
    enum { Get, Clear, Set } mode = Get;
    bool option = false;
    char* counter = nullptr;
    unsigned long value = 0;
    unsigned long i = 1;
    while (i < args.argc && args.words[i][0] == '-') {
        if (option) return fail("Syntax error");
        option = true;
        const char* w = args.words[i];
        if (std::strcmp(w, "-z") == 0) {
            mode = Clear;
            i += 1;
        } else if (std::strcmp(w, "-s") == 0) {
            int v;
            char extra;
            if (i + 2 >= args.argc) return fail("Syntax error");
            if (std::sscanf(args.words[i + 2], "%d%c", &v, &extra) != 1)
                return fail("Syntax error");
            counter = args.words[i + 1];
            value = static_cast<unsigned long>(static_cast<long>(v));
            mode = Set;
            i += 3;
        } else {
            return fail("Unknown control");
        }
    }
    char** words;
    unsigned long count;
    if (i < args.argc) {
        words = &args.words[i];
        count = args.argc - i;
    } else {
        if (option) return fail("Syntax error");
        words = &args.words[0];  // "stats" alone names a node "stats"
        count = 1;
    }

    DbgStatsArgv sargs(words, count, 1);
    DbgStatsNode* node = DbgStatsNode::lookup_node(words[0]);
    if (!node) return fail("Unknown statisics node");
    node->handler.exec(&sargs);
    // Built-in nodes report found without a record: nothing to act on.
    if (sargs.found != 1 || !sargs.stat) return fail("Processing error");

    Pstatistic* stat = sargs.stat;
    switch (mode) {
        case Clear:
            if (!stat->clearallvalues()) return fail("Clear error");
            stats_reply(args, "OK\n", DbgProto::Plain);
            break;
        case Set:
            if (!stat->setvalue(counter, value)) return fail("Set error\n");
            stats_reply(args, "OK\n", DbgProto::Plain);
            break;
        case Get: {
            DataUnit values;
            PstatTmpl* table = nullptr;
            unsigned long n = 0;
            if (!stat->getallvalues(values, table, n)) return fail("Get all error");
            const unsigned char* raw = values;
            if (values.size() < n * sizeof(unsigned long))
                n = values.size() / sizeof(unsigned long);
            std::string text;
            for (unsigned long k = 0; k < n && table && raw; ++k) {
                unsigned long v;
                std::memcpy(&v, raw + k * sizeof v, sizeof v);
                append_format(text, "%s//%s//%lu\n", table[k].name ? table[k].name : "",
                              table[k].descr ? table[k].descr : "", v);
            }
            stats_reply(args, text, DbgProto::Plain);
            break;
        }
    }
    DbgConnection::release(args.connid);
}
