// The value dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "asn1_test_util.h"
#include "pmi/Asn1Value.h"
#include "pmi/Debug.h"

// This file's cases and helpers, apart from the other files built with it.
namespace asn1_dump_test_cases {

using namespace asn1test;

namespace {

std::string dump(const Asn1Value& v, unsigned long indent = 0) {
    char buf[4096] = "";
    v.print(buf, sizeof buf, indent);
    return buf;
}

TEST(Asn1Dump, Layout) {
    Asn1Value i, o, seq;
    i.encode_int(TAG_INT, 5);
    o.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>("A"), 1);
    seq.start_construct(TAG_SEQ, 0);
    seq.add_component(i);
    seq.add_component(o);
    EXPECT_EQ(dump(seq),
              "Tag  Len Value\n"
              "SEQ    6 \n"
              "         Tag  Len Value\n"
              "         INT    1 = 5\n"
              "         Tag  Len Value\n"
              "         OCTS   1 \"A\"\n");
}

TEST(Asn1Dump, Rows) {
    struct Case {
        const char* input;
        const char* row;  // the line after the header
    } cases[] = {
        {"02 01 05", "INT    1 0x05 \n"},
        {"80 03 2B 06 01", "C0    3 1.3.6.1\n"},
        {"9F 1F 03 2B 06 01", "C31   3 1.3.6.1\n"},
        {"41 03 2B 06 01", "A1    3 0x2b 06 01 \n"},
        {"06 03 2B 06 01", "OID    3 1.3.6.1\n"},
        {"04 03 41 0A 42", "OCTS   3 \"A\nB\"\n"},
        {"04 02 41 00", "OCTS   2 0x41 00 \n"},
        {"1A 02 41 01", "VIS    2 \"A[0x1]\"\n"},
        {"1F 20 01 41", "U32    1 \"A\"\n"},
        {"06 02 2B 86", "OID    2 0x2b 86 \n"},  // cut-short identifier: shown as octets
    };
    for (const auto& c : cases) {
        std::string d = dump(Asn1Value(hex(c.input)));
        EXPECT_EQ(d, std::string("Tag  Len Value\n") + c.row) << c.input;
    }
    Asn1Value i(hex("02 01 05"));
    long v;
    i.decode_int(v);
    EXPECT_EQ(dump(i), "Tag  Len Value\nINT    1 = 5\n");
    EXPECT_EQ(dump(Asn1Value(), 3), "   NULL\n");
}

TEST(Asn1Dump, IndefiniteAndBadComponents) {
    EXPECT_EQ(dump(Asn1Value(hex("30 80 02 01 05 00 00"))),
              "Tag  Len Value\n"
              "SEQ INDEF\n"
              "         Tag  Len Value\n"
              "         INT    1 0x05 \n"
              "         Tag  Len Value\n"
              "         U0     0\n");
    // A component that does not decode ends the dump of its parent with a note.
    std::string d = dump(Asn1Value(hex("30 04 02 05 01 02")));
    EXPECT_NE(d.find("** ProcessFailX"), std::string::npos) << d;
}

TEST(Asn1Dump, StreamAndCategory) {
    Asn1Value v(hex("A1 03 02 01 07"));
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    v.print(f, 2);
    fclose(f);
    EXPECT_EQ(std::string(text, len),
              "  Tag  Len Value\n"
              "  C1    3 \n"
              "           Tag  Len Value\n"
              "           INT    1 0x07 \n");
    free(text);

    // A category that is off writes nothing and does not encode the value.
    text = nullptr;
    f = open_memstream(&text, &len);
    {
        Debug cat("asn1_dump_test_cat", 0, f);
        Asn1Value built;
        built.encode_int(TAG_INT, 1);
        built.print(cat, 0);
        fflush(f);
        EXPECT_EQ(len, 0u);
        Debug::able("asn1_dump_test_cat", 1, Debug::ableizer, nullptr);
        built.print(cat, 0);
        fflush(f);
    }
    fclose(f);
    std::string out(text, len);
    free(text);
    EXPECT_NE(out.find("asn1_dump_test_cat: Tag  Len Value\n"), std::string::npos) << out;
    EXPECT_NE(out.find("asn1_dump_test_cat: INT    1 = 1\n"), std::string::npos) << out;
}

}  // namespace

}  // namespace asn1_dump_test_cases
