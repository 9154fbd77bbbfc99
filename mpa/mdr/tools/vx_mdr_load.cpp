// vx_mdr_load: loads GDMO documents into the metadata repository server.
//
//   vx_mdr_load (-to host:port | -o file) -d "canonical name" file.gdmo [-d ... file ...]
//
// Every file is read with the least GDMO reader; its templates become load actions,
// setDocument { document, TRUE } first and { document, FALSE } last. With -to they are
// sent over an association to the server, a window of them in flight; the files of one
// run are one load: each document is opened inside the one before and the documents
// are closed last, innermost first, so the server files them together when the first is
// closed (they may refer to each other) or refuses them together. The first refusal ends
// the run: the documents still open are closed (the server lets go of what they hold),
// the refusal is printed once (a refused load with one line per cause) and the exit
// status is 1. With -o they are written as a document file, which is installed with mode
// 0400. Attribute groups are listed as skipped. A load that leaves references open (into
// documents the server does not hold) is in: each is a warning on standard error with the
// file and line of its template. What a message quotes is shown with its control octets
// escaped.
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
#include <map>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "GdmoReader.h"
#include "MdrUtil.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/PAddr.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"


namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: vx_mdr_load (-to host:port | -o file) -d \"document\" file.gdmo ...\n"
                 "  the files of one run are one load: its documents may refer to each other\n");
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
    static void on_tick(void*, void*) {}
    static void on_request(void* self, void*) {
        auto* s = static_cast<Sender*>(self);
        Message* m = nullptr;
        while (s->sap->receive_request(m) && m) {
            Message::delete_message(m);
            m = nullptr;
        }
    }
};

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

// Where each template was read: (KIND, document, label) to "file:line".
using Places = std::map<std::tuple<std::string, std::string, std::string>, std::string>;

// The file and line of the template an entry of a reply names ("KIND \"document\":label:
// ..."), with ": " after it; "" when it names none of the run's.
std::string place_of(const std::string& entry, const Places& places) {
    size_t q = entry.find(" \"");
    size_t d = q == std::string::npos ? q : entry.find("\":", q + 2);
    if (d == std::string::npos) return std::string();
    size_t end = entry.find(": ", d + 2);
    std::string label = entry.substr(d + 2, end == std::string::npos ? std::string::npos : end - d - 2);
    auto it = places.find({entry.substr(0, q), entry.substr(q + 2, d - q - 2), label});
    return it == places.end() ? std::string() : it->second + ": ";
}

// The entries of a reply's list, after `from`, separated by "; ".
std::vector<std::string> entries_of(const std::string& text, size_t from) {
    std::vector<std::string> out;
    for (size_t p = from; p < text.size();) {
        size_t e = text.find("; ", p);
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(p, e - p));
        p = e + 2;
    }
    return out;
}

// A failure reply, with the file and line of its template; a refused load lists each
// cause on a line of its own, with the file and line of the template it names
// ("KIND \"document\":label: cause").
void print_failure(const GdmoLoad& l, const std::string& file, const Places& places, long code,
                   const std::string& text) {
    std::string where = l.line ? file + ":" + std::to_string(l.line) + ": " : std::string();
    size_t at = text.find(" refused: ");
    if (text.compare(0, 9, "load of \"") != 0 || at == std::string::npos) {
        std::printf("%s%s: failed %ld %s\n", where.c_str(), mdr_shown(l.what).c_str(), code,
                    mdr_shown(text, text.size()).c_str());
        return;
    }
    std::printf("%s: failed %ld %s\n", mdr_shown(l.what).c_str(), code, mdr_shown(text.substr(0, at + 8)).c_str());
    for (const std::string& entry : entries_of(text, at + 10))
        std::printf("  %s%s\n", place_of(entry, places).c_str(), mdr_shown(entry, entry.size()).c_str());
}

// opens: for the closing setDocument of a document, the index of its opening one; -1 for
// every other request.
int send_all(const std::string& hostport, const std::vector<GdmoLoad>& loads,
             const std::vector<std::pair<std::string, std::string>>& docs, const std::vector<size_t>& doc_of,
             const std::vector<long>& opens) {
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
    // Requests stay in flight, a window of them at a time (the server answers one
    // association in arrival order); the loop sleeps in the scheduler until a reply or
    // the tick that bounds the wait comes. After the first refusal only the closing
    // setDocuments of the documents already opened are sent.
    constexpr size_t kWindow = 32;
    const auto kLimit = std::chrono::seconds(30);
    Timer tick(200, 200, &Sender::on_tick, &s);
    post_timer(tick);
    std::map<int32_t, size_t> in_flight;
    std::vector<MessagePtr> answers(loads.size());
    std::vector<bool> sent(loads.size(), false);
    auto refused = [&](size_t i) {
        long code = -1;
        std::string text;
        Message* reply = answers[i].get();
        return reply->type() != MessType::ActionRes ||
               !status_of(static_cast<ActionRes*>(reply)->action_reply, code, text) || code != 0;
    };
    // The next request to send: in order, or after a refusal the next closing of an
    // opened document.
    bool stopping = false;
    size_t next = 0;
    auto advance = [&] {
        if (!stopping) return;
        while (next < loads.size() && !(opens[next] >= 0 && sent[static_cast<size_t>(opens[next])])) ++next;
    };
    auto last = std::chrono::steady_clock::now();
    while (next < loads.size() || !in_flight.empty()) {
        advance();
        while (next < loads.size() && in_flight.size() < kWindow) {
            const GdmoLoad& l = loads[next];
            auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
            a->oc.encode_oid(TAG_CONT(0), Oid("1.3.6.1.2.1.32473.0.3.1050"));
            a->oi = oi;
            a->action_type.encode_oid(TAG_CONT(2), l.type);
            a->action_info = l.arg;
            a->id = static_cast<int32_t>(s.sap->new_id());
            a->src = Address(Address::APP, 1, DataUnit("vx_mdr_load").copy());
            a->dst = s.server;
            int32_t id = a->id;
            if (!s.sap->send(a, Callback(&Sender::on_reply, &s))) {
                std::fprintf(stderr, "vx_mdr_load: cannot send %s\n", mdr_shown(l.what).c_str());
                purge_timer(tick);
                return 1;
            }
            sent[next] = true;
            in_flight[id] = next++;
            advance();
        }
        if (in_flight.empty()) break;
        dispatch_recursive(1);
        for (auto& r : s.replies) {
            auto it = in_flight.find(r->id);
            if (it == in_flight.end()) continue;
            size_t i = it->second;
            answers[i] = std::move(r);
            in_flight.erase(it);
            last = std::chrono::steady_clock::now();
            if (!stopping && refused(i)) stopping = true;
        }
        s.replies.clear();
        if (!in_flight.empty() && std::chrono::steady_clock::now() - last > kLimit) {
            std::fprintf(stderr, "vx_mdr_load: no reply to %s\n",
                         mdr_shown(loads[in_flight.begin()->second].what).c_str());
            purge_timer(tick);
            return 1;
        }
    }
    purge_timer(tick);
    Places places;
    for (size_t i = 0; i < loads.size(); ++i) {
        if (!loads[i].line) continue;
        size_t sp = loads[i].what.rfind(' ');
        const auto& d = docs[doc_of[i]];
        places[{loads[i].what.substr(0, sp), d.first, loads[i].what.substr(sp + 1)}] =
            d.second + ":" + std::to_string(loads[i].line);
    }
    // The first refusal, once.
    for (size_t i = 0; i < loads.size(); ++i) {
        if (!answers[i] || !refused(i)) continue;
        long code = -1;
        std::string text;
        if (answers[i]->type() == MessType::ActionRes)
            status_of(static_cast<ActionRes*>(answers[i].get())->action_reply, code, text);
        print_failure(loads[i], docs[doc_of[i]].second, places, code, text);
        std::fflush(stdout);
        return 1;
    }
    // The load is in; the references it leaves open (into documents the server does not
    // hold) are warnings, each with the file and line of its template.
    const std::string kOpen = "open references: ";
    for (size_t i = 0; i < loads.size(); ++i) {
        long code = -1;
        std::string text;
        if (!answers[i] || answers[i]->type() != MessType::ActionRes ||
            !status_of(static_cast<ActionRes*>(answers[i].get())->action_reply, code, text) || code != 0 ||
            text.compare(0, kOpen.size(), kOpen) != 0)
            continue;
        for (const std::string& entry : entries_of(text, kOpen.size()))
            std::fprintf(stderr, "%swarning: open reference: %s\n", place_of(entry, places).c_str(),
                         mdr_shown(entry, entry.size()).c_str());
    }
    std::fflush(stdout);
    return 0;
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
    // The files of one document (a document split over several files, given in one call)
    // make one document, in the order given: its templates may name each other's,
    // whichever file holds them. Documents go in the order of their first file.
    std::vector<GdmoLoad> loads;
    std::vector<size_t> doc_of;
    std::vector<bool> done(docs.size(), false);
    struct Group {
        size_t open = 0;  // the index of its opening setDocument
        GdmoLoad close;   // its closing one
        size_t file = 0;
    };
    std::vector<Group> groups;
    for (size_t first = 0; first < docs.size(); ++first) {
        if (done[first]) continue;
        std::vector<size_t> files;
        for (size_t i = first; i < docs.size(); ++i)
            if (!done[i] && docs[i].first == docs[first].first) {
                files.push_back(i);
                done[i] = true;
            }
        Group g;
        g.open = loads.size();
        g.file = first;
        for (size_t k = 0; k < files.size(); ++k) {
            size_t i = files[k], before = loads.size();
            std::string error;
            if (!reader.read(texts[i], docs[i].first, loads, error)) {
                std::fprintf(stderr, "vx_mdr_load: %s: %s\n", mdr_shown(docs[i].second).c_str(),
                             mdr_shown(error, error.size()).c_str());
                return 1;
            }
            // One opening setDocument for the group; its closing one is kept apart.
            if (k > 0 && loads.size() > before) loads.erase(loads.begin() + static_cast<long>(before));
            g.close = loads.back();
            loads.pop_back();
            doc_of.resize(loads.size(), i);
        }
        groups.push_back(std::move(g));
    }
    // With -o the documents follow each other; sent, they are one load: the closings
    // come last, innermost first.
    std::vector<long> opens(loads.size(), -1);
    std::vector<GdmoLoad> sequential;
    if (!out.empty()) {
        for (size_t k = 0; k < groups.size(); ++k) {
            size_t end = k + 1 < groups.size() ? groups[k + 1].open : loads.size();
            sequential.insert(sequential.end(), loads.begin() + static_cast<long>(groups[k].open),
                              loads.begin() + static_cast<long>(end));
            sequential.push_back(groups[k].close);
        }
    }
    for (size_t k = groups.size(); k-- > 0;) {
        opens.push_back(static_cast<long>(groups[k].open));
        loads.push_back(groups[k].close);
        doc_of.push_back(groups[k].file);
    }
    for (auto& g : reader.skipped()) std::printf("skipped ATTRIBUTE GROUP %s\n", g.c_str());
    if (!out.empty()) {
        if (!write_document(out, sequential)) {
            std::fprintf(stderr, "vx_mdr_load: cannot write %s\n", out.c_str());
            return 1;
        }
        return 0;
    }
    return send_all(to, loads, docs, doc_of, opens);
}
