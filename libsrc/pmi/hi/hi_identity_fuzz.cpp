// Any bytes as encoded object instances: hashing, comparing and looking them up in an
// image table never crash, instances that compare equal hash alike, and an image
// interned under one instance is found under every instance that compares equal to it.
// The first byte says how many of the following bytes form the first instance.
#include <cstdint>
#include <cstdlib>

#include "hi_fakes.h"
#include "pmi/HiIdentity.h"
#include "pmi/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FakeBodies* bodies = new FakeBodies;
    static Platform* platform = [] {
        auto* p = new Platform(duVX, DataUnit("fuzz"));
        p->connect(DataUnit("hostA"), DataUnit("app"), 5);
        return p;
    }();
    (void)bodies;
    if (size == 0) return 0;
    size_t first = data[0] < size - 1 ? data[0] : size - 1;
    DataUnit a(first, const_cast<unsigned char*>(data + 1));
    DataUnit b(size - 1 - first, const_cast<unsigned char*>(data + 1 + first));
    unsigned long ha = hash_duoi(&a), hb = hash_duoi(&b);
    bool equal = cmp_duois(&a, &b) == 0;
    if (equal && ha != hb) std::abort();
    if (cmp_duois(&a, &a) == 0 && hash_duoi(&a) != ha) std::abort();
    try {
        if (platform->body()->find_image_by_oi(a)) std::abort();  // nothing is left over
        Image img(Asn1Value(a), Asn1Value(), *platform);
        if (img && equal && platform->body()->find_image_by_oi(b).body() != img.body())
            std::abort();
    } catch (ExceptionType* e) {
        delete e;
    }
    return 0;
}
