// Filter evaluation against the object an event is about: attribute types from the
// registry, values from the event itself where it carries them, else from the object.
#include <atomic>
#include <unordered_map>

#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Debug.h"
#include "pmi/hi_d3.h"

namespace {

// Holds the one function every filter uses to read a value from the object. It is atomic because
// it can be replaced through set_image_value_fn while a filter is being evaluated. Null means no
// object can be read, and need_value then answers with an empty value.
std::atomic<D3HiFilter::ImageValueFn> image_value_fn{nullptr};

std::string key_of(const Oid& o) {
    return hi_str(o);
}

// The attribute of the first assertion of the instance's last RDN.
bool last_rdn_attr(const Asn1Value& oi, Oid& out) {
    // For "/b=1/s=2" the loop ends with the RDN s=2 and out receives the identifier of s. An empty
    // or primitive instance returns false.
    if (!oi || !oi.constructed()) return false;
    Asn1Value rdn, last;
    for (bool more = oi.first_component(rdn); more && rdn; more = oi.next_component(rdn, rdn))
        last = rdn;
    Asn1Value ava, id;
    if (!last || !last.first_component(ava) || !ava.first_component(id)) return false;
    return id.decode_oid(out);
}

// A component's identifier or value: the first component of a constructed one (which
// removes an explicit tag).
Asn1Value inner(const Asn1Value& v) {
    if (!v.constructed()) return v;
    Asn1Value c;
    v.first_component(c);
    return c;
}

}  // namespace

// Values already found for this filter's event, keyed by the text of the attribute's identifier. A
// filter serves a single event, so entries need no invalidation. An empty value is stored too, and
// counts as a hit.
struct D3HiFilter::Cache {
    std::unordered_map<std::string, Asn1Value> values;
};

void D3HiFilter::set_image_value_fn(ImageValueFn fn) {
    image_value_fn = fn;
}

D3HiFilter::D3HiFilter(const Asn1Value& filter, const CurrentEvent& event)
    : Filter(filter), event_(event), cache_(new Cache) {}

// Must be defined in this file, where Cache is a complete type, so that delete runs the map's
// destructor.
D3HiFilter::~D3HiFilter() {
    delete cache_;
}

void D3HiFilter::end_filter(FilterResult r) {
    result = r;
    running = 0;
}

bool D3HiFilter::need_type(const Asn1Value& attr_id) {
    Asn1Type t;
    // Only an identifier under context tag 0 is looked up in the registry. Any other form keeps t
    // null and is answered with an empty type and no permitted operations.
    if (attr_id.tag() == TAG_CONT(0)) {
        // The lookup key carries the plain OID tag. Retagging a copy leaves attr_id as the filter
        // wrote it for the provide_type calls below.
        Asn1Value k = attr_id.copy();
        if (k.retag(TAG_OID)) t = Asn1Type::lookup_type(DataUnit("attributeValue"), DataUnit("attributeId"), k);
    }
    if (!t) {
        hi_info.print("D3HiFilter: no type for a filter attribute\n");
        return provide_type(attr_id, Asn1Type(), 0, 0);
    }
    // A SET OF attribute is announced as set-valued and also allows set comparison and
    // intersection, which single values do not.
    if (t.base_kind() == AK_SET_OF)
        return provide_type(attr_id, t, 1,
                            F_EQUALITY | F_ORDERING | F_SUBSTRINGS | F_SET_COMPARISON | F_SET_INTERSECTION);
    return provide_type(attr_id, t, 0, F_EQUALITY | F_ORDERING | F_SUBSTRINGS);
}

bool D3HiFilter::need_value(const Asn1Value& attr_id) {
    auto* msg = dynamic_cast<EventReq*>(static_cast<Message*>(event_.get_message()));
    Oid oid;
    if (!msg || !attr_id.decode_oid(oid)) {
        hi_info.print("D3HiFilter: no event message or identifier\n");
        return provide_value(attr_id, Asn1Value());
    }
    std::string key = key_of(oid);
    auto hit = cache_->values.find(key);
    if (hit != cache_->values.end()) return provide_value(attr_id, hit->second);

    Oid last;
    // When the last RDN is a logRecordId, the object is a log record, so class, instance, type and
    // time are not taken from the message's own fields but sought further down.
    bool log_record = last_rdn_attr(msg->oi, last) && last == oid_logRecordId;
    if (!log_record) {
        const Asn1Value* field = nullptr;
        if (oid == oid_managedObjectClass || oid == oid_objectClass)
            field = &msg->oc;
        else if (oid == oid_managedObjectInstance)
            field = &msg->oi;
        else if (oid == oid_eventType)
            field = &msg->event_type;
        else if (oid == oid_eventTime)
            field = &msg->event_time;
        if (field) {
            hi_info.print("D3HiFilter: value from the event's own fields\n");
            cache_->values[key] = *field;
            return provide_value(attr_id, *field);
        }
    }

    Oid type;
    msg->event_type.decode_oid(type);
    if (type == oid_attributeValueChange && msg->event_info) {
        // The event type arrives under its own context tag, so a copy is retagged to look up the
        // syntax of the event information.
        Asn1Value et = msg->event_type.copy();
        et.retag(TAG_OID);
        Asn1Type info_type = Asn1Type::lookup_type(DataUnit("eventInfo"), DataUnit("eventType"), et);
        Asn1Value list;
        if (info_type) {
            // Information that does not fit its type counts as having no change list, and the
            // search goes on to the object.
            try {
                Asn1Type ct;
                list = info_type.find_subcomponent(DataUnit("attributeValueChangeDefinition"),
                                                   msg->event_info, ct, false);
            } catch (ExceptionType* e) {
                delete e;
                list = Asn1Value();
            }
        }
        if (list) {
            Asn1Value item;
            for (bool more = list.first_component(item); more && item;
                 more = list.next_component(item, item)) {
                Asn1Value id, newest, c;
                if (!item.first_component(id) || !id)
                    throw new ProcessFailX("A change of the filter names no attribute");
                // Counts the components and keeps the last one as the new value. An item of
                // identifier, old and new value gives n = 3, one without the old value gives n =
                // 2, and a lone identifier gives n = 1 and is refused.
                unsigned n = 0;
                for (bool m = item.first_component(c); m && c; m = item.next_component(c, c), ++n) newest = c;
                if (n < 2)
                    throw new ProcessFailX("A change of the filter has no new value");
                Oid got;
                if (!inner(id).decode_oid(got)) throw hi_exc<ProcessFailX>(132, __FILE__, __LINE__);
                if (got == oid) {
                    hi_info.print("D3HiFilter: value from the change list\n");
                    return provide_value(attr_id, inner(newest));
                }
            }
        }
    } else if (type == oid_objectCreation && msg->event_info) {
        // Expects an ENUMERATED followed by a SET of identifier and value pairs. With any other
        // shape, or when no pair names the attribute, the object is asked.
        Asn1Value first, second;
        if (msg->event_info.first_component(first) && first.tag() == TAG_ENUM &&
            msg->event_info.next_component(first, second) && second && second.tag() == TAG_SET) {
            Asn1Value pair;
            for (bool more = second.first_component(pair); more && pair;
                 more = second.next_component(pair, pair)) {
                Asn1Value id, value;
                Oid got;
                if (pair.first_component(id) && inner(id).decode_oid(got) && got == oid &&
                    pair.next_component(id, value)) {
                    hi_info.print("D3HiFilter: value from the attribute list\n");
                    cache_->values[key] = value;
                    return provide_value(attr_id, value);
                }
            }
        }
    }

    hi_info.print("D3HiFilter: value from the object\n");
    Asn1Value v;
    // Loaded once, so the null test and the call use the same function even if it is replaced in
    // between.
    ImageValueFn fn = image_value_fn.load();
    if (fn) {
        DataUnit name;
        const LookupExpiry since;
        // An attribute without a registered name ends the evaluation with an exception, before
        // anything is cached.
        if (!OidNameRegistry::find_name_by_oid(oid, name)) throw hi_no_name(since, oid, "Attribute");
        v = fn(event_, oid, name);
    }
    cache_->values[key] = v;
    return provide_value(attr_id, v);
}
