// Reading an application's association request: once read, the received octets of its
// user information, which hold the cookie, are zero where they were received, and the
// login, cookie and application type are those sent.
#include "mis_request.h"

#include <gtest/gtest.h>

#include "pmi/AiEnvelope.h"

namespace {

std::string bytes_of(const Asn1Value& v) {
    DataUnit d = v;
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

}  // namespace

TEST(MisRequestTest, ReceivedOctetsAreZeroedOnceRead) {
    const std::string cookie = "abJnggxhB/yWI";
    struct Case {
        const char* what;
        std::string user, cookie, application;
        int error;
    } cases[] = {
        {"a login", "alice", cookie, "vx_datad", 0},
        {"a control character in the application type", "alice", cookie, "", 17},
    };
    for (auto& k : cases) {
        AiLogin l;
        l.login_user = k.user;
        l.cookie = k.cookie;
        AiRequest r;
        r.application_type = k.application.empty() ? "x" : k.application;
        Asn1Value built;
        ASSERT_TRUE(ai_make_request_ui(built, l, r));
        std::string wire = bytes_of(built);
        if (k.application.empty()) {
            // The application type "x" turned into a control character on the wire.
            size_t at = wire.find(std::string("\x80\x01x", 3));
            ASSERT_NE(at, std::string::npos);
            wire[at + 2] = '\x01';
        }
        // The received unit, and the value decoded in place on it.
        DataUnit received(static_cast<unsigned long>(wire.size()),
                          reinterpret_cast<const unsigned char*>(wire.data()));
        received = received.copy();
        Asn1Value ui(received);
        mis::LoginRequest out;
        std::string why;
        int e = mis::take_application_request(ui, out, why);
        if (k.error == 0) {
            EXPECT_EQ(e, 0) << k.what << ": " << why;
            EXPECT_EQ(out.login_user, k.user);
            EXPECT_EQ(out.cookie, k.cookie);
            EXPECT_EQ(out.application, k.application);
        } else {
            EXPECT_NE(e, 0) << k.what;
        }
        const unsigned char* p = received;
        size_t nonzero = 0;
        for (size_t i = 0; i < received.size(); ++i) nonzero += p[i] != 0;
        EXPECT_EQ(nonzero, 0u) << k.what;
        ai_wipe(out.cookie);
    }
}
