// Arbitrary BER as object instance names and AVAs: validate_ava, the children-set key
// functions and lookup_base over a small tree must answer, never crash; the children
// sets' hash read straight from a name's octets must be the one its decoding gives.
// The first byte picks the use, the rest is the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mis/AvaKey.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"

namespace {

OamTree& tree() {
    static OamTree* t = [] {
        auto* t = new OamTree();
        LocalMOI* a = t->add(t->system, OamTree::name_ava("a"));
        t->add(a, OamTree::name_ava("b"));
        t->add(t->system, OamTree::name_ava("c"));
        return t;
    }();
    return *t;
}

void ignore(void*, void*) {}

Asn1Value wrap(const Asn1Tag& tag, const Asn1Value& inner) {
    Asn1Value v;
    v.start_construct(tag, 0);
    v.add_component(inner);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    OamTree& t = tree();
    PMIException frame;
    std::vector<unsigned char> bytes(data + 1, data + size);
    Asn1Value v;
    try {
        v = Asn1Value(DataUnit(bytes.size(), bytes.data()));
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    try {
        switch (data[0] % 4) {
            case 0: {
                Oid id;
                Asn1Value val;
                validate_ava(v, id, val, TAG_OID);
                break;
            }
            case 1: {
                // Key functions against names of the tree; a valid name may be looked up.
                // The direct read of the octets and the decoded path give one hash.
                if (hash_ava(v) != hash_ava_by_decoding(v)) std::abort();
                (void)cmp_ava(v, OamTree::name_ava("a"));
                (void)cmp_ava(v, v);
                Oid id;
                Asn1Value val;
                if (validate_ava(v, id, val, TAG_OID)) {
                    ChildSet* set = t.system->child_set();
                    (void)set->child_in_set(v);
                    t.system->lookup_child(PuidImpl(), v, Callback(ignore, nullptr));
                }
                break;
            }
            case 2:
                ManagedObjectInstance::lookup_base(PuidImpl(), Oid(), v, Callback(ignore, nullptr));
                break;
            default:
                // The value as one RDN below the system, by full and by local name.
                ManagedObjectInstance::lookup_base(PuidImpl(), Oid(), wrap(TAG_CONT(4), v),
                                                   Callback(ignore, nullptr));
                Asn1Value full = wrap(TAG_CONT(2), OamTree::rdn({t.system_ava}));
                full.add_component(v);
                ManagedObjectInstance::lookup_base(PuidImpl(), Oid(), full,
                                                   Callback(ignore, nullptr));
                break;
        }
    } catch (ExceptionType* e) {
        // Building the wrappers may refuse the value; the functions under test never throw.
        delete e;
    }
    frame.set(nullptr);
    return 0;
}
