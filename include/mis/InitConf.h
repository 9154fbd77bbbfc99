// Start-up steps of the object server: each subsystem declares a static InitConf with a
// name, a level and a function; start-up runs the steps level by level (lowest first,
// in registration order within a level) and stops at the first step that fails.
#pragma once

class InitConf {
  public:
    typedef char (*InitFn)(void* arg);
    InitConf(const char* name, int level, InitFn fn);
    ~InitConf();

    InitConf(const InitConf&) = delete;
    InitConf& operator=(const InitConf&) = delete;

    const char* name() const { return name_; }
    int level() const { return level_; }
    // Runs this one step; true when it succeeded (a step runs at most once).
    bool run(void* arg = nullptr);

    // Runs every step of levels up to `max_level` that has not run yet; false at the
    // first failing step (whose name is then in `failed`, when given).
    static bool run_all(int max_level, const char** failed = nullptr);
    static InitConf* find(const char* name);

  private:
    const char* name_;
    int level_;
    InitFn fn_;
    bool done_;
    InitConf* next_;
};
