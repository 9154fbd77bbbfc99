// Any bytes as what the stand-in's name server reads: the information of one of its
// actions from an association (privileged or not), or the contents of its change log at
// start-up. An action ends in exactly one reply, its reply reads back, a set that was
// answered is found by a get, and a log that does not read stops nothing but the records
// after its last whole one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mis_ns.h"
#include "pmi/PMIException.h"

using namespace mis;

namespace {

const System& sys() {
    static System* s = new System("fuzzhost");
    return *s;
}

const std::string& dir() {
    static std::string* d = [] {
        char t[] = "/tmp/mis_ns_fuzz_XXXXXX";
        auto* s = new std::string(mkdtemp(t) ? t : "");
        // The folder goes when the run ends.
        std::atexit([] { std::filesystem::remove_all(dir()); });
        return s;
    }();
    return *d;
}

Asn1Value bytes_value(const uint8_t* data, size_t size) {
    return Asn1Value(DataUnit(size, data).copy());
}

void one_action(NameServer& ns, unsigned n, const Asn1Value& info, bool privileged) {
    std::unique_ptr<ActionReq, MessageDeleter> a(static_cast<ActionReq*>(Message::new_message(MessType::ActionReq)));
    a->id = 1;
    a->mode = CONFIRMED;
    a->oc = oid_value(TAG_CONT(0), kNsClass);
    a->oi = sys().full_dn(NameServer::name());
    a->action_type = oid_value(TAG_CONT(2), (std::string(kNsActionArc) + "." + std::to_string(n)).c_str());
    a->action_info = info;
    Outcome out;
    ns.serve(*a, Requester{1, privileged}, out);
    if (out.replies.size() != 1 || !out.replies[0]) std::abort();
    Message& r = *out.replies[0];
    if (r.type() != MessType::ActionRes) return;
    // The reply value is whole BER.
    std::string b = ber(static_cast<ActionRes&>(r).action_reply);
    if (b.empty()) std::abort();
    NsRequest req;
    std::string why;
    if (!read_ns_request(n, info, req, why)) std::abort();  // answered, so it read
    if (req.kind == NsRequest::set) {
        if (!privileged) std::abort();
        NsRequest get = req;
        get.kind = NsRequest::get;
        Asn1Value found;
        if (ns.act(get, false, found) != MessType::ActionRes || found.tag() != TAG_CONT(0)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    unsigned mode = data[0] % 10;
    static Store* store = [] {
        auto* s = new Store(sys(), "", false, "{,,,x:1}");
        std::string why;
        s->boot(why);
        return s;
    }();
    static NameServer* ns = new NameServer(sys(), *store, "");
    if (mode < 8) {
        // Actions 1 to 4 (and 5, which the object has not), privileged or not, with
        // information the CMIP decoder would pass on: one whole BER value.
        Asn1Value info;
        try {
            info = bytes_value(data + 1, size - 1);
        } catch (ExceptionType* e) {
            delete e;
            return 0;
        }
        one_action(*ns, mode % 5 + 1, info, mode >= 5);
        if (ns->size() > kMaxNsEntries) std::abort();
        return 0;
    }
    // The bytes as the change log behind a data file of none.
    if (dir().empty()) return 0;
    std::string file = dir() + "/objects.ber";
    FILE* f = std::fopen((file + ".ns-log").c_str(), "wb");
    if (!f) return 0;
    std::fwrite(mode == 8 ? "VXNSLOG1" : "", 1, mode == 8 ? 8 : 0, f);
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    Store s(sys(), file, false, "{,,,x:1}");
    NameServer log(sys(), s, file);
    log.attach();
    std::string why;
    if (s.boot(why) && log.boot(why)) {
        // What was kept reads back: a list of everything answers.
        NsRequest all;
        all.kind = NsRequest::list;
        Asn1Value reply;
        if (log.act(all, false, reply) != MessType::ActionRes || ber(reply).empty()) std::abort();
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
