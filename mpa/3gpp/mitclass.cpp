// The class cache's entry base, attribute templates and attribute entries.
#include "mitclass.h"

#include <mutex>
#include <string>

#include "pmi/PMIException.h"

namespace {

const char* const kSource = "mpa/3gpp/mitclass.cpp";

std::string text_of(const DataUnit& du) {
    return du.size() ? std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)), du.size())
                     : std::string();
}

std::mutex clock_lock;
long clock_sec = 0;
long clock_usec = 0;

}  // namespace

uint32_t OidFnvKeyOps::hash(Oid* key) {
    uint32_t h = 2166136261u;
    const unsigned char* p = *key;
    for (unsigned long i = 0; p && i < key->size(); ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

MT_Repository::MT_Repository(ResolveState s, char complete, char seeded, char fourth)
    : state(s), complete(complete), fourth(fourth), seeded(seeded) {}

int MT_Repository::gettimeofday(timeval* tv) {
    std::lock_guard<std::mutex> l(clock_lock);
    if (++clock_usec > 100000) {
        clock_usec = 0;
        ++clock_sec;
    }
    if (tv) {
        tv->tv_sec = clock_sec;
        tv->tv_usec = clock_usec;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Attribute templates

AttributeTmpl::OidAttributeTmpl_hash AttributeTmpl::attr_table;

AttributeTmpl::AttributeTmpl(Oid oid, Asn1Value l, Asn1Value type, unsigned long rules)
    : MT_Repository(RESOLVE_DONE, 0, 0, 0), id(oid.copy()), match_rules(rules), labels(l) {
    // { module, type notation }, read without further checks: what is missing or does not
    // decode stays empty.
    Asn1Value part;
    DataUnit octets;
    try {
        if (type && type.constructed() && type.first_component(part) && part) {
            if (part.decode_octets(octets)) type_module = octets.copy();
            type.next_component(part, part);
            octets = DataUnit();
            if (part && part.decode_octets(octets)) type_name = octets.copy();
        }
    } catch (ExceptionType* e) {
        delete e;
    }
    const std::string notation = text_of(type_name);
    syntax = Asn1Type(type_module, notation.c_str(), 0);
    if (rules == 1) {
        if (syntax.base_kind() == AK_SET_OF)
            match_rules = 31;
        else
            switch (syntax.kind()) {
                case AK_BOOLEAN:
                case AK_INTEGER:
                case AK_ENUMERATED:
                case AK_REAL:
                    match_rules = 3;
                    break;
                default:
                    match_rules = 7;
            }
    }
    attr_table.store(new Oid(id.copy()), this);
}

AttributeTmpl* AttributeTmpl::find_attribute(const Oid& oid) {
    return attr_table.fetch(const_cast<Oid*>(&oid));
}

// ---------------------------------------------------------------------------
// Attribute entries

namespace {

const Oid& empty_oid() {
    static const Oid none;
    return none;
}

const Asn1Type& empty_type() {
    static const Asn1Type none;
    return none;
}

// The value the repository sent, as a value of the syntax, converted once.
void convert_once(const Asn1Type& syntax, const Asn1Value& sent, Asn1Value& real, const char* what, int line) {
    if (!sent || real) return;
    Asn1Value r = syntax.determine_real_val(sent, 0, 0);
    if (!r) throw InvalidX("Failed \"real_val = get_the_type().determine_real_val(%s)\" in %s line %d", what, kSource, line).copy();
    real = r;
}

}  // namespace

const Oid& AttributeInfo::get_oid() const { return tmpl ? tmpl->get_id() : empty_oid(); }

const Asn1Type& AttributeInfo::get_the_type() const { return tmpl ? tmpl->get_syntax() : empty_type(); }

char AttributeInfo::get_the_def_val(Asn1Value& value) {
    convert_once(get_the_type(), default_val, real_default, "default_val", __LINE__);
    value = real_default;
    return 1;
}

char AttributeInfo::get_the_init_val(Asn1Value& value) {
    convert_once(get_the_type(), initial_val, real_initial, "initial_val", __LINE__);
    value = real_initial;
    return 1;
}

// ---------------------------------------------------------------------------
// Attribute dictionaries

const AttributeInfo& OidAttributeInfoDict::operator[](unsigned long i) const {
    if (i >= len || !table) throw InvalidX("attribute index %lu is past the %lu entries of the class", i, len).copy();
    return table[i];
}

AttributeInfo& OidAttributeInfoVDict::at(unsigned long i) {
    return const_cast<AttributeInfo&>(OidAttributeInfoDict::operator[](i));
}

void OidAttributeInfoVDict::set_table(AttributeInfo* t, unsigned long n) {
    if (table) retired_.push_back(const_cast<AttributeInfo*>(table));
    table = t;
    len = n;
}

OidAttributeInfoVDict::~OidAttributeInfoVDict() {
    for (AttributeInfo* t : retired_) delete[] t;
    delete[] const_cast<AttributeInfo*>(table);
}
