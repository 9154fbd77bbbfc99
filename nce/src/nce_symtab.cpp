// Symbol tables of the condition language: entries with samples, frames, the table by
// key, and the label and type look-ups through the API's registries.
#include <nl_types.h>

#include <cstdarg>
#include <cstring>
#include <new>

#include "nce/NcOperand.h"
#include "nce/NcSymTab.h"
#include "nce_internal.h"
#include "pmi/Asn1Registry.h"
#include "pmi/DebugI18n.h"
#include "pmi/PMIException.h"

// Gives each key of a condition (a variable, an attribute, or a class with its instance) one entry
// with a fixed index, and copies the entries into frames. A key first goes through canonical,
// which picks vars_ or table_ and the bytes to search by. Both maps draw their indices from
// count_, which is never lowered here, so an entry's index is also its place in the frame that
// create_stack_frame builds. Keys are validated before they are stored, and look-ups rely on that.
// Exceptions thrown as pointers are caught, deleted and turned into an empty or false answer.
DebugI18n nce_error("nce_error", 0, stderr);

namespace nce_detail {

// The catalogue is opened once, on the first call, and a failed open is remembered too: from then
// on the answer is def.
const char* nci_catalogue_text(int number, const char* def) {
    static const nl_catd cat = catopen("vx_nci.cat", NL_CAT_LOCALE);
    if (cat == reinterpret_cast<nl_catd>(-1)) return def;
    return catgets(cat, 20, number, def);
}

// The catalogue's text is used as the format in place of def, so a translated message must take
// the same arguments in the same order.
void nci_print(DebugI18n& d, int number, const char* def, ...) {
    if (!d.is_on()) return;
    va_list ap;
    va_start(ap, def);
    d.vprint(nci_catalogue_text(number, def), ap);
    va_end(ap);
}

}  // namespace nce_detail

// ---- SamplesTable

SamplesTable::SamplesTable(long index, long samples, const Asn1Type& type, const Asn1Value& key,
                           char alias)
    : flags_(alias ? 1 : 0),
      samples_(samples > 0 ? static_cast<size_t>(samples) : 0),
      index_(index),
      key_(key) {
    // An empty type leaves type_ null, so a later enter with a type can still fill it in.
    if (type) type_ = std::make_unique<Asn1Type>(type);
}

SamplesTable::SamplesTable(const SamplesTable& o)
    : flags_(o.flags_),
      type_(o.type_ ? std::make_unique<Asn1Type>(*o.type_) : nullptr),
      samples_(o.samples_),
      index_(o.index_),
      stored_(o.stored_),
      key_(o.key_) {}

SamplesTable& SamplesTable::operator=(const SamplesTable& o) {
    if (this == &o) return *this;
    flags_ = o.flags_;
    type_ = o.type_ ? std::make_unique<Asn1Type>(*o.type_) : nullptr;
    samples_ = o.samples_;
    index_ = o.index_;
    stored_ = o.stored_;
    key_ = o.key_;
    return *this;
}

// Slot 0 holds the oldest sample. With room for 3, adding 1 to 5 first fills 1 2 3, then shifts to
// 2 3 4 and to 3 4 5.
bool SamplesTable::add_sample(const Asn1Value& v) {
    // Without room the test for a full table would hold at once, 0 against 0, and back() would be
    // called on an empty container.
    if (samples_.empty()) return false;
    if (stored_ == room()) {
        for (size_t i = 1; i < samples_.size(); ++i) samples_[i - 1] = samples_[i];
        samples_.back() = v;
        return true;
    }
    samples_[static_cast<size_t>(stored_++)] = v;
    return true;
}

Asn1Value& SamplesTable::operator[](long i) {
    if (i < 0 || i >= room()) {
        // Cleared on each such call, because the caller gets a writable reference and may have
        // stored something through an earlier one.
        none_ = Asn1Value();
        return none_;
    }
    return samples_[static_cast<size_t>(i)];
}

void SamplesTable::set_type(const Asn1Type* t) {
    type_ = (t && *t) ? std::make_unique<Asn1Type>(*t) : nullptr;
}

// ---- StackFrame

StackFrame::StackFrame(long n, long)
    : entries_(n > 0 ? static_cast<size_t>(n) : 0), used_(n > 0 ? n : 0) {}

SamplesTable& StackFrame::operator[](long i) {
    if (i < 0 || i >= capacity()) {
        scratch_ = SamplesTable();
        return scratch_;
    }
    return entries_[static_cast<size_t>(i)];
}

// The index comes from used_, not from the capacity, so places freed by shrink_stk are overwritten
// first: with 3 places and 2 in use, the new entry takes index 2 and nothing is appended.
long StackFrame::grow_stk(const Asn1Type& type, const Asn1Value& value, long samples) {
    long index = used_;
    SamplesTable entry(index, samples, type, Asn1Value(), 0);
    entry.add_sample(value);
    if (index >= capacity())
        entries_.push_back(std::move(entry));
    else
        entries_[static_cast<size_t>(index)] = entry;
    ++used_;
    return index;
}

// Only used_ moves; the entries above it keep their samples until grow_stk overwrites them.
void StackFrame::shrink_stk(long n) {
    if (n <= 0) return;
    used_ = n >= used_ ? 0 : used_ - n;
}

// ---- DefnSymTab

namespace {

// The three outer alternatives differ in their universal tags, which is what get_base_type goes
// by. The bracketed tags tell the forms inside the sequence apart.
const char* const kKeyNotation =
    "CHOICE {"
    " variable OCTET STRING,"
    " classAndInstance SEQUENCE {"
    "  managedObjectClass CHOICE {"
    "   globalForm [0] IMPLICIT OBJECT IDENTIFIER,"
    "   localForm [1] IMPLICIT INTEGER },"
    "  managedObjectInstance CHOICE {"
    "   distinguishedName [2] IMPLICIT SEQUENCE OF SET OF SEQUENCE {"
    "    attributeId OBJECT IDENTIFIER, attributeValue ANY DEFINED BY attributeId },"
    "   nonSpecificForm [3] IMPLICIT OCTET STRING,"
    "   localDistinguishedName [4] IMPLICIT SEQUENCE OF SET OF SEQUENCE {"
    "    attributeId OBJECT IDENTIFIER, attributeValue ANY DEFINED BY attributeId } } },"
    " attributeId OBJECT IDENTIFIER }";

// If the notation cannot be parsed the type is empty, and valid_key then refuses every key.
Asn1Type make_key_type() {
    try {
        return Asn1Type(DataUnit(), kKeyNotation, 0);
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
}

}  // namespace

DefnSymTab::DefnSymTab() = default;

DefnSymTab::~DefnSymTab() = default;

const Asn1Type& DefnSymTab::key_type() {
    static const Asn1Type t = make_key_type();
    return t;
}

// count_ keeps its value, so entries made afterwards go on with fresh indices. Pointers handed out
// earlier die with their entries.
void DefnSymTab::destroy() {
    vars_.clear();
    table_.clear();
}

bool DefnSymTab::valid_key(const Asn1Value& key) {
    if (!key) return false;
    const Asn1Type& kt = key_type();
    if (!kt) return false;
    try {
        return kt.validate(key);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// The result picks the map. The variable a gives its one byte and true; an OBJECT IDENTIFIER with
// the same content byte gives tag, length and content, 06 01 61, and false. Separate maps keep it
// apart from a variable named by those three bytes.
bool DefnSymTab::canonical(const Asn1Value& key, std::string& out) {
    // Variables compare by their name's bytes, every other key by its whole encoding.
    out.clear();
    if (key.tag() == TAG_OCTSTR && !key.constructed()) {
        DataUnit bytes;
        key.decode_octets(bytes);
        if (bytes.size()) out.assign(nce_detail::chars(bytes), bytes.size());
        return true;
    }
    DataUnit ber = key;
    if (ber.size()) out.assign(nce_detail::chars(ber), ber.size());
    return false;
}

long DefnSymTab::create_table(const Asn1Value& key) {
    return create_table(key, 1, nc_no_type);
}

long DefnSymTab::create_table(const Asn1Value& key, long samples, const Asn1Type& type) {
    SamplesTable* e = enter(key, samples, type);
    return e ? e->tindex() : -1;
}

SamplesTable* DefnSymTab::enter(const Asn1Value& key) {
    return enter(key, 1, nc_no_type);
}

namespace {

void report_invalid(const Asn1Value& key) {
    nce_detail::nci_print(nce_error, 205, "Invalid key: \n");
    if (nce_error.is_on() && key) key.print(nce_error, 4);
}

}  // namespace

SamplesTable* DefnSymTab::enter(const Asn1Value& key, long samples, const Asn1Type& type) {
    if (!key) {
        report_invalid(key);
        return nullptr;
    }
    std::string k;
    if (canonical(key, k)) return enter_variable(k, &key, samples, type);
    // Only valid keys are stored, so a key found needs no validation again.
    auto it = table_.find(k);
    if (it != table_.end()) {
        SamplesTable* e = it->second.get();
        // An entry already there keeps its index and its number of samples; only a missing type is
        // filled in.
        if (!e->type() && type) e->set_type(&type);
        return e;
    }
    if (!valid_key(key)) {
        report_invalid(key);
        return nullptr;
    }
    auto entry = std::make_unique<SamplesTable>(count_, samples, type, key, 0);
    // Taken before the move empties entry. The object itself stays where it is, so the pointer
    // holds until the entry is deleted.
    SamplesTable* e = entry.get();
    ++count_;
    table_.emplace(std::move(k), std::move(entry));
    return e;
}

SamplesTable* DefnSymTab::enter_variable(std::string_view name) {
    return enter_variable(name, nullptr, 1, nc_no_type);
}

SamplesTable* DefnSymTab::enter_variable(std::string_view name, const Asn1Value* key,
                                         long samples, const Asn1Type& type) {
    auto it = vars_.find(name);
    if (it != vars_.end()) {
        SamplesTable* e = it->second.get();
        if (!e->type() && type) e->set_type(&type);
        return e;
    }
    // A new name: its key is encoded (when the caller has none) and validated once.
    Asn1Value made;
    if (!key) {
        made.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(name.data()),
                           name.size());
        key = &made;
    }
    if (!valid_key(*key)) {
        report_invalid(*key);
        return nullptr;
    }
    auto entry = std::make_unique<SamplesTable>(count_, samples, type, *key, 0);
    SamplesTable* e = entry.get();
    ++count_;
    vars_.emplace(std::string(name), std::move(entry));
    return e;
}

SamplesTable* DefnSymTab::lookup_variable(std::string_view name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? nullptr : it->second.get();
}

void DefnSymTab::delete_variable(std::string_view name) {
    auto it = vars_.find(name);
    if (it != vars_.end()) vars_.erase(it);
}

// The target's key is stored as the alias's one sample and is not looked up here, so the target
// may be entered later. A key already present gives back its index, even if it is no alias.
long DefnSymTab::create_alias(const Asn1Value& key, const Asn1Type& type, const Asn1Value& target) {
    if (!valid_key(key)) {
        nce_detail::leave_error(new InvalidX());
        return -1;
    }
    std::string k;
    Table& t = canonical(key, k) ? vars_ : table_;
    auto it = t.find(k);
    if (it != t.end()) return it->second->tindex();
    auto entry = std::make_unique<SamplesTable>(count_, 1, type, key, 1);
    entry->add_sample(target);
    long index = count_++;
    t.emplace(std::move(k), std::move(entry));
    return index;
}

void DefnSymTab::delete_table(const Asn1Value& key) {
    if (!key) return;
    std::string k;
    Table& t = canonical(key, k) ? vars_ : table_;
    auto it = t.find(k);
    if (it != t.end()) t.erase(it);
}

SamplesTable* DefnSymTab::lookup(const Asn1Value& key) const {
    if (!key) return nullptr;
    // Only keys of the key type are ever stored, so an unknown key answers null without
    // being validated.
    std::string k;
    const Table& t = canonical(key, k) ? vars_ : table_;
    auto it = t.find(k);
    return it == t.end() ? nullptr : it->second.get();
}

// Answers the target's index, -1 when the key or its target has no entry, and -2 when the entry is
// no alias.
long DefnSymTab::alias_lookup(const Asn1Value& key) const {
    SamplesTable* e = lookup(key);
    if (!e) return -1;
    if (!e->is_alias()) return -2;
    return alias_target(*e);
}

// Follows one step only: if the target is itself an alias, that alias's own index is the answer.
long DefnSymTab::alias_target(SamplesTable& alias) const {
    SamplesTable* target = lookup(alias[0]);
    return target ? target->tindex() : -1;
}

// The caller owns the frame. Its size is count_, not the number of entries left: with 4 indices
// given out and entry 1 deleted it has 4 places, and place 1 stays empty.
StackFrame* DefnSymTab::create_stack_frame() const {
    auto* f = new StackFrame(count_);
    for (const auto& [k, e] : vars_) (*f)[e->tindex()] = *e;
    for (const auto& [k, e] : table_) (*f)[e->tindex()] = *e;
    return f;
}

// Reads up to the first NUL, and a null name gives the same key as an empty one.
void DefnSymTab::get_var_asn1(const char* name, Asn1Value& key) {
    key.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(name ? name : ""),
                      name ? std::strlen(name) : 0);
}

DefnSymTab::BaseKeyType DefnSymTab::get_base_type(const Asn1Value& key) {
    if (!key) return CLASS_INSTANCE_KEY;
    if (key.tag() == TAG_OCTSTR) return VARIABLE_KEY;
    if (key.tag() == TAG_OID) return ATTRIBUTE_KEY;
    return CLASS_INSTANCE_KEY;
}

// ---- look-ups

char nclookup_oid(const DataUnit& name, Oid& oid) {
    try {
        return OidNameRegistry::find_oid_by_name(name, oid) && oid.size() ? 1 : 0;
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
}

// Takes the content bytes as an OBJECT IDENTIFIER and asks for the type that attributeValue has
// when attributeId holds it.
Asn1Type nclookup_type(const Asn1Value& value) {
    try {
        if (!value || value.constructed()) return Asn1Type();
        // The tag is changed on a copy, so the caller's value keeps its own.
        Asn1Value id = value.copy();
        if (!id.retag(TAG_OID)) return Asn1Type();
        return Asn1Type::lookup_type(DataUnit("attributeValue"), DataUnit("attributeId"), id);
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
}

Asn1Type nclookup_type(const Oid& oid) {
    Asn1Value v;
    try {
        if (!v.encode_oid(TAG_OID, oid)) return Asn1Type();
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
    return nclookup_type(v);
}
