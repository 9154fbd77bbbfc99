// The packed-tree byte buffer: growth, the bytes of each kind of value, reading back, and
// reads that would leave the stored bytes refused.
#include "apptk/BitStream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes(const BitStream& b) {
    return std::string(b.data(), static_cast<size_t>(b.length()));
}

TEST(BitStream, GrowsByTwoHundredBytes) {
    BitStream empty;
    EXPECT_EQ(empty.capacity(), 200);
    EXPECT_EQ(empty.length(), 0);

    BitStream ten("0123456789", 10);
    EXPECT_EQ(ten.capacity(), 210);
    EXPECT_EQ(ten.length(), 10);
    const std::string s(300, 'x');
    EXPECT_EQ(ten.store(s.c_str()), 1);
    EXPECT_EQ(ten.capacity(), 410);
    EXPECT_EQ(ten.length(), 311);
    EXPECT_EQ(bytes(ten), "0123456789" + s + std::string(1, '\0'));

    // An int that does not fit in what is left grows it; the bytes stored stay.
    BitStream full;
    for (int i = 0; i < 198; ++i) full.store('a');
    EXPECT_EQ(full.store(0x01020304), 1);
    EXPECT_EQ(full.capacity(), 400);
    std::string want(198, 'a');
    want.append("\x01\x02\x03\x04");
    EXPECT_EQ(bytes(full), want);
    EXPECT_EQ(full.allocate(), 1);
    EXPECT_EQ(full.capacity(), 600);
    EXPECT_EQ(full.length(), 202);
}

TEST(BitStream, TheBytesOfEachKindOfValue) {
    struct Row {
        const char* name;
        void (*put)(BitStream&);
        std::string stored;
    };
    const Row rows[] = {
        {"a char", [](BitStream& b) { b.store('Q'); }, "Q"},
        {"an int, big-endian", [](BitStream& b) { b.store(0x11223344); }, "\x11\x22\x33\x44"},
        {"a negative int", [](BitStream& b) { b.store(-2); }, "\xff\xff\xff\xfe"},
        {"a node type", [](BitStream& b) { b.store(CMISFilterTreeNode::NOT_NODE); }, std::string("\0\0\0\x08", 4)},
        {"a string with its NUL", [](BitStream& b) { b.store("and"); }, std::string("and\0", 4)},
        {"the empty string", [](BitStream& b) { b.store(""); }, std::string(1, '\0')},
        {"a null string: nothing", [](BitStream& b) { b.store(static_cast<const char*>(nullptr)); }, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BitStream b;
        r.put(b);
        EXPECT_EQ(bytes(b), r.stored);
    }
}

TEST(BitStream, ReadsBackWhatWasStoredInOrder) {
    BitStream out;
    out.store(CMISFilterTreeNode::AND_NODE);
    out.store(2);
    out.store("item : present : x");
    out.store('\n');
    out.store(CMISFilterTreeNode::ITEM_NODE);

    BitStream in(out.data(), out.length());
    CMISFilterTreeNode::CMISFilterTreeNodeType t{};
    int n = 0;
    char* s = nullptr;
    char c = 0;
    ASSERT_EQ(in.get(t), 1);
    EXPECT_EQ(t, CMISFilterTreeNode::AND_NODE);
    ASSERT_EQ(in.get(n), 1);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(in.get(s), 1);
    EXPECT_STREQ(s, "item : present : x");
    delete[] s;
    ASSERT_EQ(in.get(c), 1);
    EXPECT_EQ(c, '\n');
    ASSERT_EQ(in.get(t), 1);
    EXPECT_EQ(t, CMISFilterTreeNode::ITEM_NODE);
    EXPECT_EQ(in.get(c), 0);  // nothing left

    // After clear the next value read is the first stored anew.
    in.clear();
    EXPECT_EQ(in.length(), 0);
    EXPECT_EQ(in.capacity(), 200);
    EXPECT_EQ(in.get(c), 0);
    in.store('z');
    ASSERT_EQ(in.get(c), 1);
    EXPECT_EQ(c, 'z');
}

// Bytes from another client: whatever they hold, a get reads only stored bytes, and a
// refused get leaves the read position for the next.
TEST(BitStream, ReadsBeyondTheStoredBytesAreRefused) {
    struct Row {
        const char* name;
        std::string input;
        int (*read)(BitStream&);
    };
    const Row rows[] = {
        {"a char from nothing", "", [](BitStream& b) { char c; return b.get(c); }},
        {"an int from three bytes", "\x01\x02\x03", [](BitStream& b) { int i; return b.get(i); }},
        {"a node type from two bytes", std::string("\0\0", 2),
         [](BitStream& b) {
             CMISFilterTreeNode::CMISFilterTreeNodeType t;
             return b.get(t);
         }},
        {"a node type that is none of the four", std::string("\0\0\0\x03", 4),
         [](BitStream& b) {
             CMISFilterTreeNode::CMISFilterTreeNodeType t;
             return b.get(t);
         }},
        {"a string without its NUL", "no end here",
         [](BitStream& b) {
             char* s = nullptr;
             int r = b.get(s);
             delete[] s;
             return r;
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BitStream b(r.input.data(), static_cast<int>(r.input.size()));
        EXPECT_EQ(r.read(b), 0);
        // The position stayed: the bytes that are there still read one by one.
        for (char want : r.input) {
            char c = 0;
            ASSERT_EQ(b.get(c), 1);
            EXPECT_EQ(c, want);
        }
    }

    // A string whose NUL lies in the buffer's spare room, past the stored bytes: the
    // spare room is never read.
    BitStream b;
    b.store("abc");
    b.clear();
    b.store('x');
    char* s = nullptr;
    EXPECT_EQ(b.get(s), 0);
    EXPECT_EQ(s, nullptr);
}

TEST(BitStream, NullOrNegativeInputIsEmpty) {
    BitStream a(nullptr, 5), b("abc", -1);
    EXPECT_EQ(a.length(), 0);
    EXPECT_EQ(b.length(), 0);
    EXPECT_EQ(a.capacity(), 200);
}

}  // namespace
