// Any bytes as what the name service reads from a peer: a cache entry, an entry value, a
// get or list reply, an update notification, and the action information the name
// server's object reads. Each must end in an answer or an error; an entry that fails is
// never reachable or counted.
#include <cstdint>
#include <cstdlib>

#include "ns_test_support.h"
#include "pmi/Scheduler.h"

using namespace nstest;

namespace {

const Oid& title() {
    static const Oid t("1.3.6.1.4.1.32473.2.2.2.14.10.0.0.1.3.0.16.0");
    return t;
}

// Holds the cache to two rules: the queue is as long as the entry count, and looking up a queued
// entry's title gives that same entry. A breach aborts, which the fuzzer reports as a crash.
void check_cache() {
    if (AETCache::p_q->nmq() != AETCache::get_num_entries()) std::abort();
    for (AETCache* e = AETCache::p_q->fiq(); e; e = AETCache::p_q->niq(e))
        if (AETCache::lookup(e->get_title()) != e) std::abort();
}

// Exceptions are expected for bad bytes and are thrown as pointers, hence the delete. An abort is
// not an exception and still ends the run.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (ExceptionType* e) {
        delete e;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        AETNamesImpl::build_identifiers();
        AETCache::init();
        setenv("VX_NS_TIMEOUT", "5", 1);
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    // The first byte only picks the reader and the rest is its input: a first byte of 9 gives 9 %
    // 6 = 3, a list reply.
    DataUnit bytes(size - 1, const_cast<unsigned char*>(data + 1));
    reset_cache();
    switch (data[0] % 6) {
        case 0:
            guarded([&] {
                auto* e = new AETCache(title(), bytes, 0);
                if (AETCache::lookup(title()) != e) std::abort();
            });
            break;
        case 1:
            guarded([&] {
                Asn1Value agent;
                Address a, m;
                decode_aetcache_data(bytes, agent, a, m);
            });
            break;
        case 2:
        case 3: {
            FakeNsSAP sap;
            AETAppImpl impl(&sap);
            // Making a value from the bytes can throw; the script then stays empty and the round
            // stops, as there is no reply to test.
            guarded([&] { sap.script.push_back({Asn1Value(bytes)}); });
            if (sap.script.empty()) break;
            guarded([&] {
                AETNames::NS_Result match = 0;
                if (data[0] % 6 == 2) {
                    Address addr, mpa;
                    impl.fetch(title(), match, addr, &mpa, nullptr, nullptr);
                } else {
                    OidArray titles;
                    impl.list(Oid(), match, titles, AETNames::initial_substring);
                }
            });
            // Leftover scheduled work runs here, while sap and impl still exist.
            for (int i = 0; i < 2; ++i) dispatch_recursive(0);
            break;
        }
        case 4:
            guarded([&] {
                MessagePtr m(Message::new_message(MessType::ActionReq));
                auto* a = static_cast<ActionReq*>(m.get());
                // entry_changed compares these three identifiers before it looks at the
                // information, so without them the bytes would never be parsed.
                a->oc = AETNames::get_ns_oc();
                a->oi = AETNames::get_ns_oi();
                a->action_type = AETNames::get_ns_updateaction();
                a->action_info = Asn1Value(bytes);
                AETAppImpl impl;
                impl.process_ns_event(m.get());
            });
            break;
        case 5:
            guarded([&] {
                NsEntryStore store;
                store.put(title(), 1, entry_data("{,,,h:1}"));
                Asn1Value info(bytes);
                // Each action has a guard of its own, so that one which throws does not keep the
                // others from seeing the same bytes.
                for (uint32_t n = 1; n <= 4; ++n) guarded([&] { (void)static_cast<DataUnit>(store.answer(n, info)); });
            });
            break;
    }
    check_cache();
    return 0;
}
