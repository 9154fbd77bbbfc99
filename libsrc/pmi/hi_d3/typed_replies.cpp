// What a reply or an event report of the server carries, read as its type says before any
// of it is taken: the object class (a CMIP ObjectClass), the object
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

// A value of another type: ProcessFailX "The server's reply is wrongly typed: <what> (tag
// [<class> <number>]) is not of <whose> <type>.".
ExceptionType* wrongly_typed(const std::string& what, const Asn1Value& value, const Asn1Type& type,
                             const char* whose) {
    std::string t = type_text(type);
    return hi_exc_text<ProcessFailX>("The server's reply is wrongly typed: " + what + " (tag " + tag_text(value) +
                                     ") is not of " + whose + (t.empty() ? "" : " " + t) + ".");
}

std::string of_object(const HiObjectText& object) {
    std::string o = object ? object() : std::string();
    return o.empty() ? std::string() : " of " + o;
}

// The type the repository gives a value by the identifier beside it: `value_field` and
// `key_field` name the two (an attribute's value and identifier, an action's reply and
// type, an event's information and type). The identifier in `oid`; empty when it is no
// object identifier or the repository gives no type.
Asn1Type keyed_type(const Asn1Value& id, const char* value_field, const char* key_field, Oid& oid) {
    Asn1Value key = id.copy();
    if (!key || key.constructed() || !key.retag(TAG_OID) || !key.decode_oid(oid)) return Asn1Type();
    return Asn1Type::lookup_type(DataUnit(value_field), DataUnit(key_field), key);
}

// A value against its attribute's type; `where` gives what follows the attribute's label
// in the text of a refusal (made only for one), `which` what value of it this is.
void check_attribute_value(const Asn1Value& id, const Asn1Value& val, const std::function<std::string()>& where,
                           const char* which = "value") {
    Oid oid;
    const Asn1Type type = keyed_type(id, "attributeValue", "attributeId", oid);
    if (!type || fits(type, val)) return;
    throw wrongly_typed(std::string("the ") + which + " of " + label_of(oid) + where(), val, type,
                        "the attribute's type");
}

// A value against a type (nothing to check when either is empty); `what` names it.
void check_value(const Asn1Type& type, const Asn1Value& value, const std::function<std::string()>& what) {
    if (type && value && !fits(type, value)) throw wrongly_typed(what(), value, type, "its type");
}

// An attribute (SEQUENCE { identifier, value }) against its identifier's type, but for the
// attribute `naming` (none when empty); `where` follows the label in a refusal's text.
void check_attribute(const Asn1Value& ava, const std::function<std::string()>& where, const Oid& naming) {
    Asn1Value id, val;
    if (!ava.constructed() || !ava.first_component(id) || !id)
        throw hi_malformed_reply("an attribute without its identifier");
    if (!ava.next_component(id, val) || !val)
        throw hi_malformed_reply("an attribute without its value");
    Oid oid;
    if (id.constructed() || !id.decode_oid(oid)) return;  // a local form: no type to read it by
    if (naming.size() && oid == naming) return;
    check_attribute_value(id, val, where);
}

// The attributes of a reply's list (SEQUENCE { identifier, value }, a list error's [1]
// items too; its [0] errors skipped) against the types the repository gives their
// identifiers, but for the attribute `naming` (none when empty); `object` names the object
// in the text.
void check_attributes(const Asn1Value& list, const HiObjectText& object, const Oid& naming = Oid()) {
    if (!list || !list.constructed()) return;
    const std::function<std::string()> where = [&] { return of_object(object); };
    for (const Asn1Value& item : components(list)) {
        if (item.tag() == TAG_CONT(0)) continue;  // an attribute error of a list error
        if (item.tag() == TAG_CONT(1)) {
            // An attribute of a list error reply, as its first component.
            std::vector<Asn1Value> inner = components(item);
            if (!inner.empty() && inner[0].tag() == TAG_SEQ) {
                check_attribute(inner[0], where, naming);
                continue;
            }
        }
        check_attribute(item, where, naming);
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

// An object instance: one of the CMIP forms, whose every naming value is of its
// attribute's type, but the last one's when its attribute is `server_named` (a value the
// server gave, one a create left to it).
void check_name(const Asn1Value& oi, const HiObjectText& object, const Oid& server_named = Oid()) {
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
    const std::vector<Asn1Value> rdns = components(oi);
    for (size_t r = 0; r < rdns.size(); ++r) {
        const Asn1Value& rdn = rdns[r];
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
            if (r + 1 == rdns.size() && server_named.size() && oid == server_named) continue;
            check_attribute_value(id, val, [&] { return " in the object name" + of_object(object); });
        }
    }
}

// An object class: a CMIP ObjectClass. One the repository does not name is no error: a
// repository that lacks a class's document does not make the server's replies wrong (an
// image learns only a class the repository names, D3ImageData::learn_class).
void check_class(const Asn1Value& oc, const HiObjectText& object) {
    if (!oc) return;
    init_name_types();
    Oid oid;
    if ((oc_type && !fits(oc_type, oc)) || (oc.tag() == TAG_CONT(0) && (oc.constructed() || !oc.decode_oid(oid))))
        throw wrongly_typed("the object class" + of_object(object), oc, oc_type, "the type");
}

// The members of an event's information that carry values of attributes: lists of changes
// (SEQUENCE { attributeId, oldAttributeValue [1] OPTIONAL, newAttributeValue [2] }, each
// value of the attribute's type under its tag) and lists of attributes (SEQUENCE {
// attributeId, attributeValue }), as the notifications of the management functions have
// them.
struct EventMember {
    const char* name;
    bool changes;
} const kEventMembers[] = {{"attributeValueChangeDefinition", true},
                           {"stateChangeDefinition", true},
                           {"relationshipChangeDefinition", true},
                           {"attributeList", false},
                           {"monitoredAttributes", false}};

// The values an event's information carries for attributes, each against its attribute's
// type; `event` names the event in a refusal's text. Information that is no SEQUENCE or
// SET carries none.
void check_event_attributes(const Asn1Type& info_type, const Asn1Value& info, const std::string& event) {
    DataUnitArray names;
    Asn1TypeArray types;
    Asn1ValueArray values;
    try {
        if (!info_type.find_all_components(info, names, types, values, false)) return;
    } catch (ExceptionType* e) {
        delete e;
        return;
    }
    const std::function<std::string()> where = [&] { return " in the information of the event " + event; };
    for (unsigned long i = 0; i < names.size && i < values.size; ++i) {
        const EventMember* m = nullptr;
        for (const EventMember& member : kEventMembers)
            if (names[i] == DataUnit(member.name)) m = &member;
        const Asn1Value& list = values[i];
        if (!m || !list || !list.constructed()) continue;
        for (const Asn1Value& item : components(list)) {
            if (!m->changes) {
                check_attribute(item, where, Oid());
                continue;
            }
            std::vector<Asn1Value> parts = components(item);
            if (parts.empty()) throw hi_malformed_reply("a changed attribute without its identifier");
            Oid oid;
            if (parts[0].constructed() || !parts[0].decode_oid(oid)) continue;  // a local form
            for (size_t k = 1; k < parts.size(); ++k) {
                const Asn1Value& tagged = parts[k];
                const bool old_value = tagged.tag() == TAG_CONT(1);
                if (!old_value && tagged.tag() != TAG_CONT(2)) continue;
                std::vector<Asn1Value> inner = components(tagged);
                if (inner.size() != 1)
                    throw hi_malformed_reply("a changed attribute whose value is not one value");
                check_attribute_value(parts[0], inner[0], where, old_value ? "old value" : "new value");
            }
        }
    }
}

}  // namespace

void hi_check_reply(Message* m, const HiObjectText& object, const Asn1Value* unnamed_create) {
    auto* r = dynamic_cast<ResMess*>(m);
    if (!r) return;
    Oid server_named;
    if (unnamed_create && r->type() == MessType::CreateRes) {
        server_named = naming_attribute(r->oi);
        for (const Asn1Value& item : components(*unnamed_create)) {
            Asn1Value id;
            Oid oid;
            if (item.constructed() && item.first_component(id) && id && !id.constructed() && id.decode_oid(oid) &&
                oid == server_named)
                server_named = Oid();  // the create gave the value: it is read as any other
        }
    }
    check_class(r->oc, object);
    // The value of the attribute that names an object a create left the server to name is
    // the server's to give (one is named by its number, whatever the naming attribute's
    // type), in its name and in its attributes; every other value is read as its type says.
    check_name(r->oi, object, server_named);
    switch (r->type()) {
        case MessType::GetRes:
            check_attributes(static_cast<GetRes*>(r)->attr_list, object);
            break;
        case MessType::GetListErr:
            check_attributes(static_cast<GetListErr*>(r)->get_info_list, object);
            break;
        case MessType::SetRes:
            check_attributes(static_cast<SetRes*>(r)->attr_list, object);
            break;
        case MessType::SetListErr:
            check_attributes(static_cast<SetListErr*>(r)->set_info_list, object);
            break;
        case MessType::CreateRes:
            check_attributes(static_cast<CreateRes*>(r)->attr_list, object, server_named);
            break;
        case MessType::ActionRes: {
            auto* a = static_cast<ActionRes*>(r);
            if (!a->action_type || !a->action_reply) break;
            Oid oid;
            check_value(keyed_type(a->action_type, "actionReplyInfo", "actionType", oid), a->action_reply,
                        [&] { return "the reply of the action " + label_of(oid) + of_object(object); });
            break;
        }
        default:
            break;
    }
}

void hi_check_event(EventReq* e) {
    if (!e) return;
    check_class(e->oc, HiObjectText());
    check_name(e->oi, HiObjectText());
    if (!e->event_type || !e->event_info) return;
    Oid oid;
    const Asn1Type type = keyed_type(e->event_type, "eventInfo", "eventType", oid);
    if (!type) return;
    check_value(type, e->event_info, [&] { return "the information of the event " + label_of(oid); });
    check_event_attributes(type, e->event_info, label_of(oid));
}

void hi_check_reply_class(Message* m, const Asn1Value& mine, bool create, const HiObjectText& object) {
    auto* r = dynamic_cast<ResMess*>(m);
    Oid want, got;
    if (!r || !r->oc || !mine || mine.constructed() || !mine.decode_oid(want)) return;
    const bool decoded = r->oc.tag() == TAG_CONT(0) && !r->oc.constructed() && r->oc.decode_oid(got);
    if (decoded && got == want) return;
    if (create)
        throw hi_exc_text<ProcessFailX>("The server's reply to the create names the object class " +
                                        (decoded ? label_of(got) : "(tag " + tag_text(r->oc) + ")") +
                                        of_object(object) + ", not the class " + label_of(want) +
                                        " asked for.");
    // A class the repository does not name is not learned (D3ImageData::learn_class); one
    // it names would be, in the place of the object's.
    DataUnit label;
    bool named = false;
    try {
        named = decoded && OidNameRegistry::find_name_by_oid(got, label) && label.size();
    } catch (ExceptionType* e) {
        delete e;
    }
    if (!named) return;
    throw hi_exc_text<ProcessFailX>("The server's reply names the object class " + label_of(got) + of_object(object) +
                                    ", whose class is " + label_of(want) + ".");
}
