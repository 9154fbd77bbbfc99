// vx_ns_test_client: an application that uses the name service over its association to
// the management information server, driven line by line on standard input (a test
// tool).
//
//   vx_ns_test_client <server port> <application type> <real user>
//
// The login comes from the hand-off of the environment, as for vx_mis_test_client. The
// process makes its name-service handle before it connects, so the connection binds it.
// It prints "TAG <n>", then "NS <version> <own title>" (the name server's title as the
// registry made it up; "NS none" when the handle was not bound), then answers:
//
//   set <title> <address text> <type>    "SET <result>" or "SET failed <exception> <result>"
//   add <title> <address text> <type>    "ADD ..." likewise
//   get <title>                          "GET <match> <address text>"
//   delete <title>                       "DELETE <match>" or "DELETE failed ..."
//   list <prefix> <0|1|2>                "LIST <match> <count>"
//   fill <prefix> <from> <to>            unconfirmed sets of <prefix>.<i>, i in [from, to):
//                                        "FILLED <n>"
//   readall <prefix>                     from an empty cache, a list, then a get of each:
//                                        "READ <listed> <found>"
//   mget <n>                             n M-GETs of the name server's object, one at a
//                                        time: "MGET <answered>"
//   quit
//
// On loss of the association it prints "DISCONNECTED" and ends with status 3.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "pmi/AETCache.h"
#include "pmi/AETGlobals.h"
#include "pmi/AETNames.h"
#include "pmi/AiClient.h"
#include "pmi/PAddr.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"
#include "test_client_io.h"
#include "ns_test_support.h"

namespace {

ApplMessageSAP* sap = nullptr;

std::string text_of(const Address& a) {
    const unsigned char* p = a.aval;
    return p ? std::string(reinterpret_cast<const char*>(p), a.aval.size()) : std::string();
}

std::string dotted(const Oid& o) {
    char buf[512] = {0};
    return o.size() && o.format(buf, sizeof buf) ? buf : "";
}

// Runs a call; the exception's name when it throws.
template <class F>
std::string guarded(F&& f) {
    try {
        f();
    } catch (ExceptionType* e) {
        std::string n = e->name() ? e->name() : "exception";
        delete e;
        return n;
    }
    return "";
}

void on_get_reply(void* done, void* handle) {
    Message* m = nullptr;
    while (sap->receive_response(ResponseHandle(handle), m) && m) {
        if (m->is_error() || !static_cast<ResMess*>(m)->linked) *static_cast<bool*>(done) = true;
        Message::delete_message(m);
        m = nullptr;
    }
}

void command(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    AETNames& ns = *AET_names_handle;
    AETNames::NS_Result r = 0;
    DUArray none;
    if (cmd == "set" || cmd == "add") {
        std::string title, text;
        long type = 0;
        in >> title >> text >> type;
        Address addr(3, 8, DataUnit(text.c_str()));
        std::string failed = guarded([&] {
            if (cmd == "set")
                ns.set_aetitle(Oid(title.c_str()), r, addr, Address(), none, static_cast<int32_t>(type));
            else
                ns.add_aetitle(Oid(title.c_str()), r, addr, Address(), none, static_cast<int32_t>(type));
        });
        std::string word = cmd == "set" ? "SET" : "ADD";
        if (failed.empty())
            std::printf("%s %d\n", word.c_str(), r);
        else
            std::printf("%s failed %s %d\n", word.c_str(), failed.c_str(), r);
    } else if (cmd == "get") {
        std::string title;
        in >> title;
        Address addr;
        std::string failed = guarded([&] { ns.get_aetitle(Oid(title.c_str()), r, addr); });
        if (failed.empty())
            std::printf("GET %d %s\n", r, r == AETNames::NS_FOUND ? text_of(addr).c_str() : "-");
        else
            std::printf("GET failed %s %d\n", failed.c_str(), r);
    } else if (cmd == "delete") {
        std::string title;
        in >> title;
        std::string failed = guarded([&] { ns.delete_aetitle(Oid(title.c_str()), r); });
        if (failed.empty())
            std::printf("DELETE %d\n", r);
        else
            std::printf("DELETE failed %s %d\n", failed.c_str(), r);
    } else if (cmd == "list") {
        std::string prefix;
        int type = 0;
        in >> prefix >> type;
        OidArray titles;
        std::string failed = guarded([&] {
            ns.list_aetitles(Oid(prefix.c_str()), r, titles, static_cast<AETNames::SubstringType>(type));
        });
        if (failed.empty())
            std::printf("LIST %d %lu\n", r, static_cast<unsigned long>(titles.size));
        else
            std::printf("LIST failed %s %d\n", failed.c_str(), r);
    } else if (cmd == "fill") {
        std::string prefix;
        long from = 0, to = 0, n = 0;
        in >> prefix >> from >> to;
        for (long i = from; i < to; ++i) {
            std::string text = "{,,,h" + std::to_string(i) + ":1}";
            Asn1Value data;
            if (!AETCache::encode(data, Address(3, 8, DataUnit(text.c_str())), Address(), none)) break;
            Oid t((prefix + "." + std::to_string(i)).c_str());
            bool ok = false;
            guarded([&] { ok = AET_request_store_raw(sap, t, static_cast<DataUnit>(data), 0, 1, r); });
            if (!ok) break;
            ++n;
        }
        std::printf("FILLED %ld\n", n);
    } else if (cmd == "readall") {
        std::string prefix;
        in >> prefix;
        OidArray titles;
        long found = 0;
        nstest::reset_cache();
        std::string failed = guarded([&] {
            ns.list_aetitles(Oid(prefix.c_str()), r, titles);
            for (const Oid& t : titles) {
                AETNames::NS_Result m = 0;
                Address a;
                if (ns.get_aetitle(t, m, a) && m == AETNames::NS_FOUND && a.aclass == 3 && a.atag == 8) ++found;
            }
        });
        if (failed.empty())
            std::printf("READ %lu %ld\n", static_cast<unsigned long>(titles.size), found);
        else
            std::printf("READ failed %s\n", failed.c_str());
    } else if (cmd == "mget") {
        long n = 0, answered = 0;
        in >> n;
        for (long i = 0; i < n; ++i) {
            auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
            g->mode = CONFIRMED;
            g->id = static_cast<int32_t>(sap->new_id());
            g->oc = AETNames::get_ns_oc();
            g->oi = AETNames::get_ns_oi();
            bool done = false;
            if (!sap->send(g, Callback(on_get_reply, &done), MessageSAP::NO_BLOCK_LIMIT)) {
                Message::delete_message(g);
                break;
            }
            while (!done) dispatch_recursive(1);
            ++answered;
        }
        std::printf("MGET %ld\n", answered);
    } else if (cmd == "quit") {
        testclient::quit();
    }
    std::fflush(stdout);
}

void on_disconnect(void*, void*) {
    std::printf("DISCONNECTED\n");
    std::fflush(stdout);
    _exit(3);
}

void on_request(void*, void*) {
    Message* m = nullptr;
    while (sap->receive_request(m) && m) Message::delete_message(m);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 4) {
        std::fprintf(stderr, "usage: vx_ns_test_client <server port> <application> <real user>\n");
        return 2;
    }
    AETNames names;  // the process-wide handle, bound by the connection
    sap = new ApplMessageSAP;
    AiConnection c;
    if (!testclient::connect(argv[1], argv[2], argv[3], sap, c)) return 1;
    sap->detach_cb = Callback(on_disconnect, nullptr);
    sap->request_cb = Callback(on_request, nullptr);
    std::printf("TAG %ld\n", c.tag);
    Oid own;
    if (AET_names_handle && AET_names_handle->p_aet_impl && AETGlobals::vx_version_set &&
        AETGlobals::make_up_aetitle(AETGlobals::AET_SER_NS, 0, own))
        std::printf("NS %s %s\n", AETGlobals::vx_version.data(), dotted(own).c_str());
    else
        std::printf("NS none\n");
    if (!AET_names_handle || !AET_names_handle->p_aet_impl) return 1;
    testclient::serve_stdin(command);
}
