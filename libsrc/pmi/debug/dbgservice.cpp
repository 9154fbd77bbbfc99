// Start-up of the debug service: the standard port and the built-in commands.
#include <new>

#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"
#include "pmi/PMIException.h"
#include "pmi/PerfCommand.h"

// A consistency failure quoting the call as written.
#define DBG_CHECK(ok, text) ((ok) ? (void)0 : pmi_throw_failed_invalid(text, __FILE__, __LINE__))

char DbgPort_init(void* p_port_num) {
    if (!p_port_num) return 0;
    DbgPort* port =
        new (std::nothrow) DbgPort(static_cast<unsigned short>(*static_cast<int*>(p_port_num)));
    DBG_CHECK(port, "StdDbgPort = new DbgPort(*(int* )p_port_num)");
    DbgPort* previous = DbgPort::set_standard(port);
    char opened = 0;
    try {
        opened = port->init(1);
    } catch (...) {
        // A port that cannot be opened is not kept.
        port->retire();
        DbgPort::set_standard(previous);
        throw;
    }
    if (!opened) {
        port->retire();
        DbgPort::set_standard(previous);
    }
    DBG_CHECK(opened, "StdDbgPort->init(1)");

    DbgStatsNode* snode;
    DBG_CHECK(DbgStatsNode::new_node((CallbackHandler)DbgPort_stats,
                                     DataUnit((const char*)"dbgport"), snode),
              "DbgStatsNode::new_node((CallbackHandler)DbgPort_stats, DataUnit((const char "
              "*)\"dbgport\"), snode)");
    DBG_CHECK(snode, "snode");
    return 1;
}

char DbgProto_init(void*) {
    DbgProtoNode* node;
    DBG_CHECK(DbgProtoNode::new_node((CallbackHandler)DbgProto_version,
                                     DataUnit((const char*)"version"), node),
              "DbgProtoNode::new_node((CallbackHandler)DbgProto_version, DataUnit((const char "
              "*)\"version\"), node)");
    DBG_CHECK(DbgProtoNode::new_node((CallbackHandler)DbgProto_debug,
                                     DataUnit((const char*)"rcdebug"), node),
              "DbgProtoNode::new_node((CallbackHandler)DbgProto_debug, DataUnit((const char "
              "*)\"rcdebug\"), node)");
    DBG_CHECK(DbgProtoNode::new_node((CallbackHandler)DbgProto_rusage,
                                     DataUnit((const char*)"rusage"), node),
              "DbgProtoNode::new_node((CallbackHandler)DbgProto_rusage, DataUnit((const char "
              "*)\"rusage\"), node)");
    DBG_CHECK(
        DbgProtoNode::new_node((CallbackHandler)DbgProto_exit, DataUnit((const char*)"exit"), node),
        "DbgProtoNode::new_node((CallbackHandler)DbgProto_exit, DataUnit((const char "
        "*)\"exit\"), node)");
    DbgStatsNode* snode;
    DBG_CHECK(DbgStatsNode::new_node((CallbackHandler)DbgProto_stats,
                                     DataUnit((const char*)"dbgproto"), snode),
              "DbgStatsNode::new_node((CallbackHandler)DbgProto_stats, DataUnit((const char "
              "*)\"dbgproto\"), snode)");
    DBG_CHECK(snode, "snode");
    return 1;
}

char DbgPerf_init(void*) {
    DbgProtoNode* node;
    DBG_CHECK(DbgProtoNode::new_node((CallbackHandler)DbgPerf_dispatch,
                                     DataUnit((const char*)"perf"), node),
              "DbgProtoNode::new_node((CallbackHandler)DbgPerf_dispatch, DataUnit((const char "
              "*)\"perf\"), node)");
    DBG_CHECK(node, "node");
    DbgStatsNode* snode;
    DBG_CHECK(DbgStatsNode::new_node((CallbackHandler)DbgPerf_stats, DataUnit((const char*)"perf"),
                                     snode),
              "DbgStatsNode::new_node((CallbackHandler)DbgPerf_stats, DataUnit((const char "
              "*)\"perf\"), snode)");
    DBG_CHECK(snode, "snode");
    DbgPerfNode* dnode;
    DBG_CHECK(DbgPerfNode::new_node((CallbackHandler)DbgPerfNull_dispatch,
                                    DataUnit((const char*)"null"), dnode),
              "DbgPerfNode::new_node((CallbackHandler)DbgPerfNull_dispatch, DataUnit((const "
              "char *)\"null\"), dnode)");
    DBG_CHECK(dnode, "dnode");
    return 1;
}

char DbgStats_init(void*) {
    DbgProtoNode* node;
    DBG_CHECK(DbgProtoNode::new_node((CallbackHandler)DbgStats_dispatch,
                                     DataUnit((const char*)"stats"), node),
              "DbgProtoNode::new_node((CallbackHandler)DbgStats_dispatch, DataUnit((const char "
              "*)\"stats\"), node)");
    DBG_CHECK(node, "node");
    return 1;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef DBG_CHECK
