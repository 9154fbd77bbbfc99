// Request templates of the nerve center: the state machines from which its requests run.
//
//   NC_Defn, NC_DefnData, NC_DefnContainer   a template (a "minigerDef" managed object),
//                                            its body and the album of a MIS's templates
//   NC_State, NC_StateData                   a named, numbered state with its default
//                                            poll rate and severity and its outgoing
//                                            transitions (reference-counted body)
//   NC_Transition, NC_TransitionData         an edge between two states, fired by a
//                                            condition and carrying action instances
//   queues and snapshot iterators            over states, transitions, conditions and
//                                            action instances
//
// States and transitions live only inside a template body and reach the MIS as the
// template's "minigerDefStates" and "minigerDefTrans" values. The ground state carries a
// negative number here and is written as 0. A body keeps free states and transitions
// (made for it, not or no longer attached) in pools, and the pool handles that were
// released in a deferred-delete pool that the next creation empties.
#pragma once

#include "nci/NcClasses.h"

class NC_StateData;
class NC_TransitionData;
class NC_DefnData;

// The number of a state that is in no template.
constexpr long NC_FREE_STATE_ID = 2147483647L;

VX_DECLARE_QUEUE(NC_State);
VX_DECLARE_QUEUE(NC_Transition);
VX_DECLARE_QUEUE(NC_Cond);
VX_DECLARE_QUEUE(NC_AInstance);

// Dequeues and deletes every element of the queue with its value.
void delmfq(MorfElemQueue& q);

// ---------------------------------------------------------------------------
// States

class NC_State : public NC_GenericOps {
  public:
    static NC_State nul_state;

    NC_State() : NC_GenericOps(NC_STATE_TYPE) {}
    NC_State(const NC_State& o);
    explicit NC_State(NC_StateData* body);
    // A new state (count 1) of the template; a null description keeps the default.
    NC_State(const char* name, NC_Defn& defn, long id, const char* descr);
    NC_State& operator=(const NC_State& o);
    ~NC_State() override;

    NC_State* castToState() override { return this; }
    char has_changed() override { return 0; }
    char has_name_changed() override { return 0; }
    void set_userdata(const void* p) override;
    const void* get_userdata() override;
    NC_GenericOps* parent() override;
    const char* name() const override;
    const char* descr() override;
    // Refused with "State already exists." when another state of the template bears the
    // new name.
    char set_name(DataUnit& name, DataUnit& err) override;
    char set_descr(DataUnit& descr, DataUnit& err) override;
    unsigned long Id() override;
    char is_handle_same(NC_GenericOps* other) override;
    NC_GenericOps* Clone() override { return clone(0); }
    char is_handle_valid() override { return body_ != nullptr; }
    NC_GenericOps* clone(int deep) override;
    char Delete(DataUnit& err) override;
    char Store(DataUnit& err) override;
    char Revert() override;
    void add_callback(Callback& cb, void* ud) override;
    void rm_callback(Callback& cb) override;
    void rm_callback(Callback& cb, void* ud) override;
    void exec(void* arg) override;

    long state_id() const;
    char set_state_id(long id);
    char ground() const { return state_id() < 0; }
    const char* poll_rate() const;
    const char* severity() const;
    char set_poll_rate(const DataUnit& name, DataUnit& err);
    char set_severity(const DataUnit& name, DataUnit& err);
    void set_parent(NC_Defn& defn);
    NC_Defn* defn() const;
    unsigned long get_nof_transitions() const;
    NC_Transition find_transition(const char* cond, NC_State& to);
    char add_transition(NC_Transition& t, DataUnit& err);
    char rm_transition(NC_Transition& t);
    char move_up(NC_Transition& t);
    char move_down(NC_Transition& t);
    char validate_trans(DataUnit& err);
    char validate(DataUnit& err);
    char is_cond_used(const char* cond, DataUnit& err);
    char get_condq(NC_CondQueue& q);
    char get_transitionsq(NC_TransitionQueue& q, NC_State& from, NC_State& to);
    char clone_transitions(NC_State& source, NC_Defn& defn);
    char transitions2morf(MorfElemQueue& q, DataUnit& err);
    Morf data2mgrimpl();
    char clean();
    char Dump();
    void copy(NC_State* other, int deep);
    NC_State Dup();

    operator const void*() const { return body_; }
    bool operator!() const { return body_ == nullptr; }
    NC_StateData* body() const { return body_; }

  private:
    friend class NC_DefnData;
    friend class NC_Defn;
    void release(bool pool_step);
    // add_transition with the template's body at hand (d: this state's template's).
    char add_to(NC_DefnData* d, NC_Transition& t, DataUnit& err);
    NC_StateData* body_ = nullptr;
};

// ---------------------------------------------------------------------------
// Transitions

class NC_Transition : public NC_GenericOps {
  public:
    NC_Transition() = default;
    // A new transition (count 1) from `from` to `to`, without a condition.
    NC_Transition(NC_State& from, NC_State& to);
    explicit NC_Transition(NC_TransitionData* body);
    NC_Transition(const NC_Transition& o);
    NC_Transition& operator=(const NC_Transition& o);
    ~NC_Transition() override;

    void set_noname() override {}
    NC_Transition* castToTransition() override { return this; }
    char has_changed() override { return 0; }
    char has_name_changed() override { return 0; }
    void set_userdata(const void* p) override;
    const void* get_userdata() override;
    NC_GenericOps* parent() override;
    // The condition's name ("" without one).
    const char* name() const override;
    const char* descr() override { return ""; }
    char set_name(DataUnit&, DataUnit&) override { return 1; }
    char set_descr(DataUnit&, DataUnit&) override { return 0; }
    unsigned long Id() override;
    char is_handle_same(NC_GenericOps* other) override;
    NC_GenericOps* Clone() override { return clone(0); }
    char is_handle_valid() override { return body_ != nullptr; }
    NC_GenericOps* clone(int deep) override;
    char Delete(DataUnit& err) override;
    // Checks the pending from- and to-state against the template and commits them.
    char Store(DataUnit& err) override;
    char Revert() override;
    void add_callback(Callback& cb, void* ud) override;
    void rm_callback(Callback& cb) override;
    void rm_callback(Callback& cb, void* ud) override;
    void exec(void* arg) override;

    NC_State from_state() const;
    NC_State to_state() const;
    NC_State new_from_state() const;
    NC_State new_to_state() const;
    char set_from_state(NC_State& s, DataUnit& err);
    char set_to_state(NC_State& s, DataUnit& err);
    char set_cond(NC_Cond& c, DataUnit& err);
    // The condition while it exists in the MIS; an empty handle otherwise.
    NC_Cond condition() const;
    unsigned long num_ais() const;
    NC_AInstance ai_add(const char* action);
    char ai_add(NC_AInstance& a, DataUnit& err);
    char ai_delete(NC_AInstance& a);
    char get_aiq(NC_AInstanceQueue& q);
    char clone_alist(NC_Transition& other);
    char validate(DataUnit& err);
    char clean();
    char Dump();
    Morf data2morf(DataUnit& err);
    Morf ais2morf(DataUnit& err);
    char morf2ais(Morf& list, DataUnit& err);
    DataUnit ais2expr();
    // Splits "name(args)" in place: the name and the text between the first "(" and the
    // last ")" after it.
    static char expr2data(char* text, char*& name, char*& args, DataUnit& err);
    void copy(NC_Transition* other, int deep);
    NC_Transition Dup();

    operator const void*() const { return body_; }
    bool operator!() const { return body_ == nullptr; }
    NC_TransitionData* body() const { return body_; }

  private:
    friend class NC_DefnData;
    void release(bool pool_step);
    NC_TransitionData* body_ = nullptr;
};

// ---------------------------------------------------------------------------
// Bodies

struct NCStateTag {};
struct NCTransitionTag {};

class NC_StateData : public CountedData<NCStateTag> {
  public:
    NC_StateData();
    NC_StateData(const char* name, NC_Defn& defn, long id, const char* descr);
    ~NC_StateData() override;
    NC_StateData(const NC_StateData&) = delete;
    NC_StateData& operator=(const NC_StateData&) = delete;

    GenericData* clone(int deep) override;
    void copy(NC_StateData* other, int deep);
    char validate(DataUnit& err) override;
    char _delete(NC_State& self, DataUnit& err);
    char transitions2morf(MorfElemQueue& q, DataUnit& err);
    Asn1Value mgrimpl_value();
    void set_parent(NC_Defn* defn);

    int refs = 0;
    NC_Defn* parent = nullptr;
    const void* userdata = nullptr;
    long id = NC_FREE_STATE_ID;
    DataUnit poll_rate;
    DataUnit severity;
    // The outgoing transitions, owned, in order.
    std::vector<NC_Transition*> transitions;
};

class NC_TransitionData : public CountedData<NCTransitionTag> {
  public:
    NC_TransitionData() = default;
    ~NC_TransitionData() override;
    NC_TransitionData(const NC_TransitionData&) = delete;
    NC_TransitionData& operator=(const NC_TransitionData&) = delete;

    GenericData* clone(int deep) override;
    void copy(NC_TransitionData* other, int deep);
    char validate(DataUnit& err) override;
    char _delete(NC_Transition& self, DataUnit& err);
    char set_cond(NC_Transition& self, NC_Cond& c, DataUnit& err);
    NC_Cond condition() const;
    Asn1Value element_value(DataUnit& err);
    Asn1Value ais_value(DataUnit& err);
    char morf2ais(NC_Transition& self, const Asn1Value& list, DataUnit& err);
    DataUnit ais2expr();
    void clean();

    int refs = 0;
    NC_State new_from;
    NC_State new_to;
    NC_State from;
    NC_Cond cond;
    NC_AInstanceQueue ais{kQueueUnlocked};
    NC_State to;
    const void* userdata = nullptr;
};

using NC_StateList = NC_StateQueue;

class NC_DefnData : public CountedData<NC_DefnData> {
  public:
    NC_DefnData();
    ~NC_DefnData() override;
    NC_DefnData(const NC_DefnData&) = delete;
    NC_DefnData& operator=(const NC_DefnData&) = delete;

    GenericData* clone(int deep) override;
    void copy(NC_DefnData* other, int deep);
    char validate(DataUnit& err) override;
    char data2image(Image& i, DataUnit& err) override;

    NC_State find_state(const char* name);
    NC_State find_state(long id);
    char add_state(NC_State& s);
    char delete_state(const char* name);
    char reassign_state_ids(long id);
    void mark_ground_id();
    char set_ground_state(NC_State& s);
    NC_State get_ground_state();
    long get_ground_state_id();
    unsigned long num_states() const { return states_.nmq(); }
    char uses_poll_rate(const char* name);
    char uses_severity(const char* name);
    char is_cond_used(const char* cond, DataUnit& err);
    char get_statesq(NC_StateQueue& q);
    char get_condq(NC_CondQueue& q);
    char get_transitionsq(NC_TransitionQueue& q, NC_State& from, NC_State& to);

    NC_State* create_free_state(NC_State& s);
    char delete_free_state(NC_GenericOps* o);
    NC_Transition* create_free_transition(NC_Transition& t);
    char delete_free_transition(NC_GenericOps* o);
    char in_free_pool(NC_GenericOpsQueue& pool, NC_GenericOps* o, NC_GenericOps** found);
    void dd_clean();
    unsigned long free_states() const { return free_states_.nmq(); }
    unsigned long free_transitions() const { return free_transitions_.nmq(); }
    unsigned long deferred() const { return dd_pool_.nmq(); }
    char clean();
    char clone_state_list(NC_DefnData* source, NC_Defn& defn);

    // The values of the template object (empty on failure).
    Asn1Value states_value();
    Asn1Value transitions_value(DataUnit& err);
    Asn1Value mgrimpl_value();
    Morf states2morf();
    Morf transitions2morf(DataUnit& err);
    Morf data2mgrimpl();
    char states2image(Image& i);
    char transitions2image(Image& i, DataUnit& err);

    // Set when a read stopped early or skipped an action: storing would overwrite the
    // template with less than it holds.
    bool incomplete = false;
    DefnSymTab defs;
    DefnSymTab globals;

  private:
    friend class NC_Defn;
    NC_StateList states_{kQueueUnlocked};
    NC_GenericOpsQueue free_transitions_{kQueueUnlocked};
    NC_GenericOpsQueue free_states_{kQueueUnlocked};
    NC_GenericOpsQueue dd_pool_{kQueueUnlocked};
    bool dying_ = false;
};

// ---------------------------------------------------------------------------
// Templates

class NC_Defn : public NC_GenericImage {
  public:
    static const char* const DEF_NAME;
    static const char* const DEF_DESCR;
    static const char* const DEF_STATES;
    static const char* const DEF_TRANS;
    static const char* const DEF_STATE_CHOICE;
    static const char* const DEF_TRANS_CHOICE;
    static const char* const DEF_STID;
    static const char* const DEF_STNAME;
    static const char* const DEF_ST_POLL_RATE;
    static const char* const DEF_ST_SEVERITY;
    static const char* const DEF_STDESCR;
    static const char* const DEF_FROM_STATE;
    static const char* const DEF_COND;
    static const char* const DEF_ACTION;
    static const char* const DEF_NEXT_STATE;
    static const char* const DEF_ACT_TMPL;
    static const char* const DEF_ACT_TMPL_NAME;
    static const char* const DEF_ACT_TMPL_ARGS;
    static const char* const CONDITION;
    // The request managers' attribute and the alternative of its value.
    static const char* const MGR_IMPL_INFO;
    static const char* const MGR_STATES_CHOICE;

    NC_Defn() : NC_GenericImage(NC_DEFN_TYPE) {}
    NC_Defn(const DataUnit& objname, const DataUnit& objclass)
        : NC_GenericImage(NC_DEFN_TYPE, objname, objclass) {}
    explicit NC_Defn(Image& i) : NC_GenericImage(NC_DEFN_TYPE, i) {}
    NC_Defn(const NC_Defn& o) = default;
    NC_Defn& operator=(const NC_Defn& o) = default;
    ~NC_Defn() override = default;

    NC_Defn* castToDefn() override { return this; }
    char has_changed() override;
    NC_GenericOps* clone(int deep) override;
    char Create(const DataUnit& mis, DataUnit& err) override;
    char Delete(DataUnit& err) override;
    char Store(DataUnit& err) override;
    char Revert() override;
    GenericData* alloc_data() override { return new NC_DefnData; }
    char image2data(Image& i) override;

    NC_DefnData* body() const { return static_cast<NC_DefnData*>(dataptr()); }
    bool operator==(const NC_Defn& o) const;
    NC_State find_state(const char* name);
    NC_State find_state(long id);
    NC_State nc_create_state(const char* name);
    char add_state(NC_State& s);
    char delete_state(const char* name);
    NC_Transition nc_create_transition(const char* from, const char* to);
    char set_ground_state(NC_State& s);
    unsigned long num_states();
    char uses_poll_rate(const char* name);
    char uses_severity(const char* name);
    char is_cond_used(const char* cond, DataUnit& err);
    char is_cond_used(NC_Cond& cond, DataUnit& err);
    char get_statesq(NC_StateQueue& q);
    char get_condq(NC_CondQueue& q);
    char get_transitionsq(NC_TransitionQueue& q, NC_State& from, NC_State& to);
    char states2image(Image& i);
    Morf states2morf();
    // The implementation value of the template as stored in the MIS (local edits are
    // left as they are); an empty value when the stored template cannot be read.
    Morf data2mgrimpl();
    char image2states(Image& i);
    char image2transitions(Image& i);
    void mark_ground_id();
    NC_State* create_free_state(NC_State& s);
    char delete_free_state(NC_GenericOps* o);
    NC_Transition* create_free_transition(NC_Transition& t);
    char delete_free_transition(NC_GenericOps* o);
    // Whether a request manager named after the template exists in the MIS.
    static char in_use(const DataUnit& name, const DataUnit& mis);
    void copy(NC_Defn* other, int deep);
    NC_Defn Dup();
};

class NC_DefnContainer : public NC_GenericAlbum {
  public:
    NC_DefnContainer() : NC_GenericAlbum(NC_DEFN_CONTAINER_TYPE) {}
    NC_DefnContainer(const DataUnit& name, const DataUnit& fdn, const DataUnit& oc);
    ~NC_DefnContainer() override;

    NC_DefnContainer* castToDefnContainer() override { return this; }
    void image_included_cb(CurrentEvent& ev) override;
    void image_excluded_cb(CurrentEvent& ev) override;
    char Dump() override;

    // An empty handle and "Template '<name>' not found." in nci_error_reason when none.
    NC_Defn find(const char* name);
    NC_Defn nc_create_new(const char* name, const char* descr);
    static NC_GenericImage* new_defn(DataUnit objname, DataUnit objclass);
    static NC_GenericImage* new_cpy_defn(Image& i);
    char is_cond_used(const char* cond, DataUnit& err);
    // The in-use check of poll rates and severities (installed with the library): whether
    // a template of the MIS names one, and the first such template's name.
    static bool templates_use(const DataUnit& mis, NCObjectType kind, const char* name,
                              DataUnit& user);
};

// ---------------------------------------------------------------------------
// Snapshot iterators: each takes new handles when it is made and yields them in order,
// then empty handles.

template <class H, class Q>
class NCSnapshot {
  public:
    NCSnapshot() = default;
    ~NCSnapshot() {
        while (H* h = q_.deq()) delete h;
    }
    NCSnapshot(const NCSnapshot&) = delete;
    NCSnapshot& operator=(const NCSnapshot&) = delete;
    H operator()() {
        if (!cur_) return H();
        H out(*cur_);
        cur_ = q_.niq(cur_);
        return out;
    }

  protected:
    void start() { cur_ = q_.fiq(); }
    Q q_{kQueueUnlocked};
    H* cur_ = nullptr;
};

template <class H, class C>
class NCIterator : public NCSnapshot<H, TypedQueue<H>> {
  public:
    explicit NCIterator(C& c) {
        DataElemQueue all(kQueueUnlocked);
        c.get_all(all);
        while (DataElem* e = all.deq()) {
            Image i = e->obj->image();
            this->q_.enq(new H(i));
            delete e;
        }
        this->start();
    }
};

class NC_Defn_StateIterator : public NCSnapshot<NC_State, NC_StateQueue> {
  public:
    explicit NC_Defn_StateIterator(NC_Defn& d) {
        d.get_statesq(q_);
        start();
    }
};

class NC_Defn_TransitionIterator : public NCSnapshot<NC_Transition, NC_TransitionQueue> {
  public:
    NC_Defn_TransitionIterator(NC_Defn& d, NC_State from, NC_State to) {
        d.get_transitionsq(q_, from, to);
        start();
    }
};

class NC_Defn_CondIterator : public NCSnapshot<NC_Cond, NC_CondQueue> {
  public:
    explicit NC_Defn_CondIterator(NC_Defn& d) {
        d.get_condq(q_);
        start();
    }
};

class NC_State_CondIterator : public NCSnapshot<NC_Cond, NC_CondQueue> {
  public:
    explicit NC_State_CondIterator(NC_State& s) {
        s.get_condq(q_);
        start();
    }
};

class AInstanceIterator : public NCSnapshot<NC_AInstance, NC_AInstanceQueue> {
  public:
    explicit AInstanceIterator(NC_Transition& t) {
        t.get_aiq(q_);
        start();
    }
};

// Every transition of the templates of the condition's MIS that the condition fires.
class TransitionsByCond : public NCSnapshot<NC_Transition, NC_TransitionQueue> {
  public:
    explicit TransitionsByCond(NC_Cond& c);
};
