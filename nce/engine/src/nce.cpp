// The nerve-center engine.
#include "nce/Nce.h"

#include <string>
#include <unordered_map>

#include "nce/NceLanguage.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Callback.h"
#include "pmi/PMIException.h"
#include "pmi/Timer.h"


namespace {

// Keeps definitions, minigers and running requests alive by hold counts, and drives each running
// request by a timer that is armed again after every poll. Ownership runs downwards: a definition
// deletes its states, a state its statements, a statement its parsers. The needed order is to add
// states, validate, bind the definition to a miniger, create a request and post its start. A
// request holds both its miniger and its definition, because its current state is a bare pointer
// into the latter. Live counts, the recording switch, the refusal policy and the poll-rate table
// are shared by the whole process.
NceLive g_live{};
MosiRefusal g_refusal;
bool g_recording = false;


// Longest poll interval armed, in seconds (a year): larger values are armed at this.
constexpr long kMaxIntervalSec = 366L * 24 * 3600;

// The length is passed explicitly, so a name containing a zero byte keeps its full text as a table
// key.
std::string text(const DataUnit& d) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

// Callers test g_recording first, so the text of a line is not even built while recording is off.
void record(std::string s) {
    nce_calls().push_back(std::move(s));
}

using RateTable = std::unordered_map<std::string, NCEPollRate*>;
// The engine keeps its poll rates for the life of the process: the table outlives the
// static destructors, as the rates it holds do.
RateTable& rates() {
    static RateTable* t = new RateTable;
    return *t;
}

}  // namespace

void nce_record_calls(bool on) {
    g_recording = on;
}

NceLive nce_live() {
    return g_live;
}

std::vector<std::string>& nce_calls() {
    static std::vector<std::string> calls;
    return calls;
}

std::string nce_take_calls() {
    std::string out;
    for (const std::string& c : nce_calls()) {
        if (!out.empty()) out += "; ";
        out += c;
    }
    nce_calls().clear();
    return out;
}

// ---- statements

Statement::Statement() {
    ++g_live.stmts;
}

Statement::~Statement() {
    --g_live.stmts;
}

SimpleStatement::SimpleStatement(NCConditionParser* cond) : cond_(cond) {
    if (g_recording) record("SimpleStatement");
}

// The target state is left alone: it belongs to the definition, which deletes it itself.
SimpleStatement::~SimpleStatement() {
    delete cond_;
    delete action_;
}

void SimpleStatement::set_cond(NCConditionParser* cond) {
    if (g_recording) record("set_cond \"" + std::string(cond ? cond->text() : "") + "\"");
    // Setting the parser already held must not delete it, or cond_ would be left dangling.
    if (cond != cond_) delete cond_;
    cond_ = cond;
}

void SimpleStatement::set_action(NCConditionParser* action) {
    if (g_recording) record("set_action \"" + std::string(action ? action->text() : "") + "\"");
    if (action != action_) delete action_;
    action_ = action;
}

void SimpleStatement::set_transition(NCState* target) {
    if (g_recording) record("set_transition " + (target ? std::to_string(target->id()) : std::string("null")));
    target_ = target;
    // Set even for a null target, so that validation can tell a transition to nowhere (refused)
    // from a statement that never had one (accepted).
    has_target_ = true;
}

// ---- states

NCState::NCState(long id, long poll_interval, const Asn1Value& value, unsigned long stmt_count)
    : id_(id), by_interval_(true), interval_(poll_interval), value_(value), declared_(stmt_count) {
    ++g_live.states;
    if (g_recording) record("NCState " + std::to_string(id) + " interval " + std::to_string(poll_interval) +
           " stmts " + std::to_string(stmt_count));
}

// Keeps the rate's name, not the rate, so the rate may be entered, replaced or deleted while the
// state lives.
NCState::NCState(long id, const DataUnit& poll_rate, const Asn1Value& value,
                 unsigned long stmt_count)
    : id_(id), by_interval_(false), poll_rate_(poll_rate.copy()), value_(value),
      declared_(stmt_count) {
    ++g_live.states;
    if (g_recording) record("NCState " + std::to_string(id) + " rate \"" + text(poll_rate) + "\" stmts " +
           std::to_string(stmt_count));
}

NCState::~NCState() {
    for (Statement* s : stmts_) delete s;
    --g_live.states;
}

void NCState::add_stmt(Statement* s) {
    if (g_recording) record("add_stmt " + std::to_string(id_));
    // Null is dropped here, which lets validation and the destructor use the entries unchecked.
    if (s) stmts_.push_back(s);
}

long NCState::current_interval() const {
    if (by_interval_) return interval_;
    NCEPollRate* r = NCEPollRate::find(poll_rate_);
    return r ? r->interval() : 0;
}

// ---- definitions

MinigerDef::MinigerDef() {
    ++g_live.defs;
    if (g_recording) record("MinigerDef");
}

MinigerDef::~MinigerDef() {
    for (NCState* s : states_) delete s;
    --g_live.defs;
}

// The object may be gone on return, so a caller must not touch it after giving up its own hold.
void MinigerDef::drop() {
    if (--holders_ == 0) delete this;
}

void MinigerDef::add_state(NCState* s) {
    if (g_recording) record("add_state " + (s ? std::to_string(s->id()) : std::string("null")));
    if (s) states_.push_back(s);
    // A new state undoes an earlier validation: create_mosi refuses until validate_defn has passed
    // again.
    validated_ = false;
}

NCState* MinigerDef::find_state_by_id(long id) const {
    for (NCState* s : states_)
        if (s->id() == id) return s;
    return nullptr;
}

// Stops at the first problem in state order and leaves `error` untouched on success. The flag is
// cleared first, so any refusal leaves the definition unusable.
char MinigerDef::validate_defn(DataUnit& error) {
    validated_ = false;
    auto refuse = [&](const std::string& why) {
        // Copied because `why` can be a temporary string that dies with the call.
        error = DataUnit(why.c_str()).copy();
        if (g_recording) record("validate_defn 0 " + why);
        return static_cast<char>(0);
    };
    if (states_.empty()) return refuse("no state");
    for (size_t i = 0; i < states_.size(); ++i) {
        const NCState* s = states_[i];
        // Looks only at earlier states, which still covers each pair: with ids 1, 2, 1 the third
        // state meets the first.
        for (size_t j = 0; j < i; ++j)
            if (states_[j]->id() == s->id())
                return refuse("two states with id " + std::to_string(s->id()));
        // A named rate needs only a name here; whether the table knows it is settled at each
        // arming.
        if (s->by_interval() ? s->interval() <= 0 : s->poll_rate().size() == 0)
            return refuse("state " + std::to_string(s->id()) + " has no polling");
        for (const Statement* st : s->stmts()) {
            auto* ss = dynamic_cast<const SimpleStatement*>(st);
            if (!ss) continue;
            if (ss->cond() && ss->cond()->text_size() == 0)
                return refuse("state " + std::to_string(s->id()) + ": empty condition");
            if (ss->action() && ss->action()->text_size() == 0)
                return refuse("state " + std::to_string(s->id()) + ": empty action");
            if (!ss->has_transition()) continue;
            bool held = false;
            // Compares pointers, not ids, and over the whole list because a target may come later
            // than its source. A null target never matches, as add_state keeps no nulls.
            for (const NCState* t : states_) held = held || t == ss->transition();
            if (!held)
                return refuse("state " + std::to_string(s->id()) +
                              ": transition to a state not in the definition");
        }
    }
    validated_ = true;
    if (g_recording) record("validate_defn 1");
    return 1;
}

// ---- minigers

Rurivav::Rurivav(long kind) : kind_(kind) {
    ++g_live.rurivavs;
    if (g_recording) record("Rurivav " + std::to_string(kind));
}

Rurivav::~Rurivav() {
    if (def_) def_->drop();
    --g_live.rurivavs;
}

void Rurivav::drop() {
    if (--holders_ == 0) delete this;
}

// Adds a hold of its own; the caller's hold stays and must still be dropped. Null unbinds.
void Rurivav::set_mdef(MinigerDef* def) {
    if (g_recording) record("set_mdef");
    if (def == def_) return;
    if (def) def->hold();
    if (def_) def_->drop();
    def_ = def;
}

void Rurivav::set_refusal(MosiRefusal policy) {
    g_refusal = std::move(policy);
}

Mosi* Rurivav::create_mosi(void* owner, const Asn1Value& handle, const Asn1Value& info, long) {
    if (!def_ || !def_->validated() || def_->states().empty()) {
        if (g_recording) record("create_mosi refused: no definition");
        return nullptr;
    }
    // Asked before anything is made, so a refusal leaves nothing to undo.
    if (g_refusal && g_refusal(handle)) {
        if (g_recording) record("create_mosi refused");
        return nullptr;
    }
    if (g_recording) record("create_mosi");
    // The first state is the first one added, not the lowest id: adding 7 and then 2 starts in 7.
    return new Mosi(*this, owner, handle, info, def_->states().front());
}

// ---- requests

Mosi::Mosi(Rurivav& miniger, void* owner, const Asn1Value& handle, const Asn1Value& info,
           NCState* state)
    : miniger_(miniger), def_(miniger.mdef()), owner_(owner), handle_(handle.copy()),
      info_(info.copy()), state_(state) {
    miniger_.hold();
    // Held besides the miniger, because set_mdef may bind that to another definition while state_
    // still points into this one.
    if (def_) def_->hold();
    ++g_live.mosis;
}

Mosi::~Mosi() {
    disarm();
    // A start posted and not yet run must not reach a deleted request, nor an expiry
    // already handed to the run queue.
    purge_callback_data(this);
    --g_live.mosis;
    // The holds go last, since either drop may delete the states or the miniger.
    if (def_) def_->drop();
    miniger_.drop();
}

void Mosi::start_mosi(void* mosi, void*) {
    auto* m = static_cast<Mosi*>(mosi);
    // A second start finds running_ set and does nothing, so it cannot restart the interval.
    if (!m || m->running_) return;
    m->running_ = true;
    if (g_recording) record("start_mosi");
    m->arm();
}

void Mosi::disarm() {
    if (armed_) purge_timer_data(this);
    armed_ = false;
}

void Mosi::arm() {
    // Keeps one timer per request at most; otherwise a state change in mid-interval would leave
    // two polling chains.
    disarm();
    long sec = state_ ? state_->current_interval() : 0;
    if (sec <= 0) return;  // no polling known (an unknown poll rate): runs without polls
    // Capped before the conversion to milliseconds: 31,622,400 s becomes 31,622,400,000 ms, which
    // fits a 64-bit long.
    if (sec > kMaxIntervalSec) sec = kMaxIntervalSec;
    post_timer(Timer(sec * 1000, 0, &Mosi::on_poll, this));
    armed_ = true;
}

void Mosi::on_poll(void* mosi, void*) {
    auto* m = static_cast<Mosi*>(mosi);
    // This timer has fired, so arm() has nothing to withdraw before posting the next.
    m->armed_ = false;
    if (!m->running_) return;
    ++m->polls_;
    m->arm();  // at the interval current now: a changed poll rate takes effect here
}

// Evaluates neither condition nor action, and answers true also when the request stays in its
// state.
bool Mosi::take_statement(unsigned long index) {
    if (!state_ || index >= state_->stmts().size()) return false;
    auto* ss = dynamic_cast<SimpleStatement*>(state_->stmts()[index]);
    if (!ss) return false;
    if (ss->has_transition() && ss->transition() && ss->transition() != state_) {
        state_ = ss->transition();
        // The new state's interval counts from now: leaving a 10 s state after 4 s for a 60 s one
        // polls 60 s after the move. A request not yet running is armed by start_mosi instead.
        if (running_) arm();
    }
    return true;
}

Asn1Value Mosi::get_runtime_info() const {
    try {
        Asn1Value out, id, run, polls;
        // Readers take the components by position, so their order must stay. The chain stops at
        // the first failed encoding; a request without a state reports id -1.
        if (!out.start_construct(TAG_SEQ, 0) || !out.add_component(handle_) ||
            !id.encode_int(TAG_INT, state_ ? state_->id() : -1) || !out.add_component(id) ||
            !run.encode_boolean(TAG_BOOL, running_ ? 1 : 0) || !out.add_component(run) ||
            !polls.encode_int(TAG_INT, polls_) || !out.add_component(polls))
            return Asn1Value();
        return out;
    } catch (ExceptionType* e) {
        // The exception arrives as a pointer, so the handler has to free it.
        delete e;
        return Asn1Value();
    }
}

// ---- poll rates

NCEPollRate::NCEPollRate(const DataUnit& name, long interval)
    : name_(name.copy()), interval_(interval) {
    ++g_live.poll_rates;
    if (g_recording) record("NCEPollRate \"" + text(name) + "\" " + std::to_string(interval));
    // An earlier rate of this name stays alive but is no longer found.
    rates()[text(name_)] = this;
}

NCEPollRate::~NCEPollRate() {
    auto it = rates().find(text(name_));
    // Without the pointer comparison, deleting a replaced rate would remove its successor's entry.
    if (it != rates().end() && it->second == this) rates().erase(it);
    --g_live.poll_rates;
}

void NCEPollRate::changeInterval(long interval) {
    if (g_recording) record("changeInterval \"" + text(name_) + "\" " + std::to_string(interval));
    // A timer already queued keeps its old deadline; the new interval counts from the next arming.
    interval_ = interval;
}

NCEPollRate* NCEPollRate::find(const DataUnit& name) {
    auto it = rates().find(text(name));
    return it == rates().end() ? nullptr : it->second;
}
