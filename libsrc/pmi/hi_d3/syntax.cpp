// Syntax bodies: an ASN.1 type on a platform, its kind, its notation, its members and the
// alternative a CHOICE value holds.
#include <string>

#include "pmi/Asn1Module.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Views.h"
#include "pmi/hi_d3.h"

namespace {

// Type notation with no module context; "Module.Type" names a type of the module store.
Asn1Type parse_type(const std::string& text) {
    size_t dot = text.find('.');
    // Only a bare dotted word counts as a module reference. "Fixture.Record" is split into module
    // Fixture and type Record, while "INTEGER (0..5)" also holds dots but has a blank and a
    // bracket, so it goes to the notation parser whole. A module or type that isn't found falls
    // through to the parser as well.
    if (dot != std::string::npos && dot > 0 && text.find_first_of(" {[(", 0) == std::string::npos) {
        Asn1Module m = Asn1Module::find_module_by_name(hi_du(text.substr(0, dot)));
        if (m) {
            Asn1Type t = m.find_type(hi_du(text.substr(dot + 1)));
            if (t) return t;
        }
    }
    return Asn1Type(DataUnit(), text.c_str(), 0);
}

}  // namespace

// A handle without a body gives null, so callers must test the result. A body of another class or
// of a platform whose id is not 1 throws, with op naming the called function in the message.
D3SyntaxData* d3_syntax(const Syntax& s, const char* op) {
    SyntaxData* b = s.body();
    if (!b) return nullptr;
    auto* d = dynamic_cast<D3SyntaxData*>(b);
    if (!d || b->platform.get_plat_id() != 1)
        throw new InvalidX("Platform mismatch in %s arg to %s()", "Syntax", op);
    return d;
}

D3SyntaxData::D3SyntaxData(Platform& p, const DataUnit& type_text) : SyntaxData(p) {
    type = parse_type(hi_str(type_text));
}

D3SyntaxData::D3SyntaxData(Platform& p, Morf& type_value) : SyntaxData(p) {
    if (!type_value) throw hi_exc<InvalidX>(118);
    type = Asn1Type(type_value.get_value());
}

D3SyntaxData::D3SyntaxData(Platform& p, const Asn1Type& t, const DataUnit& name) : SyntaxData(p) {
    type = t;
    member_name = name.copy();
}

D3SyntaxData::D3SyntaxData(const DataUnit& attribute, Platform& p) : SyntaxData(p) {
    std::string n = hi_str(attribute);
    Oid oid;
    // The result is judged by the identifier alone: an oid still empty after the call means the
    // label is unknown.
    OidNameRegistry::find_oid_by_name_nomultiple(attribute, oid);
    if (oid.size() == 0) throw hi_exc<NoSuchX>(116, n.c_str());
    Asn1Value id;
    if (!id.encode_oid(TAG_OID, oid))
        throw hi_not_encoded(("The identifier of " + n).c_str(), "libsrc/pmi/hi_d3/syntax.cpp", __LINE__);
    // The attribute's type is found as the open type of an attributeValue selected by its
    // attributeId, so it depends on the handlers registered for that pair of names.
    type = Asn1Type::lookup_type(DataUnit("attributeValue"), DataUnit("attributeId"), id);
    if (!type) throw hi_exc<ProcessFailX>(119, n.c_str());
}

D3SyntaxData::~D3SyntaxData() {}

// Without a type this gives AK_NONE, which makes each of the is_ tests below answer false.
Asn1Kind D3SyntaxData::base_kind() const {
    return type ? type.base_kind() : AK_NONE;
}

D3SyntaxData::operator void*() {
    return type ? this : nullptr;
}
char D3SyntaxData::is_list() {
    Asn1Kind k = base_kind();
    return k == AK_SEQUENCE || k == AK_SEQUENCE_OF || k == AK_SET || k == AK_SET_OF;
}
char D3SyntaxData::is_set() {
    Asn1Kind k = base_kind();
    return k == AK_SET || k == AK_SET_OF;
}
char D3SyntaxData::is_sequence() {
    Asn1Kind k = base_kind();
    return k == AK_SEQUENCE || k == AK_SEQUENCE_OF;
}
char D3SyntaxData::is_choice() {
    return base_kind() == AK_CHOICE;
}
char D3SyntaxData::is_any() {
    return base_kind() == AK_ANY;
}

DataUnit D3SyntaxData::get(unsigned long flags) {
    if (!type) return DataUnit();
    // The exclusive or inverts these two bits: flags of 0 turn both on, and a caller that passes
    // one of them switches it off.
    unsigned long pflags = flags ^ (FV_TRANSLATE_NAMES | FV_OMIT_ANYTYPES);
    HiPrintRoom buf(65537);
    char* p = buf.data();
    unsigned long room = 65532;
    bool ok = false;
    try {
        // format_type moves p past what it wrote, so the text length is p minus the buffer's
        // start, even after a failure.
        ok = type.format_type(p, room, 0, EXPLICIT_TAGGING, DataUnit(), pflags);
    } catch (ExceptionType* e) {
        delete e;
    }
    const size_t n = static_cast<size_t>(p - buf.data());
    if (ok) return buf.text(n);
    return hi_du(std::string(buf.data(), n) + "???");
}

Morf D3SyntaxData::get_raw() {
    // The syntax describing types is set up on first use.
    if (!synsyn) init_mirel3g_types(platform);
    if (!synsyn) throw hi_exc<ProcessFailX>(120);
    Syntax s = synsyn;
    Asn1Value tv = type;
    return Morf(new D3MorfData(s, tv));
}

Syntax D3SyntaxData::expansion(int which) {
    Asn1Type e = which == 0 ? type.base_type() : type.primitive_type();
    // When expanding changes nothing, the result refers to this same body; otherwise a new body
    // keeps the member name.
    if (e.atd == type.atd) return Syntax(this);
    return Syntax(new D3SyntaxData(platform, e, member_name));
}

// Fills the member lists once, under the lock. Fixture.Record gives id, label and ok; a SET OF or
// SEQUENCE OF gives a single member with an empty name.
void D3SyntaxData::build_members(const char* op) {
    Asn1Type b = type ? type.base_type() : Asn1Type();
    Asn1Kind k = b.kind();
    if (k != AK_SEQUENCE && k != AK_SET && k != AK_SEQUENCE_OF && k != AK_SET_OF &&
        k != AK_CHOICE)
        throw new InvalidX("List function %s() called on scalar value", op);
    std::lock_guard<std::mutex> l(member_lock_);
    if (members_built_) return;
    std::vector<std::pair<DataUnit, Asn1Type>> list;
    if (k == AK_SEQUENCE || k == AK_SET) {
        Asn1ElementArray el = Asn1TypeEL(b).total_elems();
        for (unsigned long i = 0; i < el.size; ++i) list.emplace_back(el[i].name, el[i].type);
    } else if (k == AK_CHOICE) {
        const Asn1ChoiceElementArray& el = Asn1TypeChoice(b).elems();
        for (unsigned long i = 0; i < el.size; ++i) list.emplace_back(el[i].name, el[i].type);
    } else {
        list.emplace_back(DataUnit(), Asn1TypeE(b).elem());
    }
    // The flag stays false here, so member() returns an empty Syntax while the list getters throw
    // 121.
    if (list.empty()) return;  // nothing to build: an empty SEQUENCE or SET
    members_.alloc(list.size());
    member_names_.alloc(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        members_[i] = Syntax(new D3SyntaxData(platform, list[i].second, list[i].first));
        member_names_[i] = list[i].first.copy();
    }
    // Set last, so an exception while filling leaves the lists to be built again by the next call.
    members_built_ = true;
}

Syntax D3SyntaxData::member(const DataUnit& name) {
    build_members("member");
    if (!members_built_) return Syntax();
    for (unsigned long i = 0; i < member_names_.size; ++i)
        if (member_names_[i] == name) return members_[i];
    return Syntax();
}

DataUnitArray D3SyntaxData::get_member_names() {
    build_members("member");
    if (!members_built_) throw hi_exc<InvalidX>(121);
    DataUnitArray out(member_names_.size);
    for (unsigned long i = 0; i < member_names_.size; ++i) out[i] = member_names_[i];
    return out;
}

SyntaxArray D3SyntaxData::get_members() {
    build_members("member");
    if (!members_built_) throw hi_exc<InvalidX>(121);
    SyntaxArray out(members_.size);
    for (unsigned long i = 0; i < members_.size; ++i) out[i] = members_[i];
    return out;
}

void D3SyntaxData::find_memname(D3MorfData* value) {
    build_members("member");
    if (!members_built_) throw hi_exc<InvalidX>(121);
    if (value->octets.size() == 0) return;
    Asn1Value v(value->octets);
    Asn1Value stripped = type.remove_tags(v);
    if (!stripped) return;
    // The octets are replaced before the search, so they stay stripped of this type's own tags
    // even if no member matches.
    value->octets = stripped;
    for (unsigned long i = 0; i < members_.size; ++i) {
        auto* m = static_cast<D3SyntaxData*>(members_[i].body());
        // The first member whose tag fits wins. For Fixture.Either, a value tagged [1] selects
        // text.
        if (m->type.validate_tag(stripped)) {
            value->memname = member_names_[i];
            value->second_syntax = members_[i];
            return;
        }
    }
}
