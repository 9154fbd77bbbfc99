// Action instances: one action of a transition, checked against its action template and
// rendered as condition-language text.
#include <cctype>
#include <cstring>
#include <string>

#include "nci/NcClasses.h"
#include "nci_helpers.h"

namespace {

constexpr const char* kCondition = "CONDITION";

using ncihelp::text;

using ncihelp::du;

// The content of an ASN.1 value-notation character string ("..." with "" for one quote);
// false when the text is not one.
bool asn1_cstring(const std::string& t, std::string& out) {
    // A lone quote is both front and back of its text, so the length test is needed to refuse it.
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
    out.clear();
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        if (t[i] == '"') {
            // The bound keeps the closing quote from counting as the second of a pair: "a""b"
            // gives a"b, while "a"" is refused.
            if (i + 2 < t.size() && t[i + 1] == '"') {
                out += '"';
                ++i;
                continue;
            }
            return false;  // a quote that ends the string before its end
        }
        out += t[i];
    }
    return true;
}

// A value written without quotes: a number, an identifier, an OID in braces.
bool plain_token(const std::string& t) {
    // An empty text is not a token here; data2expr lets an empty argument through by its own test.
    // A comma is outside the accepted set, so "5,6" cannot pass as one argument.
    if (t.empty()) return false;
    for (unsigned char c : t)
        if (!isalnum(c) && !strchr("_.-+:{} ", c)) return false;
    return true;
}

}  // namespace

// Writes a value as a condition-language string, escaping quotes with a backslash: a"b becomes
// "a\"b". A NUL or line break is refused, and out is assigned only on success.
bool nci_quote_arg(const DataUnit& value, DataUnit& out) {
    std::string v = text(value), r = "\"";
    for (char c : v) {
        if (c == '\0' || c == '\n' || c == '\r') return false;
        if (c == '"') r += '\\';
        r += c;
    }
    // The lexer would read a backslash before the closing quote as an escaped quote.
    if (!v.empty() && v.back() == '\\') return false;
    r += '"';
    out = du(r);
    return true;
}

// Value notation doubles a quote where nci_quote_arg escapes it: a"b becomes "a""b" here. The two
// forms are not interchangeable, since asn1_cstring reads only this one.
DataUnit make_cond_name(const DataUnit& name) {
    // Written as the value notation reads it back: a quote inside is doubled.
    std::string r = "\"";
    for (char c : text(name)) {
        if (c == '"') r += '"';
        r += c;
    }
    r += '"';
    return du(r);
}

// ---------------------------------------------------------------------------
// NC_AInstData

NC_AInstData::NC_AInstData(const char* name, NC_GenericOps* transition, const DataUnit& mis)
    : mis_(mis.copy()) {
    // This first reference belongs to whoever creates the body, so a handle made from a name does
    // not raise the count again.
    refs = 1;
    DataUnit n(name ? name : ""), err;
    // The lookup reads mis_, which the initialiser list has already set. An unknown name raises
    // nothing: tmpl_ stays empty, err is dropped, and set_arg and validate refuse later.
    tmpl_ = find_template(n);
    set_name(n, err);
    long count = tmpl_.num_args();
    if (count > 0) args_.assign(static_cast<size_t>(count), DataUnit());
    // The body owns a clone of the transition, not the caller's object, and deletes it in its
    // destructor.
    if (transition) parent_ = transition->Clone();
}

NC_AInstData::~NC_AInstData() {
    delete parent_;
}

// Looks in the environment element of this MIS first and falls back on pNCEnvElemInit when the
// environment is unset or gives no element. With neither, or with an empty name, the result is an
// empty template.
NC_ATmpl NC_AInstData::find_template(const DataUnit& name) {
    if (name.size() == 0) return NC_ATmpl();
    NCEnvElem* e = nullptr;
    if (NCDefines::pNCIEnv) e = NCDefines::pNCIEnv->getMISEnvElem(mis_, NCEnv::NC_ENV_FIND);
    if (!e) e = NCDefines::pNCEnvElemInit;
    if (!e) return NC_ATmpl();
    DataUnit n = name.copy();
    return e->ncATmplContainer().find(n.chp());
}

bool NC_AInstData::is_condition_action() const {
    return name_ == kCondition;
}

char NC_AInstData::set_name(const DataUnit& name, DataUnit& err) {
    if (!tmpl_) tmpl_ = find_template(name);
    if (!tmpl_) {
        err = DataUnit("Unable to find action.");
        return 0;
    }
    return GenericData::set_name(name, err);
}

// Checks run from template to value and the first failure fills err. A nonzero check_only goes
// through the same checks but leaves the stored argument alone.
char NC_AInstData::set_arg(long index, DataUnit value, DataUnit& err, char check_only) {
    if (!tmpl_) {
        err = DataUnit("Invalid action template.");
        return 0;
    }
    if (value.size() == 0) {
        err = DataUnit("No Argument specified.");
        return 0;
    }
    // The template's own range is not enough: args_ was sized when the body was made or copied, so
    // its size is tested too before indexing.
    if (!tmpl_.is_index_valid(index) || static_cast<size_t>(index) >= args_.size()) {
        err = DataUnit("Argument # out of range.");
        return 0;
    }
    DataUnit checked = value;
    if (is_condition_action()) {
        DataUnit n = value.copy();
        if (!ncCond_Find(n.chp(), mis_)) {
            err = DataUnit("Unable to find condition.");
            return 0;
        }
        // Only the check sees the quoted name. The plain value is what gets stored, so that
        // data2expr and is_cond_used can use it directly as a condition name.
        checked = make_cond_name(value);
    }
    if (!tmpl_.validate_atmpl(index, checked, err)) return 0;
    if (!check_only) args_[static_cast<size_t>(index)] = value.copy();
    return 1;
}

DataUnit NC_AInstData::arg(long index) {
    if (!tmpl_ || !tmpl_.is_index_valid(index) || static_cast<size_t>(index) >= args_.size())
        return DataUnit();
    return args_[static_cast<size_t>(index)];
}

long NC_AInstData::num_args() {
    return tmpl_ ? tmpl_.num_args() : 0;
}

// Stops at the first argument that fails. Positions in the messages count from 1, while set_arg
// and the template count from 0.
char NC_AInstData::validate(DataUnit& err) {
    if (!tmpl_) {
        err = DataUnit("Invalid action template.");
        return 0;
    }
    for (size_t i = 0; i < args_.size(); ++i) {
        // An argument never set would render as nothing between two commas.
        if (args_[i].size() == 0) {
            err = DataUnit::printf("Error in argument #%zu:No Argument specified.", i + 1);
            return 0;
        }
        if (is_condition_action()) {
            DataUnit n = args_[i].copy();
            if (!ncCond_Find(n.chp(), mis_)) {
                err = DataUnit::printf("Error in argument #%zu:Unable to find condition.", i + 1);
                return 0;
            }
            if (!tmpl_.validate_atmpl(static_cast<long>(i), make_cond_name(args_[i]), err))
                return 0;
        } else if (!tmpl_.validate_atmpl(static_cast<long>(i), DataUnit(), err)) {
            return 0;
        }
    }
    return 1;
}

// A condition action renders as the text of the condition itself. Other actions render as a call:
// page with the arguments "bob" and 5 gives page("bob",5); and a line break. An empty result means
// that the action could not be rendered.
DataUnit NC_AInstData::data2expr() {
    if (is_condition_action()) {
        DataUnit first = args_.empty() ? DataUnit() : args_[0].copy();
        NC_Cond c = ncCond_Find(first.size() ? first.chp() : "", mis_);
        if (!c) {
            ncapi_error.print("Unable to find condition.\n");
            return DataUnit();
        }
        const char* e = c.expr();
        return DataUnit(e ? e : "");
    }
    std::string out = text(name_) + "(";
    for (size_t i = 0; i < args_.size(); ++i) {
        if (i) out += ",";
        std::string a = text(args_[i]), content;
        DataUnit quoted;
        // The argument is unpacked from value notation and quoted again for the condition
        // language, so "a""b" is read as a"b and written as "a\"b".
        if (asn1_cstring(a, content)) {
            // A string argument: the lexer reads back exactly the checked string.
            if (!nci_quote_arg(du(content), quoted)) return DataUnit();
            out += text(quoted);
        } else if (a.empty() || plain_token(a)) {
            out += a;
        } else {
            return DataUnit();  // text the language would read as more than one value
        }
    }
    out += ");\n";
    return du(out);
}

char NC_AInstData::is_cond_used(const DataUnit& name) {
    return is_condition_action() && !args_.empty() && args_[0] == name;
}

NC_Transition* NC_AInstData::get_parent() {
    return parent_ ? parent_->castToTransition() : nullptr;
}

char NC_AInstData::set_parent(NC_GenericOps& transition) {
    delete parent_;
    parent_ = transition.Clone();
    return 1;
}

GenericData* NC_AInstData::clone(int mode) {
    auto* d = new NC_AInstData;
    d->copy(this, mode);
    return d;
}

// Mode 0 carries over the base data and the user data; any other mode makes a separate body with
// one reference and no user data. Parent and arguments are copied in both, so the two bodies share
// neither.
void NC_AInstData::copy(NC_AInstData* other, int mode) {
    if (!other || other == this) return;
    delete parent_;
    parent_ = other->parent_ ? other->parent_->Clone() : nullptr;
    tmpl_ = other->tmpl_;
    args_.clear();
    for (const DataUnit& a : other->args_) args_.push_back(a.copy());
    if (mode) {
        copy_generic_data(other, mode);
        refs = 1;
        userdata_ = nullptr;
        DataUnit err;
        // With tmpl_ already taken from the other body, set_name has no need to look the template
        // up again.
        set_name(other->name_, err);
        GenericData::set_descr(other->descr_, err);
    } else {
        GenericData::operator=(*other);
        mis_ = other->mis_.copy();
        userdata_ = other->userdata_;
    }
    if (mode) mis_ = other->mis_.copy();
}

// ---------------------------------------------------------------------------
// NC_AInstance

NC_AInstance::TransitionOp NC_AInstance::ai_add = nullptr;
// Like ai_add, this hook starts null. Until they are set, Store answers that the feature is not
// implemented and Delete returns 0.
NC_AInstance::TransitionOp NC_AInstance::ai_delete = nullptr;

NC_AInstance::NC_AInstance(const char* name, NC_GenericOps& transition, const DataUnit& mis)
    : NC_GenericOps(NC_AINSTANCE_TYPE), body_(new NC_AInstData(name, &transition, mis)) {}

NC_AInstance::NC_AInstance(const char* name, const DataUnit& mis)
    : NC_GenericOps(NC_AINSTANCE_TYPE), body_(new NC_AInstData(name, nullptr, mis)) {}

// Shares an existing body and adds a reference for this handle. A null body is allowed, and the
// forwarding methods test for it.
NC_AInstance::NC_AInstance(NC_AInstData* body) : NC_GenericOps(NC_AINSTANCE_TYPE), body_(body) {
    if (body_) ++body_->refs;
}

NC_AInstance::NC_AInstance(const NC_AInstance& o) : NC_GenericOps(o), body_(o.body_) {
    if (body_) ++body_->refs;
}

// The other body's count goes up before release(), so assigning a handle to itself cannot bring
// the count to zero and free the body.
NC_AInstance& NC_AInstance::operator=(const NC_AInstance& o) {
    if (o.body_) ++o.body_->refs;
    release();
    body_ = o.body_;
    type_ = o.type_;
    return *this;
}

NC_AInstance::~NC_AInstance() {
    release();
}

// Drops this handle's reference and deletes the body with the last one. Clearing body_ makes a
// second call harmless.
void NC_AInstance::release() {
    if (body_ && --body_->refs <= 0) delete body_;
    body_ = nullptr;
}

void NC_AInstance::set_userdata(const void* p) {
    if (body_) body_->set_userdata(p);
}

const void* NC_AInstance::get_userdata() {
    return body_ ? body_->get_userdata() : nullptr;
}

NC_GenericOps* NC_AInstance::parent() {
    return body_ ? body_->parent_ops() : nullptr;
}

const char* NC_AInstance::name() const {
    return body_ ? body_->name() : nullptr;
}

const char* NC_AInstance::descr() {
    feature_not_implemented();
    return nullptr;
}

char NC_AInstance::set_name(DataUnit& name, DataUnit& err) {
    return body_ ? body_->set_name(name, err) : 0;
}

char NC_AInstance::set_descr(DataUnit&, DataUnit&) {
    feature_not_implemented();
    return 0;
}

unsigned long NC_AInstance::Id() {
    return body_ ? body_->Id() : 0;
}

// Compares bodies, not contents: a deep copy with equal name and arguments is a different handle.
char NC_AInstance::is_handle_same(NC_GenericOps* other) {
    NC_AInstance* o = other ? other->castToAInstance() : nullptr;
    return o && o->body_ == body_;
}

// Mode 0 gives a second handle on the same body, so changes show through both. Any other mode
// gives a body of its own.
NC_GenericOps* NC_AInstance::clone(int mode) {
    auto* a = new NC_AInstance;
    a->copy(this, mode);
    return a;
}

void NC_AInstance::copy(NC_AInstance* other, int mode) {
    if (!other || !other->body_) {
        release();
        return;
    }
    if (!mode) {
        *this = *other;
        return;
    }
    // Cloned before release(), so the source body is still alive even when a handle is copied onto
    // itself.
    auto* b = static_cast<NC_AInstData*>(other->body_->clone(mode));
    release();
    body_ = b;
    body_->refs = 1;
    type_ = other->type_;
}

// The parent is tested first because the hook needs it, then the arguments, and only then the hook
// itself. Without a body it returns 0 and leaves err untouched.
char NC_AInstance::Store(DataUnit& err) {
    if (!body_) return 0;
    NC_GenericOps* t = body_->parent_ops();
    if (!t) {
        err = DataUnit("Action instance has no parent transition.");
        return 0;
    }
    if (!validate(err)) return 0;
    if (!ai_add) {
        feature_not_implemented();
        err = DataUnit("FEATURE NOT IMPLEMENTED.\n");
        return 0;
    }
    return ai_add(*t, *this, err);
}

char NC_AInstance::Delete(DataUnit& err) {
    if (!body_) return 0;
    NC_GenericOps* t = body_->parent_ops();
    if (!t || !ai_delete) return 0;
    // A second handle keeps the body alive while the hook runs, even if the hook drops other
    // handles. It also keeps t valid, since the body owns the parent.
    NC_AInstance self(body_);
    return ai_delete(*t, self, err);
}

void NC_AInstance::add_callback(Callback& cb, void* ud) {
    if (body_) body_->callbacks().add_callback(cb, ud);
}

void NC_AInstance::rm_callback(Callback& cb) {
    if (body_) body_->callbacks().rm_callback(cb);
}

void NC_AInstance::rm_callback(Callback& cb, void* ud) {
    if (body_) body_->callbacks().rm_callback(cb, ud);
}

void NC_AInstance::exec(void* arg) {
    if (body_) body_->callbacks().exec(arg);
}

char NC_AInstance::set_arg(long index, DataUnit value, DataUnit& err, char check_only) {
    return body_ ? body_->set_arg(index, value, err, check_only) : 0;
}

DataUnit NC_AInstance::arg(long index) {
    return body_ ? body_->arg(index) : DataUnit();
}

long NC_AInstance::num_args() {
    return body_ ? body_->num_args() : 0;
}

DataUnit NC_AInstance::data2expr() {
    return body_ ? body_->data2expr() : DataUnit();
}

char NC_AInstance::validate(DataUnit& err) {
    return body_ ? body_->validate(err) : 1;
}

char NC_AInstance::is_cond_used(const DataUnit& name) {
    return body_ ? body_->is_cond_used(name) : 0;
}

NC_ATmpl NC_AInstance::atemplate() {
    return body_ ? body_->atemplate() : NC_ATmpl();
}

char NC_AInstance::set_parent(NC_GenericOps& transition) {
    return body_ ? body_->set_parent(transition) : 0;
}

char NC_AInstance::Dump() {
    // With debugging off this counts as success and the body is not touched.
    if (!ncapi_debug.is_on()) return 1;
    return body_ ? body_->Dump() : 0;
}
