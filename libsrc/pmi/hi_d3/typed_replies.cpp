// What a reply or an event report of the server carries, read as its type says before any
// of it is taken: the object class (a CMIP ObjectClass the repository names), the object
// instance (a CMIP ObjectInstance whose every naming value is of its attribute's type),
// each attribute's value, an action's reply and an event's information, each against the
// type the repository gives it. A value of another type ends the request (or drops the
// event) with the value, the object and the type named, before the reply changed anything.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/hi_d3.h"

namespace {

std::vector<Asn1Value> components(const Asn1Value& v) {
    std::vector<Asn1Value> out;
    Asn1ValueArray parts;
    if (v && v.constructed() && v.get_components(parts))
        for (Asn1Value& p : parts) out.push_back(p);
    return out;
}

std::string type_text(const Asn1Type& type) {
    HiPrintRoom buf(65537);
    char* p = buf.data();
    unsigned long room = 65532;
    bool ok = false;
    try {
        // Labels for identifiers, one line, compact blanks.
        ok = type.format_type(p, room, 0, EXPLICIT_TAGGING, DataUnit(),
                              FV_TRANSLATE_NAMES | 0x2 | 0x10);
    } catch (ExceptionType* e) {
        delete e;
    }
    const size_t n = static_cast<size_t>(p - buf.data());
    return ok ? std::string(buf.data(), n) : std::string();
}

std::string tag_text(const Asn1Value& v) {
    static const char* const kClass[] = {"UNIVERSAL ", "APPLICATION ", "", "PRIVATE "};
    const Asn1Tag tag = v.tag();
    return "[" + std::string(kClass[static_cast<unsigned>(tag.tclass) & 3]) +
           std::to_string(tag.value) + "]";
}

// The type the repository gives the value of an attribute (or naming attribute) of that
// identifier; empty when it gives none.
Asn1Type attribute_type(const Asn1Value& id) {
    Asn1Value key = id.copy();
    if (key.constructed() || !key.retag(TAG_OID)) return Asn1Type();
    return Asn1Type::lookup_type(DataUnit("attributeValue"), DataUnit("attributeId"), key);
}

// Of the type: its tag the type's own (where a SET may stand for a SEQUENCE in other
// checks), and its octets read in the type, each element's tag one the type allows where
// the element stands. Values of ANY types are not looked into: their type is their
// context's (an object name's values held in an attribute, say), not the reply's.
bool fits(const Asn1Type& type, const Asn1Value& v) {
    if (!type.validate_tag(v)) return false;
    try {
        return static_cast<bool>(type.encode(static_cast<DataUnit>(v), ASN1_BER));
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

std::string label_of(const Oid& oid) {
    DataUnit name;
    const LookupExpiry since;
    if (!OidNameRegistry::find_name_by_oid(oid, name) || name.size() == 0) {
        char buf[512];
        if (!oid.format(buf, sizeof buf)) return "(an identifier that cannot be printed)";
        return buf;
    }
    return hi_str(name);
}

std::string of_object(const HiObjectText& object) {
    std::string o = object ? object() : std::string();
    return o.empty() ? std::string() : " of " + o;
}

void check_attribute(const Asn1Value& ava, const HiObjectText& object, const Oid& naming) {
    Asn1Value id, val;
    if (!ava.constructed() || !ava.first_component(id) || !id)
        throw hi_malformed_reply("an attribute without its identifier");
    if (!ava.next_component(id, val) || !val)
        throw hi_malformed_reply("an attribute without its value");
    Oid oid;
    if (id.constructed() || !id.decode_oid(oid)) return;  // a local form: no type to read it by
    if (naming.size() && oid == naming) return;
    Asn1Type type = attribute_type(id);
    if (!type || fits(type, val)) return;
    throw hi_wrongly_typed("the value of " + label_of(oid) + of_object(object), val, type,
                           "the attribute's type");
}

}  // namespace

ExceptionType* hi_wrongly_typed(const std::string& what, const Asn1Value& value,
                                const Asn1Type& type, const char* whose) {
    std::string t = type_text(type);
    return hi_exc_text<ProcessFailX>("The server's reply is wrongly typed: " + what + " (tag " +
                                     tag_text(value) + ") is not of " + whose +
                                     (t.empty() ? "" : " " + t) + ".");
}

namespace {
void check_attributes(const Asn1Value& list, const HiObjectText& object, const Oid& naming) {
    if (!list || !list.constructed()) return;
    for (const Asn1Value& item : components(list)) {
        if (item.tag() == TAG_CONT(0)) continue;  // an attribute error of a list error
        if (item.tag() == TAG_CONT(1)) {
            // An attribute of a list error reply, as its first component.
            std::vector<Asn1Value> inner = components(item);
            if (!inner.empty() && inner[0].tag() == TAG_SEQ) {
                check_attribute(inner[0], object, naming);
                continue;
            }
        }
        check_attribute(item, object, naming);
    }
}

// The identifier of the attribute that names the object: its name's last assertion's.
Oid naming_attribute(const Asn1Value& oi) {
    Oid oid;
    std::vector<Asn1Value> rdns = components(oi);
    if (rdns.empty()) return oid;
    std::vector<Asn1Value> avas = components(rdns.back());
    Asn1Value id;
    if (!avas.empty() && avas[0].constructed() && avas[0].first_component(id)) id.decode_oid(oid);
    return oid;
}
}  // namespace

void hi_check_attributes(const Asn1Value& list, const HiObjectText& object) {
    check_attributes(list, object, Oid());
}

void hi_check_name(const Asn1Value& oi, const HiObjectText& object) {
    if (!oi) return;
    init_name_types();
    const Asn1Tag tag = oi.tag();
    if (tag == TAG_CONT(3)) {
        if (oi.constructed())
            throw hi_malformed_reply(
                "an object instance of the non-specific form that is no string");
        return;
    }
    if ((tag != TAG_CONT(2) && tag != TAG_CONT(4)) || !oi.constructed())
        throw hi_malformed_reply("an object instance " + tag_text(oi) + " that is no object name");
    for (const Asn1Value& rdn : components(oi)) {
        if (rdn.tag() != TAG_SET || !rdn.constructed())
            throw hi_malformed_reply("a part " + tag_text(rdn) +
                                     " of an object name that is no set of assertions");
        for (const Asn1Value& ava : components(rdn)) {
            Asn1Value id, val;
            Oid oid;
            if (ava.tag() != TAG_SEQ || !ava.constructed() || !ava.first_component(id) ||
                id.tag() != TAG_OID || !id.decode_oid(oid) || !ava.next_component(id, val) || !val)
                throw hi_malformed_reply(
                    "an assertion of an object name that is no attribute and value");
            Asn1Type type = attribute_type(id);
            if (!type || fits(type, val)) continue;
            throw hi_wrongly_typed(
                "the value of " + label_of(oid) + " in the object name" + of_object(object), val,
                type, "the attribute's type");
        }
    }
}

void hi_check_class(const Asn1Value& oc, const HiObjectText& object) {
    if (!oc) return;
    init_name_types();
    if (oc_type && !fits(oc_type, oc))
        throw hi_wrongly_typed("the object class" + of_object(object), oc, oc_type, "the type");
    if (oc.tag() != TAG_CONT(0)) return;
    Oid oid;
    if (oc.constructed() || !oc.decode_oid(oid))
        throw hi_wrongly_typed("the object class" + of_object(object), oc, oc_type, "the type");
}

void hi_check_value(const Asn1Type& type, const Asn1Value& value, const std::string& what) {
    if (!type || !value) return;
    if (!fits(type, value)) throw hi_wrongly_typed(what, value, type, "its type");
}

void hi_check_reply(Message* m, const HiObjectText& object) {
    auto* r = dynamic_cast<ResMess*>(m);
    if (!r) return;
    hi_check_class(r->oc, object);
    // The name of an object a create made is the server's to give (one created without its
    // naming value is named by its number, whatever the naming attribute's type), and so
    // is the value of its naming attribute.
    if (r->type() != MessType::CreateRes) hi_check_name(r->oi, object);
    switch (r->type()) {
        case MessType::GetRes:
            hi_check_attributes(static_cast<GetRes*>(r)->attr_list, object);
            break;
        case MessType::GetListErr:
            hi_check_attributes(static_cast<GetListErr*>(r)->get_info_list, object);
            break;
        case MessType::SetRes:
            hi_check_attributes(static_cast<SetRes*>(r)->attr_list, object);
            break;
        case MessType::SetListErr:
            hi_check_attributes(static_cast<SetListErr*>(r)->set_info_list, object);
            break;
        case MessType::CreateRes:
            check_attributes(static_cast<CreateRes*>(r)->attr_list, object,
                             naming_attribute(r->oi));
            break;
        case MessType::ActionRes: {
            auto* a = static_cast<ActionRes*>(r);
            if (!a->action_type || !a->action_reply) break;
            Asn1Value key = a->action_type.copy();
            Oid oid;
            if (key.constructed() || !key.retag(TAG_OID) || !key.decode_oid(oid)) break;
            Asn1Type type =
                Asn1Type::lookup_type(DataUnit("actionReplyInfo"), DataUnit("actionType"), key);
            hi_check_value(type, a->action_reply,
                           "the reply of the action " + label_of(oid) + of_object(object));
            break;
        }
        default:
            break;
    }
}

void hi_check_event(EventReq* e) {
    if (!e) return;
    hi_check_class(e->oc, HiObjectText());
    hi_check_name(e->oi, HiObjectText());
    if (!e->event_type || !e->event_info) return;
    Asn1Value key = e->event_type.copy();
    Oid oid;
    if (key.constructed() || !key.retag(TAG_OID) || !key.decode_oid(oid)) return;
    Asn1Type type = Asn1Type::lookup_type(DataUnit("eventInfo"), DataUnit("eventType"), key);
    hi_check_value(type, e->event_info, "the information of the event " + label_of(oid));
}
