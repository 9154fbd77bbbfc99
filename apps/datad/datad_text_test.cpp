// Tests of the collector's texts: request times, data-log flags, values in the older
// managers' form, agents of object names, RPC numbers and report rows.
#include "datad_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace {

// Pins the local zone to UTC so that the expected times hold on any machine, then restores what
// was there. The had flag tells an unset TZ from an empty one.
struct LocalTimeUtc : ::testing::Test {
    std::string old;
    bool had = false;
    void SetUp() override {
        if (const char* tz = getenv("TZ")) {
            // Copied at once, because the setenv below may invalidate the pointer getenv returned.
            old = tz;
            had = true;
        }
        setenv("TZ", "UTC", 1);
        // localtime_r is not required to look at TZ again, so the change is made effective here.
        tzset();
    }
    void TearDown() override {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// Covers parsing, formatting and the round trip between them. The rejected texts each break one
// rule: length, a field's range, the calendar or the digits.
TEST_F(LocalTimeUtc, RequestTimesAreFourteenDigitsOfARealTime) {
    const struct {
        const char* text;
        bool ok;
        time_t want;
    } cases[] = {
        {"20020415120000", true, 1018872000},
        {"20000229000000", true, 951782400},   // a leap day
        {"19700101000000", true, 0},
        {"200204151200", false, 0},            // twelve characters
        {"200204151200000", false, 0},
        {"20021315120000", false, 0},          // month 13
        {"20020230120000", false, 0},          // 30 February
        {"20010229120000", false, 0},          // no leap year
        {"20020415240000", false, 0},          // hour 24
        {"20020415126000", false, 0},
        {"2002041512000x", false, 0},
        {"2002-04-151200", false, 0},
        {" 2002041512000", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value no case expects, so the epoch case, which wants 0, passes only if the
        // parser really wrote it.
        time_t t = 7;
        EXPECT_EQ(dc_parse_time(c.text, t), c.ok);
        if (c.ok) {
            EXPECT_EQ(t, c.want);
        }
    }
    time_t untouched = 0;
    EXPECT_FALSE(dc_parse_time(nullptr, untouched));
    // The extra 61 seconds move both minute and second, so 12:00:00 becomes 12:01:01 and a swap
    // with the hour would show.
    EXPECT_EQ(dc_request_time(1018872000 + 61), "20020415120101");
    time_t back = 0;
    EXPECT_TRUE(dc_parse_time(dc_request_time(951782400).c_str(), back));
    EXPECT_EQ(back, 951782400);
    struct tm tm {};
    time_t u = dc_unreadable_time();
    // gmtime_r serves to take the local time apart because the fixture has made local time UTC.
    gmtime_r(&u, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 5555);
    EXPECT_EQ(tm.tm_mon + 1, 10);
    EXPECT_EQ(tm.tm_mday, 10);
    // Compares hour, minute and second as one number of seconds into the day, 36610.
    EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 10 * 3600 + 10 * 60 + 10);
    EXPECT_EQ(dc_logging_time(1018872000 + 61), "04/15/02 12:01:01");
}

TEST(DatadText, DataLogTextOfEachFlag) {
    // One name has a prefix and one has none, so shortening must change m:a to a and leave b
    // alone.
    const std::vector<DatadAttrValue> values = {{"m:a", "1"}, {"b", "x"}};
    const struct {
        long flags;
        const char* want;
    } cases[] = {
        {0, "m:printer::n\nm:a = 1\nb = x\n"},
        {1, "printer::n\na = 1\nb = x\n"},
        {2, "printer::n\n1\nx\n"},
        {3, "printer::n\n1\nx\n"},
        {8 | 4, "m:printer::n\nm:a = 1\nb = x\n"},  // the file bits do not change the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(std::string(dc_datalog_text("m:printer", "n", values, c.flags).data()), c.want);
    }
    // Without attributes the heading line still appears, with its newline.
    EXPECT_EQ(std::string(dc_datalog_text("c", "n", {}, 0).data()), "c::n\n");
}

// Covers the seven percent tokens, the raising of a character and texts that need no change. In
// "dotSIdotSIGNGN" the inner token starts at 5; its '%' leaves "dotSI%GN", which holds no further
// token.
TEST(DatadText, ValuesInTheOlderManagersForm) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"adotSIGNb", "a%b"},
        {"xupcSIGNy", "Xy"},
        {"atrSIGNtblSIGNtypSIGNdotSIGNpctSIGNusrSIGNplsSIGN", "%%%%%%%"},
        {"upcSIGNabc", "abc"},  // nothing before a leading token
        {"dotSIdotSIGNGN", "dotSI%GN"},
        {"plain text", "plain text"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(cvt_vxdata2qlm(c.in).data()), c.want) << c.in;
    EXPECT_EQ(std::string(cvt_vxdata2qlm(nullptr).data()), "");
}

// Stands in for the system's RPC table, so the agent cases do not depend on the machine. It knows
// one program and answers -1 otherwise, as dc_rpc_by_name does.
long fake_rpc(const char* name) {
    return std::string(name) == "rstatd" ? 100001 : -1;
}

// Each case checks the three results together, since they vary independently: an agent can be
// named with an empty host, or have a host and number 0.
TEST(DatadText, AgentOfAnObjectName) {
    const struct {
        const char* name;
        const char* cls;
        bool named;
        const char* host;
        long rpc;
    } cases[] = {
        {"systemId=\"s\"/cmipsnmpProxyAgentId=\"h1\"/x=1", "c", true, "h1", 100122},
        {"a=1/agentTableType=\"RPC\"/agentId=id:\"h2\"", "\"RPC Agent - rstatd\":rstatd", true, "h2", 100001},
        // Leading blanks after the dash are skipped; an unknown program leaves 0.
        {"agentTableType=\"RPC\"/agentId=id:\"h2\"", "\"RPC Agent -    nosuch\":x", true, "h2", 0},
        // No double quote in the class: no look-up.
        {"agentTableType=\"RPC\"/agentId=id:\"h2\"", "RPC Agent - rstatd", true, "h2", 0},
        {"agentTableType=\"RPC\"/agentId=id:\"h2\"", "noDash\"", true, "h2", 0},
        // A host part without a quote names no host.
        {"cmipsnmpProxyAgentId=h3", "c", true, "", 100122},
        // An unclosed quote: the rest of the name is the host; nothing is read beyond it.
        {"cmipsnmpProxyAgentId=\"h4/x=1", "c", true, "h4/x=1", 100122},
        {"cmipsnmpProxyAgentId=", "c", true, "", 100122},
        // No agent: no host part, and the number is 0 whatever came before.
        {"systemId=\"s\"/x=1", "c", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatadAgent a = dc_agent_of(c.name, c.cls, fake_rpc);
        EXPECT_EQ(a.named, c.named);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.rpc, c.rpc);
    }
}

// Takes the expected numbers from getent, which reads the same system database, instead of fixing
// them here.
TEST(DatadText, RpcNumbersAgreeWithTheSystemsTable) {
    for (const char* prog : {"rstatd", "portmapper", "nfs"}) {
        std::string cmd = std::string("getent rpc ") + prog + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        // The width of 63 in the format leaves room for the terminating null in this array.
        char name[64] = "";
        long number = -1;
        int got = fscanf(p, "%63s %ld", name, &number);
        // Closed before the result is judged, so the pipe is also released when the test is
        // skipped.
        pclose(p);
        // Skipping leaves the whole test, so a single missing entry also drops the remaining
        // programs and the unknown-name check after the loop.
        if (got != 2) GTEST_SKIP() << "no RPC table entry for " << prog;
        EXPECT_EQ(dc_rpc_by_name(prog), number) << prog;
    }
    EXPECT_EQ(dc_rpc_by_name("no-such-rpc-program"), -1);
}

// Expected rows are compared to the last blank: one follows each value or row marker, another each
// attribute, hence the two at the end.
TEST(DatadText, ReportRows) {
    DatadReportAttr speed{"m:ifSpeed", true, false, "10", kKindInteger, {}};
    DatadReportAttr descr{"m:ifDescr", true, false, "eth 0", kKindUnknown, {}};
    DatadReportAttr empty{"ifAlias", true, false, "", kKindUnknown, {}};
    // 99 is none of the listed kinds: it gives 'X' for a single value and 'S' for a table member.
    DatadReportAttr quoted{"m:ifName", true, false, "say \"hi\"", 99, {}};
    DatadReportAttr uptime{"sysUpTime", true, false, "77", kKindUnknown, {}};
    DatadReportAttr unreadable{"gone", false, false, "", kKindUnknown, {}};
    // The first row shows ifDescr, of unknown kind, taking over the 'I' of ifIndex. In the second,
    // the empty ifDescr disappears and ifType is quoted for its colon.
    DatadReportAttr table{"m:ifTable", true, true, "", kKindUnknown,
                          {{{"ifIndex", "1", kKindInteger}, {"ifDescr", "lo", kKindUnknown}},
                           {{"ifIndex", "2", kKindInteger}, {"ifDescr", "", 99}, {"ifType", "a:b", 99}}}};
    // The prefix goes first, then the name conversion raises the c before the token, giving Cpu.
    DatadReportAttr escaped{"m:cupcSIGNpu", true, false, "1.5", kKindReal, {}};
    const struct {
        const char* what;
        std::vector<DatadReportAttr> attrs;
        const char* want;
    } cases[] = {
        {"integer", {speed}, "host mibIIIf \"\" ifSpeed I 10  "},
        {"blank in value", {descr}, "host mibIIIf \"\" ifDescr X \"eth 0\"  "},
        {"empty value", {empty}, "host mibIIIf \"\" ifAlias X \"\"  "},
        {"quotes become blanks", {quoted}, "host mibIIIf \"\" ifName X \"say  hi \"  "},
        {"sysUpTime of unknown type", {uptime}, "host mibIIIf \"\" sysUpTime T 77  "},
        {"unreadable left out", {unreadable, speed}, "host mibIIIf \"\" ifSpeed I 10  "},
        {"two-row table",
         {table},
         "host mibIIIf \"\" ifIndex I 1 ifDescr I lo netmgt_endofrow ifIndex I 2 ifType S \"a:b\" netmgt_endofrow  "},
        {"names converted", {escaped}, "host mibIIIf \"\" Cpu F 1.5  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(std::string(dc_report_row("host", "m:mibIIIf", c.attrs).data()), c.want);
    }
    // The class: quotes become blanks, the text after the last ':' in the older form.
    EXPECT_EQ(std::string(dc_report_row("\"\"", "\"Doc\":ifupcSIGNentry", {}).data()), "\"\" iFentry \"\" ");
}

// The fields after the server address are the start's seconds and microseconds, then the current
// time twice. Only the number before the row differs for the last record, 64 instead of 0.
TEST(DatadText, ReportRecordLine) {
    timeval start{1000, 5};
    EXPECT_EQ(std::string(dc_report_record("10.0.0.1", 100122, "127.0.0.1", start, 1100, false, "row ").data()),
              "D \"\" 10.0.0.1 100122 127.0.0.1 1000 5 1100 1100 0 0 0 row \n");
    EXPECT_EQ(std::string(dc_report_record("0.0.0.0", 0, "0.0.0.0", start, 0, true, "r").data()),
              "D \"\" 0.0.0.0 0 0.0.0.0 1000 5 0 0 0 0 64 r\n");
}

}  // namespace
