// The full message print: framed by stars with the title and type, the message's own
// fields, and access-control values never written out.
#include "msg_print.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "host_process.h"
#include "inproc_engine.h"

namespace {

// A category that keeps what is written on it.
class Capture : public Debug {
  public:
    explicit Capture(char on) : Debug("msg_print_capture", on, stderr) {}
    void vprint(const char* fmt, va_list args) const override {
        // The category itself has to drop text while off, or the test with an off category could
        // not tell whether anything was written.
        if (!is_on()) return;
        char buf[4096];
        // One piece is cut at 4095 characters; longer output is kept whole only when it arrives in
        // several pieces.
        std::vsnprintf(buf, sizeof buf, fmt, args);
        text += buf;
    }
    void print(const char* fmt, ...) const override __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vprint(fmt, ap);
        va_end(ap);
    }
    // Mutable because the print functions it is filled from are const.
    mutable std::string text;
};

// Must be as long as the row of stars in the print, since the frame is compared exactly.
const std::string kStars(62, '*');

Asn1Value octets(const char* s) {
    Asn1Value v;
    v.encode_octets(TAG_UNIV(4), reinterpret_cast<const unsigned char*>(s), std::strlen(s));
    return v;
}

TEST(PrintMsgInfo, AccessControlIsHidden) {
    auto* get = static_cast<GetReq*>(Message::new_message(MessType::GetReq));
    get->id = 7;
    get->oi = octets("obj");
    get->access = octets("SECRET-TOKEN");
    auto* create = static_cast<CreateReq*>(Message::new_message(MessType::CreateReq));
    create->id = 8;
    create->access = octets("SECRET-TOKEN");
    auto* action = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    action->id = 9;  // no access-control value: no field printed for it
    // Owns the three messages, so they are freed even when an ASSERT leaves the test early.
    MessagePtr owned[] = {MessagePtr(get), MessagePtr(create), MessagePtr(action)};
    struct Case {
        const Message* m;
        const char* title;
        const char* type_line;
        bool has_access;
    } cases[] = {
        {get, "received by OAM", "received by OAM: get request\n", true},
        {create, "received by OAM", "received by OAM: create request\n", true},
        {action, "sent by OAM", "sent by OAM: action request\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type_line);
        Capture d(1);
        print_msg_info(d, c.m, c.title);
        const std::string& t = d.text;
        // Framed: stars, title line, the message, stars.
        ASSERT_EQ(t.rfind(kStars + "\n" + c.type_line, 0), 0u) << t;
        // Guards the subtraction on the next line, which would wrap around on a shorter text.
        ASSERT_GE(t.size(), kStars.size() + 1);
        EXPECT_EQ(t.substr(t.size() - kStars.size() - 1), kStars + "\n") << t;
        // The message's own print is there, untouched but for the access field.
        Capture direct(1);
        c.m->print(direct);
        // Cuts the frame away to leave the message's own print. For the get request the head is 63
        // characters of stars and newline plus 29 of title line, so the body starts at 92; the
        // next line drops the closing 63.
        std::string body = t.substr(kStars.size() + 1 + std::strlen(c.type_line));
        body.resize(body.size() - kStars.size() - 1);
        std::string want = direct.text;
        size_t at = want.find("access: ");
        // Replaces up to the newline but not the newline itself, so the expected text keeps its
        // line structure.
        if (at != std::string::npos) want.replace(at, want.find('\n', at) - at, "access: <hidden>");
        EXPECT_EQ(body, want);
        EXPECT_EQ(t.find("SECRET"), std::string::npos) << t;
        // Compares both ways: the hidden field must appear when a value was set and must be absent
        // when none was.
        EXPECT_EQ(t.find("access: <hidden>\n") != std::string::npos, c.has_access) << t;
    }
}

TEST(PrintMsgInfo, NothingWhenOffOrWithoutMessage) {
    MessagePtr get(Message::new_message(MessType::GetReq));
    Capture off(0);
    print_msg_info(off, get.get(), "received by OAM");
    EXPECT_EQ(off.text, "");
    Capture on(1);
    print_msg_info(on, nullptr, "received by OAM");
    EXPECT_EQ(on.text, "");
}

}  // namespace

namespace {

// The engine prints what it receives and sends with this print once the host has
// started it.
TEST(PrintMsgInfo, TheEnginePrintsThroughIt) {
    InProcEngine& e = InProcEngine::get();
    ASSERT_EQ(e.failure, "");
    GetReq* g = hosttest::get_req({"a"}, {kHostCountAttr});
    g->id = 77;
    g->access = octets("SECRET-TOKEN");
    // The engine is shared by the whole process, so the category is switched off again and the
    // kept replies are cleared before the checks.
    Debug::able("oammsg_debug", 1, Debug::ableizer, nullptr);
    testing::internal::CaptureStderr();
    e.submit(g);
    // Runs the engine until it is idle, so the response has been printed before the capture ends.
    e.drain();
    std::string err = testing::internal::GetCapturedStderr();
    Debug::able("oammsg_debug", 0, Debug::ableizer, nullptr);
    e.sap.clear();
    EXPECT_NE(err.find(kStars + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("received by OAM: get request\n"), std::string::npos) << err;
    EXPECT_NE(err.find("sent by OAM: get response\n"), std::string::npos) << err;
    EXPECT_NE(err.find("access: <hidden>\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
}

}  // namespace
