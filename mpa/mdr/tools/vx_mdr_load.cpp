// vx_mdr_load: loads GDMO documents into the metadata repository server.
//
//   vx_mdr_load (-to host:port | -o file) -d "canonical name" file.gdmo [-d ... file ...]
//
// Every file is read with the least GDMO reader; its templates become load actions,
// setDocument TRUE first and FALSE last. With -to they are sent one by one over an
// association to the server, each failure reply printed (the exit status is then 1);
// with -o they are written as a document file, which is installed with mode 0400.
// Attribute groups are listed as skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Mpa.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GdmoReader.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/PAddr.h"
#include "pmi/Scheduler.h"


namespace {

int usage() {
    std::fprintf(stderr, "usage: vx_mdr_load (-to host:port | -o file) -d \"document\" file.gdmo ...\n");
    return 2;
}

bool read_text(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

std::string bytes_of(const Asn1Value& v) {
    DataUnit d = v;
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : std::string();
}

bool write_document(const std::string& path, const std::vector<GdmoLoad>& loads) {
    std::string out("MdRFiLe", 7);
    out += '\0';
    for (auto& l : loads) {
        Asn1Value type, rec;
        type.encode_oid(TAG_CONT(2), l.type);
        rec.start_construct(TAG_SEQ, 0);
        rec.add_component(type);
        rec.add_component(l.arg);
        std::string body = bytes_of(rec);
        if (body.size() > 99999999) return false;
        char h[16];
        std::snprintf(h, sizeof h, "%08zu", body.size());
        out += h;
        out += body;
    }
    std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < out.size()) {
        ssize_t w = ::write(fd, out.data() + done, out.size() - done);
        if (w <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<size_t>(w);
    }
    bool ok = ::fsync(fd) == 0 && ::fchmod(fd, 0400) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

struct Sender {
    MessageSAP* sap = nullptr;
    Address server;
    std::vector<MessagePtr> replies;
    static void on_reply(void* self, void* handle) {
        auto* s = static_cast<Sender*>(self);
        Message* m = nullptr;
        while (s->sap->receive_response(ResponseHandle(handle), m) && m) {
            s->replies.emplace_back(m);
            m = nullptr;
        }
    }
    static void on_request(void* self, void*) {
        auto* s = static_cast<Sender*>(self);
        Message* m = nullptr;
        while (s->sap->receive_request(m) && m) {
            Message::delete_message(m);
            m = nullptr;
        }
    }
};

// A timer's handler that only ends a blocking dispatch pass.
void wake_waiter(void*, void*) {}

// The status and text of a load reply.
bool status_of(const Asn1Value& rv, long& code, std::string& text) {
    code = -1;
    text.clear();
    try {
        Asn1Value c, t;
        if (!rv || !rv.constructed() || !rv.first_component(c) || !c || !c.decode_enum(code)) return false;
        rv.next_component(c, t);
        DataUnit d;
        if (t && t.decode_octets(d) && d.size())
            text.assign(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

int send_all(const std::string& hostport, const std::vector<GdmoLoad>& loads) {
    DataUnit host;
    unsigned short port = 0;
    DataUnit paddr, psel, ssel;
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    size_t colon = hostport.rfind(':');
    std::string h = colon == std::string::npos ? "" : hostport.substr(0, colon);
    if (!break_up_hostport(hostport.c_str(), host, port) || h.empty() ||
        getaddrinfo(h.c_str(), nullptr, &hints, &found) != 0 || !found) {
        std::fprintf(stderr, "vx_mdr_load: bad address %s\n", hostport.c_str());
        return 2;
    }
    unsigned long ip = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    if (!make_up_paddr(paddr, psel, ssel, &ip, &port)) {
        std::fprintf(stderr, "vx_mdr_load: bad address %s\n", hostport.c_str());
        return 2;
    }
    vx_mis_state = 1;
    Sender s;
    init_mpa(0, &s.sap);
    if (!s.sap) {
        std::fprintf(stderr, "vx_mdr_load: no association library\n");
        return 1;
    }
    s.sap->request_cb = Callback(&Sender::on_request, &s);
    s.server = Address(Address::PRIM, 2, paddr);
    int failures = 0;
    Asn1Value oi;
    {
        Asn1Value id, val, ava, rdn;
        id.encode_oid(TAG_OID, Oid("1.3.6.1.2.1.32473.0.1.1050"));
        val.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>("MDR"), 3);
        ava.start_construct(TAG_SEQ, 0);
        ava.add_component(id);
        ava.add_component(val);
        rdn.start_construct(TAG_SET, 0);
        rdn.add_component(ava);
        oi.start_construct(TAG_CONT(2), 0);
        oi.add_component(rdn);
    }
    for (auto& l : loads) {
        auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
        a->oc.encode_oid(TAG_CONT(0), Oid("1.3.6.1.2.1.32473.0.3.1050"));
        a->oi = oi;
        a->action_type.encode_oid(TAG_CONT(2), l.type);
        a->action_info = l.arg;
        a->id = static_cast<int32_t>(s.sap->new_id());
        a->src = Address(Address::APP, 1, DataUnit("vx_mdr_load").copy());
        a->dst = s.server;
        int32_t id = a->id;
        s.replies.clear();
        if (!s.sap->send(a, Callback(&Sender::on_reply, &s))) {
            std::fprintf(stderr, "vx_mdr_load: cannot send %s\n", l.what.c_str());
            return 1;
        }
        // The wait blocks in the scheduler until the reply or the bound's timer comes: a
        // loop of non-blocking passes spun a core for as long as the server took.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        static int bound_token;
        post_timer(Timer(30000, 0, &wake_waiter, &bound_token));
        Message* reply = nullptr;
        while (!reply && std::chrono::steady_clock::now() < end) {
            dispatch_recursive(1);
            for (auto& r : s.replies)
                if (r->id == id) reply = r.get();
        }
        purge_timer_data(&bound_token);
        if (!reply) {
            std::fprintf(stderr, "vx_mdr_load: no reply to %s\n", l.what.c_str());
            return 1;
        }
        long code = -1;
        std::string text;
        if (reply->type() != MessType::ActionRes ||
            !status_of(static_cast<ActionRes*>(reply)->action_reply, code, text) || code != 0) {
            ++failures;
            std::printf("%s: failed %ld %s\n", l.what.c_str(), code, text.c_str());
        }
    }
    std::fflush(stdout);
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string to, out;
    std::vector<std::pair<std::string, std::string>> docs;  // canonical name, file
    std::string pending;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-to" && i + 1 < argc)
            to = argv[++i];
        else if (a == "-o" && i + 1 < argc)
            out = argv[++i];
        else if (a == "-d" && i + 1 < argc)
            pending = argv[++i];
        else if (!a.empty() && a[0] != '-' && !pending.empty()) {
            docs.emplace_back(pending, a);
            pending.clear();
        } else
            return usage();
    }
    if (docs.empty() || to.empty() == out.empty()) return usage();
    GdmoReader reader;
    std::vector<std::string> texts;
    for (auto& d : docs) {
        std::string t;
        if (!read_text(d.second, t)) {
            std::fprintf(stderr, "vx_mdr_load: cannot read %s\n", d.second.c_str());
            return 1;
        }
        texts.push_back(t);
        reader.learn_names(t, d.first);
    }
    std::vector<GdmoLoad> loads;
    for (size_t i = 0; i < docs.size(); ++i) {
        std::string error;
        if (!reader.read(texts[i], docs[i].first, loads, error)) {
            std::fprintf(stderr, "vx_mdr_load: %s: %s\n", docs[i].second.c_str(), error.c_str());
            return 1;
        }
    }
    for (auto& g : reader.skipped()) std::printf("skipped ATTRIBUTE GROUP %s\n", g.c_str());
    if (!out.empty()) {
        if (!write_document(out, loads)) {
            std::fprintf(stderr, "vx_mdr_load: cannot write %s\n", out.c_str());
            return 1;
        }
        return 0;
    }
    return send_all(to, loads);
}
