// Start-up steps of the object server. Every module with start-up work declares a
// static InitConf per piece of work: a function, its argument, a display name and a
// level from 0 to 19. Nothing runs until the main program calls InitConf::init once:
// the levels run in ascending order; within a level, steps that carry an order key run
// first, in key order, then the others in the order in which they were constructed.
// The key is the step's row in the server's start-up table (InitConfKey), so that the
// server's order does not hang on the order in which static objects of different files
// are constructed.
//
// A synchronous step returns its result at once. An asynchronous step starts work and
// reports later through the Callback it was given, with an InitConfResult; the run is
// suspended until then and resumes from the scheduler. The first failing step ends the
// start-up: message 400 names it on "init_error", no later step runs, init returns
// false and the completion Callback receives a false result.
//
// Once a start-up has ended (all levels run, or a failure), a newly constructed step
// runs at once inside its constructor.
//
//   char my_init(void*) { ...; return 1; }
//   InitConf my_step(my_init, nullptr, "My Module", 4, INIT_KEY_NONE);
//
// Single-threaded: steps run on the server's main thread.
#pragma once

#include <string>

#include "pmi/Callback.h"
#include "pmi/Debug.h"
#include "pmi/DebugI18n.h"
#include "pmi/Queue.h"

typedef int InitConfType;

// Rows of the server's start-up table; a step constructed with its row keeps this order
// within its level whatever the link order.
enum InitConfKey : int {
    INIT_KEY_NONE = 0,
    INIT_KEY_BACKING_STORE = 10,         // "Backing Store"
    INIT_KEY_ESQL_INTERFACE = 20,        // the database interface of the store
    INIT_KEY_TRANSACTION_IMPL = 30,      // "Transaction Implementation"
    INIT_KEY_CAM_OBJECTS = 40,           // "CAM Objects"
    INIT_KEY_OBJECT_ACCESS_MODULE = 50,  // "Object Access Module"
    INIT_KEY_OAM_TRANSACTION = 60,       // "OAM Transaction"
    INIT_KEY_OM_FRAMEWORK_DEBUG = 70,    // "OM Framework Debug"
    INIT_KEY_ACTIVITY_DEBUG = 80,        // "Activity Debug"
    INIT_KEY_ACTIVITY_MANAGEMENT = 90,   // "Activity Management"
    INIT_KEY_APPINST_FILTER = 100,       // "Initializing appInstFilter Object"
    // Not a row: the module loader that stands in for the repository client runs
    // at level 3 just before the registry bootstrap, which reads what it loaded.
    INIT_KEY_ASN1_MODULES = 105,
    INIT_KEY_REGISTRY_BOOTSTRAP = 110,           // "Registry Bootstrap"
    INIT_KEY_OAM_PERF_MONITOR = 120,             // "OAM Performance Monitor"
    INIT_KEY_RELATIONSHIP_MGMT = 130,            // "Relationship Management"
    INIT_KEY_OBJECT_BOOTSTRAP = 140,             // "Object Bootstrap"
    INIT_KEY_VXGMI_GDMO = 150,                   // "Registering VX-GMI GDMO"
    INIT_KEY_DMI_REGISTRATION = 160,             // "Registering DMI oids and attrs"
    INIT_KEY_ROOT_INIT_METADATA = 170,           // "Root Init Metadata"
    INIT_KEY_SYSTEM_INIT_METADATA = 180,         // "System Init Metadata"
    INIT_KEY_TOP_ATTRIBUTE_SECTY = 190,          // "Top Attribute Secty"
    INIT_KEY_AUTONAMING = 200,                   // "Autonaming"
    INIT_KEY_AUTOGRNAMING = 210,                 // "AutoGrnaming"
    INIT_KEY_DISCRIMINATOR = 220,                // "Discriminator"
    INIT_KEY_PERSISTENCE = 230,                  // "Persistence"
    INIT_KEY_VOLATILE = 240,                     // "Volatile"
    INIT_KEY_SCHEDULING_PKGS = 250,              // "SchedulingPkgs"
    INIT_KEY_BKUP_DESTINATION = 260,             // "BkupDestination"
    INIT_KEY_DURATION = 270,                     // "Duration"
    INIT_KEY_PERSISTENT_MDR_NB = 280,            // "Persistent MDR NameBindings"
    INIT_KEY_NCE_DONE_INST = 290,                // "ZevodOdediv Done Inst"
    INIT_KEY_ROOT_INIT_IMPL = 300,               // "Root Init Impl"
    INIT_KEY_SYSTEM_INIT_IMPL = 310,             // "System Init Impl"
    INIT_KEY_VXKERNEL_OBJECT = 320,              // "vxKernel object"
    INIT_KEY_VXFDN_OBJECT = 330,                 // "vxFdn object"
    INIT_KEY_VXPERF_OBJECT = 340,                // "vxPerf object"
    INIT_KEY_VXDOMAIN_OBJECT = 350,              // "vxDomain object"
    INIT_KEY_VXUSER_OBJECT = 360,                // "vxUser object"
    INIT_KEY_ROOT_BOOTSTRAP_INSTANCE = 370,      // "Root Bootstrap Instance"
    INIT_KEY_SYSTEM_BOOTSTRAP_INSTANCE = 380,    // "System Bootstrap Instance"
    INIT_KEY_ALARMSVC = 390,                     // "alarmsvc"
    INIT_KEY_VXAPPDB_OBJECT = 400,               // "vxApplicationDatabase object"
    INIT_KEY_EFD = 410,                          // "efd"
    INIT_KEY_EVR2OC = 420,                       // "evr2oc"
    INIT_KEY_VXKERNEL_BOOTSTRAP_INSTANCE = 430,  // "vxKernel Bootstrap Instance"
    INIT_KEY_VXFDN_BOOTSTRAP_INSTANCE = 440,     // "vxFdn Bootstrap Instance"
    INIT_KEY_TEST_OBJECT = 450,                  // "Test object"
    INIT_KEY_ANNOREG = 500,                      // "annoreg"
    INIT_KEY_COLLECTION_OBJECT = 510,            // "collection object"
    INIT_KEY_MAP_OBJECT = 520,                   // "map object"
    INIT_KEY_VARAZ = 530,                        // "varaz"
    INIT_KEY_POLLRATEREG = 540,                  // "pollRatereg"
    INIT_KEY_NC_MDEF = 550,                      // "nc_mdef"
    INIT_KEY_NC_COND = 560,                      // "nc_cond"
    INIT_KEY_MINIGREG = 570,                     // "minigreg"
    INIT_KEY_ACTIONTEMPLATEREG = 580,            // "actionTemplatereg"
    INIT_KEY_VXDBINFO = 600,                     // "VX Database Info Initialization"
    INIT_KEY_VXDBOBJECT = 610,                   // "VX Database Object Initialization"
    INIT_KEY_SHAREDOBJ = 620,                    // "shared obj Attribute Secty"
};

// What an asynchronous step reports: true to go on.
struct InitConfResult {
    InitConfResult() : ok(true) {}
    explicit InitConfResult(bool b) : ok(b) {}
    bool ok;
};

class InitConf;
class InitConfQueue;

// Where a suspended run resumes: after `step` in `level` (at the level's first step
// when `step` is null), with the run's completion Callback.
struct InitConfLocation {
    InitConfType level;
    InitConf* step;
    Callback cb;
    InitConfLocation* next_live;  // the live locations, so a deleted step can be left
};

class InitConf : public QueueElem {
  public:
    static constexpr int NQUEUES = 20;
    typedef char (*InitFn)(void* arg);
    typedef char (*AsyncInitFn)(void* arg, const Callback& done);

    // Synchronous step (the form every module of the server has used so far).
    InitConf(const char* name, int level, InitFn fn, int key = INIT_KEY_NONE);
    // Synchronous step with an argument.
    InitConf(InitFn fn, void* arg, const char* name, InitConfType level, int key = INIT_KEY_NONE);
    // Asynchronous step; `cb` is used only when the step runs at once because start-up
    // has already ended.
    InitConf(AsyncInitFn fn, void* arg, const char* name, const Callback& cb, InitConfType level,
             int key = INIT_KEY_NONE);
    // Copies every member and takes the synchronous function away from the source, so
    // that only the copy runs it; the copy is registered like a new step.
    InitConf(const InitConf& o);
    ~InitConf();
    InitConf& operator=(const InitConf&) = delete;

    const char* name() const { return name_; }
    int level() const { return level_; }
    int key() const { return key_; }
    bool is_async() const { return kind_ == 1; }
    // True once the step has succeeded (its function is cleared).
    bool done() const { return func_ == nullptr && afunc_ == nullptr; }

    // Runs the whole start-up from level 0. The Callback (data: an InitConfResult*) is
    // executed once when the start-up ends: true after the last level, false after a
    // failed step. Returns false when a step failed during the synchronous part.
    static bool init(const Callback& cb);
    // Runs steps from the beginning (no location) or from after the recorded step
    // through level 19; false with the failure raised into the caller's frame when a
    // step failed. A suspended run returns true.
    static bool run(const Callback& cb, InitConfLocation* loc);
    // Completion of an asynchronous step (the Callback handed to it).
    static void done_run(void* loc, void* result);
    // Resumes a suspended run from the scheduler; deletes the location.
    static void next_run(void* loc, void* unused);

    // Runs the synchronous steps of levels up to `max_level` that have not run yet, in
    // start-up order; false at the first failing step (named in `failed`, when given).
    // Runs this one synchronous step now, outside a start-up (tools and benchmarks that
    // time a step); true when it succeeded or had already run.
    bool run();
    static bool run_all(int max_level, const char** failed = nullptr);
    static InitConf* find(const char* name);
    // The last step that failed in this process, named with its reason ("'<step>':
    // <reason>", as message 400 and the line after it said); empty while none has failed.
    // A failure in a resumed run reaches no caller's frame: a program's last error line
    // takes it from here.
    static const std::string& last_failure();
    // Set once a start-up has ended; a step constructed afterwards runs at once.
    static bool complete;
    // The NQUEUES level queues, made by the first step constructed and never freed (steps
    // are static objects of many files, destroyed in any order at exit).
    static InitConfQueue* list;

  private:
    void fill(InitFn f, AsyncInitFn af, void* arg, const char* name, InitConfType level, int key,
              const Callback& cb, int kind);
    void enroll();
    void run_now();
    // Runs this step inside its own frame; 0 success, 1 failure (raised into the
    // caller's frame), 2 suspended (asynchronous step started).
    int run_step(const Callback& run_cb, InitConfType level);

    InitFn func_;
    AsyncInitFn afunc_;
    Callback cb_;
    int kind_;  // 0 synchronous, 1 asynchronous
    void* arg_;
    const char* name_;
    InitConfType level_;
    int key_;
    bool queued_;
};

VX_DECLARE_QUEUE(InitConf);

// Debug categories of the start-up.
extern Debug init_debug;
extern DebugI18n init_error;
extern Debug init_trace;
