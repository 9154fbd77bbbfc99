// Adapter utilities: lists, error parameters, object-instance hashing, event reports,
// attribute-change information, access operation codes and FDN-table registration.
#include <gtest/gtest.h>

#include <ace/ACE.h>

#include "MpaUtils.h"
#include "mdr_process_support.h"
#include "mdr_test_support.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Mpa.h>

#include <cstring>
#include <filesystem>

#include "HookKern.h"
#include "MdrMpa.h"
#include "mis/MdrServerVariant.h"
#include "mis/Repository.h"
#include "pmi/Asn1Module.h"
#include "pmi/Scheduler.h"
#include "pmi/Timer.h"
#include "stack_test_support.h"

using namespace mdrtest;

namespace {
// Serves as an attribute identifier in the list cases and as the naming attribute of RDNs in the
// instance, event and FDN cases.
const char* kName = "1.3.6.1.2.1.32473.0.1.1050";
}

TEST(MpaLists, ParseFunctions) {
    OidArray ids;
    Asn1ValueArray values;
    I32Array ops;
    // Empty lists succeed and leave the arrays as they are.
    EXPECT_TRUE(parse_get_attr_list(construct(TAG_CONT(12), {}), ids, values));
    EXPECT_EQ(ids.size, 0u);
    // Both spellings of an identifier are taken: the [0] form used inside CMIP attribute ids and a
    // bare OBJECT IDENTIFIER. Two entries give a size of 2.
    EXPECT_TRUE(parse_get_attr_list(
        construct(TAG_CONT(12), {oid_value(TAG_CONT(0), kName), oid_value(TAG_OID, "1.2.3")}), ids,
        values));
    EXPECT_EQ(ids.size, 2u);
    // The [1] form carries a local integer instead of an object identifier. It has no place in an
    // OidArray, so the whole list is refused.
    Asn1Value local;
    local.encode_int(TAG_CONT(1), 5);
    EXPECT_FALSE(parse_get_attr_list(construct(TAG_CONT(12), {local}), ids, values));
    // A value that holds nothing is refused, unlike the empty list above, which is a construct
    // with zero components.
    EXPECT_FALSE(parse_get_attr_list(Asn1Value(), ids, values));

    // The operator is an optional [2] component that stands before the identifier, so the parser
    // has to tell the two apart by tag.
    Asn1Value op3;
    op3.encode_enum(TAG_CONT(2), 3);
    ASSERT_TRUE(parse_mod_attr_list(
        construct(TAG_CONT(12), {construct(TAG_SEQ, {oid_value(TAG_CONT(0), kName), printable("v")}),
                                 construct(TAG_SEQ, {op3, oid_value(TAG_CONT(0), kName)})}),
        ids, values, ops));
    // The first item names no operator and gets 0, while still taking its value "v".
    EXPECT_EQ(ops[0], 0);
    EXPECT_EQ(ops[1], 3);  // set to default takes no value
    // The three arrays stay aligned by index: an item without a value leaves an empty slot instead
    // of shifting later values down.
    EXPECT_FALSE(values[1]);
    // Without operator 3 a value is required, so an item holding just an identifier fails the
    // parse.
    EXPECT_FALSE(parse_mod_attr_list(
        construct(TAG_CONT(12), {construct(TAG_SEQ, {oid_value(TAG_CONT(0), kName)})}), ids, values,
        ops));

    Oid id;
    Asn1Value v;
    // The frame must exist before the calls, since it collects the error they raise. The first
    // call succeeds, so what is read at the end comes from the second.
    PMIException frame;
    EXPECT_TRUE(break_up_ava(construct(TAG_SEQ, {oid_value(TAG_OID, kName), printable("v")}), id, v));
    // An attribute value assertion has exactly two components; the third one here makes it
    // invalid.
    EXPECT_FALSE(
        break_up_ava(construct(TAG_SEQ, {oid_value(TAG_OID, kName), printable("v"), printable("w")}),
                     id, v));
    EXPECT_EQ(static_cast<ExceptionValue>(frame), InvalidXValue);
}

TEST(MpaLists, AttributeListsAndSetStatus) {
    OidArray ids;
    Asn1ValueArray values;
    ids.alloc(3);
    // Slot 1 is deliberately never filled below, to show what happens to an identifier that has no
    // value.
    values.alloc(3);
    ids[0] = Oid("1.2.3");
    ids[1] = Oid("1.2.4");
    ids[2] = Oid("1.2.5");
    values[0] = printable("a");
    values[2] = printable("c");
    Asn1Value list;
    ASSERT_TRUE(make_attr_resp_list(ids, values, list));
    // Three identifiers but two values: the pair with the empty value is left out of the response
    // list.
    EXPECT_EQ(list.num_comps(), 2u);
    Asn1Value st;
    // The caller opens the [6] construct, and each call below appends one more status element to
    // it.
    st.start_construct(TAG_CONT(6), 0);
    ASSERT_TRUE(make_set_info_status(24, Oid("1.2.3"), Asn1Value(), st, 2));
    ASSERT_TRUE(make_set_info_status(2, Oid("1.2.3"), Asn1Value(), st));
    // Traced: 0A0118 is error 24, 820102 the modify operator 2 and 80022A03 the identifier 1.2.3,
    // 10 bytes in all (0A). The second call gives no operator, so its element has 7 bytes. With
    // their headers they take 12 + 9 = 21 bytes, which is the outer length 15 in hex. The empty
    // value adds nothing.
    EXPECT_EQ(hex(st), "A615" "A00A0A01188201028002" "2A03" "A0070A01028002" "2A03");
}

TEST(MpaErrors, ParametersByResponseType) {
    // The smart pointer on the next line owns the request; g is the typed view that stays valid as
    // long as it does.
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    MessagePtr req(g);
    g->id = 77;
    g->oc = meta_class();
    g->oi = printable("inst");
    g->filter = construct(TAG_CONT(9), {});
    g->scope = MessScope(ALL_LEVELS, 0);
    g->sync = ATOMIC;
    Asn1Value first = printable("first"), second = printable("second");
    // One request is run against the whole range of response types. Those in the default branch
    // are only checked to be creatable and to pass through the fill-in.
    for (int t = 14; t <= 40; ++t) {
        MessagePtr r(Message::new_message(t));
        ASSERT_TRUE(r) << t;
        fill_in_err_resp(r.get(), g, first, second);
        auto* rr = static_cast<ResMess*>(r.get());
        // Each converts to true when the value is present, so the switch checks which of class and
        // instance were copied from the request.
        bool oc = rr->oc, oi = rr->oi;
        switch (t) {
            case 14:
                EXPECT_TRUE(oc && !oi);
                break;
            case 15:
            case 25:
            case 33:
                EXPECT_TRUE(!oc && oi) << t;
                break;
            case 16:
            case 21:
            case 22:
            case 23:
            case 28:
            case 30:
                EXPECT_TRUE(oc && oi && rr->curr_time) << t;
                break;
            case 24:
                EXPECT_TRUE(oc && oi);
                // The first extra value lands in the specific error information when the caller
                // supplies one.
                EXPECT_EQ(hex(static_cast<ProcessFailure*>(rr)->spec_err_info), hex(first));
                break;
            case 17:
                EXPECT_EQ(static_cast<SyncNotSupp*>(rr)->sync, ATOMIC);
                break;
            case 18:
                EXPECT_EQ(hex(static_cast<InvalidFilter*>(rr)->filter), hex(g->filter));
                break;
            case 32:
                EXPECT_EQ(static_cast<InvalidScope*>(rr)->scope, g->scope);
                break;
            case 36:
                EXPECT_EQ(static_cast<ComplexLimit*>(rr)->sync, ATOMIC);
                break;
            case 40:
                // The id of the request itself becomes the get id of this response.
                EXPECT_EQ(rr->get_id, 77);
                break;
            default:
                break;
        }
    }
    // A failure that names its object carries the specific error information.
    MessagePtr pf(Message::new_message(MessType::ProcessFailure));
    // With both extra values empty, the failure gets a built-in default instead: a SEQUENCE of 9
    // bytes holding the identifier 2.9.3.2.5.1 (7 bytes) and a NULL (2 bytes).
    fill_in_err_resp(pf.get(), g, Asn1Value(), Asn1Value());
    EXPECT_EQ(hex(static_cast<ProcessFailure*>(pf.get())->spec_err_info), "3009060559030205010500");
}

TEST(MpaInstances, HashAndCompare) {
    Asn1Value r1 = rdn("2.9.3.2.7.4", printable("host")), r2 = rdn(kName, printable("a")),
              r3 = rdn(kName, printable("b"));
    // The same object named twice: in full from the system's RDN r1 down, and locally, under tag
    // [4], without it.
    Asn1Value full = dn({r1, r2, r3}), local = construct(TAG_CONT(4), {r2, r3});
    Asn1Value empty_full = dn({}), empty_local = construct(TAG_CONT(4), {});
    // An empty full name and an empty local name must not be confused, so they hash to 1 and 0.
    EXPECT_EQ(hash_oi(&empty_full), 1u);
    EXPECT_EQ(hash_oi(&empty_local), 0u);
    // The leading system RDN must not count, or a lookup by local name would miss an object stored
    // by its full name. Equal names need equal hashes as well as a comparison of 0.
    EXPECT_EQ(hash_oi(&full), hash_oi(&local));
    EXPECT_EQ(cmp_ois(&full, &local), 0);
    Asn1Value local2 = construct(TAG_CONT(4), {r2, r3});
    // Two separately built values compare equal, so the comparison goes by content and not by
    // address.
    EXPECT_EQ(cmp_ois(&local, &local2), 0);
    Asn1Value longer = dn({r1, r2, r3, r1});
    // After r1 is set aside, r2 and r3 match and the first name still has one RDN left, which
    // makes it the greater.
    EXPECT_EQ(cmp_ois(&longer, &local), 1);
    Asn1Value other = printable("x");
    // A value that is neither form of name hashes to 0 instead of failing.
    EXPECT_EQ(hash_oi(&other), 0u);
}

TEST(MpaEvents, ReportsAndChangeInformation) {
    MessageSAP *a = nullptr, *b = nullptr;
    // The two ends are joined inside the process: what is sent through a arrives at b.
    ASSERT_TRUE(create_kern_sap_pair(&a, &b));
    std::vector<MessagePtr> got;
    struct Sink {
        // Drains everything that is waiting, since one callback may stand for several messages.
        // The pointer is cleared each round, so a call that succeeds without a message ends the
        // loop.
        static void on(void* self, void*) {
            auto* me = static_cast<std::pair<MessageSAP*, std::vector<MessagePtr>*>*>(self);
            Message* m = nullptr;
            while (me->first->receive_request(m) && m) {
                me->second->emplace_back(m);
                m = nullptr;
            }
        }
    };
    std::pair<MessageSAP*, std::vector<MessagePtr>*> ctx(b, &got);
    // The callback keeps a bare pointer to ctx, which must outlive b; b is deleted further down,
    // within the same scope.
    b->request_cb = Callback(&Sink::on, &ctx);
    Address dst(Address::PRIM, 2, DataUnit("peer"));
    AddrListEntry::add_address(dst, a);
    // Type and selector number differ but the data "peer" is equal, and that alone decides. The
    // first entry and its SAP a stay in force, as the report still arrives at b.
    AddrListEntry::add_address(Address(Address::APP, 9, DataUnit("peer")), b);  // same value: kept once
    EXPECT_EQ(AddrListEntry::count(), 1);
    Asn1Value local = construct(TAG_CONT(4), {rdn(kName, printable("x")), rdn(kName, printable("y"))});
    ASSERT_TRUE(AddrListEntry::send_notif_to_all(Oid("1.2.3"), local, meta_class(), Asn1Value()));
    ASSERT_TRUE(issue_notif(a, dst, Oid("1.2.3"), dn({rdn(kName, printable("z"))}), meta_class(),
                            printable("info")));
    // Sending only queues the reports; the dispatcher has to run for the callback to collect them.
    ASSERT_TRUE(dispatch_until([&] { return got.size() == 2; }));
    auto* e0 = static_cast<EventReq*>(got[0].get());
    EXPECT_EQ(e0->mode, UNCONFIRMED);
    EXPECT_EQ(e0->oi.tag(), TAG_CONT(2));
    // Two RDNs come from the local name and one is put in front, because a receiver elsewhere
    // needs the full name.
    EXPECT_EQ(e0->oi.num_comps(), 3u);  // the local system's RDN first
    EXPECT_EQ(e0->event_type.tag(), TAG_CONT(6));
    EXPECT_EQ(e0->event_time.tag(), TAG_CONT(5));
    EXPECT_EQ(static_cast<EventReq*>(got[1].get())->oi.num_comps(), 1u);  // a full name as it is
    // The entry refers to a, so it is removed before the SAPs are deleted.
    delete AddrListEntry::find(dst);
    delete b;
    delete a;

    OidArray ids;
    Asn1ValueArray olds, news;
    Asn1Value info;
    ASSERT_TRUE(make_attr_chginfo(ids, olds, news, info));
    // Even without attributes the three parts are present: the enumerated value 1, an empty [1]
    // and an empty SET, 3 + 2 + 2 = 7 bytes.
    EXPECT_EQ(hex(info), "30070A0101A1003100");
    ids.alloc(1);
    olds.alloc(1);
    news.alloc(1);
    ids[0] = Oid("1.2.3");
    olds[0] = printable("o");
    ASSERT_TRUE(make_attr_chginfo(ids, olds, news, info));
    // The identifier goes in the [1] list, and the SET holds a 9-byte entry: identifier (4 bytes)
    // and old value "o" under [1] (5 bytes). The new value is empty and is left out. The total is
    // 3 + 6 + 13 = 22 bytes, 16 in hex.
    EXPECT_EQ(hex(info), "30160A0101A1048002" "2A03" "310B30098002" "2A03" "A1031301" "6F");
}

TEST(MpaAccess, OperationCodesAndRefusals) {
    // The same request is put to engines that differ only in behaviour, so a change of outcome
    // comes from the engine or from the message type passed.
    ACE permit(ace_policy::fixed(ACE_PERMIT));
    ACE failing(ace_policy::throwing("engine down"));
    ACE odd(ace_policy::throwing_unknown());
    auto* g = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    MessagePtr req(g);
    EXPECT_EQ(perform_access_control(&permit, MessType::GetReq, meta_class(), Asn1Value(), g, nullptr),
              ACE_PERMIT);
    // Never a permit by default: a type that is no request and an engine failure are
    // refusals. (The operation each request type is asked as is the engine's one table.)
    EXPECT_EQ(perform_access_control(&permit, MessType::GetRes, {}, {}, g, nullptr), ACE_REFUSE);
    EXPECT_EQ(perform_access_control(&failing, MessType::GetReq, {}, {}, g, nullptr), ACE_REFUSE);
    EXPECT_EQ(perform_access_control(&odd, MessType::GetReq, {}, {}, g, nullptr), ACE_REFUSE);
}

// The FDN table's side: a peer process on the adapter library that answers the first
// registration with a result, the second with an error and stays silent on the third.
// It writes the action information of each request on a pipe before it answers.
namespace {
// Runs in the forked child only. Its state is static because the request callback gets no context
// pointer.
struct FdnPeer {
    static void on_request(void*, void*) {
        Message* m = nullptr;
        while (sap->receive_request(m) && m) {
            MessagePtr req(m);
            std::string line = hex(static_cast<ActionReq*>(m)->action_info) + "\n";
            // Writing before answering means the line is already in the pipe when the test's call
            // returns. On failure _exit leaves without running the exit handlers inherited from
            // the test process.
            if (write(out, line.data(), line.size()) < 0) _exit(3);
            // GetRes is merely a marker for "do not answer" and is never sent. The count goes up
            // once per request, so every request from the third on gets silence.
            MessType answer = ++count == 1   ? MessType::ActionRes
                              : count == 2 ? MessType::ProcessFailure
                                           : MessType::GetRes;
            if (answer == MessType::GetRes) continue;  // silence
            MessagePtr r(Message::new_message(answer));
            // The answer keeps the request's id and swaps its addresses, so that it finds its way
            // back to the waiting call.
            r->id = m->id;
            r->src = m->dst;
            r->dst = m->src;
            // A successful send hands the message over, so the pointer lets go of it; otherwise it
            // still deletes the message.
            if (sap->send(r.get())) r.release();
        }
    }
    [[noreturn]] static void run(int port_fd, int info_fd) {
        // The address is set before the port is opened, which keeps the listener on the loopback
        // interface.
        setenv("VX_MPA_LISTEN_ADDRESS", "127.0.0.1", 1);
        vx_mis_state = 1;
        out = info_fd;
        init_mpa(0, &sap);
        unsigned short port = sap ? mpa_listen_port() : 0;
        // A port of 0 is written too, so the parent learns of a failed start at once instead of
        // waiting for its poll to run out.
        if (write(port_fd, &port, sizeof port) != sizeof port || !port) _exit(2);
        sap->request_cb = Callback(&FdnPeer::on_request, nullptr);
        for (;;) dispatch_recursive(1);
    }
    static inline MessageSAP* sap = nullptr;
    static inline int out = -1;
    static inline int count = 0;
};

// The modules and the repository entry the FDN table's instance is read with, in a
// runtime folder of the case's own.
class FdnNames {
  public:
    FdnNames() {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a literal.
        char tmpl[] = "/tmp/vx_mdr_fdn_XXXXXX";
        root_ = mkdtemp(tmpl);
        mdr_server_variant_select(&remember_shortname);
        init_oidname(nullptr);
        Asn1Module::register_lookup(&asn1_lookup_module);
        // The directories must be set before sys_asn1_dir is used to create and fill the module
        // folder.
        mdr_set_dirs(root_);
        std::filesystem::create_directories(sys_asn1_dir);
        for (const char* m : {"CMIP-1", "InformationFramework", "2.9.1.0.3"})
            std::filesystem::copy_file(std::filesystem::path(VX_MDR_TEST_ASN1) / m,
                                       std::filesystem::path(sys_asn1_dir) / m);
        // Registers the naming attribute with its GraphicString syntax, which decides the string
        // tag expected in the last case.
        AttributeRepository::insert("Rec. X.723 | ISO/IEC 10165-5", "subsystemId",
                                    Oid("2.9.3.5.7.11"), Asn1Type(DataUnit(), "GraphicString", 0),
                                    F_EQUALITY);
    }
    ~FdnNames() { std::filesystem::remove_all(root_); }

  private:
    std::string root_;
};

// Reads one byte at a time so that nothing after the newline is swallowed. Each byte may take up
// to 10 seconds; on timeout or end of file the part read so far comes back, so a silent peer fails
// an expectation and does not hang the run.
std::string read_line(int fd) {
    std::string line;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}
}  // namespace

TEST(MpaFdn, RegistrationWaitsForResultErrorOrTimeout) {
    FdnNames names;
    int port_pipe[2], info_pipe[2];
    ASSERT_EQ(pipe(port_pipe), 0);
    ASSERT_EQ(pipe(info_pipe), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // This never returns, so the child does not run the rest of the case.
    if (pid == 0) FdnPeer::run(port_pipe[1], info_pipe[1]);
    // An ASSERT leaves the function early, so the cleanup sits in a destructor. The peer loops for
    // ever and has to be killed, and waitpid then collects it.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    // The parent drops its copies of the write ends, so that a dead child shows as end of file on
    // the read ends.
    close(port_pipe[1]);
    close(info_pipe[1]);
    unsigned short port = 0;
    pollfd p{port_pipe[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    ASSERT_EQ(read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ASSERT_NE(port, 0);

    // The process's one CMIS port (the library opens it once): the manager's, which the
    // other cases share.
    MessageSAP* sap = manager().sap;
    ASSERT_TRUE(sap);
    fdn_table_address = Address(Address::PRIM, 2, stacktest::loopback_paddr(port));
    // The peer answers the first two at once: a minute bounds them on a loaded machine.
    fdn_reply_timeout_ms = 60000;
    // A second wait while one is under way fails at once (probed during the silent wait).
    struct Nested {
        static void probe(void* self, void*) { static_cast<Nested*>(self)->results.push_back(wait_for_resp()); }
        std::vector<bool> results;
    } nested;
    // The call under test runs the dispatcher while it waits, which is when the timer fires and
    // the probe tries a second wait. The timer is purged afterwards in case the call returned
    // before it fired.
    auto with_probe = [&](auto call) {
        Timer t(1, 0, &Nested::probe, &nested);
        post_timer(t);
        bool r = call();
        purge_timer(t);
        return r;
    };
    Asn1Value name = dn({rdn(kName, printable("n"))});
    EXPECT_TRUE(fdn_register(sap, 42, name));
    std::string first = read_line(info_pipe[0]);
    EXPECT_TRUE(fdn_unregister(sap, 42, name));  // an error ends it too
    std::string second = read_line(info_pipe[0]);
    // The third request is never answered, so the full minute would be spent here.
    fdn_reply_timeout_ms = 300;
    EXPECT_FALSE(with_probe([&] { return fdn_register(sap, 43, name); }));  // silence: the wait ends
    std::string third = read_line(info_pipe[0]);
    // Exactly one entry: the timer fired once during the wait, and the nested wait was refused.
    EXPECT_EQ(nested.results, std::vector<bool>{false});
    // SEQUENCE { name, [1] { [0] { ENUMERATED 3, INTEGER 42, "DIZ Test" } } }; the removal
    // carries the name alone.
    EXPECT_NE(first.find("0A0103" "02012A" "0408" "44495A2054657374"), std::string::npos) << first;
    // The length byte is taken from the received line itself, so this checks the tag and the
    // content. The size test keeps substr from throwing when the line is short or empty.
    EXPECT_EQ(second, "30" + std::string(second.size() >= 4 ? second.substr(2, 2) : "") + hex(name));
    // 43 is 2B in hex, so the third request carries the new number and not the one used before.
    EXPECT_NE(third.find("02012B"), std::string::npos) << third;
    EXPECT_EQ(no_reply, 0);
    close(port_pipe[0]);
    close(info_pipe[0]);
}

// The FDN table's instance: subsystemId names (X.723) whose values are GraphicStrings.
TEST(MpaFdn, TableInstanceIsTheSubsystemName) {
    FdnNames names;
    auto rdn_hex = [](const char* text) {
        std::string h = hex(rdn("2.9.3.5.7.11", [&] {
            Asn1Value v;
            // Tag 25 is GraphicString, set by hand because the RDN must match the registered
            // syntax and not a PrintableString.
            v.encode_octets(TAG_UNIV(25), reinterpret_cast<const unsigned char*>(text),
                            strlen(text));
            return v;
        }()));
        return h;
    };
    Asn1Value got = get_fdn_table_dn();
    // localDistinguishedName [4] IMPLICIT RDNSequence
    EXPECT_EQ(hex(got), "A428" + rdn_hex("VX-MIS") + rdn_hex("FdnTable"));
}
