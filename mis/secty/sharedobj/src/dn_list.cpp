// The lists of managed-object names a shared object holds (dn_list.h): how two names of a
// list compare, and what the attribute secretary does with a list before it is stored.
#include "dn_list.h"

#include <new>
#include <string>
#include <vector>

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

bool is_name_form(const Asn1Value& v) {
    const Asn1Tag& t = v.tag();
    return v.constructed() && t.tclass == CLASS_CONT && (t.value == 2 || t.value == 4);
}

}  // namespace

namespace {

// One name of a list as the comparison needs it: its form and the octets of each of its
// relative names, read once.
struct ReadName {
    bool full = false;  // [2]; otherwise [4]
    std::vector<std::string> rdns;
};

// a's relative names from `from` against all of b's: how a stands to b.
NameRel compare(const ReadName& a, size_t from, const ReadName& b) {
    size_t i = from, k = 0;
    for (; k < b.rdns.size(); ++i, ++k) {
        if (i >= a.rdns.size()) return NameRel::above;
        if (a.rdns[i] != b.rdns[k]) return NameRel::apart;
    }
    return i < a.rdns.size() ? NameRel::below : NameRel::same;
}

NameRel relate(const ReadName& a, const ReadName& b) {
    if (a.full == b.full) return compare(a, 0, b);
    if (a.full) return compare(a, 1, b);
    switch (compare(b, 1, a)) {
        case NameRel::below: return NameRel::above;
        case NameRel::above: return NameRel::below;
        case NameRel::same: return NameRel::same;
        default: return NameRel::apart;
    }
}

std::string octets_of(const Asn1Value& v) {
    DataUnit d = v;
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
}

}  // namespace

ListFault check_list(const Asn1Value& list) {
    if (!list) return ListFault::none;
    // Every name is read once; the first name that cannot be read or has a relative name
    // of other than one assertion ends the reading, and fails the list unless a name
    // before it lies within a later one (the names are judged in order).
    std::vector<ReadName> names;
    ListFault bad = ListFault::none;
    ExceptionType* why = nullptr;
    try {
        if (!list.constructed() || list.tag() != TAG_SET) {
            record(new InvalidX("managedDNList is not a SET of names"));
            return ListFault::malformed;
        }
        Asn1Value a;
        for (list.first_component(a); a && bad == ListFault::none; list.next_component(a, a)) {
            if (!is_name_form(a)) {
                why = new InvalidX("a name of managedDNList is neither a distinguished "
                                   "nor a local distinguished name");
                bad = ListFault::malformed;
                break;
            }
            ReadName n;
            n.full = a.tag() == TAG_CONT(2);
            Asn1Value rdn;
            for (a.first_component(rdn); rdn; a.next_component(rdn, rdn)) {
                if (!rdn.constructed() || rdn.num_comps() != 1) {
                    why = new InvalidX("Failed \"%s\" in %s line %d", "rdn.num_comps()==1",
                                       __FILE__, __LINE__);
                    bad = ListFault::rdn_count;
                    break;
                }
                n.rdns.push_back(octets_of(rdn));
            }
            if (bad == ListFault::none) names.push_back(std::move(n));
        }
    } catch (ExceptionType* e) {
        delete why;
        why = e;
        bad = ListFault::malformed;
    } catch (const std::bad_alloc&) {
        delete why;
        why = new ResourceLimX;
        bad = ListFault::malformed;
    }
    // The names read precede the bad one (if any): a nested pair among them is found
    // first.
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t j = i + 1; j < names.size(); ++j)
            if (relate(names[i], names[j]) != NameRel::apart) {
                delete why;
                return ListFault::nested;
            }
    if (bad != ListFault::none) record(why);
    return bad;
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
