// Tests of the page checksum: known CRC-32 sums, and every length and alignment agreeing
// with the bitwise definition.
#include "crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vxbs {
namespace {

// A bit at a time: the definition the faster ways must agree with.
uint32_t bitwise(uint32_t crc, const unsigned char* p, size_t n) {
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++) crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

std::string repeated(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += s;
    return out;
}

// Sums that zlib's crc32 (Python's binascii.crc32) gives for the same bytes: both ways
// of summing must give them.
TEST(Crc32Test, KnownSums) {
    std::string all;
    for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
    struct Case {
        std::string bytes;
        uint32_t sum;
    } cases[] = {
        {"", 0x0},
        {"a", 0xe8b7be43},
        {"123456789", 0xcbf43926},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339},
        {repeated(all, 3), 0xb0c0df2a},
        {std::string(64, '\xff'), 0x0f6187ba},
        {std::string(100, '\0'), 0x9988c6ca},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc32(0, c.bytes.data(), c.bytes.size()), c.sum) << c.bytes.size();
        EXPECT_EQ(crc32_tables(0, c.bytes.data(), c.bytes.size()), c.sum) << c.bytes.size();
    }
}

// Every length up to past four lanes twice, at every alignment, whole and in two parts
// (a record's sum runs on from its key's): the same sum as a bit at a time.
TEST(Crc32Test, EveryLengthAndAlignmentAgreesWithTheDefinition) {
    std::mt19937 rng(64);
    std::vector<unsigned char> buf(600 + 16);
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    for (size_t n = 0; n <= 600; n++) {
        for (size_t at = 0; at < 16; at++) {
            const unsigned char* p = buf.data() + at;
            const uint32_t want = bitwise(0, p, n);
            ASSERT_EQ(crc32(0, p, n), want) << n << " at " << at;
            ASSERT_EQ(crc32_tables(0, p, n), want) << n << " at " << at;
            const size_t cut = n / 3;
            ASSERT_EQ(crc32(crc32(0, p, cut), p + cut, n - cut), want) << n << " cut " << cut;
        }
    }
    // Long buffers (many four-lane steps) and sums that go on from any value.
    std::vector<unsigned char> big(70000);
    for (auto& b : big) b = static_cast<unsigned char>(rng());
    for (uint32_t start : {0u, 1u, 0xffffffffu, 0x12345678u})
        for (size_t n : {size_t(64), size_t(4096), size_t(4099), big.size()})
            EXPECT_EQ(crc32(start, big.data(), n), bitwise(start, big.data(), n)) << n;
}

}  // namespace
}  // namespace vxbs
