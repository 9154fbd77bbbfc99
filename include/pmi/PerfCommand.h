// The debug-port command "perf": measures how long an operation takes inside a running
// server (wall-clock time, the process's user and system time) between a start and an
// end point.
//
//   perf [-c N] [-s] node [words]   run the node's action N times, then report
//   perf -e ID                       end the measurement stored by "perf -s" under ID
//
// N is at most DbgPerf_max_count() (VX_PERF_MAX_COUNT, default 1000000); a node that
// does more than one step per run holds its runs times its steps to the same ceiling. A
// run yields to the ports every few milliseconds and stops, without a report, once its
// connection has closed; it holds the connection open meanwhile (DbgConnection::hold).
//
// A subsystem registers a performance node with DbgPerfNode::new_node; its handler
// accepts a request by creating a DbgPerfData with an action, setting the request's
// ready flag and posting the request's start action with the data. The action performs
// the operation once and, when it has finished, posts the data's continuation with the
// data as argument.
#pragma once

#include <sys/times.h>

#include <cstdint>

#include "pmi/Callback.h"
#include "pmi/DataUnit.h"
#include "pmi/DebugCommand.h"
#include "pmi/GenArrays.h"
#include "pmi/Pstatistic.h"

class DbgPerfNode;
VX_DECLARE_QUEUE(DbgPerfNode);
// A registered performance node.
class DbgPerfNode : public DbgNode {
  public:
    using DbgNode::DbgNode;
    VX_DBG_NODE_REGISTRY(DbgPerfNode)
};

class DbgPerfData;
class PerfDelta;

// One measurement request.
class DbgPerfArgv {
  public:
    DbgPerfArgv(DbgProtoArgv& proto, char** words, unsigned long nwords, unsigned long count,
                char flag);
    ~DbgPerfArgv();
    DbgPerfArgv(const DbgPerfArgv&) = delete;
    DbgPerfArgv& operator=(const DbgPerfArgv&) = delete;

    DbgProtoArgv& proto() { return proto_; }
    void respond(const DataUnit& text, DbgProto::ResponseType type) {
        DbgProto::respond(proto_, text, type);
    }
    unsigned long connid() const { return proto_.connid; }
    // False once the requesting connection has closed: the run is to stop.
    bool connection_open() const;

    DbgProtoArgv proto_;
    // The node name and the words after it; valid only while the node handler runs.
    char** words;
    unsigned long nwords;
    Callback start;  // the start function with this request as user data
    char store;
    char ready;  // set to 1 by a node handler that accepted the request
    char flag;
    unsigned long count;
    unsigned long remaining;
    bool held = false;              // the connection is held busy for the run
    long long last_yield_ms = 0;    // steady clock of the last turn given to the ports
};

// One measurement.
class DbgPerfData {
  public:
    typedef void (*Action)(DbgPerfArgv* request, DbgPerfData* data);
    typedef PerfDelta* (*Factory)(DbgPerfArgv* request);

    explicit DbgPerfData(Action a, Factory f = nullptr);
    virtual ~DbgPerfData();
    DbgPerfData(const DbgPerfData&) = delete;
    DbgPerfData& operator=(const DbgPerfData&) = delete;

    unsigned long id;  // key of a stored measurement; -1 until stored
    Action action;
    Factory factory;
    PerfDelta* start;
    PerfDelta* end;
    PerfDelta* delta;
    Callback continuation;  // the run step with the request as user data
    uint32_t key;           // storage of the table key
};

// A measured quantity.
class PerfDelta {
  public:
    virtual ~PerfDelta() {}
    // Reads the quantity now.
    virtual void gather() = 0;
    // Makes this b minus a.
    virtual void delta(PerfDelta& a, PerfDelta& b) = 0;
    // Replies with this value on the request.
    virtual void report(DbgPerfArgv& request) = 0;
};

// File-system figures (none are read: both stay 0).
class FileSystemPerfDelta : public PerfDelta {
  public:
    explicit FileSystemPerfDelta(const char* path = nullptr);
    void gather() override;
    void delta(PerfDelta& a, PerfDelta& b) override;
    void report(DbgPerfArgv& request) override;

    DataUnit path;
    long free_blocks;
    long free_files;
};

// Memory figures: kept but neither gathered, compared nor reported.
struct MemPerfData {
    explicit MemPerfData(unsigned long n);
    U32Array a;
    U32Array b;
};

// Wall-clock time, process times and the file-system part.
class StdPerfDelta : public PerfDelta {
  public:
    StdPerfDelta();
    void gather() override;
    void delta(PerfDelta& a, PerfDelta& b) override;
    void report(DbgPerfArgv& request) override;

    long sec;
    long usec;
    clock_t utime;
    clock_t stime;
    clock_t cutime;
    clock_t cstime;
    MemPerfData mem;
    FileSystemPerfDelta fs;
};

// Applies each operation to every element in index order.
class ArrayPerfDelta : public PerfDelta {
  public:
    void gather() override;
    void delta(PerfDelta& a, PerfDelta& b) override;
    void report(DbgPerfArgv& request) override;

    PerfDeltaPtrArray elems;  // owned
    ~ArrayPerfDelta() override;
};

// The counters of a statistics record.
class StatsPerfDelta : public PerfDelta {
  public:
    StatsPerfDelta();
    void gather() override;
    void delta(PerfDelta& a, PerfDelta& b) override;
    void report(DbgPerfArgv& request) override;
    // The statistics record measured.
    virtual Pstatistic* ref() = 0;
    // The name to report; null takes it from the record.
    virtual const char* name() { return nullptr; }

    DataUnit values;
    PstatTmpl* tmpl;
    unsigned long count;
};

// The largest count of a run (and of a node's steps in all its runs).
unsigned long DbgPerf_max_count();
// Reads a count word: decimal digits only, at most `ceiling`; false otherwise (overflow
// included).
bool DbgPerf_read_count(const char* word, unsigned long ceiling, unsigned long& out);
// Posts cb with arg for the request's next step; once the run has gone on for a few
// milliseconds without a turn, through a timer that expires at once, so that the
// descriptors are served before it runs.
void DbgPerf_post(DbgPerfArgv* request, const Callback& cb, void* arg);

// The "perf" command and the "null" node (registered by DbgPerf_init).
void DbgPerf_dispatch(void* node, void* args);
void DbgPerfNull_dispatch(void* node, void* args);
void DbgPerf_stats(void* node, void* args);
