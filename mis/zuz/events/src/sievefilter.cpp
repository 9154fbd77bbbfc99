// The filter evaluator over one event report, and the event's information.
#include "mis/SieveFilter.h"

#include "mis/Repository.h"
#include "pmi/Asn1Tag.h"
#include "pmi/PMIException.h"

// Evaluates a filter against one event report. The SieveFilter constructor wraps the event's
// information in an EventInfo, kept only if the event type is a readable OID. The Filter base then
// asks for each attribute's syntax through need_type and its value through need_value, and
// end_filter stores the outcome. A value comes first from the report's own fields, by well_known,
// and otherwise from the event information, where the notification template maps attribute to
// field. Errors during these look-ups are dropped, and the attribute then counts as absent.
const Oid moc_OID("2.9.3.2.7.60");
const Oid moi_OID("2.9.3.2.7.61");
const Oid eventType_OID("2.9.3.2.7.14");
const Oid eventTime_OID("2.9.3.2.7.13");
// While these ids are empty, same() lets them match nothing, so the branches of well_known that
// use them stay inactive until they are assigned.
Oid src_obj_OID;
Oid src_obji_OID;
Oid event_type_OID;

Debug sv_info("sv_info", 0, stderr);
Debug sv_debug("sv_debug", 0, stderr);
Debug sv_error("sv_error", 0, stderr);
Debug sieve_stat_info("sieve_stat_info", 0, stderr);
Debug sv_trace("sv_trace", 0, stdout);

SieveStats sieve_stat;
int sv_sample = 0;

bool sieve_oid_of(const Asn1Value& v, Oid& out);

namespace {

// The nerve-center event type.
const Oid nc_event_oid("1.2.124.360501.5.20");

// The other kinds carry no type of their own.
const Oid addval_oid, attchg_oid, denrol_oid, enrol_oid, remove_oid;

// The size check keeps an unset constant from matching an empty id. The constant therefore belongs
// in the first argument.
bool same(const Oid& a, const Oid& b) {
    return a.size() && a == b;
}

}  // namespace

// ---------------------------------------------------------------------------

EventInfo::EventInfo(const Asn1Value& information, const Asn1Value& type)
    : info_(information), type_(type) {}

// Returns 1 if the type could be read as an OID, even when it matches no row; the kind then stays
// EV_NOTYPE. Returns 0 for a missing type, a wrong tag, a local integer form, or a repeated call
// after a kind was set.
char EventInfo::find_ev_type() {
    if (kind_ != EV_NOTYPE) {
        sv_info.print("type not EV_NOTYPE\n");
        return 0;
    }
    if (!type_ || !(type_.tag() == TAG_CONT(6) || type_.tag() == TAG_CONT(7))) {
        sv_info.print("find_ev_type:Bad TAG typeID\n");
        return 0;
    }
    if (!sieve_oid_of(type_, type_oid_)) {
        sv_info.print("find_ev_type:Bad decode typeOID\n");
        return 0;
    }
    struct Row {
        const Oid& oid;
        Kind kind;
        const char* line;
    };
    const Row rows[] = {{denrol_oid, DENROL, "EventType::DENROL OBJECT\n"},
                        {enrol_oid, ENROL, "EventType::ENROL OBJECT\n"},
                        {addval_oid, ADDVAL, "ADDVAL OBJECT\n"},
                        {attchg_oid, ATTCHG, "EventType::ATTCHG OBJECT\n"},
                        {remove_oid, REMOVE, "EventType::REMOVE OBJECT\n"},
                        {nc_event_oid, NC_EVENT, "EventType::NC_EVENT OBJECT\n"}};
    // Rows with an empty OID are passed over by same().
    for (const Row& r : rows) {
        if (same(r.oid, type_oid_)) {
            kind_ = r.kind;
            sv_info.print("%s", r.line);
            return 1;
        }
    }
    sv_info.print("NON FORUM Event Type\n");
    // An unknown type is still a success: the SieveFilter constructor keeps the information on 1,
    // so the attributes of such a notification can be looked up through its template.
    return 1;
}

// Returns 1 once the template maps the attribute, even if the field is missing from the event;
// value is then empty. Returns 0 when there is no template, no readable id or no mapping.
char EventInfo::find_ev_attr_val(const Asn1Value& attribute_id, Asn1Value& value,
                                 NotificationRepository* notif) {
    if (!notif) {
        value = Asn1Value();
        return 0;
    }
    Oid asked;
    if (!sieve_oid_of(attribute_id, asked)) {
        // An error already pending is kept, and this one is set only if there is none. need_value
        // clears it through its own scope.
        if (cur_except == NoException) PMIException::top()->set(new ResourceLimX);
        return 0;
    }
    AndAttrIdInfoRepository* found = nullptr;
    for (AndAttrIdInfoRepository* e = notif->and_attr_ids.fiq(); e;
         e = notif->and_attr_ids.niq(e)) {
        // The template names its attributes by document and label, so each entry is resolved to a
        // registered attribute before the OIDs are compared. Entries that do not resolve are
        // skipped.
        AttributeRepository* a = AttributeRepository::retrieve(e->doc_name() ? e->doc_name() : "",
                                                               e->label_name());
        if (a && a->oid_value() == asked) {
            found = e;
            break;
        }
    }
    if (!found) {
        value = Asn1Value();
        return 0;
    }
    {
        // The inner scope catches both ways of failing: a thrown exception, deleted in the
        // handler, and one merely set, checked after it. Either way the value ends up empty and
        // nothing is left pending for the caller.
        PMIException scope;
        try {
            Asn1Type field_type;
            value = notif->info_syntax.find_component(DataUnit(found->field_name()), info_,
                                                      field_type, false);
        } catch (ExceptionType* e) {
            delete e;
            value = Asn1Value();
        }
        if (static_cast<ExceptionValue>(scope) != NoException) value = Asn1Value();
        scope.set(nullptr);
    }
    return 1;
}

// ---------------------------------------------------------------------------

uint64_t SieveFilter::evaluations = 0;

SieveFilter::SieveFilter(const Asn1Value& filter, EventReq* event, NotificationRepository* notif)
    : Filter(filter), event_(event), notif_(notif) {
    ++evaluations;
    if (event_) {
        info_ = new EventInfo(event_->event_info, event_->event_type);
        // For a localForm type the information is dropped, so mapped attributes become absent. The
        // well-known ones still work, as they are read from event_.
        if (info_->find_ev_type() != 1) {
            delete info_;
            info_ = nullptr;
        }
    }
}

SieveFilter::~SieveFilter() {
    delete info_;
}

void SieveFilter::end_filter(FilterResult result) {
    result_ = result;
}

// Every path ends in one provide_type call. An id that is not in [0] form, cannot be read or is
// not registered gets an empty type, and so does an attribute whose syntax fails to resolve.
bool SieveFilter::need_type(const Asn1Value& attribute_id) {
    Oid id;
    if (attribute_id.tag() == TAG_CONT(0) && sieve_oid_of(attribute_id, id)) {
        if (AttributeRepository* t = AttributeRepository::retrieve(id)) {
            // A syntax that cannot be resolved leaves the type empty.
            Asn1Type syntax;
            unsigned long rules = 0;
            {
                PMIException scope;
                try {
                    syntax = t->syntax();
                    rules = t->composit_match_rule();
                } catch (ExceptionType* e) {
                    delete e;
                    syntax = Asn1Type();
                }
                if (scope.get()) {
                    syntax = Asn1Type();
                    scope.set(nullptr);
                }
            }
            char is_set = syntax && syntax.base_kind() == AK_SET_OF ? 1 : 0;
            return provide_type(attribute_id, syntax, is_set, rules);
        }
    }
    return provide_type(attribute_id, Asn1Type(), 0, 0);
}

// Returns 1 if the id names a field of the report, whether or not that field is filled. need_value
// then passes an empty value on and does not go on to search the event information.
char SieveFilter::well_known(const Asn1Value& attribute_id, Asn1Value& value) {
    Oid id;
    if (!sieve_oid_of(attribute_id, id) || !event_) return 0;
    if (same(moc_OID, id) || same(src_obj_OID, id)) {
        sv_info.print("well_known: managedObjectClass\n");
        value = event_->oc;
    } else if (same(moi_OID, id) || same(src_obji_OID, id)) {
        sv_info.print("well_known: managedObjectInstance\n");
        value = event_->oi;
    } else if (same(eventType_OID, id)) {
        sv_info.print("well_known: eventType\n");
        value = event_->event_type;
    } else if (same(event_type_OID, id)) {
        sv_info.print("well_known: eventType\n");
        value = event_->event_type;
        if (value) {
            // The copy is retagged, so the event's own type keeps its [6] or [7] tag while the
            // caller gets a plain OID.
            value = value.copy();
            value.retag(TAG_OID);
        }
    } else if (same(eventTime_OID, id)) {
        sv_info.print("well_known: eventTime\n");
        value = event_->event_time;
    } else {
        return 0;
    }
    return 1;
}

// The report's own fields take precedence over the template. Like need_type, it always answers the
// base, with an empty value if nothing was found.
bool SieveFilter::need_value(const Asn1Value& attribute_id) {
    Asn1Value value;
    if (well_known(attribute_id, value)) return provide_value(attribute_id, value);
    bool mapped = false;
    if (info_) {
        PMIException scope;
        mapped = info_->find_ev_attr_val(attribute_id, value, notif_) == 1;
        scope.set(nullptr);  // a look-up that fails leaves the attribute absent
    }
    return provide_value(attribute_id, mapped ? value : Asn1Value());
}
