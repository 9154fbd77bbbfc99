// The line protocol of the debug port: line analysis, replies, the command registry and
// the category command language.
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dbgcmd_nodes.h"
#include "pmi/Config.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"

unsigned long DbgProtoNode::idcounter = 1;

namespace {
std::atomic<DbgProto::ModuleLoader> module_loader{nullptr};

bool is_white(char c) {
    return c != 0 && std::isspace(static_cast<unsigned char>(c));
}
}  // namespace

int xcnstrcmp(const char* a, const char* b) {
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a ? a : "");
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b ? b : "");
    for (; *x && *y; ++x, ++y) {
        int d = fold(*x) - fold(*y);
        if (d) return d;
    }
    return static_cast<int>(*x) - static_cast<int>(*y);
}

// ---------------------------------------------------------------------------
// Nodes

DbgNode::DbgNode(const DataUnit& n, unsigned long i) : name(n), id(i) {}
DbgNode::~DbgNode() {}

VX_DBG_NODE_REGISTRY_DEFINE(DbgProtoNode)

// ---------------------------------------------------------------------------
// Line analysis and replies

DbgProto::AnalyzeResult DbgProto::analyze(DbgConnection& conn, const DataUnit& text) {
    const unsigned char* bytes = text;
    unsigned long size = text.size();
    if (!bytes || size == 0) return Incomplete;
    if (size == 1 && bytes[0] == '\n') return Complete;
    unsigned long end = 0;
    while (end < size && bytes[end] != '\n' && bytes[end] != 0) ++end;
    if (end == size) return Incomplete;  // no terminator yet

    std::vector<char> line(reinterpret_cast<const char*>(bytes),
                           reinterpret_cast<const char*>(bytes) + end);
    line.push_back(0);
    char* p = line.data();
    if (*p == 0) return Complete;

    // Words end at a blank (only 0x20); any white space after it is skipped.
    char* words[kMaxWords];
    unsigned long count = 0;
    char* w = p;
    for (;;) {
        words[count++] = w;
        char* blank = std::strchr(w, ' ');
        if (!blank) break;
        *blank = 0;
        if (count == kMaxWords) break;
        char* next = blank + 1;
        while (is_white(*next)) ++next;
        if (*next == 0) break;
        w = next;
    }

    DbgProtoArgArray array;
    array.alloc(count + 1);
    for (unsigned long i = 0; i < count; ++i) array[i] = words[i];
    array[count] = nullptr;
    DbgProtoArgv args(array, count, conn.id);
    if (DbgProtoNode* node = DbgProtoNode::lookup_node(words[0]))
        node->handler.exec(&args);
    else
        respond(args, DataUnit("Unknown node"), Error);
    return Complete;
}

void DbgProto::respond(DbgProtoArgv& args, const DataUnit& text, ResponseType type) {
    if (type == Plain) {
        DbgConnection::respond(args.connid, text);
        return;
    }
    if (type != Error) {
        dbgport_error.print("respond: unknown type %d\n", static_cast<int>(type));
        return;
    }
    if (args.words.size == 0) {
        static char unknown[] = "???";
        args.words.alloc(2);
        args.words[0] = unknown;
        args.words[1] = nullptr;
        args.argc = 1;
    }
    const unsigned char* t = text;
    std::string reply = "ERROR ('";
    if (t)
        reply.append(reinterpret_cast<const char*>(t),
                     strnlen(reinterpret_cast<const char*>(t), text.size()));
    reply += "').\n";
    DbgConnection::respond(
        args.connid, DataUnit(reply.size(), reinterpret_cast<const unsigned char*>(reply.data())));
}

// ---------------------------------------------------------------------------
// Category command language

void DbgProto::set_module_loader(ModuleLoader loader) {
    module_loader.store(loader);
}

bool DbgProto::loadable_path(const char* file) {
    if (!file || file[0] != '/') return false;
    // No ".." component, whatever the file system says.
    for (const char* c = file; *c;) {
        while (*c == '/') ++c;
        const char* e = c;
        while (*e && *e != '/') ++e;
        if (e - c == 2 && c[0] == '.' && c[1] == '.') return false;
        c = e;
    }
    char real[PATH_MAX];
    if (!realpath(file, real)) return false;
    for (const char* var : {"VX_MIS_HOME", "VX_RUNTIME"}) {
        const char* dir = Installation::theInstallationObject.getenv(var);
        char root[PATH_MAX];
        if (!dir || !*dir || !realpath(dir, root)) continue;
        size_t n = std::strlen(root);
        if (n == 1 && root[0] == '/') return true;
        if (std::strncmp(real, root, n) == 0 && real[n] == '/') return true;
    }
    return false;
}

char DbgProto::do_init_cmd(unsigned char* command, DbgConnection& conn) {
    char* cmd = reinterpret_cast<char*>(command);
    if (!cmd) return 1;
    if (char* hash = std::strchr(cmd, '#')) {
        *hash = 0;
        while (hash > cmd && is_white(hash[-1])) *--hash = 0;
    }
    char* end = cmd;
    while (*end && !is_white(*end)) ++end;
    if (end == cmd) return 1;
    char saved = *end;
    *end = 0;
    char* arg = saved ? end + 1 : end;
    while (is_white(*arg)) ++arg;

    struct Word {
        const char* word;
        unsigned long value;
        Debug::Applier applier;
    };
    static const Word kWords[] = {{"on", 1, &Debug::ableizer},
                                  {"off", 0, &Debug::ableizer},
                                  {"nltag", 10, &Debug::tagizer},
                                  {"tabtag", 9, &Debug::tagizer},
                                  {"notag", 0, &Debug::tagizer}};
    char result = 0;
    bool known = false;
    for (const Word& w : kWords) {
        if (std::strcmp(cmd, w.word) != 0) continue;
        known = true;
        // The connection's end unbinds under the same lock: either it sees this binding
        // or this call sees the connection closing and binds nothing.
        VXMutexLock b(conn.bind_lock_);
        if (!conn.closing_.load()) result = Debug::able(arg, w.value, w.applier, &conn) == 1;
        break;
    }
    if (!known && std::strcmp(cmd, "load") == 0) {
        ModuleLoader loader = module_loader.load();
        if (!loadable_path(arg))
            dbgport_error.print("load: %s is not under the installation's directories\n", arg);
        else if (loader)
            result = loader(arg) == 1;
    }
    *end = saved;
    return result;
}
