// The server against an outside codec: requests encoded by Erlang's ASN.1 compiler from
// the standard's CMIP modules travel on a real association to vx_mdr, and every reply
// must decode with the same compiler.
#include <gtest/gtest.h>

#include <Mpa.h>

#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "mdr_process_support.h"
#include "mdr_test_support.h"
#include "stack_private.h"

using namespace mdrtest;

namespace {

// Copies the octets into a string of its own, so the result outlives the local DataUnit that p
// points into. A value without data gives an empty string instead of a read through null.
std::string octets(const Asn1Value& v) {
    DataUnit d = v;
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : std::string();
}

// Takes two digits at a time, so "1301" becomes the octets 0x13 0x01. A lone last digit is
// dropped, and std::stoi throws on a pair that does not start with a hex digit.
std::string unhex(const std::string& h) {
    std::string b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return b;
}

// The octets of one PDU ready for Wire::write, or an empty string when it cannot be encoded.
std::string lpp(LppPdu& p) {
    Asn1Value v;
    return encode_lpp_pdu(p, v) ? octets(v) : std::string();
}

// A plain TCP peer speaking RFC 1085 with hand-made PDUs.
class Wire {
  public:
    // A failed connect does not throw; it leaves fd at -1, which the test checks before it sends
    // anything.
    explicit Wire(unsigned short port) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Wire() {
        if (fd >= 0) close(fd);
    }
    // A short send counts as failure. MSG_NOSIGNAL turns a connection closed by the server into a
    // false result; without it SIGPIPE would end the test process.
    bool write(const std::string& s) {
        return fd >= 0 && ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // The next whole PDU, decoded; false on time-out or a broken stream.
    bool next(LppPdu& out) {
        // One deadline covers the whole PDU, so a peer that sends a few octets at a time cannot
        // stretch the wait beyond ten seconds.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            size_t len = 0;
            if (!buf.empty()) {
                // A negative result means the stream cannot be framed, 1 means a whole PDU of len
                // octets is at the front of buf, and otherwise the loop reads more.
                int r = ber_frame(reinterpret_cast<const unsigned char*>(buf.data()), buf.size(),
                                  1 << 24, len);
                if (r < 0) return false;
                if (r == 1) {
                    std::string pdu = buf.substr(0, len);
                    // Octets behind this PDU stay in buf for the next call, as one read may bring
                    // the end of one PDU and the start of another.
                    buf.erase(0, len);
                    DataUnit du(static_cast<unsigned long>(pdu.size()),
                                reinterpret_cast<const unsigned char*>(pdu.data()));
                    // The copy keeps the decoded PDU independent of the local string pdu, which is
                    // destroyed on return.
                    return decode_lpp_pdu(du.copy(), out);
                }
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            pollfd p{fd, POLLIN, 0};
            // The test for left comes first because poll takes a negative time-out as "wait for
            // ever".
            if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
            char b[4096];
            ssize_t n = ::read(fd, b, sizeof b);
            // Zero is the server closing the connection; whatever part of a PDU is in buf is then
            // given up.
            if (n <= 0) return false;
            buf.append(b, static_cast<size_t>(n));
        }
    }
    int fd = -1;
    std::string buf;
};

const char* kClass = "{globalForm,{1,3,6,1,2,1,32473,0,3,1050}}";
const char* kInstance = "{nonSpecificForm,<<\"outside\">>}";

// Builds one Erlang term, closed by the full stop that ends it. The text in extra is spliced into
// the argument map right after the instance, so it has to begin with a comma. For example,
// invoke(5, 9, "") gives invokeId 5, opcode 9 and an argument of class and instance alone.
std::string invoke(int id, int opcode, const std::string& extra,
                   const std::string& cls = kClass) {
    return "{invoke,#{invokeId => {present," + std::to_string(id) + "}, opcode => {local," +
           std::to_string(opcode) + "}, argument => #{baseManagedObjectClass => " + cls +
           ", baseManagedObjectInstance => " + kInstance + extra + "}}}.";
}

}  // namespace

TEST(MdrOutside, RequestsFromAnOutsideCodecAndEveryReplyDecodes) {
    VX_REQUIRE_ERLANG();
    // What the requests are and what the reply must be (ROSE result or error code).
    struct Row {
        // expect is a piece of text looked for anywhere in the printed form of the decoded reply,
        // so it may span several fields, as in the row for opcode 7 that also pins the invoke
        // identifier.
        std::string term, expect;
    } rows[] = {
        {invoke(1, 3, ""), "returnResult"},
        {invoke(2, 3, ", attributeIdList => [{globalForm,{2,9,3,2,7,65}},{globalForm,{1,2,3,4}}]"),
         "{local,7}"},
        {invoke(3, 5,
                ", modificationList => [#{attributeId => {globalForm,{1,3,6,1,2,1,32473,0,1,1050}}, "
                "attributeValue => {asn1_OPENTYPE,<<19,1,120>>}}]"),
         "{local,8}"},
        // An action type the object does not have: noSuchAction with its parameter.
        {invoke(4, 7, ", actionInfo => #{actionType => {globalForm,{1,2,3}}}"),
         "{local,9},invokeId => {present,4},parameter => #{actionType => {globalForm,{1,2,3}},"
         "managedObjectClass => {globalForm,{1,3,6,1,2,1,32473,0,3,1050}}}"},
        {invoke(5, 9, ""), "{local,10}"},
        {invoke(6, 3, "", "{globalForm,{2,9,3,2,3,13}}"), "{local,1}"},
    };
    erltest::TempDir enc("vx_mdr_erl_");
    ASSERT_FALSE(enc.path.empty());
    erltest::copy_cmip_modules(enc.path);
    {
        // The enclosing block closes the streams before the driver starts, so it finds complete
        // files. This first run has terms to encode and an empty in.txt, that is, nothing to
        // decode.
        std::ofstream t(enc.path / "terms.txt");
        for (auto& r : rows) t << r.term << "\n";
        std::ofstream(enc.path / "in.txt") << "";
        std::ofstream(enc.path / "rt.erl") << erltest::rose_driver(erltest::kRoseDecoded, erltest::kRoseTerm);
    }
    ASSERT_TRUE(erltest::run_erlang(enc.path, {"-bber +maps cmip.set.asn"}, "rt"))
        << "the outside codec failed; see " << enc.path / "erlc.log";
    erltest::DriverOutput encoded = erltest::read_driver_output(enc.path);
    ASSERT_EQ(encoded.terms.size(), std::size(rows));

    Runtime rt;
    // The marker has to exist before the server starts: wait_ready takes its absence as ready and
    // would otherwise return at once.
    rt.marker();
    unsigned short port = free_port();
    rt.settings(settings("-1", "h", std::to_string(port), rt));
    Server s(rt);
    ASSERT_TRUE(s.wait_ready()) << s.output();

    Wire w(port);
    ASSERT_GE(w.fd, 0);
    // The association comes before any request: the ACSE request travels as user data of the
    // presentation connect, and the invokes follow as user data PDUs on the same connection.
    AcseApdu a;
    a.acn.encode_oid(TAG_OID, Oid("2.9.0.0.2"));
    make_cmip_ui(a.user_info, 0xE8);
    Asn1Value aarq;
    acse_encode_aarq(a, aarq);
    LppPdu cr;
    cr.kind = LPP_CONNECT_REQ;
    cr.asn = Oid("2.9.1.1.4");
    cr.user_data = aarq;
    ASSERT_TRUE(w.write(lpp(cr)));
    LppPdu resp;
    ASSERT_TRUE(w.next(resp));
    ASSERT_EQ(resp.kind, LPP_CONNECT_RES);

    std::vector<std::string> replies;
    // Requests go out one at a time, each waiting for its reply, so replies[i] belongs to rows[i].
    // The checks at the end depend on that order.
    for (const std::string& hex_pdu : encoded.terms) {
        ASSERT_EQ(hex_pdu.find("ENCFAIL"), std::string::npos) << hex_pdu.substr(0, 600);
        std::string bytes = unhex(hex_pdu);
        LppPdu ud;
        ud.kind = LPP_USER_DATA;
        ud.user_data = Asn1Value(DataUnit(static_cast<unsigned long>(bytes.size()),
                                          reinterpret_cast<const unsigned char*>(bytes.data()))
                                     .copy());
        ASSERT_TRUE(w.write(lpp(ud)));
        LppPdu got;
        ASSERT_TRUE(w.next(got));
        ASSERT_EQ(got.kind, LPP_USER_DATA);
        replies.push_back(hex(got.user_data));
    }

    // The same compiled codec decodes the replies.
    {
        std::ofstream in(enc.path / "in.txt");
        // The second run swaps the roles: the replies go in as hex lines to decode, and terms.txt
        // is emptied so that nothing is encoded again.
        for (auto& r : replies) in << r << "\n";
        std::ofstream(enc.path / "terms.txt") << "";
    }
    ASSERT_TRUE(erltest::run_erlang(enc.path, {}, "rt"));
    erltest::DriverOutput decoded = erltest::read_driver_output(enc.path);
    ASSERT_EQ(decoded.answers.size(), std::size(rows));
    for (size_t i = 0; i < decoded.answers.size(); ++i) {
        const erltest::RoundTrip& r = decoded.answers[i];
        EXPECT_EQ(r.re_hex, "ok") << rows[i].term << " -> " << r.term;
        EXPECT_NE(r.term.find(rows[i].expect), std::string::npos) << rows[i].term << " -> " << r.term;
    }
    // A normal stop is part of the test, so it happens here; the destructor of Server would use
    // SIGKILL and show no exit status.
    kill(s.pid, SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0);
}
