// The nerve-center engine: state-machine definitions (minigers) and their running
// instances (mosis), the nerve-center requests of the server.
//
//   MinigerDef        the states of one definition, by id; owns them
//   NCState           a state: id, polling (an interval of its own or a named poll
//                     rate), the state value, its statements (owned)
//   SimpleStatement   one transition: condition, action (parsers, owned) and target
//   Rurivav           a miniger bound to a definition; makes mosis
//   Mosi              one running request: a copy of its handle and information, its
//                     current state, a poll timer on the scheduler's timer queue
//   NCEPollRate       a named polling interval, one entry per name in a table
//
// Conditions and actions are kept, not evaluated: the language is the front end's.
// Intervals are seconds. Engine objects are made with new. A Rurivav and a MinigerDef
// are shared with the mosis made from them: their maker lets go of them with drop(), and
// they are deleted when the last holder has let go, so a definition replaced while its
// requests run stays valid until the last of those requests is deleted.
//
// Engine calls can be recorded (nce_calls(), one line each) and live objects are counted
// per class, so that tests can compare what a builder did and check lifetimes.
// Single-threaded: the server's scheduler thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"

class NCConditionParser;
class NCState;
class MinigerDef;
class Rurivav;
class Mosi;

// Live objects of each engine class.
struct NceLive {
    long defs, states, stmts, rurivavs, mosis, poll_rates;
    bool operator==(const NceLive&) const = default;
};
NceLive nce_live();
// Recording of engine calls (off unless switched on, as tests do).
void nce_record_calls(bool on);

// The record of engine calls, oldest first; nce_take_calls answers it joined by "; "
// and clears it.
std::vector<std::string>& nce_calls();
std::string nce_take_calls();

class Statement {
  public:
    Statement();
    virtual ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

class SimpleStatement : public Statement {
  public:
    // `cond` (may be null) becomes the condition.
    explicit SimpleStatement(NCConditionParser* cond);
    ~SimpleStatement() override;

    // Each takes its argument (parsers are owned; the state is the definition's).
    void set_cond(NCConditionParser* cond);
    void set_action(NCConditionParser* action);
    void set_transition(NCState* target);

    NCConditionParser* cond() const { return cond_; }
    NCConditionParser* action() const { return action_; }
    NCState* transition() const { return target_; }
    bool has_transition() const { return has_target_; }

  private:
    NCConditionParser* cond_ = nullptr;
    NCConditionParser* action_ = nullptr;
    NCState* target_ = nullptr;
    bool has_target_ = false;
};

class NCState {
  public:
    // Polled by an interval of its own.
    NCState(long id, long poll_interval, const Asn1Value& value, unsigned long stmt_count);
    // Polled at the current interval of the named poll rate.
    NCState(long id, const DataUnit& poll_rate, const Asn1Value& value, unsigned long stmt_count);
    ~NCState();
    NCState(const NCState&) = delete;
    NCState& operator=(const NCState&) = delete;

    // Takes the statement.
    void add_stmt(Statement* s);

    long id() const { return id_; }
    bool by_interval() const { return by_interval_; }
    long interval() const { return interval_; }
    const DataUnit& poll_rate() const { return poll_rate_; }
    const Asn1Value& value() const { return value_; }
    unsigned long declared_stmts() const { return declared_; }
    const std::vector<Statement*>& stmts() const { return stmts_; }

    // The polling interval now: its own, or its poll rate's (0 when that rate is unknown).
    long current_interval() const;

  private:
    long id_;
    bool by_interval_;
    long interval_ = 0;
    DataUnit poll_rate_;
    Asn1Value value_;
    unsigned long declared_;
    std::vector<Statement*> stmts_;
};

class MinigerDef {
  public:
    MinigerDef();
    // Takes the state.
    void add_state(NCState* s);
    // The state of that id; null when there is none.
    NCState* find_state_by_id(long id) const;
    // 1 when the definition is usable; otherwise 0 and `error` says why: no state, two
    // states with one id, a transition to a state the definition does not hold, a state
    // with neither an interval nor a poll-rate name, an empty condition or action text.
    char validate_defn(DataUnit& error);
    bool validated() const { return validated_; }
    const std::vector<NCState*>& states() const { return states_; }

    void hold() { ++holders_; }
    // Lets go of one hold (the maker has the first); the last deletes the definition.
    void drop();

  private:
    ~MinigerDef();

    std::vector<NCState*> states_;
    bool validated_ = false;
    long holders_ = 1;
};

// The decision of the engine whether it takes a request (tests refuse chosen handles);
// none installed: every request of a validated definition is taken.
using MosiRefusal = std::function<bool(const Asn1Value& handle)>;

class Rurivav {
  public:
    explicit Rurivav(long kind);
    Rurivav(const Rurivav&) = delete;
    Rurivav& operator=(const Rurivav&) = delete;

    // Binds the definition (holding it).
    void set_mdef(MinigerDef* def);
    MinigerDef* mdef() const { return def_; }
    long kind() const { return kind_; }

    // A new, unstarted request in the definition's first state; null without a validated
    // definition or when the refusal policy refuses the handle.
    Mosi* create_mosi(void* owner, const Asn1Value& handle, const Asn1Value& info, long from_def);

    static void set_refusal(MosiRefusal policy);

    void hold() { ++holders_; }
    // As MinigerDef::drop; the last also lets go of the definition.
    void drop();

  private:
    ~Rurivav();

    long kind_;
    MinigerDef* def_ = nullptr;
    long holders_ = 1;
};

class Mosi {
  public:
    Mosi(Rurivav& miniger, void* owner, const Asn1Value& handle, const Asn1Value& info,
         NCState* state);
    // Stops the request: its timer and any posted start or expiry are withdrawn.
    ~Mosi();
    Mosi(const Mosi&) = delete;
    Mosi& operator=(const Mosi&) = delete;

    // Starts the Mosi `mosi` (the handler of a posted Callback): running, and the poll
    // timer armed at the state's current interval.
    static void start_mosi(void* mosi, void* unused);

    // SEQUENCE { handle, INTEGER state id, BOOLEAN running, INTEGER polls }; empty when
    // it cannot be made.
    Asn1Value get_runtime_info() const;

    // Test hook for the language that is not here: takes statement `index` of the
    // current state (its transition, when it has one); false when there is none.
    bool take_statement(unsigned long index);

    bool running() const { return running_; }
    long polls() const { return polls_; }
    const Asn1Value& handle() const { return handle_; }
    const Asn1Value& info() const { return info_; }
    NCState* state() const { return state_; }
    void* owner() const { return owner_; }

  private:
    static void on_poll(void* mosi, void* unused);
    void arm();
    void disarm();

    Rurivav& miniger_;
    MinigerDef* def_;
    void* owner_;
    Asn1Value handle_;
    Asn1Value info_;
    NCState* state_;
    bool running_ = false;
    bool armed_ = false;
    long polls_ = 0;
};

class NCEPollRate {
  public:
    // Enters the table under the name, in place of an earlier entry of that name.
    NCEPollRate(const DataUnit& name, long interval);
    // Leaves the table when it is the entry of its name.
    ~NCEPollRate();
    NCEPollRate(const NCEPollRate&) = delete;
    NCEPollRate& operator=(const NCEPollRate&) = delete;

    void changeInterval(long interval);

    const DataUnit& name() const { return name_; }
    long interval() const { return interval_; }

    // The table's entry for the name; null when none.
    static NCEPollRate* find(const DataUnit& name);

  private:
    DataUnit name_;
    long interval_;
};
