#include "dn_list.h"

#include <new>

#include "pmi/DataUnit.h"
#include "pmi/PMIException.h"

namespace sharedobj {
namespace {

void record(ExceptionType* e) {
    PMIException* top = PMIException::top();
    if (static_cast<ExceptionValue>(*top) != NoException)
        delete e;
    else
        top->set(e);
}

bool same_octets(const Asn1Value& a, const Asn1Value& b) {
    DataUnit x = a;
    DataUnit y = b;
    return x == y;
}

bool is_name_form(const Asn1Value& v) {
    const Asn1Tag& t = v.tag();
    return v.constructed() && t.tclass == CLASS_CONT && (t.value == 2 || t.value == 4);
}

}  // namespace

NameRel cmp_fdns(const Asn1Value& first, const Asn1Value& second, bool skip) {
    Asn1Value a, b;
    first.first_component(a);
    if (skip && a) first.next_component(a, a);
    second.first_component(b);
    while (b) {
        if (!a) return NameRel::above;
        if (!same_octets(a, b)) return NameRel::apart;
        first.next_component(a, a);
        second.next_component(b, b);
    }
    return a ? NameRel::below : NameRel::same;
}

NameRel check_oi(const Asn1Value& first, const Asn1Value& second) {
    if (first.tag() == second.tag()) return cmp_fdns(first, second, false);
    if (first.tag() == TAG_CONT(2)) return cmp_fdns(first, second, true);
    switch (cmp_fdns(second, first, true)) {
        case NameRel::below: return NameRel::above;
        case NameRel::above: return NameRel::below;
        case NameRel::same: return NameRel::same;
        default: return NameRel::apart;
    }
}

ListFault check_list(const Asn1Value& list) {
    if (!list) return ListFault::none;
    try {
        if (!list.constructed() || list.tag() != TAG_SET) {
            record(new InvalidX("managedDNList is not a SET of names"));
            return ListFault::malformed;
        }
        Asn1Value a;
        for (list.first_component(a); a; list.next_component(a, a)) {
            if (!is_name_form(a)) {
                record(new InvalidX("a name of managedDNList is neither a distinguished "
                                    "nor a local distinguished name"));
                return ListFault::malformed;
            }
            Asn1Value rdn;
            for (a.first_component(rdn); rdn; a.next_component(rdn, rdn)) {
                if (!rdn.constructed() || rdn.num_comps() != 1) {
                    record(new InvalidX("Failed \"%s\" in %s line %d", "rdn.num_comps()==1",
                                        __FILE__, __LINE__));
                    return ListFault::rdn_count;
                }
            }
            Asn1Value b;
            for (list.next_component(a, b); b; list.next_component(b, b)) {
                if (!is_name_form(b)) break;  // refused when its own turn comes
                if (check_oi(a, b) != NameRel::apart) return ListFault::nested;
            }
        }
        return ListFault::none;
    } catch (ExceptionType* e) {
        record(e);
    } catch (const std::bad_alloc&) {
        record(new ResourceLimX);
    }
    return ListFault::malformed;
}

void ListKeeper::on_read(const Asn1Value& value) {
    if (value)
        current_ = value;
    else
        current_.reset();
}

ListKeeper::WriteStep ListKeeper::on_write(const Asn1Value& value) {
    pending_.reset();
    ExceptionType* why = nullptr;
    ListFault fault;
    {
        PMIException frame;
        fault = check_list(value);
        if (frame.get()) why = frame.get()->copy();
        frame.set(nullptr);
    }
    if (fault == ListFault::none) {
        if (value) pending_ = value;  // no value is no list: nothing to store
        return WriteStep::pass_on;
    }
    if (!current_) {
        record(why ? why : new ProcessFailX("%s", kNestedReason));
        return WriteStep::refuse;
    }
    delete why;  // refused by the store of this request
    return WriteStep::hold;
}

ListKeeper::StoreStep ListKeeper::on_store() {
    if (!pending_) return StoreStep::refuse;
    current_ = std::move(pending_);
    pending_.reset();
    return StoreStep::pass_on;
}

}  // namespace sharedobj
