// Fuzz target: the input as the reply to each of the class cache's five repository
// actions, handed to their decoders: no crash, the entry ends RESOLVE_DONE or
// RESOLVE_FAILED (RESOLVE_PARTIAL where new classes are still to fetch), and no class
// holds an attribute entry without a template.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mitclass.h"
#include "pmi/PMIException.h"

using namespace x3gpp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned kind = data[0] % 5;
    DataUnit bytes(size - 1, const_cast<unsigned char*>(data + 1));
    Asn1Value reply;
    try {
        reply = Asn1Value(bytes.copy());
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    static MT_BaseOC* oc = new MT_BaseOC(Oid("1.3.6.1.4.1.32473.86.700.1"), 0, 0, 0, nullptr);
    static DocRepository* doc = new DocRepository(DataUnit("FUZZ"));
    MT_Repository* entry = kind == 4 ? static_cast<MT_Repository*>(doc) : oc;
    try {
        switch (kind) {
            case 0:
                oc->parse_oc_info(reply);
                break;
            case 1:
                oc->parse_mdr_behaviour(reply);
                break;
            case 2:
                oc->parse_mdr_nb(reply);
                break;
            case 3:
                oc->parse_mdr_sup_nb(reply);
                break;
            default:
                doc->parse_mdr_doc(reply);
        }
    } catch (ExceptionType* e) {
        // A refused type or name: the cache marks the entry failed when it waits.
        delete e;
        entry->set_state(RESOLVE_FAILED);
    }
    const ResolveState s = entry->get_state();
    if (s != RESOLVE_DONE && s != RESOLVE_FAILED && s != RESOLVE_PARTIAL) std::abort();
    for (int i = 0; i < oc->numb_attrs(); ++i)
        if (!oc->get_attr_tmpl(static_cast<unsigned long>(i))) std::abort();
    return 0;
}
