// Any bytes as encoded object instances: hashing, comparing and looking them up in an
// image table never crash, and instances that compare equal hash alike.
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
    size_t half = size / 2;
    DataUnit a(half, const_cast<unsigned char*>(data));
    DataUnit b(size - half, const_cast<unsigned char*>(data + half));
    unsigned long ha = hash_duoi(&a), hb = hash_duoi(&b);
    if (cmp_duois(&a, &b) == 0 && ha != hb) std::abort();
    if (cmp_duois(&a, &a) == 0 && hash_duoi(&a) != ha) std::abort();
    try {
        Image found = platform->body()->find_image_by_oi(a);
        if (found) std::abort();  // nothing was ever registered
    } catch (ExceptionType* e) {
        delete e;
    }
    return 0;
}
