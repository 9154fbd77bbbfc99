// BER framing of the transport input.
#include <gtest/gtest.h>

#include <vector>

#include "pmi/Transport.h"
#include "transport_internal.h"

namespace {

struct FrameCase {
    const char* name;
    std::vector<unsigned char> bytes;
    int result;
    size_t len;  // length when whole, expected total when known but incomplete
};

TEST(BerFrame, Table) {
    const size_t big = 1u << 20;
    const FrameCase cases[] = {
        {"short definite", {0x30, 0x03, 0x02, 0x01, 0x05, 0xFF}, 1, 5},
        {"zero length", {0x05, 0x00, 0x30}, 1, 2},
        {"long form zero length", {0x04, 0x81, 0x00}, 1, 3},
        {"high tag number", {0x1F, 0x81, 0x05, 0x01, 0xAA}, 1, 5},
        {"indefinite nested",
         {0x30, 0x80, 0x31, 0x80, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99},
         1,
         11},
        {"definite element with zero contents inside indefinite",
         {0x30, 0x80, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00},
         1,
         8},
        {"incomplete contents", {0x04, 0x05, 0x01}, 0, 7},
        {"incomplete length", {0x04, 0x82, 0x01}, 0, 0},
        {"incomplete indefinite", {0x30, 0x80, 0x04, 0x01, 0x00}, 0, 0},
        {"end-of-contents at depth 0", {0x00, 0x00}, -1, 0},
        {"five length octets", {0x04, 0x85, 0, 0, 0, 0, 1}, -1, 0},
        {"six identifier octets", {0x1F, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00}, -1, 0},
        {"indefinite primitive", {0x04, 0x80, 0x00, 0x00}, -1, 0},
        {"larger than the limit", {0x04, 0x84, 0x10, 0x00, 0x00, 0x00}, -2, 0},
    };
    for (const auto& c : cases) {
        size_t len = 12345;
        int r = ber_frame(c.bytes.data(), c.bytes.size(), big, len);
        EXPECT_EQ(r, c.result) << c.name;
        if (r == 1 || (r == 0 && c.len)) {
            EXPECT_EQ(len, c.len) << c.name;
        }
    }
}

TEST(BerFrame, DeepNestingIsRefused) {
    std::vector<unsigned char> v;
    for (int i = 0; i < 101; ++i) {
        v.push_back(0x30);
        v.push_back(0x80);
    }
    size_t len;
    EXPECT_EQ(ber_frame(v.data(), v.size(), 1u << 20, len), -1);
}

}  // namespace
