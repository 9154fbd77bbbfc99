// The action table, the journal of the load actions, start-up recovery and the loaders,
// in process over a temporary runtime folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "MdrUndo.h"
#include "MdrUtil.h"
#include "mdr_load_support.h"
#include "mis/MetaFlags.h"
#include "mis/Repository.h"

using namespace mdrtest;
namespace fs = std::filesystem;

namespace {

// This is the success reply in hex: a SEQUENCE of 5 octets holding ENUMERATED 0 (0A 01 00) and an
// empty PrintableString (13 00). The status code comes first and the reason text second.
const std::string kOk = "30050A01001300";
// The sink callback of the last test is a static function whose self pointer already carries the
// event list, so it finds the SAP to read from here. It must be set before that callback is
// installed.
MessageSAP* sink_sap = nullptr;

// The part has to lie within a single line; text that spans two listing lines is not found.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Binary mode keeps the journal bytes as they are on disk. A file that cannot be opened reads as
// an empty string, so a size check after it fails.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An older file of the same name may stand at mode 0000 or 0444 and refuse to be opened for
// writing, so it is removed first. The mode is set last, by chmod, which the umask does not
// affect.
void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
    fs::remove(path);
    {
        // The inner block closes the stream, and so flushes the bytes, before the mode changes.
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    chmod(path.c_str(), mode);
}

std::string ber(const Asn1Value& v) {
    // The conversion to DataUnit yields the encoded octets. They are copied with their explicit
    // size because BER may hold zero octets, at which a plain C string would end.
    DataUnit d = v;
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
}

// A behaviour has no registration: the definition text under [3] follows directly after the
// document and the label.
Asn1Value behaviour_arg(const std::string& doc, const std::string& lab, const std::string& text) {
    return construct(TAG_SEQ, {printable(doc), label(lab), octets(TAG_CONT(3), text)});
}

// The extra elements go after the registration in the order given, without sorting. The loader
// cases rely on this to put [4] ahead of [3].
Asn1Value class_arg(const std::string& doc, const std::string& lab, std::vector<long> arcs,
                    std::vector<Asn1Value> more = {}) {
    std::vector<Asn1Value> parts{printable(doc), label(lab), reg(arcs)};
    for (auto& m : more) parts.push_back(m);
    return construct(TAG_SEQ, parts);
}

}  // namespace

// ---------------------------------------------------------------------------
// The action table

TEST_F(LoadFixture, TheRepliesOfTheActionTable) {
    // The document exists before the table runs, so the row that succeeds is a repeated load of
    // the same name, and the malformed class names a document that is already there.
    ASSERT_EQ(load(MDROid::OID_Mdr_setDocument, printable("Doc T1")).code, 0);
    struct Row {
        const char* what;
        const Oid& type;
        Asn1Value arg;
        std::string reply;  // the reply's BER in hex, or its status code and text
        // The code counts just for rows whose reply is empty; the others are compared as whole
        // replies, and their code and text are not looked at.
        long code;
        // An empty text means that the reason is not compared, as in the malformed class row,
        // where the code 1 is enough.
        std::string text;
    } rows[] = {
        {"a load that succeeds", MDROid::OID_Mdr_setDocument, printable("Doc T1"), kOk, 0, ""},
        {"setAttributeGroup", MDROid::OID_Mdr_setAttributeGroup, printable("x"), "", 2, "No basic reason"},
        {"setOID", MDROid::OID_Mdr_setOID, printable("x"), "800101", 0, ""},
        {"setOID without argument", MDROid::OID_Mdr_setOID, Asn1Value(), "800101", 0, ""},
        {"a query not served yet", MDROid::OID_Mdr_getObjectClass, printable("x"), "800101", 0, ""},
        {"a dump not served yet", MDROid::OID_Mdr_get_nb_info, printable("x"), "800101", 0, ""},
        {"a document without a name", MDROid::OID_Mdr_setDocument, oid_value(TAG_OID, "1.2.3"),
         "", 5, "\"\":"},
        {"a malformed class", MDROid::OID_Mdr_setObjectClass,
         construct(TAG_SEQ, {printable("Doc T1"), octets(TAG_CONT(7), "x")}), "", 1, ""},
    };
    for (auto& r : rows) {
        // Here act hands back the raw reply value, which the hex rows need; load, used elsewhere,
        // gives the decoded status.
        Asn1Value rv = act(r.type, r.arg);
        // Replies such as 800101 are not the usual SEQUENCE of code and text, so rows with a hex
        // reply are compared octet by octet and skip the status decoding below.
        if (!r.reply.empty()) {
            EXPECT_EQ(hex(rv), r.reply) << r.what;
            continue;
        }
        Status s = status_of(rv);
        EXPECT_EQ(s.code, r.code) << r.what;
        if (!r.text.empty()) {
            EXPECT_EQ(s.text, r.text) << r.what;
        }
        // Control characters of a reason go out escaped.
        EXPECT_EQ(s.text.find_first_of("\t\n"), std::string::npos) << r.what;
    }
    // A reason holding a tab and a line feed.
    ASSERT_EQ(load(MDROid::OID_Mdr_setObjectClass, class_arg("T\tab", "l\nx", {1, 3, 9, 1})).code, 0);
    // The document and label are the same but the last arc is 2 instead of 1, which makes it
    // another definition. The refusal quotes both names, so their control characters end up in the
    // reason.
    Status s = load(MDROid::OID_Mdr_setObjectClass, class_arg("T\tab", "l\nx", {1, 3, 9, 2}));
    EXPECT_EQ(s.code, 9);
    // The tab becomes \x09 and the line feed \x0A, in upper-case hex. The document stands in
    // quotes, the label does not.
    EXPECT_EQ(s.text, "\"T\\x09ab\":l\\x0Ax: already loaded with another definition");
    // A label 20,000 octets long is quoted within a bound.
    std::string longer(20000, 'q');
    ASSERT_EQ(load(MDROid::OID_Mdr_setObjectClass, class_arg("T long", longer, {1, 3, 9, 3})).code, 0);
    s = load(MDROid::OID_Mdr_setObjectClass, class_arg("T long", longer, {1, 3, 9, 4}));
    EXPECT_EQ(s.code, 9);
    // The first 200 of the 20,000 characters are kept and three dots mark the cut; the fixed text
    // after the label still appears in full.
    EXPECT_EQ(s.text, "\"T long\":" + std::string(200, 'q') + "...: already loaded with another definition");
    // Types the table does not serve: refused, no handler, no journal file.
    auto before = journal_names();
    for (const char* t : {"1.3.6.4.1.32473.1.1.2.7.11", "1.3.6.4.1.32473.1.1.2.7.14", "1.2.3.4"}) {
        Asn1Value rv;
        // The frame takes up the error raised by the refused call, so that its type can be read
        // below. It is made anew for each type, which keeps one refusal from being mistaken for
        // the next.
        PMIException frame;
        EXPECT_FALSE(MdrSetTransaction::perform_mdr_action(Oid(t), printable("x"), rv)) << t;
        EXPECT_EQ(static_cast<ExceptionValue>(frame), NoSuchXValue) << t;
        // The reply value has to stay unset: a refusal is reported through the return value and
        // the exception, not through a reply.
        EXPECT_FALSE(rv) << t;
    }
    // The names from before the loop are compared, so a journal file left by one of the three
    // refusals would show up here.
    EXPECT_EQ(journal_names(), before);
    // The three slots that share one type: the last one stored (slot 20) serves it.
    int slot = -1;
    ASSERT_TRUE(mdr_action_slot(MDROid::OID_Mdr_getNotification, slot));
    EXPECT_EQ(slot, 20);
    // The empty slots 39 to 41 have no type.
    EXPECT_EQ(PerformDispatch[39], nullptr);
    EXPECT_EQ(PerformDispatch[41], nullptr);
}

// ---------------------------------------------------------------------------
// The journal

TEST_F(LoadFixture, JournalNamesBytesAndModes) {
    ASSERT_EQ(load(MDROid::OID_Mdr_setDocument, printable("Doc J1")).code, 0);
    ASSERT_EQ(load(MDROid::OID_Mdr_setDocument, printable("Doc J2")).code, 0);
    // A name is MA, a letter for the slot (A for 0, B for 1, H for 7) and the counter as eight hex
    // digits. The first load is written at counter -1, which prints as FFFFFFFF, and the second at
    // 0. The expected order is therefore that of the names, not of the loads.
    EXPECT_EQ(journal_names(), (std::vector<std::string>{"MAA00000000", "MAAFFFFFFFF"}));
    // A committed setObjectClass of 300 bytes written at counter 42.
    Asn1Value arg;
    // The label length is searched for because BER length fields grow with the content: one octet
    // up to 127, two up to 255, three from 256. Adding one character can thus add two octets in
    // total, and the assertion after the loop catches a size that was stepped over.
    for (size_t n = 200; n < 400; ++n) {
        arg = class_arg("Doc J1", std::string(n, 'c'), {1, 3, 9, 42});
        if (DataUnit(arg).size() == 300) break;
    }
    ASSERT_EQ(DataUnit(arg).size(), 300u);
    // The file takes the counter's present value as its number: 42 is 2A in hex, hence the name
    // MAB0000002A below.
    MdrSetTransaction::id = 42;
    {
        // The transaction is driven by hand, without running the handler of slot 1, so that the
        // file can be looked at between precommit and commit.
        MdrSetTransaction t(1, arg);
        // From here on the file exists with its bytes but at mode 0000. That mode is the mark by
        // which recovery tells an uncommitted journal from a committed one.
        ASSERT_TRUE(t.precommit());
        struct stat st;
        ASSERT_EQ(stat(t.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0u);  // not committed yet
        // The commit shows in the mode, which goes from 0000 to 0444; the path stays the same.
        ASSERT_TRUE(t.commit());
        ASSERT_EQ(stat(t.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        EXPECT_EQ(fs::path(t.path()).filename(), "MAB0000002A");
    }
    std::string bytes = read_file(sys_mdr_dir + "/MAB0000002A");
    // Eight header characters and the 300 octets of the argument make 308.
    EXPECT_EQ(bytes.size(), 308u);
    // The header is decimal text: five digits for the length, 00300, then three for the slot, 001.
    EXPECT_EQ(bytes.substr(0, 8), "00300001");
    // After the header comes the unchanged BER of the argument, so a reader can decode it without
    // any further framing.
    EXPECT_EQ(bytes.substr(8), ber(arg));
    // The largest argument a journal takes, and one byte more.
    auto sized = [&](size_t total) {
        // Starts out empty and takes on each attempt in turn.
        Asn1Value v;
        // The tags, lengths, document and label take fewer than 40 octets here, so the text length
        // that gives the wanted total lies within this range. If none fits, the lambda returns an
        // empty value and the assertions below stop the test.
        for (size_t n = total - 40; n < total; ++n) {
            // The total is part of the label, so the two arguments define different behaviours and
            // the second load cannot be mistaken for a repeat of the first.
            v = behaviour_arg("Doc J1", "big" + std::to_string(total), std::string(n, 'b'));
            if (DataUnit(v).size() == total) return v;
        }
        return Asn1Value();
    };
    Asn1Value fits = sized(65536), over = sized(65537);
    ASSERT_TRUE(fits);
    ASSERT_TRUE(over);
    // Both the store and the folder are recorded, because the oversized argument has to be refused
    // before it leaves a trace in either.
    auto listing = mdr_listing();
    auto names = journal_names();
    // Five digits could still express 65537, so it is not the width of the header field that sets
    // this bound.
    Status s = load(MDROid::OID_Mdr_setBehaviour, over);
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(journal_names(), names);
    EXPECT_EQ(mdr_listing(), listing);
    EXPECT_EQ(load(MDROid::OID_Mdr_setBehaviour, fits).code, 0);
    // The count goes up by exactly one: the refused load before it has not left a file behind.
    EXPECT_EQ(journal_names().size(), names.size() + 1);
    // A failed load leaves no journal file.
    names = journal_names();
    EXPECT_EQ(load(MDROid::OID_Mdr_setAttributeGroup, printable("g")).code, 2);
    EXPECT_EQ(journal_names(), names);
}

TEST_F(LoadFixture, RecoveryOfTheTwoFolders) {
    // The rows below put files into both folders, so the user folder has to exist before they are
    // written.
    fs::create_directories(usr_mdr_dir);
    Asn1Value good = behaviour_arg("Doc R", "recovered", "text");
    std::string body = ber(good);
    char len[8];
    // Five digits and the closing zero fit into the eight characters; the argument here is far
    // below 100,000 octets.
    std::snprintf(len, sizeof len, "%05zu", body.size());
    // Slot 007 is setBehaviour and matches the letter H in the file names below.
    std::string header = std::string(len) + "007";
    // A document record differs from a journal: its length has eight decimal digits, and instead
    // of a slot number it carries the action type as an OID under [2], in one SEQUENCE with the
    // argument.
    auto doc_record = [](const std::string& type, const Asn1Value& info) {
        Asn1Value rec = construct(TAG_SEQ, {oid_value(TAG_CONT(2), type.c_str()), info});
        std::string b = ber(rec);
        char h[16];
        std::snprintf(h, sizeof h, "%08zu", b.size());
        return std::string(h) + b;
    };
    // The magic is eight octets and its last one is zero. The explicit count is needed since the
    // string would otherwise end after seven.
    std::string magic("MdRFiLe\0", 8);
    // An H, seven decimal digits for the length and then that many characters: 0000005 covers
    // hello. Recovery must step over it to reach the record that follows in docA.
    std::string comment = "H0000005hello";
    struct Row {
        const char* what;
        // Chooses the folder: true is the system folder, false the user folder. The same bytes at
        // mode 0000 are removed from the first and kept in the second.
        bool sys;
        // The mode decides before the content does: a journal at 0644 is removed although its
        // bytes are valid, and the document at 0644 is kept without a message.
        mode_t mode;
        std::string name;
        std::string bytes;
        std::string message;  // expected in the log, empty: none
        // Whether the file still exists after recovery. Committed journals and documents with bad
        // content are reported but stay on disk.
        bool kept;
        std::string loaded;  // a listing part that must appear, empty: none
    } rows[] = {
        {"committed journal", true, 0444, "MAH00000005", header + body, "", true,
         "\"Doc R\":\"recovered\""},
        {"bad length", true, 0444, "MAH00000006", "00009007" + body, "Indicated length", true, ""},
        {"huge length", true, 0444, "MAH00000007", "99999007" + body, "Indicated length", true, ""},
        {"slot 42", true, 0444, "MAH00000008", std::string(len) + "042" + body, "NoSuchX reading type", true, ""},
        {"slot -01", true, 0444, "MAH00000009", std::string(len) + "-01" + body, "NoSuchX reading type", true, ""},
        {"uncommitted journal", true, 0000, "MAH0000000A", header + body, "", false, ""},
        {"journal of another mode", true, 0644, "MAH0000000B", header + body, "has mode", false, ""},
        {"foreign 0000 file", true, 0000, "notes", "x", "has mode", true, ""},
        {"user journal at 0000", false, 0000, "MAH0000000C", header + body, "has mode", true, ""},
        {"document 0644", true, 0644, "doc644", magic, "", true, ""},
        {"document", true, 0444, "docA",
         magic + comment + doc_record("1.3.6.4.1.32473.1.1.2.7.7", behaviour_arg("Doc R", "fromdoc", "t")),
         "", true, "\"Doc R\":\"fromdoc\""},
        {"user document", false, 0444, "docU",
         magic + doc_record("1.3.6.4.1.32473.1.1.2.7.7", behaviour_arg("Doc R", "fromusr", "t")), "",
         true, "\"Doc R\":\"fromusr\""},
        {"bad magic", true, 0444, "docB", "MdRFiLX" + std::string(1, '\0'), "Magic number wrong", true, ""},
        {"truncated record", true, 0444, "docC", magic + "00000900" + "abc", "Short read", true, ""},
        {"unmapped type", true, 0444, "docD", magic + doc_record("1.2.3.4", printable("x")),
         "NoSuchX reading type", true, ""},
        {"malformed record", true, 0444, "docE",
         magic + [] {
             // The length in front is right and the BER is well formed, but the SEQUENCE has a
             // single element where a type and an argument belong. The failure thus comes from the
             // structure and not from a short read.
             std::string b = ber(construct(TAG_SEQ, {printable("only one")}));
             char h[16];
             std::snprintf(h, sizeof h, "%08zu", b.size());
             return std::string(h) + b;
         }(),
         "NoSuchX reading type", true, ""},
    };
    for (auto& r : rows)
        write_file((r.sys ? sys_mdr_dir : usr_mdr_dir) + "/" + r.name, r.bytes, r.mode);
    // The messages of recovery go to stderr, which is captured from here until the log is taken
    // below.
    testing::internal::CaptureStderr();
    // The counter is put back to -1 so that the value checked at the end comes from the file names
    // alone and not from loads made earlier.
    MdrSetTransaction::id = -1;
    MdrSetTransaction::recover();
    std::string log = testing::internal::GetCapturedStderr();
    auto listing = mdr_listing();
    // All files are recovered in one run, so a message is searched for in the whole log. It shows
    // that the text was written, not for which row.
    for (auto& r : rows) {
        std::string path = (r.sys ? sys_mdr_dir : usr_mdr_dir) + "/" + r.name;
        EXPECT_EQ(fs::exists(path), r.kept) << r.what;
        if (!r.message.empty()) {
            EXPECT_NE(log.find(r.message), std::string::npos) << r.what << "\n" << log;
        }
        if (!r.loaded.empty()) {
            EXPECT_TRUE(contains(listing, r.loaded)) << r.what;
        }
    }
    // The text about reading the type also comes from the rows slot 42, slot -01 and unmapped
    // type, so the log must name docE itself to prove that this record was reported.
    EXPECT_NE(log.find("'" + sys_mdr_dir + "/docE'"), std::string::npos);
    // The counter stands at the largest committed number.
    EXPECT_EQ(MdrSetTransaction::id, 9);
    // A missing system folder is made, 0755.
    fs::remove_all(sys_mdr_dir);
    // This second run starts without the system folder, which must not stop recovery.
    MdrSetTransaction::recover();
    struct stat st;
    ASSERT_EQ(stat(sys_mdr_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// ---------------------------------------------------------------------------
// Loaders

TEST_F(LoadFixture, TheLoadersArgumentsRepliesAndListings) {
    const std::string D = "Doc L";
    // Wraps the elements in the order given; the misplaced and missing elements of the rows are
    // made simply by listing them so.
    auto seq = [&](std::vector<Asn1Value> v) { return construct(TAG_SEQ, v); };
    // A constructed value under a context tag, used for lists of references and for single names
    // such as the superior class. An empty one, as in refs(4, {}), serves as a flag by its mere
    // presence.
    auto refs = [&](int tag, std::vector<Asn1Value> v) { return construct(TAG_CONT(tag), v); };
    // The rows run in order against one store, so those marked as loaded again need the earlier
    // row of the same label. Element order is not treated alike by the loaders: a class with [4]
    // before [3] loads and its [3] is ignored, while an action with [5] before [3] is refused with
    // 3.
    struct Row {
        const char* what;
        const Oid& type;
        Asn1Value arg;
        long code;
        // Bit strings are numbered from the top bit. Create 0x60 sets bits 1 and 2, which give
        // 0x02 and 0x04; with the 0x01 of a minimal binding that makes 0x07. Delete 0x40 adds
        // 0x10, and [4] with [6] adds 0xc0. For package attributes, 0xc0 gives 0x06. For
        // attributes, 0xa0 sets bits 0 and 2 and lists as matches=0x05.
        std::string line;  // a part of a listing line after a success
    } rows[] = {
        // Object classes.
        {"class, minimal", MDROid::OID_Mdr_setObjectClass, class_arg(D, "oc1", {1, 3, 9, 100}), 0,
         "class \"Doc L\":\"oc1\" oid=1.3.9.100 std=0xd9 derived=[] packages=[] conditional=[]"},
        {"class, lists", MDROid::OID_Mdr_setObjectClass,
         class_arg(D, "oc2", {1, 3, 9, 101},
                   {refs(3, {pair("X", "top")}), refs(4, {seq({octets(TAG_CONT(0), "X"), label("p1")})}),
                    refs(5, {seq({printable("X"), label("p2"), octets(TAG_CONT(2), "cond")})})}),
         0, "derived=[\"X\":\"top\"] packages=[\"X\":\"p1\"] conditional=[\"X\":\"p2\" if \"cond\"]"},
        {"class, [4] before [3]", MDROid::OID_Mdr_setObjectClass,
         class_arg(D, "oc3", {1, 3, 9, 102}, {refs(4, {pair("X", "p")}), refs(3, {pair("X", "t")})}), 0,
         "derived=[] packages=[\"X\":\"p\"]"},
        {"class, condition not [2]", MDROid::OID_Mdr_setObjectClass,
         class_arg(D, "oc4", {1, 3, 9, 103}, {refs(5, {seq({printable("X"), label("p2"), label("c")})})}), 3, ""},
        {"class, element not a SEQUENCE", MDROid::OID_Mdr_setObjectClass,
         class_arg(D, "oc5", {1, 3, 9, 104}, {refs(3, {printable("x")})}), 3, ""},
        {"class, registration wrong tag", MDROid::OID_Mdr_setObjectClass,
         seq({printable(D), label("oc6"), octets(TAG_CONT(3), "x")}), 3, ""},
        {"class, registration missing", MDROid::OID_Mdr_setObjectClass, seq({printable(D), label("oc7")}),
         3, ""},
        {"class, empty", MDROid::OID_Mdr_setObjectClass, seq({}), 4, ""},
        // Packages.
        {"package, minimal", MDROid::OID_Mdr_setPackage, seq({printable(D), label("pk1"), reg({1, 3, 9, 200})}),
         0, "package \"Doc L\":\"pk1\" oid=1.3.9.200 behaviours=[] attributes=[] actions=[]"},
        {"package, attributes", MDROid::OID_Mdr_setPackage,
         seq({printable(D), label("pk2"), reg({1, 3, 9, 201}), refs(3, {pair(D, "b1")}),
              refs(4, {seq({printable(D), label("a1")}),
                       seq({printable(D), label("a2"), boolean(TAG_CONT(2), false), bits(TAG_CONT(7), 0xc0, 2)}),
                       seq({printable(D), label("a3"), boolean(TAG_CONT(2), true), bits(TAG_CONT(7), 0xfc, 2),
                            refs(8, {construct(TAG_SET, {printable(D), label("par1"), label("par2")})})}),
                       seq({printable(D), label("a4"), refs(4, {seq({printable("M"), printable("v")})}),
                            refs(3, {seq({printable("M"), printable("w")})})})}),
              refs(5, {printable("groups are skipped")}),
              refs(6, {seq({pair(D, "act1"), construct(TAG_SET, {seq({label("ap1")}), seq({label("ap2")})})})}),
              refs(7, {seq({pair(D, "n1"), construct(TAG_SET, {construct(TAG_SET, {label("np1")})})})})}),
         0,
         "behaviours=[\"Doc L\":\"b1\"] attributes=[(\"Doc L\":\"a1\" 0x00 default=- initial=- permitted=- "
         "required=- parameters=[]) (\"Doc L\":\"a2\" 0x06 default=- initial=- permitted=- required=- "
         "parameters=[]) (\"Doc L\":\"a3\" 0xdf default=- initial=- permitted=- required=- "
         "parameters=[\"Doc L\":\"par1\" \"\":\"par2\"])"},
        {"package, default as a derivation rule", MDROid::OID_Mdr_setPackage,
         seq({printable(D), label("pk3"), reg({1, 3, 9, 202}),
              refs(4, {seq({printable(D), label("a1"), refs(3, {label("rule")})})})}),
         2, ""},
        {"package, attribute not a SEQUENCE", MDROid::OID_Mdr_setPackage,
         seq({printable(D), label("pk4"), reg({1, 3, 9, 203}), refs(4, {printable("x")})}), 3, ""},
        {"package without registration", MDROid::OID_Mdr_setPackage, seq({printable(D), label("pk5")}), 0,
         "package \"Doc L\":\"pk5\" oid=-"},
        // Loaded again: the same definition is accepted and changes nothing, another is
        // refused as a duplicate.
        {"package without registration again", MDROid::OID_Mdr_setPackage, seq({printable(D), label("pk5")}),
         0, "package \"Doc L\":\"pk5\" oid=-"},
        {"package without registration, another definition", MDROid::OID_Mdr_setPackage,
         seq({printable(D), label("pk5"), reg({1, 3, 9, 204})}), 9, ""},
        // Parameters.
        {"parameter, ENUMERATED 3", MDROid::OID_Mdr_setParameter,
         seq({printable(D), label("par1"), reg({1, 3, 9, 300}), enumerated(TAG_ENUM, 3),
              construct(TAG_CONT(1), {printable("Mod"), label("Type")})}),
         0, "context=0x04 keyword=\"\":\"\" field=\"\" syntax_tag=0 syntax=\"Mod\":\"Type\""},
        {"parameter, keyword", MDROid::OID_Mdr_setParameter,
         seq({printable(D), label("par2"), reg({1, 3, 9, 301}),
              seq({pair("Mod", "Info"), printable("field")}),
              construct(TAG_CONT(2), {printable(D), label("attr")}), refs(5, {pair(D, "b")})}),
         0, "context=0x01 keyword=\"Mod\":\"Info\" field=\"field\" syntax_tag=1 syntax=\"Doc L\":\"attr\" "
            "behaviours=[\"Doc L\":\"b\"]"},
        {"parameter, kind out of range", MDROid::OID_Mdr_setParameter,
         seq({printable(D), label("par3"), reg({1, 3, 9, 302}), enumerated(TAG_ENUM, 9),
              construct(TAG_CONT(1), {label("T")})}),
         3, ""},
        {"parameter, [3] after the syntax", MDROid::OID_Mdr_setParameter,
         seq({printable(D), label("par4"), reg({1, 3, 9, 303}), enumerated(TAG_ENUM, 1),
              construct(TAG_CONT(1), {label("T")}), refs(3, {})}),
         3, ""},
        {"parameter, ends after the context", MDROid::OID_Mdr_setParameter,
         seq({printable(D), label("par5"), reg({1, 3, 9, 304}), enumerated(TAG_ENUM, 1)}), 1, ""},
        // Name bindings.
        {"binding, minimal", MDROid::OID_Mdr_setNameBinding,
         seq({printable(D), label("nb1"), reg({1, 3, 9, 400}), refs(3, {printable(D), label("sub")}),
              refs(5, {printable(D), label("sup")}), refs(7, {printable(D), label("id")})}),
         0, "superior=\"Doc L\":\"sup\" subordinate=\"Doc L\":\"sub\" naming=\"Doc L\":\"id\" flags=0x01"},
        {"binding, AND SUBCLASSES both", MDROid::OID_Mdr_setNameBinding,
         seq({printable(D), label("nb2"), reg({1, 3, 9, 401}), refs(3, {label("sub")}), refs(4, {}),
              refs(5, {label("sup")}), refs(6, {}), refs(7, {label("id")})}),
         0, "flags=0xc1"},
        {"binding, delete bit 1", MDROid::OID_Mdr_setNameBinding,
         seq({printable(D), label("nb3"), reg({1, 3, 9, 402}), refs(3, {label("sub")}), refs(5, {label("sup")}),
              refs(7, {label("id")}), bits(TAG_CONT(11), 0x40, 6)}),
         0, "flags=0x11"},
        {"binding, create 80 unused 7", MDROid::OID_Mdr_setNameBinding,
         seq({printable(D), label("nb4"), reg({1, 3, 9, 403}), refs(3, {label("sub")}), refs(5, {label("sup")}),
              refs(7, {label("id")}), bits(TAG_CONT(9), 0x80, 7)}),
         0, "flags=0x01"},
        {"binding, create 60", MDROid::OID_Mdr_setNameBinding,
         seq({printable(D), label("nb5"), reg({1, 3, 9, 404}), refs(3, {label("sub")}), refs(5, {label("sup")}),
              refs(7, {label("id")}), bits(TAG_CONT(9), 0x60, 0), refs(10, {pair(D, "cp")}),
              refs(12, {pair(D, "dp")})}),
         0, "flags=0x07 behaviours=[] create=[\"Doc L\":\"cp\"] delete=[\"Doc L\":\"dp\"]"},
        {"binding, [10] before [9]", MDROid::OID_Mdr_setNameBinding,
         seq({printable(D), label("nb6"), reg({1, 3, 9, 405}), refs(3, {label("sub")}), refs(5, {label("sup")}),
              refs(7, {label("id")}), refs(10, {}), bits(TAG_CONT(9), 0x80, 7)}),
         3, ""},
        {"binding, label under [2]", MDROid::OID_Mdr_setNameBinding,
         seq({printable(D), label("nb7"), reg({1, 3, 9, 406}), refs(3, {label("sub")}), refs(5, {label("sup")}),
              refs(7, {label("id")}), refs(8, {seq({octets(TAG_CONT(2), "b")})})}),
         1, ""},
        {"binding, superior missing", MDROid::OID_Mdr_setNameBinding,
         seq({printable(D), label("nb8"), reg({1, 3, 9, 407}), refs(3, {label("sub")}), refs(7, {label("id")})}),
         3, ""},
        // Attributes and behaviours.
        {"attribute, derived", MDROid::OID_Mdr_setAttribute,
         seq({printable(D), label("at1"), reg({1, 3, 9, 500}), refs(3, {refs(0, {printable(D), label("base")})}),
              bits(TAG_CONT(4), 0xa0, 0)}),
         0, "kind=0 matches=0x05 from=\"Doc L\":\"base\""},
        {"attribute, syntax", MDROid::OID_Mdr_setAttribute,
         seq({printable(D), label("at2"), refs(3, {refs(1, {printable("Mod"), printable("Type")})}),
              bits(TAG_CONT(4), 0x00, 0)}),
         0, "attribute \"Doc L\":\"at2\" oid=- kind=1 matches=0x00 from=\"Mod\":\"Type\""},
        {"attribute without registration again", MDROid::OID_Mdr_setAttribute,
         seq({printable(D), label("at2"), refs(3, {refs(1, {printable("Mod"), printable("Type")})}),
              bits(TAG_CONT(4), 0x00, 0)}),
         0, "attribute \"Doc L\":\"at2\" oid=- kind=1 matches=0x00 from=\"Mod\":\"Type\""},
        {"attribute without registration, another definition", MDROid::OID_Mdr_setAttribute,
         seq({printable(D), label("at2"), refs(3, {refs(1, {printable("Mod"), printable("Other")})}),
              bits(TAG_CONT(4), 0x00, 0)}),
         9, ""},
        {"attribute, [3] neither [0] nor [1]", MDROid::OID_Mdr_setAttribute,
         seq({printable(D), label("at3"), reg({1, 3, 9, 502}), refs(3, {refs(2, {printable("M"), printable("T")})}),
              bits(TAG_CONT(4), 0x00, 0)}),
         3, ""},
        {"attribute, [4] missing", MDROid::OID_Mdr_setAttribute,
         seq({printable(D), label("at4"), reg({1, 3, 9, 503}), refs(3, {refs(0, {printable(D), label("b")})})}),
         3, ""},
        {"behaviour with a NUL", MDROid::OID_Mdr_setBehaviour,
         behaviour_arg(D, "bh1", std::string("defined\0hidden", 14)), 4, ""},
        // Actions and notifications.
        {"action, minimal", MDROid::OID_Mdr_setAction, seq({printable(D), label("ac1"), reg({1, 3, 9, 600})}),
         0, "action \"Doc L\":\"ac1\" oid=1.3.9.600 confirmed=0 info=- reply=- behaviours=[] parameters=[]"},
        {"action, confirmed", MDROid::OID_Mdr_setAction,
         seq({printable(D), label("ac2"), reg({1, 3, 9, 601}), refs(3, {pair(D, "b")}),
              enumerated(TAG_CONT(4), 0), refs(5, {pair(D, "p")})}),
         0, "confirmed=1 info=- reply=- behaviours=[\"Doc L\":\"b\"] parameters=[\"Doc L\":\"p\"]"},
        {"action, [5] before [3]", MDROid::OID_Mdr_setAction,
         seq({printable(D), label("ac3"), reg({1, 3, 9, 602}), refs(5, {}), refs(3, {})}), 3, ""},
        {"action, syntax that does not parse", MDROid::OID_Mdr_setAction,
         seq({printable(D), label("ac4"), reg({1, 3, 9, 603}), refs(6, {printable(""), printable("SEQUENCE {")})}),
         1, ""},
        {"notification, minimal", MDROid::OID_Mdr_setNotification,
         seq({printable(D), label("no1"), reg({1, 3, 9, 700})}), 0, "notification \"Doc L\":\"no1\" oid=1.3.9.700 info=8400 reply=-"},
        {"notification, attribute ids", MDROid::OID_Mdr_setNotification,
         seq({printable(D), label("no2"), reg({1, 3, 9, 701}),
              refs(6, {seq({pair(D, "x"), octets(TAG_OCTSTR, "f1")}), seq({pair(D, "y"), printable("f2")})})}),
         0, "attribute_ids=[\"Doc L\":\"x\"=\"f1\" \"Doc L\":\"y\"=\"f2\"]"},
    };
    for (auto& r : rows) {
        // Taken anew for each row, since the successful rows before it have changed the store.
        auto before = mdr_listing();
        auto names = journal_names();
        Status s = load(r.type, r.arg);
        // The reason text is printed with a mismatch, because the code alone does not tell which
        // element was refused.
        EXPECT_EQ(s.code, r.code) << r.what << ": " << s.text;
        if (r.code == 0) {
            EXPECT_TRUE(contains(mdr_listing(), r.line)) << r.what;
            // This holds for the repeated definitions as well: an accepted repeat leaves the store
            // alone but still gets a journal file of its own.
            EXPECT_EQ(journal_names().size(), names.size() + 1) << r.what;
        } else {
            // A failed load changes nothing, in memory or on disk.
            EXPECT_EQ(mdr_listing(), before) << r.what;
            EXPECT_EQ(journal_names(), names) << r.what;
        }
    }
}

TEST_F(LoadFixture, ATemplateLoadedAgainKeepsItsFirstDefinition) {
    const std::string D = "Doc Dup";
    auto seq = [&](std::vector<Asn1Value> v) { return construct(TAG_SEQ, v); };
    // The class has one superior under [3], so a repeat that appended its references would show as
    // a second entry in the derived list.
    Asn1Value cls = class_arg(D, "c", {1, 3, 9, 800}, {construct(TAG_CONT(3), {pair("X", "top")})});
    ASSERT_EQ(load(MDROid::OID_Mdr_setObjectClass, cls).code, 0);
    auto once = mdr_listing();
    // The same definition again is accepted and changes nothing: its references are not
    // appended a second time.
    ASSERT_EQ(load(MDROid::OID_Mdr_setObjectClass, cls).code, 0);
    EXPECT_EQ(mdr_listing(), once);
    // The bracket closes right after the single reference, which rules out a list that was already
    // doubled when the snapshot was taken.
    EXPECT_TRUE(contains(once, "derived=[\"X\":\"top\"]"));
    // Another definition under the same name is refused as a duplicate; the first stays.
    auto pkg = [&](const char* action) {
        return seq({printable(D), label("p"), reg({1, 3, 9, 801}),
                    construct(TAG_CONT(6), {seq({pair(D, action)})}),
                    construct(TAG_CONT(7), {seq({pair(D, "n")})})});
    };
    ASSERT_EQ(load(MDROid::OID_Mdr_setPackage, pkg("a1")).code, 0);
    auto first = mdr_listing();
    Status s = load(MDROid::OID_Mdr_setPackage, pkg("a2"));
    EXPECT_EQ(s.code, 9);
    EXPECT_EQ(s.text, "\"Doc Dup\":p: already loaded with another definition");
    // A refusal that came after some references had been appended would leave a2, or a second n,
    // in this listing.
    EXPECT_EQ(mdr_listing(), first);
    EXPECT_TRUE(contains(first, "actions=[(\"Doc Dup\":\"a1\" [])] notifications=[(\"Doc Dup\":\"n\" [])]"));
    // The same (document, label) with another OID: the same refusal, naming the class.
    s = load(MDROid::OID_Mdr_setObjectClass, class_arg(D, "c", {1, 3, 9, 802}));
    // This class also leaves out the [3] of the first one, but the differing OID is enough for the
    // refusal.
    EXPECT_EQ(s.code, 9);
    EXPECT_EQ(s.text, "\"Doc Dup\":c: already loaded with another definition");
    // A template of the server's own description is there already, too.
    s = load(MDROid::OID_Mdr_setObjectClass, class_arg("VX MDR", "metaMgr", {1, 3, 9, 803}));
    EXPECT_EQ(s.code, 9);
    // The reason differs from the one for loaded templates: the name is reported as defined,
    // without a comparison of definitions.
    EXPECT_EQ(s.text, "\"VX MDR\":metaMgr: already defined");
}

// ---------------------------------------------------------------------------
// Undo

TEST_F(LoadFixture, AFailedLoadLeavesTheStoreAsARestartBuildsIt) {
    ASSERT_EQ(load(MDROid::OID_Mdr_setObjectClass, class_arg("Doc U", "first", {1, 3, 9, 900})).code, 0);
    // The OID under another name in a document made on demand: the alias and the
    // document are taken back.
    auto before = mdr_listing();
    // The document Doc U2 does not exist yet, so the load has to make it before the registration
    // turns out to be taken. That gives the undo two things to remove.
    Status s = load(MDROid::OID_Mdr_setObjectClass, class_arg("Doc U2", "alias", {1, 3, 9, 900}));
    EXPECT_EQ(s.code, 6);
    EXPECT_EQ(s.text, "\"Doc U2\":alias: not entered (its registration names another definition)");
    EXPECT_EQ(mdr_listing(), before);
    // The repository is asked directly as well, so the check on the document does not depend on
    // what the listing prints.
    EXPECT_EQ(DocRepository::find("Doc U2"), nullptr);
    // A load whose commit fails after its handler ran: everything it made goes.
    {
        Asn1Value arg = construct(TAG_SEQ, {printable("Doc U3"), label("pk"), reg({1, 3, 9, 901}),
                                            construct(TAG_CONT(3), {pair("Doc U3", "b")})});
        // Slot 2 is setPackage. The transaction has to be open before the handler runs, since the
        // abort takes back what was done under it.
        MdrSetTransaction t(2, arg);
        ASSERT_TRUE(t.precommit());
        Asn1Value rv;
        // The handler is called directly to stop between its success and the commit, a point that
        // load does not expose.
        ASSERT_TRUE(MdrSetActions::set_package(arg, rv));
        // Proves that the handler did change the store; otherwise the comparison after the abort
        // would pass with nothing undone.
        EXPECT_NE(mdr_listing(), before);
        // The abort has two effects, checked one after the other: the journal file goes, and the
        // store returns to the earlier listing.
        t.abort();
        EXPECT_FALSE(fs::exists(t.path()));
    }
    EXPECT_EQ(mdr_listing(), before);
    // Nor do the name caches still know its names.
    {
        PMIException frame;  // the failed look-ups' errors end here
        Oid o;
        // Both spellings are tried, the bare label and the label qualified by its quoted document,
        // as either could have been remembered.
        EXPECT_FALSE(name2oid(DataUnit("pk"), o));
        EXPECT_FALSE(name2oid(DataUnit("\"Doc U3\":pk"), o));
    }
    // A duplicate appends references to an entry that stays.
    {
        // Name and OID match the class loaded at the start, but a package reference under [4] is
        // new. The undo must take off that one reference and leave the class itself in place.
        Asn1Value cls = class_arg("Doc U", "first", {1, 3, 9, 900}, {construct(TAG_CONT(4), {pair("X", "p")})});
        MdrSetTransaction t(1, cls);
        ASSERT_TRUE(t.precommit());
        Asn1Value rv;
        // Called directly, the handler accepts an argument that differs from the loaded
        // definition, which is how the appended reference comes about here.
        ASSERT_TRUE(MdrSetActions::set_oc(cls, rv));
        t.abort();
    }
    EXPECT_EQ(mdr_listing(), before);
}

// ---------------------------------------------------------------------------
// Registration values

TEST_F(LoadFixture, RegistrationValuesToOids) {
    std::string asn = (root / "mods.asn").string();
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before the module is loaded. The name regShared is defined in both modules with
    // different arcs, 11 and 12, so the result tells which module was used.
    std::ofstream(asn) << "RegModA {1 3 9 77 1} DEFINITIONS ::= BEGIN\n"
                          "regArcA OBJECT IDENTIFIER ::= {1 3 9 10}\n"
                          "regShared OBJECT IDENTIFIER ::= {1 3 9 11}\n"
                          "END\n"
                          "RegModB {1 3 9 77 2} DEFINITIONS ::= BEGIN\n"
                          "regShared OBJECT IDENTIFIER ::= {1 3 9 12}\n"
                          "END\n";
    ASSERT_EQ(Asn1Module::load_module(asn.c_str()), 1);
    // Builds a reference to a named value. With a null module the reference has the name under [0]
    // and no module element, which makes the converter look for the module itself.
    auto defined = [](const char* module, const char* name) {
        if (module) return asn1pv::defined(DataUnit(module), DataUnit(name));
        Asn1Value n;
        n.encode_octets(TAG_CONT(0), reinterpret_cast<const unsigned char*>(name), std::strlen(name));
        return construct(TAG_CONT(PV_DEFINED), {n});
    };
    auto oidl = [](std::vector<Asn1Value> v) { return construct(TAG_CONT(PV_OID_LIST), v); };
    // Returns 0 and the dotted OID on success, the ASN.1 error number if the conversion raised
    // that kind of error, and -1 for another error or none. The dotted string is left untouched on
    // failure.
    auto convert = [&](const char* doc, const Asn1Value& tree, std::string& dotted) -> long {
        PMIException frame;
        Oid oid;
        bool ok = MdrOid::convert(doc, reg_tree(tree), oid);
        if (ok) {
            dotted = mdr_dotted_oid(oid);
            return 0;
        }
        const ExceptionType* e = frame.get();
        // The type is compared before the cast, since just this exception class has an error
        // number to read.
        if (e && e->type() == MdrAsn1ErrorXValue) return static_cast<const MdrAsn1ErrorX*>(e)->error();
        return -1;
    };
    DocRepository* both = DocRepository::new_elem("Doc Reg");
    ASSERT_TRUE(both);
    both->insert_asn1ref("RegModB");
    both->insert_asn1ref("RegModA");
    struct Row {
        const char* what;
        const char* doc;
        Asn1Value tree;
        // In these rows 10 stands with values that could not be resolved, 4 with trees of the
        // wrong shape, and -1 with a failure that carries no ASN.1 error number.
        long code;
        std::string oid;
    } rows[] = {
        {"no components: resolved unchanged", "Doc Reg", oidl({}), 10, ""},
        {"numeric arcs", "Doc Reg", oidl({asn1pv::number(1), asn1pv::number(3), asn1pv::number(7)}), 0, "1.3.7"},
        {"a first arc no module defines: the whole value", "Doc Reg",
         oidl({defined("", "joint-iso-ccitt"), asn1pv::named(DataUnit("ms"), asn1pv::number(9)), asn1pv::number(3)}),
         0, "2.9.3"},
        {"the same name as a later arc", "Doc Reg", oidl({asn1pv::number(2), defined("", "joint-iso-ccitt")}), 10, ""},
        {"module-qualified", "Doc Reg", oidl({defined("RegModA", "regShared"), asn1pv::number(4)}), 0, "1.3.9.11.4"},
        {"two modules, the document's first", "Doc Reg", oidl({defined(nullptr, "regShared"), asn1pv::number(5)}), 0,
         "1.3.9.12.5"},
        {"guessed for a document without modules", "Doc None", oidl({defined(nullptr, "regArcA"), asn1pv::number(6)}),
         0, "1.3.9.10.6"},
        {"an unknown name", "Doc Reg", oidl({defined(nullptr, "noSuchValueAnywhere"), asn1pv::number(1)}), 10, ""},
        {"not an arc list", "Doc Reg", construct(TAG_CONT(11), {asn1pv::number(1)}), 4, ""},
        {"a reference without elements", "Doc Reg", oidl({construct(TAG_CONT(PV_DEFINED), {})}), 4, ""},
        {"a name not under [0]", "Doc Reg", oidl({construct(TAG_CONT(PV_DEFINED), {printable("")})}), -1, ""},
        {"a name element of another tag", "Doc Reg", oidl({construct(TAG_CONT(PV_DEFINED), {printable("x"), label("y")})}),
         4, ""},
    };
    for (auto& r : rows) {
        // The size of the cache is noted before the conversion so that a failed one can be shown
        // to add nothing.
        size_t cache = Asn1RefRepository::_hash().entries();
        std::string dotted;
        long code = convert(r.doc, r.tree, dotted);
        EXPECT_EQ(code, r.code) << r.what;
        if (r.code == 0) {
            EXPECT_EQ(dotted, r.oid) << r.what;
        }
        // Just the unresolved rows are held to this; a successful guess may add an entry.
        if (r.code == 10) {
            EXPECT_EQ(Asn1RefRepository::_hash().entries(), cache) << r.what;
        }
    }
    // The module follows the document, whatever this process learnt before: the name
    // registry knows regArcA already and the cache holds RegModB for regShared, yet a
    // new document gets the first module by name that defines each, and the reference.
    for (const char* name : {"regArcA", "regShared"}) {
        // Each name gets a document of its own, so the module reference found below can only stem
        // from the one conversion made for it.
        std::string doc = std::string("Doc Later ") + name;
        DocRepository* later = DocRepository::new_elem(doc.c_str());
        ASSERT_TRUE(later);
        std::string dotted;
        EXPECT_EQ(convert(doc.c_str(), oidl({defined("", name), asn1pv::number(8)}), dotted), 0) << name;
        // RegModA defines both names, as arcs 10 and 11. Had the cached RegModB been taken for
        // regShared, the result would be 1.3.9.12.8.
        EXPECT_EQ(dotted, std::string(name) == "regArcA" ? "1.3.9.10.8" : "1.3.9.11.8");
        InfoRepository* r = later->asn1refs().fiq();
        ASSERT_TRUE(r) << name;
        EXPECT_STREQ(r->doc_name(), "RegModA");
        // Asking for the element after the first gives null, so the conversion added exactly one
        // module reference.
        EXPECT_EQ(later->asn1refs().niq(r), nullptr);
    }
    // A module-qualified reference is never guessed: no cache entry for it.
    EXPECT_EQ(Asn1RefRepository::find("regArcB"), nullptr);
    // A guess that a failed load made is taken back with it: the document's module
    // reference and the cache entry.
    ASSERT_EQ(load(MDROid::OID_Mdr_setDocument, printable("Doc Guess")).code, 0);
    // With this class in place, the load further down must fail on its name, after its
    // registration has been worked out.
    ASSERT_EQ(load(MDROid::OID_Mdr_setObjectClass, class_arg("Doc Guess", "g", {1, 3, 9, 950})).code, 0);
    auto before = mdr_listing();
    Asn1Value again = construct(TAG_SEQ, {printable("Doc Guess"), label("g"),
                                          reg_tree(oidl({defined(nullptr, "regArcA"), asn1pv::number(99)}))});
    // Loaded in a fresh name: the cache entry stays from the row above, so drop it first.
    Asn1RefRepository::_hash().remove("regArcA");
    // The snapshot has to follow the removal, so that the listing after the failed load is
    // compared with the state right before it.
    before = mdr_listing();
    // The code is 9 and not 10: the name was resolved and the definition then refused, so there
    // was a guess to take back.
    EXPECT_EQ(load(MDROid::OID_Mdr_setObjectClass, again).code, 9);
    EXPECT_EQ(mdr_listing(), before);
}

// ---------------------------------------------------------------------------
// Restart and the document-load event

TEST_F(LoadFixture, ARestartRebuildsWhatTheServerHolds) {
    std::string before = mdr_listing_text();
    // The replies are not looked at here; what counts is the state that the whole stream leaves
    // behind.
    for (auto& step : sample_stream()) act(*step.type, step.arg);
    std::string held = mdr_listing_text();
    // Guards against a stream that changed nothing, for which the comparison with the rebuilt
    // store would say little.
    EXPECT_NE(held, before);
    // A fresh process rebuilds the store from the journal alone.
    std::string cmd = std::string(VX_MDR_LISTING) + " " + root.string() + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string rebuilt;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) rebuilt.append(buf, n);
    // A result of zero means that the helper ended normally with exit code 0, so a listing cut
    // short by a crash is not accepted.
    EXPECT_EQ(pclose(p), 0);
    // The fresh process also holds the server's own description: the stream's lines only.
    {
        // The string stream holds its own copy of the text, which is why rebuilt can be cleared
        // and filled again while the lines are read.
        std::istringstream lines(rebuilt);
        rebuilt.clear();
        for (std::string l; std::getline(lines, l);)
            if (l.find("Stream ") != std::string::npos) rebuilt += l + "\n";
    }
    // This process also holds what the other cases loaded; the stream's lines agree.
    std::vector<std::string> mine;
    // The same filter is applied to this process, and the lines stay in listing order, so the
    // final comparison also covers the order of the entries.
    for (auto& l : mdr_listing())
        if (l.find("Stream ") != std::string::npos) mine.push_back(l);
    std::string mine_text;
    for (auto& l : mine) mine_text += l + "\n";
    EXPECT_EQ(rebuilt, mine_text);
}

TEST_F(LoadFixture, TheDocumentLoadEventGoesToTheFirstRequester) {
    // Before any request there is nobody to tell: the announcement succeeds quietly.
    Asn1Value rv;
    // An argument with a name and a BOOLEAN announces a document, where the plain string used
    // elsewhere creates one. The handler is called directly, so there is no client connection
    // behind it.
    EXPECT_TRUE(MdrSetActions::set_doc(construct(TAG_SEQ, {printable("Doc E0"), boolean(TAG_BOOL, false)}), rv));
    Client c;
    std::vector<MessagePtr> events;
    struct Sink {
        // The signature is that of a callback: self is the pointer given at registration, here the
        // event list, and the second argument is not used.
        static void on_request(void* self, void*) {
            auto* ev = static_cast<std::vector<MessagePtr>*>(self);
            Message* m = nullptr;
            // One call may stand for several waiting messages, so it reads until none is left. The
            // pointer is cleared after each message so that a stale one cannot keep the loop
            // going.
            while (sink_sap->receive_request(m) && m) {
                // The list takes over the message, which keeps it alive for the checks after the
                // dispatch loop.
                ev->emplace_back(m);
                m = nullptr;
            }
        }
    };
    sink_sap = c.sap;
    // The callback is in place before the request goes out, since the request itself triggers the
    // event.
    c.sap->request_cb = Callback(&Sink::on_request, &events);
    auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    a->oc = meta_class();
    a->oi = dn({rdn("1.3.6.1.2.1.32473.0.1.1050", printable("MDR"))});
    // The type ends in arc 0, the setDocument action, sent this time through the server so that it
    // has a requester.
    a->action_type = oid_value(TAG_CONT(2), "1.3.6.4.1.32473.1.1.2.7.0");
    a->action_info = construct(TAG_SEQ, {printable("Doc E1"), boolean(TAG_BOOL, false)});
    auto got = c.replies_for(c.send(a));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(static_cast<ActionRes*>(got[0])->action_reply), kOk);
    // The reply and the event are separate messages, and the reply may be in before the event.
    // Dispatching goes on until the event arrives or five seconds have passed, and the count after
    // it turns a timeout into a failure.
    dispatch_until([&] { return !events.empty(); }, std::chrono::seconds(5));
    ASSERT_EQ(events.size(), 1u);
    auto* ev = static_cast<EventReq*>(events[0].get());
    EXPECT_EQ(hex(ev->event_type), hex(oid_value(TAG_CONT(6), "1.3.6.1.4.1.32473.2.2.2.1.10.5")));
    EXPECT_EQ(hex(ev->oc), hex(oid_value(TAG_CONT(0), "1.3.6.1.2.1.32473.0.3.1050")));
    EXPECT_EQ(hex(ev->event_info), hex(printable("Doc E1")));
    // An unconfirmed event expects no response, so the sink can simply keep the message.
    EXPECT_EQ(ev->mode, UNCONFIRMED);
    // The announcement does not make the document.
    EXPECT_EQ(DocRepository::find("Doc E1"), nullptr);
}
