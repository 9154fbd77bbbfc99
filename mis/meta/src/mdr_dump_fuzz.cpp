// Fuzz target: any bytes as the reply to each kind of dump request, the fake link
// answering the nested requests from the same input. No crash, no exception out of a
// decoder or the reply callback, no request past what the input answers, and every attribute a package
// dump enters is named in the input (never another element's names).
//
// Input: one byte choosing the decoder, then chunks of (two-byte length, bytes): the first
// is the dump, each later one answers the next nested request (an error reply once they
// run out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mdr_fake.h"
#include "mis/MdrAccess.h"
#include "pmi/PMIException.h"

namespace {

struct Feed {
    std::vector<std::string> chunks;
    size_t next = 1;
};

Feed* feed = nullptr;
size_t deepest = 0;
size_t depth = 0;
// Attribute references already checked, per package.
std::map<const PackageRepository*, int> seen;

std::vector<std::string> split(const uint8_t* data, size_t size) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i + 2 <= size && out.size() < 200) {
        size_t n = (static_cast<size_t>(data[i]) << 8) | data[i + 1];
        i += 2;
        if (n > size - i) n = size - i;
        out.emplace_back(reinterpret_cast<const char*>(data + i), n);
        i += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static mdrfake::FakeMdr* fake = [] {
        setenv("VX_MDR_REQUEST_TIMEOUT", "1", 1);
        return new mdrfake::FakeMdr;
    }();
    Feed f;
    f.chunks = split(data + 1, size - 1);
    if (f.chunks.empty()) return 0;
    feed = &f;
    deepest = depth = 0;
    // Every request is answered from the input, in order.
    fake->answers.clear();
    fake->on_each = [](const std::string& key) {
        ++depth;
        if (depth > deepest) deepest = depth;
        if (feed->next < feed->chunks.size())
            fake->answer(key, mdrfake::bytes_value(feed->chunks[feed->next++]));
        else
            fake->answer(key, mdrfake::FakeMdr::Answer::error);
    };
    Asn1Value dump;
    try {
        dump = mdrfake::bytes_value(f.chunks[0]);
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    {
        PMIException frame;
        try {
            MdrDocLabel dl;
            switch (data[0] % 7) {
                case 0: MdrAccess::decode_oc_rep(dump, dl); break;
                case 1: MdrAccess::decode_pack_rep(dump); break;
                case 2: MdrAccess::decode_attr_rep(dump); break;
                case 3: MdrAccess::decode_action_rep(dump); break;
                case 4: MdrAccess::decode_notif_rep(dump); break;
                case 5: MdrAccess::decode_nb_rep(dump, Oid("1.2.3")); break;
                default: MdrAccess::decode_nb_info(dump); break;
            }
        } catch (...) {
            std::abort();  // nothing may be thrown out of the decoders
        }
    }
    // Each request past the input's chunks is refused, which ends the fetching.
    if (fake->log.size() > f.chunks.size()) std::abort();
    fake->log.clear();
    fake->requests.clear();
    // Every attribute reference this input entered is named in the input.
    const std::string all(reinterpret_cast<const char*>(data), size);
    for (size_t i = 0; i < PackageRepository::_hash().entries(); ++i) {
        auto* p = static_cast<PackageRepository*>(PackageRepository::_hash().at(i));
        auto it = seen.find(p);
        int known = it == seen.end() ? 0 : it->second;
        int k = 0;
        for (AttributeInfoRepository* a = p->attrinfo.fiq(); a; a = p->attrinfo.niq(a), ++k)
            if (k >= known && all.find(a->label_name() ? a->label_name() : "") == std::string::npos)
                std::abort();
        seen[p] = k;
    }
    feed = nullptr;
    return 0;
}
