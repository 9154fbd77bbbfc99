// The line protocol of the debug port: a client sends a line of blank-separated words;
// the first word names a registered command (matched without regard to letter case) and
// the command's handler replies with text and either ends the connection or leaves it
// open. Any subsystem registers its own commands with DbgProtoNode::new_node, and its
// statistics objects with DbgStatsNode::new_node (the "stats" command).
//
// Reply forms: type 0 sends the text as it is; type 1 sends ERROR ('<text>'). and a
// newline.
#pragma once

#include "pmi/Callback.h"
#include "pmi/DataUnit.h"
#include "pmi/GenArrays.h"
#include "pmi/Queue.h"
#include "pmi/VXMutex.h"

class DbgConnection;
class Pstatistic;

// Handler of a command or node: (the node, a pointer to the command's arguments).
typedef CallbackFunc CallbackHandler;

// ASCII case-insensitive comparison: the difference of the first differing characters
// (letters folded to lower case), or of the current characters when one string ends.
int xcnstrcmp(const char* a, const char* b);

// The arguments of one command line.
class DbgProtoArgv {
  public:
    DbgProtoArgv() : argc(0), connid(0) {}
    // Takes the word array over (the source is left empty).
    DbgProtoArgv(DbgProtoArgArray& w, unsigned long n, unsigned long id)
        : words(w), argc(n), connid(id) {}
    DbgProtoArgv(DbgProtoArgv& o) : words(o.words), argc(o.argc), connid(o.connid) {}

    // words[0] is the command word; a null pointer follows the last word. The words point
    // into the line's buffer, which lives only while the handler runs.
    DbgProtoArgArray words;
    unsigned long argc;
    unsigned long connid;  // the connection that sent the line
};

class DbgProto {
  public:
    enum AnalyzeResult { Complete = 0, Incomplete = 1 };
    enum ResponseType { Plain = 0, Error = 1 };

    // Most words of a line that a handler sees.
    static constexpr unsigned long kMaxWords = 127;

    // Runs the first line of text for the connection: 1 when the text holds no line
    // terminator, 0 otherwise (also when nothing ran).
    static AnalyzeResult analyze(DbgConnection& conn, const DataUnit& text);
    // Sends a reply to the connection named by the arguments.
    static void respond(DbgProtoArgv& args, const DataUnit& text, ResponseType type);
    // Runs one line of the category command language ("on", "off", "nltag", "tabtag",
    // "notag" with a category pattern; "load" with a module file); 1 on success.
    static char do_init_cmd(unsigned char* command, DbgConnection& conn);

    // Loader of ASN.1 module files for "load" (1 when the file was loaded). Until one is
    // installed, "load" fails.
    typedef char (*ModuleLoader)(const char* file);
    static void set_module_loader(ModuleLoader loader);
    // True when the file may be loaded through the port: an absolute path without ".."
    // components that lies under VX_MIS_HOME or VX_RUNTIME of the installation.
    static bool loadable_path(const char* file);
};

// A registered name with its handler; the base of the three registries.
class DbgNode : public QueueElem {
  public:
    DbgNode(const DataUnit& name, unsigned long id);
    virtual ~DbgNode();
    DbgNode(const DbgNode&) = delete;
    DbgNode& operator=(const DbgNode&) = delete;

    VXMutex idmutex;
    Callback handler;  // the handler with the node as user data
    DataUnit name;
    unsigned long id;
};

// The registry each kind of node keeps, as static members of its class:
//  - new_node registers a node: 1, or (name taken) a message on dbgport_error and an
//    InvalidX thrown as a pointer;
//  - delete_node unregisters the node's name and destroys the node, returning 1;
//  - lookup_node gives the first node whose name equals `name` under xcnstrcmp, or null;
//  - list is the registry in order of registration, idcounter the next node's id.
#define VX_DBG_NODE_REGISTRY(Node)                                                   \
    static char new_node(CallbackHandler handler, const DataUnit& name, Node*& out); \
    static char delete_node(Node* node);                                             \
    static Node* lookup_node(const char* name);                                      \
    static Node##Queue& list();                                                      \
    static unsigned long idcounter;

class DbgProtoNode;
VX_DECLARE_QUEUE(DbgProtoNode);
// A registered command.
class DbgProtoNode : public DbgNode {
  public:
    using DbgNode::DbgNode;
    VX_DBG_NODE_REGISTRY(DbgProtoNode)
};

// The arguments of a statistics node's handler.
class DbgStatsArgv {
  public:
    DbgStatsArgv(char** w, unsigned long n, char f)
        : words(w), count(n), found(0), stat(nullptr), flag(f) {}
    char** words;  // the node name and the words after it
    unsigned long count;
    char found;        // set to 1 by a handler that knows the node
    Pstatistic* stat;  // the statistics object to act on (may stay null)
    char flag;
};

class DbgStatsNode;
VX_DECLARE_QUEUE(DbgStatsNode);
// A registered statistics node.
class DbgStatsNode : public DbgNode {
  public:
    using DbgNode::DbgNode;
    VX_DBG_NODE_REGISTRY(DbgStatsNode)
};
