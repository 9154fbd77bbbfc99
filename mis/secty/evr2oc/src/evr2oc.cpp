// The event-to-object-class list: the table of resolved pairs, the list attributes and
// the single-instance rule.
#include "mis/Evr2oc.h"

#include <map>
#include <memory>
#include <new>
#include <string>

#include "mis/MdrAccess.h"
#include "mis/MdrSubr.h"
#include "mis/OmSecty.h"
#include "mis/Repository.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"

// Turns pairs of a notification type and a log-record class into a table that tells where each
// attribute of a record gets its value. Pairs come in through Evr2ocLists, as a whole list or as
// one added item; enter_pair decodes a pair, evr2oc_init_item builds its attribute map and
// Event2ObjectList::insert files it. Resolving has to come first, because insert asks no server
// and looks only at what the repository already holds. A public function that returns false leaves
// an error current, and a general one is raised only where a callee left none.
Debug evr2oc_info("evr2oc_info", 0, stderr);
Debug evr2oc_error("evr2oc_error", 0, stderr);
Debug evr2oc_trace("evr2oc_trace", 0, stdout);

namespace {

// Nesting of superclasses followed when collecting a class's attribute entries.
constexpr int kMaxDerivation = 64;

// The record fields, in order, and the four attributes of top left out of them.
const char* const kRecordFields[] = {"2.9.3.2.7.3",  "2.9.3.2.7.59", "2.9.3.2.7.60",
                                     "2.9.3.2.7.61", "2.9.3.2.7.14", "2.9.3.2.7.13"};
const char* const kTopAttrs[] = {"2.9.3.2.7.50", "2.9.3.2.7.63", "2.9.3.2.7.65", "2.9.3.2.7.66"};

// This text is the table's key as well as the form used in messages, so equal identifiers must
// format alike.
std::string dotted(const Oid& o) {
    char buf[512] = "";
    o.format(buf, sizeof buf);
    return buf;
}

using Table = std::map<std::string, std::unique_ptr<Event2ObjectList>>;
// Null until the first insert and again after delete_list(); the lookups and remove() treat null
// as an empty table.
Table* p_evr2oc_list = nullptr;

bool fail_process(const std::string& text) {
    // The text goes through "%s" because it contains names from the repository, in which a percent
    // sign must not be read as a format.
    return om_fail(new ProcessFailX("%s", text.c_str()));
}

DataUnit first_label(const Repository& r) {
    const LabelRepositoryElem* e = r.alias().fiq();
    const char* l = e ? e->label_name() : nullptr;
    return l ? DataUnit(l).copy() : DataUnit();
}

// The attribute entries of a class: its superclasses' first, depth first, then those of
// its own packages (mandatory, then conditional). A superclass or package the repository
// lacks refuses the class.
bool get_attr_info_queue(OCRepository& oc, std::vector<AttributeInfoRepository*>& out, int depth) {
    // evr2oc_init_item starts at depth 0, so 64 levels of superclasses are followed and the 65th
    // is refused. The bound also ends the recursion if classes in the repository name each other
    // in a circle.
    if (depth > kMaxDerivation) return fail_process("Class derivation deeper than 64 at " + dotted(oc.oid_value()));
    for (InfoRepository* s = oc.ocinfo.fiq(); s; s = oc.ocinfo.niq(s)) {
        OCRepository* sc = OCRepository::retrieve(s->doc_name(), s->label_name());
        if (!sc) return fail_process(std::string("Superclass ") + s->label_name() + " is not in the repository");
        if (!get_attr_info_queue(*sc, out, depth + 1)) return false;
    }
    // Serves mandatory and conditional packages alike, since both kinds of entry can be taken as
    // an InfoRepository. The pointers collected refer to the repository's own entries, not to
    // copies.
    auto package = [&](InfoRepository* r) {
        PackageRepository* p = PackageRepository::retrieve(r->doc_name(), r->label_name());
        if (!p) return fail_process(std::string("Package ") + r->label_name() + " is not in the repository");
        for (AttributeInfoRepository* a = p->attrinfo.fiq(); a; a = p->attrinfo.niq(a)) out.push_back(a);
        return true;
    };
    for (InfoRepository* r = oc.pkginfo.fiq(); r; r = oc.pkginfo.niq(r))
        if (!package(r)) return false;
    for (OptPackageInfoRepository* r = oc.optpkginfo.fiq(); r; r = oc.optpkginfo.niq(r))
        if (!package(r)) return false;
    return true;
}

// The OID an entry names; false (nothing raised) when the repository cannot say.
bool entry_oid(InfoRepository& e, Oid& oid) {
    // The frame receives an error raised by get_oid and set(nullptr) drops it, so an entry that
    // cannot be resolved is merely no match in get_default_val and does not fail the whole pair.
    PMIException frame;
    bool ok = e.get_oid(oid);
    frame.set(nullptr);
    return ok;
}

// The default of the first collected entry for the attribute; absent when none.
const Asn1Value& get_default_val(const std::vector<AttributeInfoRepository*>& entries, const Oid& attr) {
    // The function returns a reference, so the absent value has to outlive the call.
    static const Asn1Value absent;
    for (AttributeInfoRepository* a : entries) {
        Oid o;
        // The first match decides, even when its default is absent. Superclass entries were
        // collected first, so they are met before those of the class itself.
        if (entry_oid(*a, o) && o == attr) return a->default_val;
    }
    return absent;
}

// The class, from the cache or else from the repository server.
OCRepository* class_of(const Oid& oc) {
    if (OCRepository* r = OCRepository::retrieve(oc)) return r;
    // The result of the request is not looked at; the second retrieve tells whether the class has
    // arrived.
    MdrAccess::mdr_retrieve(oc);
    return OCRepository::retrieve(oc);
}

NotificationRepository* notification_of(const Oid& et) {
    if (NotificationRepository* n = NotificationRepository::retrieve(et)) return n;
    Asn1Value reply;
    // An absent, NULL or undecodable reply gives a null result, perhaps with no error current,
    // which is why evr2oc_init_item checks for one. After a successful decode the notification is
    // taken from the cache like any other.
    if (!MdrAccess::send_action_req(MdrAccess::NOTIF_REP, et, MdrDocLabel(), reply) || !reply ||
        reply.tag() == TAG_NULL || !MdrAccess::decode_notif_rep(reply))
        return nullptr;
    return NotificationRepository::retrieve(et);
}

bool decode_pair(const Asn1Value& item, Oid& et, Oid& oc) {
    Asn1Value a, b, rest;
    // The outer form is checked before components are fetched, and the tags before anything is
    // decoded. A sequence of 2.9.3.2.10.2 and 2.9.3.2.3.1 passes; a SET, a single OID or a pair
    // with a third component does not.
    if (item.tag() != TAG_SEQ || !item.constructed() || !item.first_component(a) || !a ||
        !item.next_component(a, b) || !b || a.tag() != TAG_OID || b.tag() != TAG_OID)
        return false;
    if (item.next_component(b, rest) && !!rest) return false;  // more than two
    return a.decode_oid(et) && b.decode_oid(oc);
}

// One pair into the table.
bool enter_pair(const Asn1Value& item) {
    Oid et, oc;
    bool decoded;
    {
        // Decoding can fail by return value or by a thrown pointer, which the catcher has to
        // delete. Both end as decoded == false, with nothing left in the frame.
        PMIException frame;
        try {
            decoded = decode_pair(item, et, oc);
        } catch (ExceptionType* e) {
            delete e;
            decoded = false;
        }
        frame.set(nullptr);
    }
    // Raised only after the inner block has ended, since the set(nullptr) there would have
    // discarded it.
    if (!decoded) return om_fail(new ResourceLimX);
    Field2AttrArray attrinfo;
    if (!evr2oc_init_item(et, oc, attrinfo)) {
        if (!om_error_current()) OM_FAIL_PROCESS("init_item(et, oc, attrinfo)");
        return false;
    }
    if (!Event2ObjectList::insert(et, oc, attrinfo)) {
        if (!om_error_current()) OM_FAIL_PROCESS("Event2ObjectList::insert(et, oc, attrinfo)");
        return false;
    }
    evr2oc_trace.print("evr2oc: %s -> %s\n", dotted(et).c_str(), dotted(oc).c_str());
    return true;
}

bool is_null(const Asn1Value& v) {
    return !v || v.tag() == TAG_NULL;
}

}  // namespace

// ---------------------------------------------------------------------------
// The table

Event2ObjectList::Event2ObjectList(const Oid& et, const Oid& oc, const DataUnit& el, const DataUnit& cl,
                                   Field2AttrArray&& map)
    : event_type(et), event_label(el), object_class(oc), class_label(cl), attrinfo(std::move(map)) {}

bool Event2ObjectList::insert(const Oid& et, const Oid& oc, Field2AttrArray& map) {
    if (!p_evr2oc_list) {
        p_evr2oc_list = new (std::nothrow) Table;
        if (!p_evr2oc_list) return OM_FAIL_PROCESS("p_evr2oc_list");
    }
    // The two repository objects are needed here only for their labels. A failure up to this point
    // leaves the caller's map as it was.
    NotificationRepository* n = NotificationRepository::retrieve(et);
    if (!n) return OM_FAIL_PROCESS("r = NotificationRepository::retrieve(et)");
    OCRepository* c = OCRepository::retrieve(oc);
    if (!c) return OM_FAIL_PROCESS("r = OCRepository::retrieve(oc)");
    auto entry = std::unique_ptr<Event2ObjectList>(
        new (std::nothrow) Event2ObjectList(et, oc, first_label(*n), first_label(*c), std::move(map)));
    // Empties the caller's map in either case: after a successful move, and also when the
    // allocation failed and nothing was moved.
    map.clear();
    if (!entry)
        return OM_FAIL_PROCESS(
            "p = new Event2ObjectList(et, oc, le1->label_name(), le2->label_name(), attrinfo)");
    (*p_evr2oc_list)[dotted(et)] = std::move(entry);  // the last pair for a type wins
    return true;
}

bool Event2ObjectList::remove(const Oid& et) {
    if (p_evr2oc_list) p_evr2oc_list->erase(dotted(et));
    return true;
}

void Event2ObjectList::delete_list() {
    delete p_evr2oc_list;
    p_evr2oc_list = nullptr;
}

// The table owns the result. The pointer holds until the same type is entered again or removed, or
// the table is deleted; adding other types does not move it, because the map keeps its entries
// through unique_ptr.
const Event2ObjectList* Event2ObjectList::find_evr2oc(const Oid& et) {
    if (!p_evr2oc_list) return nullptr;
    auto it = p_evr2oc_list->find(dotted(et));
    return it == p_evr2oc_list->end() ? nullptr : it->second.get();
}

size_t Event2ObjectList::entries() {
    return p_evr2oc_list ? p_evr2oc_list->size() : 0;
}

// ---------------------------------------------------------------------------
// Resolving one pair

bool evr2oc_init_item(const Oid& et, const Oid& oc, Field2AttrArray& map) {
    // Cleared at the start and filled only at the very end from out, so a failed call leaves an
    // empty map and not half of one.
    map.clear();
    OCRepository* r = class_of(oc);
    if (!r) return OM_FAIL_PROCESS("r");
    OidArray all;
    if (!MdrSubr::get_all_attr(oc, all)) {
        if (!om_error_current()) om_fail(new ResourceLimX);
        return false;
    }
    auto has = [&](const Oid& o) {
        for (uint32_t i = 0; i < all.size; ++i)
            if (all[i] == o) return true;
        return false;
    };
    // The record fields first; the class must carry them and top's four. Its other
    // attributes follow once each, in the repository's order.
    std::vector<Oid> slots;
    // The record fields take slots 0 to 5. The check that follows walks slots itself, so it has to
    // run before other attributes are appended.
    for (const char* f : kRecordFields) slots.emplace_back(f);
    for (const Oid& o : slots)
        if (!has(o)) return fail_process("The class lacks the record field " + dotted(o));
    for (const char* t : kTopAttrs)
        if (!has(Oid(t))) return fail_process(std::string("The class lacks the attribute ") + t + " of top");
    // A class with the six record fields, the four attributes of top and two of its own ends up
    // with eight slots. Comparing with slots while it grows also drops an identifier that all
    // lists twice.
    for (uint32_t i = 0; i < all.size; ++i) {
        bool known = false;
        for (const Oid& o : slots) known = known || o == all[i];
        for (const char* t : kTopAttrs) known = known || Oid(t) == all[i];
        if (!known) slots.push_back(all[i]);
    }

    // Asked for only once the class has passed its checks, so a refused class causes no request
    // for the notification.
    NotificationRepository* n = notification_of(et);
    if (!n) {
        if (!om_error_current()) OM_FAIL_PROCESS("p_not_info");
        return false;
    }
    std::vector<AttributeInfoRepository*> entries;
    if (!get_attr_info_queue(*r, entries, 0)) return false;

    Field2AttrArray out(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        Field2Attr& f = out[i];
        f.attr = slots[i];
        AndAttrIdInfoRepository* pair = nullptr;
        AttributeRepository* def = nullptr;
        // The notification names attributes by document and label, so each is looked up and
        // compared by OID. The first match ends the loop, and a name the repository does not hold
        // is passed over.
        for (AndAttrIdInfoRepository* p = n->and_attr_ids.fiq(); p && !pair; p = n->and_attr_ids.niq(p)) {
            AttributeRepository* a = AttributeRepository::retrieve(p->doc_name(), p->label_name());
            if (a && a->oid_value() == slots[i]) {
                pair = p;
                def = a;
            }
        }
        if (pair) {
            f.unset = false;
            f.field = DataUnit(pair->field_name()).copy();
        } else {
            // With no field the attribute is looked up by its own OID. Past this branch def is not
            // null, which the default's conversion and the label below rely on.
            def = AttributeRepository::retrieve(slots[i]);
            if (!def) return fail_process("The attribute " + dotted(slots[i]) + " is not in the repository");
        }
        f.def = def;
        // Looked up even when a field was found, so an entry can carry both a field and a default.
        // With only one of them unset is false; with neither it stays true.
        const Asn1Value& dv = get_default_val(entries, slots[i]);
        if (!!dv) {
            std::string why;
            {
                // The conversion can throw or leave an error in the frame. The reason is copied
                // into a string before the exception is deleted or the frame cleared, since both
                // would take the text with them. Whether f.value is present then decides about
                // success.
                PMIException frame;
                try {
                    f.value = def->syntax().determine_real_val(dv, false, 0);
                } catch (ExceptionType* e) {
                    why = e->reason() ? e->reason() : e->name();
                    delete e;
                    f.value = Asn1Value();
                }
                if (frame.get() && why.empty()) why = frame.get()->reason() ? frame.get()->reason() : frame.get()->name();
                frame.set(nullptr);
            }
            if (!f.value)
                return fail_process("The default value of " + dotted(slots[i]) + " does not fit its syntax: " + why);
            f.unset = false;
        }
        f.label = first_label(*def);
    }
    map = std::move(out);
    return true;
}

bool evr2oc_make_list(const Asn1Value& list) {
    if (!list || !list.constructed()) return om_fail(new ResourceLimX);
    Asn1Value item;
    bool more;
    {
        PMIException frame;
        try {
            more = list.first_component(item);
        } catch (ExceptionType* e) {
            delete e;
            more = false;
        }
        frame.set(nullptr);
    }
    if (!more) return om_fail(new ResourceLimX);
    // An absent item ends the list, while a failing next_component means a malformed one. Each
    // pair is entered before the next is fetched: if the second of three cannot be resolved, the
    // first is in the table and the third is not reached.
    while (!!item) {
        if (!enter_pair(item)) return false;
        Asn1Value next;
        bool ok;
        {
            PMIException frame;
            try {
                ok = list.next_component(item, next);
            } catch (ExceptionType* e) {
                delete e;
                ok = false;
            }
            frame.set(nullptr);
        }
        if (!ok) return om_fail(new ResourceLimX);
        item = next;
    }
    return true;
}

bool evr2oc_add_item(const Asn1Value& item) {
    if (is_null(item)) return true;
    return enter_pair(item);
}

// ---------------------------------------------------------------------------
// The list attributes

bool Evr2ocLists::read(uint32_t local, Asn1Value& value) {
    switch (local) {
        case 0:
            // The first read also fills the table from the stored list; later reads return list_
            // without touching the store. A failed load leaves list_ absent, so the next read
            // tries again.
            if (!list_) {
                Asn1Value stored;
                if (!stored_read(0, stored)) {
                    if (!om_error_current()) om_fail(new ResourceLimX);
                    return false;
                }
                if (!stored) {
                    // Nothing stored is served as an empty SET, which is kept as the current list
                    // and not passed to evr2oc_make_list.
                    if (!stored.start_construct(TAG_SET, 0)) return om_fail(new ResourceLimX);
                } else if (!evr2oc_make_list(stored)) {
                    return false;
                }
                list_ = stored;
            }
            value = list_;
            return true;
        case 1: {
            // A placeholder pair: the item to add is only ever written.
            Asn1Value seq, a, b;
            const Oid placeholder("1.2.3.4.5.6");
            if (!seq.start_construct(TAG_SEQ, 0) || !a.encode_oid(TAG_OID, placeholder) ||
                !b.encode_oid(TAG_OID, placeholder) || !seq.add_component(a) || !seq.add_component(b))
                return om_fail(new ResourceLimX);
            newitem_ = seq;
            value = seq;
            return true;
        }
        case 2:
            // An absent stored name is a valid answer. As listname_ then stays absent, the next
            // read asks the store again.
            if (!listname_ && !stored_read(2, listname_)) {
                if (!om_error_current()) om_fail(new ResourceLimX);
                return false;
            }
            value = listname_;
            return true;
        default:
            return om_fail(new NoSuchX);
    }
}

bool Evr2ocLists::write(uint32_t local, const Asn1Value& value) {
    switch (local) {
        case 0:
            // The table takes the pairs first: a list that cannot be resolved is not
            // stored (the entries of its earlier pairs stay).
            if (!evr2oc_make_list(value)) {
                if (!om_error_current()) om_fail(new ResourceLimX);
                return false;
            }
            if (!stored_write(0, value)) {
                if (!om_error_current()) om_fail(new ResourceLimX);
                return false;
            }
            // Changed only after the store has accepted the value, so later reads do not show a
            // list that was not saved.
            list_ = value;
            return true;
        case 1: {
            // NULL or an absent value skips the table and the list and is only stored as the new
            // item. Otherwise the pair goes through the table, then the stored list, and the item
            // itself is stored last.
            if (!is_null(value)) {
                if (!evr2oc_add_item(value)) {
                    if (!om_error_current()) om_fail(new ResourceLimX);
                    return false;
                }
                Asn1Value base = list_;
                if (!base && !stored_read(0, base)) {
                    if (!om_error_current()) om_fail(new ResourceLimX);
                    return false;
                }
                Asn1Value extended;
                if (!base) {
                    if (!extended.start_construct(TAG_SET, 0)) return om_fail(new ResourceLimX);
                } else {
                    // Extending a copy leaves list_ unchanged if adding the component or storing
                    // the result fails. The list is not searched for the type, so a second pair
                    // for it is appended here, while the table replaces its entry.
                    extended = base.copy();
                }
                if (!extended || !extended.add_component(value)) return om_fail(new ResourceLimX);
                // The extended list must reach the store, or the write fails: the pair
                // would be reported added and then lost.
                if (!stored_write(0, extended)) {
                    if (!om_error_current()) om_fail(new ResourceLimX);
                    return false;
                }
                list_ = extended;
            }
            if (!stored_write(1, value)) {
                if (!om_error_current()) om_fail(new ResourceLimX);
                return false;
            }
            newitem_ = value;
            return true;
        }
        case 2:
            if (!stored_write(2, value)) {
                if (!om_error_current()) om_fail(new ResourceLimX);
                return false;
            }
            listname_ = value;
            return true;
        default:
            if (!stored_write(local, value)) {
                if (!om_error_current()) om_fail(new ResourceLimX);
                return false;
            }
            return true;
    }
}

// ---------------------------------------------------------------------------
// The single instance

int Evr2ocInstances::count = 0;

bool Evr2ocInstances::enter() {
    // The first call brings count to 1. A second one would make it 2, so it is taken back to 1 and
    // refused. A refused caller must not call leave(), which would bring count to 0 and empty the
    // table under the living instance.
    if (++count != 1) {
        --count;
        return om_fail(new ResourceLimX);
    }
    return true;
}

void Evr2ocInstances::leave() {
    // The test for count > 0 comes first, so a surplus call neither makes the count negative nor
    // reaches delete_list().
    if (count > 0 && --count == 0) Event2ObjectList::delete_list();
}
