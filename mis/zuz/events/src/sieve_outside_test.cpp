// The sieves' filters and the reports issued towards vx_mis against outside codecs:
// Erlang's ASN.1 compiler over the CMIP-1 module of the standard, and openssl asn1parse.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "mis/AppInstFilter.h"
#include "mis/ZuzVxm.h"
#include "pmi/Cmip.h"
#include "sieve_fixture.h"

using namespace sieve_test;
namespace fs = std::filesystem;

namespace {

// Checks the encodings of filters and of an event report with two outside decoders. The test
// issues a report into a KeepingSap, encodes it, and puts it with four filters in the lines table.
// The values go to Erlang as lines of type and hex, and the answers are matched to the table by
// position. The same values then go one by one to openssl asn1parse, which checks only that they
// parse.
struct Line {
    const char* what;
    const char* type;  // in the compiled module
    Asn1Value value;
    const char* expect;  // a fragment of the term Erlang decodes
};

TEST(SieveOutside, FiltersAndIssuedReportsDecodeElsewhere) {
    VX_REQUIRE_ERLANG();
    ASSERT_TRUE(fs::exists(erltest::cmip_standards() / "CMIP-1.asn"));
    define_event_attributes();

    // A report issued on raw_sap, as it leaves for vx_mis.
    KeepingSap sap;
    raw_sap = &sap;
    EventReq* ev = event(kClassA, kTestNotif);
    ev->oi = construct(TAG_CONT(2), std::vector<Asn1Value>{});
    ev->event_info = construct(TAG_SEQ, {int_value(TAG_CONT(1), 3)});
    ev->event_time = GetCurrentEventTime();
    bool issued = issue_evr(ev);
    // Cleared before the next ASSERT can return, since raw_sap points at the local sap.
    raw_sap = nullptr;
    // On failure the event is still the test's to delete.
    if (!issued) Message::delete_message(ev);
    ASSERT_TRUE(issued);
    ASSERT_EQ(sap.kept.size(), 1u);
    Asn1Value apdu;
    Message* complaint = nullptr;
    ASSERT_TRUE(CmipEncode(sap.kept[0]->id, sap.kept[0], apdu, complaint));
    Message::delete_message(complaint);

    const Asn1Value classA = eq(moc_OID, oc_value(kClassA));
    const Line lines[] = {
        {"application-instance filter", "CMISFilter", appInstFilter::make_filter(),
         "{'or',[{item,{equality,#{id => {globalForm,{2,9,3,2,7,60}}"},
        {"class or type", "CMISFilter",
         or_of({classA, eq(eventType_OID, type_value(kTestNotif))}), "{'or',[{item,"},
        {"and, not", "CMISFilter", and_of({classA, not_of(classA)}), "{'and',["},
        {"empty or", "CMISFilter", or_of({}), "{'or',[]}"},
        {"issued report", "ROSEapdus", apdu,
         "managedObjectClass => {globalForm,{1,3,6,1,4,1,32473,80,3,1}}"},
    };
    erltest::TempDir tmp("vx_sieve_erl_");
    ASSERT_FALSE(tmp.path.empty());
    erltest::copy_cmip_modules(tmp.path);
    {
        // The files written in this block are closed at its end, so their contents are complete
        // before Erlang reads them.
        std::ofstream in(tmp.path / "in.txt");
        for (const Line& l : lines) in << l.type << ":" << erltest::hex(l.value) << "\n";
        std::ofstream(tmp.path / "terms.txt");
        std::ofstream(tmp.path / "rt.erl")
            << erltest::kRoundTripHead << erltest::kTypedLineDecoder << erltest::kNoTerms;
    }
    ASSERT_TRUE(erltest::run_erlang(tmp.path, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "see " << tmp.path / "erlc.log";
    std::ifstream out(tmp.path / "out.txt");
    std::vector<std::string> answers;
    for (std::string s; std::getline(out, s);) answers.push_back(s);
    // Checked first, because the loop below indexes lines by the number of answers.
    ASSERT_EQ(answers.size(), std::size(lines));
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(lines[i].what);
        // An answer must report success and also hold the expected fragment, so a value that
        // decodes as something else fails.
        EXPECT_NE(answers[i].find(" ok "), std::string::npos) << answers[i];
        EXPECT_NE(answers[i].find(lines[i].expect), std::string::npos) << answers[i];
    }

    // openssl reads every encoding as well-formed DER/BER.
    if (!vx_referee(erltest::on_path("openssl"), "openssl")) return;
    for (const Line& l : lines) {
        SCOPED_TRACE(l.what);
        fs::path f = tmp.path / "value.der";
        DataUnit du = l.value;
        const unsigned char* p = du;
        // The stream is a temporary, so the file is closed at the end of this statement, before
        // openssl opens it.
        std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(p), du.size());
        // The output only goes to a log that the next pass overwrites; the exit status is the
        // verdict.
        std::string cmd = "openssl asn1parse -inform DER -in '" + f.string() + "' >'" +
                          (tmp.path / "asn1parse.log").string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

}  // namespace
