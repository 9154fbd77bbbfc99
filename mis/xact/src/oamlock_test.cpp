// Action lock levels, the asynchronous secretaries table and operation errors; the
// specific error information of the processing failures is decoded by Erlang's codec
// compiled from the CMIP module of the standard.
#include "mis/OamLock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "erlang_test_support.h"

namespace {

// The steps share one action and run in order, each starting from the entry that the one before
// left. The table size is that of the whole process, so the counts hold only if other tests delete
// their records too.
TEST(OamLockTest, ActionLockLevels) {
    const Oid act("1.2.826.0.99.1");
    struct Step {
        const char* what;
        OAMLockType set;
        bool set_result;
        bool has_entry;
        RsrcLockType lock;  // with an entry
    } steps[] = {
        {"level 2 without an entry", OAM_LOCK_NO_OVERRIDE, false, false, LOCK_EXCL},
        {"level 0 locks shared", OAM_LOCK_SHARE, true, true, LOCK_SHARE},
        {"level 1 replaces it in place", OAM_LOCK_EXCL, true, true, LOCK_EXCL},
        {"level 0 again", OAM_LOCK_SHARE, true, true, LOCK_SHARE},
        {"level 2 restores exclusive locking", OAM_LOCK_NO_OVERRIDE, true, false, LOCK_EXCL},
    };
    // Stays unset until a step has an entry, which is why the lock is compared only then.
    RsrcLockType t;
    EXPECT_FALSE(check_action_lock_level(act, t));
    for (const Step& s : steps) {
        EXPECT_EQ(oamlockif::set_action_lock_level(act, s.set), s.set_result) << s.what;
        EXPECT_EQ(check_action_lock_level(act, t), s.has_entry) << s.what;
        OAMLockType level;
        EXPECT_EQ(oamlockif::get_action_lock_level(act, level), s.has_entry) << s.what;
        if (s.has_entry) {
            EXPECT_EQ(t, s.lock) << s.what;
            EXPECT_EQ(level, s.lock == LOCK_SHARE ? OAM_LOCK_SHARE : OAM_LOCK_EXCL) << s.what;
        }
        // One entry at most, whatever was set before.
        EXPECT_EQ(ActionLockInfo::table_size(), s.has_entry ? 1u : 0u) << s.what;
    }
}

// Both records have the same key, and the second takes over the entry. Deleting the first must
// then leave the shared lock readable, while deleting the second, which is the registered one,
// empties the entry.
TEST(OamLockTest, AReplacedRecordLeavesTheNewEntryAlone) {
    const Oid act("1.2.826.0.99.2");
    auto* first = new ActionLockInfo(act, LOCK_EXCL);
    auto* second = new ActionLockInfo(act, LOCK_SHARE);
    delete first;
    RsrcLockType t;
    ASSERT_TRUE(check_action_lock_level(act, t));
    EXPECT_EQ(t, LOCK_SHARE);
    delete second;
    EXPECT_FALSE(check_action_lock_level(act, t));
}

// The first step asks before anything was appended, so it covers the unlisted identifier. The
// later ones switch a single record on, off and on again.
TEST(OamLockTest, AsynchronousSecretaries) {
    const Oid id("1.3.6.1.2.1.32473.0.10.1010");
    struct Step {
        bool append;  // else only ask
        bool async;
        bool expect;
    } steps[] = {
        {false, false, false}, {true, true, true}, {true, false, false}, {true, true, true}};
    for (const Step& s : steps) {
        if (s.append) {
            EXPECT_TRUE(oamasyntblif::AppendAsynTbl(id, s.async));
        }
        EXPECT_EQ(oamasyntblif::IsAsynSecty(id), s.expect);
    }
    bool flag;
    EXPECT_FALSE(AsynTblInfo::InAsynTbl(Oid("1.3.6.1.2.1.32473.0.99"), flag));
    // The table outlives the test, so the record is removed by hand; this also shows that deletion
    // alone unlists the identifier.
    delete AsynTblInfo::find(id);
    EXPECT_FALSE(oamasyntblif::IsAsynSecty(id));
}

// The record is deleted before the message it gave away. If take_reply kept its pointer, the
// message would be deleted twice.
TEST(OamLockTest, AReplyRecordGivesItsOwnMessageOnce) {
    Message* m = Message::new_message(MessType::NoSuchAction);
    auto* e = new Operr(m);
    EXPECT_EQ(e->take_reply(), m);
    EXPECT_EQ(e->take_reply(), nullptr);
    delete e;
    Message::delete_message(m);
    // Discarded unused, the record deletes its message (checked by the sanitizer runs).
    delete new Operr(Message::new_message(MessType::NoSuchAction));
}

// A continuation's data is read one way: the record it carries, or success.
TEST(OamLockTest, AContinuationsDataIsARecordOrSuccess) {
    struct Case {
        const char* what;
        uintptr_t data;
    };
    // These numbers are only compared, never followed as pointers. 1000 is the last value that
    // still counts as success.
    const Case successes[] = {{"null", 0}, {"one", 1}, {"the largest small number", 1000}};
    for (const Case& c : successes)
        EXPECT_EQ(take_operr(reinterpret_cast<void*>(c.data)), nullptr) << c.what;
    auto* e = new Operr(int32_t{8});
    std::unique_ptr<Operr> got = take_operr(e);
    ASSERT_EQ(got.get(), e);  // taken over: freed here (checked by the sanitizer runs)
    EXPECT_EQ(got->code, 8);
}

// Writes two digits per byte, high half first, so 42 becomes 2A; the driver's unhex reads the text
// back in such pairs.
std::string hex(const DataUnit& d) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    const unsigned char* b = d;
    for (unsigned long i = 0; i < d.size(); ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

// Decodes each line of in.txt and writes one line per term to out.txt in the same order. A failed
// decode becomes a DECFAIL line instead of ending the run, so the following lines still match
// their cases.
const char* kDriver = R"erl(
-module(sei).
-export([main/0]).
unhex(H) -> << <<(list_to_integer([A,B],16))>> || <<A,B>> <= list_to_binary(H) >>.
main() ->
  {ok, Data} = file:read_file("in.txt"),
  Lines = [L || L <- string:split(binary_to_list(Data), "\n", all), L =/= ""],
  R = [line(L) || L <- Lines],
  ok = file:write_file("out.txt", R).
line(L) ->
  try cmip:decode('SpecificErrorInfo', unhex(L)) of
    {ok, T} -> io_lib:format("~0p~n", [T]);
    E -> io_lib:format("DECFAIL ~0p~n", [E])
  catch C:X -> io_lib:format("DECFAIL ~0p~n", [{C, X}])
  end.
)erl";

// Takes each kind of record that builds its own failure through take_reply, writes the encoded
// information as hex, and compares what the Erlang decoder makes of it with the expected term.
TEST(OamLockTest, ProcessingFailureInformationDecodesOutside) {
    VX_REQUIRE_ERLANG();
    Asn1Value info;
    ASSERT_TRUE(info.encode_int(TAG_INT, 77));
    Operr kind1(Oid("1.2.826.0.99.7"), info);
    Operr kind2(Oid("1.2.826.0.99.8"));
    Operr kind3(8);
    // The information is expected as raw encoded bytes: tag, length, contents. For kind2 that is
    // 6, 6 and the identifier, where 42 is 1*40+2 and the pair 134, 58 is 6*128+58 = 826. For
    // kind3 it is 2, 1, 8, an integer of one byte.
    struct Case {
        Operr* e;
        const char* term;
    } cases[] = {
        {&kind1, "#{errorId => {1,2,826,0,99,7},errorInfo => {asn1_OPENTYPE,<<2,1,77>>}}"},
        {&kind2,
         "#{errorId => {2,9,3,2,7,18},errorInfo => {asn1_OPENTYPE,<<6,6,42,134,58,0,99,8>>}}"},
        {&kind3, "#{errorId => {2,9,3,2,7,18},errorInfo => {asn1_OPENTYPE,<<2,1,8>>}}"},
    };
    erltest::TempDir dir("operr");
    ASSERT_FALSE(dir.path.empty());
    erltest::copy_cmip_modules(dir.path);
    // The temporary stream closes the file at the end of the statement, before the compiler reads
    // it.
    std::ofstream(dir.path / "sei.erl") << kDriver;
    {
        // The block around this stream ends before Erlang starts, so in.txt is flushed and closed
        // by then.
        std::ofstream in(dir.path / "in.txt");
        for (const Case& c : cases) {
            Message* m = c.e->take_reply();
            ASSERT_NE(m, nullptr);
            // Must hold before the cast below, which does not check the type itself.
            ASSERT_EQ(m->type(), MessType::ProcessFailure);
            in << hex(static_cast<ProcessFailure*>(m)->spec_err_info) << "\n";
            // These messages were built by take_reply for the caller, and the records keep no
            // pointer to them.
            Message::delete_message(m);
        }
    }
    ASSERT_TRUE(erltest::run_erlang(dir.path, {"-bber +maps cmip.set.asn"}, "sei"))
        << "see " << (dir.path / "erlc.log");
    std::ifstream out(dir.path / "out.txt");
    std::string line;
    // Results are matched to cases by position alone; a missing line stops the test at its case.
    for (const Case& c : cases) {
        ASSERT_TRUE(std::getline(out, line));
        // Spaces are taken out of both sides, so the layout chosen by the Erlang printer does not
        // matter.
        EXPECT_EQ(erltest::nospace(line), erltest::nospace(c.term));
    }
}

}  // namespace
