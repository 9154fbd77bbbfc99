// The client objects of the nerve-center definitions and their containers:
//
//   NC_ATmpl, NC_ATmplContainer            action templates (read only); each arriving
//                                          template is registered for the language
//   NC_PollRate, NC_PollRateContainer      named polling intervals
//   NC_Severity, NC_SeverityContainer      named levels with a number and a colour
//   NC_Cond, NC_CondData, NC_CondContainer conditions and their parsed expressions
//   NC_AInstance, NC_AInstData             one action of a transition, rendered as text
//
// Handles returned by the containers are copies of the container's object of record:
// they share its image and body and may be kept or dropped freely.
#pragma once

#include <functional>

#include "nce/NcSymTab.h"
#include "nce/NceLanguage.h"
#include "nci/NcEnv.h"

// ---------------------------------------------------------------------------
// The request templates' answers, filled in by the layer that keeps them: whether a
// template of a MIS uses a condition, poll rate or severity of that name (the first
// such template's name in `user`). Without it nothing is in use.
using NCInUseCheck = bool (*)(const DataUnit& mis, NCObjectType kind, const char* name,
                              DataUnit& user);
void nci_set_in_use_check(NCInUseCheck check);
bool nci_in_use(const DataUnit& mis, NCObjectType kind, const char* name, DataUnit& user);

// The end of every Store: a changed name is refused ("FEATURE NOT IMPLEMENTED.\n"),
// nothing is sent without a change, then the M-SET with the library's time-out; its
// failure is false with the attribute errors, else the text `caught` makes of the error
// caught, else the image's last error.
char nci_store_changes(NC_GenericImage& o, const std::function<DataUnit(const ExceptionType&)>& caught,
                       DataUnit& err);

// ---------------------------------------------------------------------------
// Action templates

struct NCATmplTag {};
using NC_ATmplData = CountedData<NCATmplTag>;

class NC_ATmpl : public NC_GenericImage {
  public:
    static const char* const ATMPL_NAME;
    static const char* const ATMPL_DESCR;
    static const char* const ATMPL_USAGE;
    static const char* const ATMPL_FORMATS;
    static const char* const ATMPL_MANAGER;

    NC_ATmpl() : NC_GenericImage(NC_ATMPL_TYPE) {}
    NC_ATmpl(const DataUnit& objname, const DataUnit& objclass)
        : NC_GenericImage(NC_ATMPL_TYPE, objname, objclass) {}
    explicit NC_ATmpl(Image& i) : NC_GenericImage(NC_ATMPL_TYPE, i) {}
    NC_ATmpl(const NC_ATmpl& o) = default;
    NC_ATmpl& operator=(const NC_ATmpl& o) = default;
    ~NC_ATmpl() override = default;

    NC_ATmpl* castToATmpl() override { return this; }
    NC_GenericOps* clone(int mode) override;
    GenericData* alloc_data() override { return new NC_ATmplData; }
    char image2data(Image& i) override;
    // The server keeps action templates; the client makes, changes and deletes none.
    char Create(const DataUnit&, DataUnit& err) override;
    char Store(DataUnit& err) override;
    char Delete(DataUnit& err) override;

    DataUnit usage();
    // Arguments in "actionTemplateFormats"; -1 when the value cannot be read.
    long num_args();
    char is_index_valid(long index);
    DataUnit syntax(long index, DataUnit& err) { return extract(index, 0, err); }
    DataUnit label(long index, DataUnit& err) { return extract(index, 1, err); }
    DataUnit extract(long index, long part, DataUnit& err);
    char validate_atmpl(long index, DataUnit value, DataUnit& err);
    NC_ATmpl Dup();
    void copy(NC_ATmpl* other, int mode);

    // The formats value read from the image (an empty value when it cannot be read).
    Asn1Value formats();
};

// The number of formats of a formats value (-1 when it is not constructed), and the text
// of component `part` of format `index` (false with "Index out of range with numargs."
// for a format that is not there; an absent component is an empty text).
long nci_format_count(const Asn1Value& formats);
bool nci_format_part(const Asn1Value& formats, long index, long part, DataUnit& out, DataUnit& err);

class NC_ATmplContainer : public NC_GenericAlbum {
  public:
    NC_ATmplContainer() : NC_GenericAlbum(NC_ATMPL_CONTAINER_TYPE) {}
    NC_ATmplContainer(const DataUnit& name, const DataUnit& fdn, const DataUnit& oc);
    ~NC_ATmplContainer() override = default;

    NC_ATmplContainer* castToATmplContainer() override { return this; }
    void image_included_cb(CurrentEvent& ev) override;
    void image_excluded_cb(CurrentEvent& ev) override;
    char Dump() override;

    NC_ATmpl find(const char* name);
    NC_ATmpl nc_create_new(Image& i);
    NC_ATmpl nc_create_new(const char* name, const char* descr);
    static NC_GenericImage* new_atmpl(DataUnit objname, DataUnit objclass);
    static NC_GenericImage* new_cpy_atmpl(Image& i);
    // Registers the template's argument types for the language; false (and nothing
    // registered) when a type does not resolve.
    static bool register_template(NC_ATmpl& t);
};

// ---------------------------------------------------------------------------
// Poll rates and severities

struct NCPollRateTag {};
struct NCSeverityTag {};

class NC_PollRate : public NC_GenericImage {
  public:
    static const char* const POLL_RATE_NAME;
    static const char* const POLL_INTERVAL;

    NC_PollRate() : NC_GenericImage(NC_POLL_RATE_TYPE) {}
    NC_PollRate(const DataUnit& objname, const DataUnit& objclass)
        : NC_GenericImage(NC_POLL_RATE_TYPE, objname, objclass) {}
    explicit NC_PollRate(Image& i) : NC_GenericImage(NC_POLL_RATE_TYPE, i) {}
    NC_PollRate(const NC_PollRate& o) = default;
    NC_PollRate& operator=(const NC_PollRate& o) = default;
    ~NC_PollRate() override = default;

    NC_PollRate* castToPollRate() override { return this; }
    char has_changed() override;
    char has_name_changed() override;
    NC_GenericOps* clone(int mode) override;
    char Create(const DataUnit& mis, DataUnit& err) override;
    char Delete(DataUnit& err) override;
    char Store(DataUnit& err) override;
    GenericData* alloc_data() override { return new CountedData<NCPollRateTag>; }
    char image2data(Image& i) override;
    // A zero interval is refused with "Poll interval must not be zero.".
    char validate(DataUnit& err) override;

    unsigned long rate();
    char set_rate(unsigned long r);
    void copy(NC_PollRate* other, int mode);
};

class NC_PollRateContainer : public NC_GenericAlbum {
  public:
    NC_PollRateContainer() : NC_GenericAlbum(NC_POLL_RATE_CONTAINER_TYPE) {}
    NC_PollRateContainer(const DataUnit& name, const DataUnit& fdn, const DataUnit& oc);
    NC_PollRateContainer* castToPollRateContainer() override { return this; }
    void image_included_cb(CurrentEvent& ev) override;
    void image_excluded_cb(CurrentEvent& ev) override;
    char Dump() override { return 1; }

    NC_PollRate find(const char* name);
    NC_PollRate nc_create_new(const char* name, const char* descr);
    static NC_GenericImage* new_poll_rate(DataUnit objname, DataUnit objclass);
    static NC_GenericImage* new_cpy_poll_rate(Image& i);
    long count();
};

class NC_Severity : public NC_GenericImage {
  public:
    static const char* const SEVERITY_NAME;
    static const char* const SEVERITY_VALUE;
    static const char* const SEVERITY_COLOR;

    NC_Severity() : NC_GenericImage(NC_SEVERITY_TYPE) {}
    NC_Severity(const DataUnit& objname, const DataUnit& objclass)
        : NC_GenericImage(NC_SEVERITY_TYPE, objname, objclass) {}
    explicit NC_Severity(Image& i) : NC_GenericImage(NC_SEVERITY_TYPE, i) {}
    NC_Severity(const NC_Severity& o) = default;
    NC_Severity& operator=(const NC_Severity& o) = default;
    ~NC_Severity() override = default;

    NC_Severity* castToSeverity() override { return this; }
    // The number or the colour pending a change.
    char has_changed() override;
    char has_name_changed() override;
    NC_GenericOps* clone(int mode) override;
    char Create(const DataUnit& mis, DataUnit& err) override;
    char Delete(DataUnit& err) override;
    char Store(DataUnit& err) override;
    GenericData* alloc_data() override { return new CountedData<NCSeverityTag>; }
    char image2data(Image& i) override;
    char validate(DataUnit&) override { return 1; }

    unsigned long value();
    DataUnit color();
    char set_severity(unsigned long v);
    char set_color(DataUnit c);
    void copy(NC_Severity* other, int mode);
};

class NC_SeverityContainer : public NC_GenericAlbum {
  public:
    NC_SeverityContainer() : NC_GenericAlbum(NC_SEVERITY_CONTAINER_TYPE) {}
    NC_SeverityContainer(const DataUnit& name, const DataUnit& fdn, const DataUnit& oc);
    NC_SeverityContainer* castToSeverityContainer() override { return this; }
    void image_included_cb(CurrentEvent& ev) override;
    void image_excluded_cb(CurrentEvent& ev) override;
    char Dump() override { return 1; }

    NC_Severity find(const char* name);
    NC_Severity nc_create_new(const char* name, const char* descr);
    static NC_GenericImage* new_severity(DataUnit objname, DataUnit objclass);
    static NC_GenericImage* new_cpy_severity(Image& i);
    long count();
};

// ---------------------------------------------------------------------------
// Conditions

class NC_CondData : public CountedData<NC_CondData> {
  public:
    NC_CondData();
    NC_CondData(const NC_CondData& o);
    NC_CondData& operator=(const NC_CondData& o);
    ~NC_CondData() override;

    GenericData* clone(int mode) override;
    char data2image(Image& i, DataUnit& err) override;
    void copy(NC_CondData* other, int mode);

    char set_expr(const DataUnit& text, DataUnit& err);
    char parse_expr(DataUnit& err);
    char parse_expr(DefnSymTab* defs, DefnSymTab* globals, DataUnit& err);
    char is_variable_used(const DataUnit& name);
    const char* expr() const;

  private:
    NCConditionParser* parser_ = nullptr;
    DefnSymTab defs_;
    DefnSymTab globals_;
};

class NC_Cond : public NC_GenericImage {
  public:
    static const char* const COND_NAME;
    static const char* const COND_DESCR;
    static const char* const COND_EXPR;
    static const char* const COND_EXPR_AEXPR;

    NC_Cond() : NC_GenericImage(NC_COND_TYPE) {}
    NC_Cond(const DataUnit& objname, const DataUnit& objclass)
        : NC_GenericImage(NC_COND_TYPE, objname, objclass) {}
    explicit NC_Cond(Image& i) : NC_GenericImage(NC_COND_TYPE, i) {}
    NC_Cond(const NC_Cond& o) = default;
    NC_Cond& operator=(const NC_Cond& o) = default;
    ~NC_Cond() override = default;

    NC_Cond* castToCond() override { return this; }
    char has_changed() override;
    char has_name_changed() override;
    NC_GenericOps* clone(int mode) override;
    char Create(const DataUnit& mis, DataUnit& err) override;
    char Delete(DataUnit& err) override;
    char Store(DataUnit& err) override;
    GenericData* alloc_data() override { return new NC_CondData; }
    char image2data(Image& i) override;

    char set_expr(const DataUnit& text, DataUnit& err);
    const char* expr();
    // The error text goes to `err`.
    char parse_expr(DefnSymTab* defs, DefnSymTab* globals, DataUnit& err);
    char is_variable_used(const DataUnit& name);
    DataUnit get_condition_text();
    DataUnit get_description();
    NC_Cond Dup();
    void copy(NC_Cond* other, int mode);

  private:
    NC_CondData* body() const { return static_cast<NC_CondData*>(dataptr()); }
};

class NC_CondContainer : public NC_GenericAlbum {
  public:
    NC_CondContainer() : NC_GenericAlbum(NC_COND_CONTAINER_TYPE) {}
    NC_CondContainer(const DataUnit& name, const DataUnit& fdn, const DataUnit& oc);
    NC_CondContainer* castToCondContainer() override { return this; }
    void image_included_cb(CurrentEvent& ev) override;
    void image_excluded_cb(CurrentEvent& ev) override;
    char Dump() override;

    NC_Cond find(const char* name);
    NC_Cond nc_create_new(const char* name, const char* descr);
    static NC_GenericImage* new_cond(DataUnit objname, DataUnit objclass);
    static NC_GenericImage* new_cpy_cond(Image& i);
};

// A linkage stub of the request layer's M-GET: sends nothing.
char get_req();

// The text of an attribute's condition value: the attrExpr alternative's bytes, or the
// value notation of any other alternative.
DataUnit nci_condition_text(Morf& value);

// The look-ups by name of the procedural interface: an empty handle when there is none,
// and nci_error_reason "Unknown MIS <name>." when no element serves the MIS.
NC_Cond ncCond_Find(const char* name, const DataUnit& mis);
NC_PollRate ncPollRate_Find(const char* name, const DataUnit& mis);
NC_Severity ncSeverity_Find(const char* name, const DataUnit& mis);

// ---------------------------------------------------------------------------
// Action instances

class NC_AInstData : public CountedData<NC_AInstData> {
  public:
    NC_AInstData() = default;
    NC_AInstData(const char* name, NC_GenericOps* transition, const DataUnit& mis);
    ~NC_AInstData() override;
    NC_AInstData(const NC_AInstData&) = delete;
    NC_AInstData& operator=(const NC_AInstData&) = delete;

    char set_name(const DataUnit& name, DataUnit& err);
    char set_arg(long index, DataUnit value, DataUnit& err, char check_only);
    DataUnit arg(long index);
    long num_args();
    NC_ATmpl atemplate() { return tmpl_; }
    // The action as condition-language text; every argument is written so that the
    // lexer reads back exactly the value that was checked (empty when one cannot be).
    DataUnit data2expr();
    char validate(DataUnit& err) override;
    char is_cond_used(const DataUnit& name);
    NC_Transition* get_parent();
    NC_GenericOps* parent_ops() { return parent_; }
    char set_parent(NC_GenericOps& transition);
    void set_userdata(const void* p) { userdata_ = p; }
    const void* get_userdata() { return userdata_; }
    GenericData* clone(int mode) override;
    void copy(NC_AInstData* other, int mode);
    char Dump() { return 1; }
    bool is_condition_action() const;

    int refs = 0;

  private:
    NC_ATmpl find_template(const DataUnit& name);

    NC_GenericOps* parent_ = nullptr;
    const void* userdata_ = nullptr;
    NC_ATmpl tmpl_;
    std::vector<DataUnit> args_;
    DataUnit mis_;
};

class NC_AInstance : public NC_GenericOps {
  public:
    // The transition's operations, filled in by the layer that keeps transitions.
    using TransitionOp = char (*)(NC_GenericOps& transition, NC_AInstance& action, DataUnit& err);
    static TransitionOp ai_add;
    static TransitionOp ai_delete;

    NC_AInstance() = default;
    NC_AInstance(const char* name, NC_GenericOps& transition, const DataUnit& mis);
    // A new action of no transition yet.
    NC_AInstance(const char* name, const DataUnit& mis);
    explicit NC_AInstance(NC_AInstData* body);
    NC_AInstance(const NC_AInstance& o);
    NC_AInstance& operator=(const NC_AInstance& o);
    ~NC_AInstance() override;

    NC_AInstance* castToAInstance() override { return this; }
    void set_userdata(const void* p) override;
    const void* get_userdata() override;
    NC_GenericOps* parent() override;
    const char* name() const override;
    const char* descr() override;
    char set_name(DataUnit& name, DataUnit& err) override;
    char set_descr(DataUnit&, DataUnit&) override;
    unsigned long Id() override;
    char is_handle_same(NC_GenericOps* other) override;
    NC_GenericOps* Clone() override { return clone(0); }
    char is_handle_valid() override { return body_ != nullptr; }
    NC_GenericOps* clone(int mode) override;
    char Delete(DataUnit& err) override;
    char Store(DataUnit& err) override;
    void add_callback(Callback& cb, void* ud) override;
    void rm_callback(Callback& cb) override;
    void rm_callback(Callback& cb, void* ud) override;
    void exec(void* arg) override;

    char set_arg(long index, DataUnit value, DataUnit& err, char check_only);
    DataUnit arg(long index);
    long num_args();
    DataUnit data2expr();
    char validate(DataUnit& err);
    char is_cond_used(const DataUnit& name);
    NC_ATmpl atemplate();
    char set_parent(NC_GenericOps& transition);
    void copy(NC_AInstance* other, int mode);
    char Dump();
    operator void*() const { return body_; }
    bool operator!() const { return body_ == nullptr; }
    NC_AInstData* body() const { return body_; }

  private:
    void release();
    NC_AInstData* body_ = nullptr;
};

// A condition name between double quotes, as a string argument is written.
DataUnit make_cond_name(const DataUnit& name);

// The condition-language text of a string argument: between double quotes, with a
// backslash before every double quote and backslash. Empty (failure) for a value the
// lexer cannot read back (a NUL or a line break).
bool nci_quote_arg(const DataUnit& value, DataUnit& out);
