// Tests of the query-language names: the escaped form both ways and its limit, module to
// schema names, round trips, and each call invalidating the last result.
#include "apptk/QlmNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::optional<std::string> opt(const char* p) {
    return p ? std::optional<std::string>(p) : std::nullopt;
}

struct ToVxCase {
    const char* name;
    const char* table;
    char flag;
    std::optional<std::string> want;
};

TEST(QlmNames, ToEscapedForm) {
    const std::string long255(255, 'a');
    const std::string long256(256, 'a');
    const std::string table248(248, 't');
    const std::string table249(249, 't');
    const ToVxCase cases[] = {
        {"Foo_bar.baz%", nullptr, 0, "fupcSIGNoousrSIGNbardotSIGNbazpctSIGN"},
        {"ignored", "hosts", 1, "hoststblSIGN"},
        {"hosts", "hosts", 0, "hostsatrSIGN"},
        {"component.x", nullptr, 0, "typSIGNcomponentdotSIGNx"},
        {"bus.Line", nullptr, 0, "typSIGNbusdotSIGNLine"},
        {"a+b", nullptr, 0, "aplsSIGNb"},
        {"netmgt_schema", nullptr, 0, ""},
        {"netmgt_endofrow", "t", 0, ""},
        {"netmgt_table_keyX", nullptr, 0, ""},
        {nullptr, nullptr, 0, std::nullopt},
        {nullptr, "t", 0, ""},
        {nullptr, nullptr, 1, std::nullopt},
        // The part up to the first `":` is kept; the table is compared after its own.
        {"a\":B.c", nullptr, 0, "a\":bupcSIGNdotSIGNc"},
        {"x\":hosts", "y\":hosts", 0, "x\":hostsatrSIGN"},
        {"hostsX", "hosts", 0, "hostsX"},
        // Only the first letter is marked.
        {"AbC", nullptr, 0, "aupcSIGNbC"},
        {long256.c_str(), nullptr, 0, std::nullopt},
        {long255.c_str(), nullptr, 0, long255},
        {"x", table249.c_str(), 1, std::nullopt},
        {"x", table248.c_str(), 1, table248 + "tblSIGN"},
    };
    for (const ToVxCase& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " / " + (c.table ? c.table : "(null)"));
        EXPECT_EQ(opt(cvt_qlmname2vx(c.name, c.table, c.flag)), c.want);
    }
}

TEST(QlmNames, EscapedResultStopsAtItsLimit) {
    // Every '.' becomes seven characters: the result stops at 504 characters, well
    // inside its buffer.
    const std::string dots(255, '.');
    std::string got = cvt_qlmname2vx(dots.c_str(), nullptr, 0);
    EXPECT_EQ(got.size(), 504u);
    EXPECT_EQ(got.substr(0, 14), "dotSIGNdotSIGN");
    // A long name equal to its table: the marker is dropped rather than overflowing.
    const std::string near(252, 'q');
    EXPECT_EQ(std::string(cvt_qlmname2vx(near.c_str(), near.c_str(), 0)), near);
}

TEST(QlmNames, FromEscapedForm) {
    const std::string long256(256, 'a');
    const struct {
        const char* in;
        std::optional<std::string> want;
    } cases[] = {
        {"fupcSIGNoousrSIGNbardotSIGNbazpctSIGN", "Foo_bar.baz%"},
        {"aupcSIGNbupcSIGN", "AB"},
        {"hoststblSIGN", "hosts"},
        {"hostsatrSIGN", "hosts"},
        {"typSIGNcomponentdotSIGNx", "component.x"},
        {"aplsSIGNb", "a+b"},
        // A leading upcSIGN has nothing to raise: it is dropped.
        {"upcSIGNabc", "abc"},
        {"upcSIGNupcSIGN", ""},
        // A token made by a replacement is replaced in turn.
        {"dotSIdotSIGNGN", "dotSI.GN"},
        {"pctSIGNdotSIGN", "%."},
        {"", ""},
        {nullptr, std::nullopt},
        {long256.c_str(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in ? c.in : "(null)");
        EXPECT_EQ(opt(cvt_vxname2qlm(c.in)), c.want);
    }
}

TEST(QlmNames, ModuleToSchema) {
    const struct {
        const char* in;
        std::optional<std::string> want;
    } cases[] = {
        {"RPC Agent - rstatd", "rstatd"},
        {"RPC Proxy - fupcSIGNoo", "Foo"},
        {"RPC Proxy - ", ""},
        {"My RPC Agent - rstatd", std::nullopt},
        {"plain", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in ? c.in : "(null)");
        EXPECT_EQ(opt(cvt_module2schema(c.in)), c.want);
    }
}

TEST(QlmNames, RoundTrips) {
    const char* names[] = {"Foo",         "ifSpeed", "a.b.c",  "x_y+z%",          "view.main", "Hosts",
                           "connection.A_b", "B",    "%",      "sysUpTime",       "q\":Tbl.x", "component.",
                           "9lives",      "a b",     "Ünïcode", "ends.with.dot."};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        std::string vx = cvt_qlmname2vx(n, nullptr, 0);
        EXPECT_EQ(opt(cvt_vxname2qlm(vx.c_str())), std::string(n));
        vx = cvt_qlmname2vx(n, n, 0);
        EXPECT_EQ(opt(cvt_vxname2qlm(vx.c_str())), std::string(n));
        vx = cvt_qlmname2vx(nullptr, n, 1);
        EXPECT_EQ(opt(cvt_vxname2qlm(vx.c_str())), std::string(n));
    }
}

TEST(QlmNames, EachCallInvalidatesTheLastResult) {
    char* first = cvt_qlmname2vx("a.b", nullptr, 0);
    std::string copy = first;
    cvt_vxname2qlm("xdotSIGNy");
    EXPECT_NE(std::string(first), copy);
}

}  // namespace
