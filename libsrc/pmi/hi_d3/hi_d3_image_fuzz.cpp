// Any bytes as the replies and linked replies to a pending operation of each kind of
// image operation (boot with and without a list, store, create, create_within, destroy
// and an action): no crash, every waiter completes exactly once, and the image returns
// to rest (no operation running or queued, no serialised reply waiting, its references
// back to the handle's and the table entry's).
#include <cstdint>
#include <cstdlib>

#include "hi_d3_images.h"

namespace {

int completions = 0;
void completed(void*, void*) {
    ++completions;
}

Asn1Value value_of(const uint8_t*& p, const uint8_t* end) {
    if (p >= end) return Asn1Value();
    size_t n = *p++;
    if (n > static_cast<size_t>(end - p)) n = end - p;
    Asn1Value v;
    try {
        v = Asn1Value(DataUnit(n, const_cast<unsigned char*>(p)).copy());
    } catch (ExceptionType* e) {  // not one BER element: the field stays empty
        delete e;
    }
    p += n;
    return v;
}

// One reply cut from the input: its type, whether it is linked, and its fields.
Message* reply_of(const uint8_t*& p, const uint8_t* end) {
    int type = 7 + (*p++ % 53);
    bool linked = p < end && (*p++ & 1);
    Message* m = Message::new_message(type);
    auto* r = dynamic_cast<ResMess*>(m);
    if (!r) return m;
    r->linked = linked;
    r->oc = value_of(p, end);
    r->oi = value_of(p, end);
    Asn1Value a = value_of(p, end), b = value_of(p, end);
    if (auto* x = dynamic_cast<GetRes*>(m)) x->attr_list = a;
    if (auto* x = dynamic_cast<SetRes*>(m)) x->attr_list = a;
    if (auto* x = dynamic_cast<CreateRes*>(m)) x->attr_list = a;
    if (auto* x = dynamic_cast<GetListErr*>(m)) x->get_info_list = a;
    if (auto* x = dynamic_cast<SetListErr*>(m)) x->set_info_list = a;
    if (auto* x = dynamic_cast<ProcessFailure*>(m)) x->spec_err_info = a;
    if (auto* x = dynamic_cast<ActionRes*>(m)) {
        x->action_type = a;
        x->action_reply = b;
    }
    return m;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static d3img::Far* far = new d3img::Far;
    static int serial = 0;
    if (size < 1) return 0;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    int kind = *p++ % 7;
    completions = 0;
    far->requests.clear();
    {
        Image img;
        if (kind == 4)
            img = Image(DataUnit("NONE"), DataUnit("someClass"), far->plat);
        else
            img = Image(hi_du("/s=2/a=" + std::to_string(++serial)), DataUnit("someClass"), far->plat);
        auto* body = dynamic_cast<D3ImageData*>(ImageData::imdata(img));
        unsigned long refs = body->hi_refs();
        img.set_long(DataUnit("a"), 1, DataUnit("REPLACE"));
        Callback cb(&completed, nullptr);
        Waiter w;
        try {
            switch (kind) {
                case 0: w = img.start_boot(cb); break;
                case 1: {
                    HiDUArray names;
                    names.alloc(1);
                    names[0] = DataUnit("b");
                    w = img.start_boot(names, cb);
                    break;
                }
                case 2: w = img.start_store(cb); break;
                case 3: w = img.start_create(img, cb); break;
                case 4: w = img.start_create_within(DataUnit("/s=2"), img, cb); break;
                case 5: w = img.start_destroy(cb); break;
                default: w = img.start(DataUnit("listThings"), DataUnit("{ id 1, ok TRUE }"), cb); break;
            }
        } catch (ExceptionType* e) {
            delete e;
        }
        far->drain();
        while (p < end && !far->requests.empty() && !(w.body() && w.body()->done)) {
            Message* r = reply_of(p, end);
            try {
                far->reply(far->requests.back().get(), r);
            } catch (ExceptionType* e) {
                delete e;
            }
            far->drain();
        }
        if (w.body() && !w.body()->done) w.cancel();
        far->drain();
        if (w.body()) check(w.body()->done && completions == 1);
        body = dynamic_cast<D3ImageData*>(ImageData::imdata(img));
        check(!body->busy && body->waiting.size() == 0 && D3ImageData::serialised_waiting() == 0);
        // A create reply may have moved the image onto another instance or image.
        if (kind != 3 && kind != 4) check(body->hi_refs() == refs + (w.body() ? 1 : 0));
    }
    far->drain();
    return 0;
}
