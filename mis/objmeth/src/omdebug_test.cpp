// The "omf" debug command over the real debug port. The server side runs on this
// thread's dispatch loop, which the client keeps turning while it sends the command and
// reads until the server ends the exchange. The test module's OIDs depend on the order
// the tests use them in, so the transcripts name them by their module keys
// ("<s.dbg-attr>").
#include "mis/OmDebug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "debug_client.h"
#include "mis/ObjMethMOC.h"
#include "oam_fixture.h"
#include "om_module.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/DebugService.h"
#include "pmi/PMIException.h"
#include "pmi/Scheduler.h"

namespace {

// The static local runs its lambda on the first call only, so the port is opened and the omf
// command set up once for the whole test program. Later calls return the same number, and a failed
// init is reported in whichever test called first.
unsigned short port() {
    static unsigned short p = [] {
        unsigned short n = open_debug_port(DbgStats_init);
        EXPECT_TRUE(ObjMethDebug::init());
        return n;
    }();
    return p;
}

// Everything the server wrote until it ended the exchange.
std::string transcript(const std::string& request) {
    // Called for its effect, not its result: the server must be listening before the client is
    // built. The request must end in a newline, because its last character is cut off whatever it
    // is. Newlines further in stay, so "omf\nomf frob\n" goes out as two lines.
    port();
    // Each request gets a client of its own, since an answer ends the connection.
    DebugClient c;
    // The client ends the line itself.
    return c.run(request.substr(0, request.size() - 1));
}

// The transcript with the module's OIDs named by their keys.
std::string named(std::string text, const std::vector<std::string>& keys) {
    std::vector<std::pair<std::string, std::string>> subst;
    for (const std::string& k : keys) subst.emplace_back(om_dotted(om::oid(k)), "<" + k + ">");
    // Longest first, because one dotted OID can be the beginning of another. With 1.2.3 and
    // 1.2.31, replacing the shorter one first would leave its name followed by a stray 1, and the
    // longer one would no longer be found.
    std::sort(subst.begin(), subst.end(),
              [](auto& a, auto& b) { return a.first.size() > b.first.size(); });
    // The search goes on behind the inserted name, so replaced text is not scanned again. An OID
    // that is not among the keys stays dotted in the result.
    for (auto& [from, to] : subst)
        for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
            text.replace(p, from.size(), to);
    return text;
}

// The factory handed to the containment registry below. It builds the plain base secretary and
// keeps no pointer to it, so the object belongs to whoever called.
ContainSecty* make_dbg_contain(ObjMethMOI& m, const Oid& impl) {
    return new ContainSecty(m, impl);
}

// Every OID that the omoc and oc transcripts print must be listed here, or it stays a number and
// the comparison fails. The order is free, as named() sorts by length.
const std::vector<std::string> kKeys = {
    "c.vxDbg",      "i.vxDbg-impl",   "s.dbg-attr",   "s.topAttrSecty", "s.persist-attr",
    "s.dbg-c",      "a.objectClass",  "a.nameBinding", "a.packages",    "a.allomorphs",
    "p.vxTopPkg"};

// A class whose attribute secretary splits its four attributes over two leaves, with one
// containment secretary.
void dbg_class() {
    // The definitions last for the whole process, so they are made once however many tests ask.
    // Each test still calls this first, which lets it run alone. The flag is set before the work,
    // so a failed set-up is not tried again by the next test.
    static bool done = false;
    if (done) return;
    done = true;
    // The module is loaded before anything is defined in it, and the class, its secretaries and
    // their registries all exist before compose_oc ties them together.
    om::load();
    om::oclass("vxDbg", {"vxTop"}, {});
    // packages and allomorphs are named by both leaves on purpose. The omoc transcript expects the
    // later leaf to get them: packages is third in topAttrSecty but first in persist-attr, and its
    // route reads secretary 1, attribute 0. objectClass, named only by the first leaf, reads 0 and
    // 0.
    om::attr_secty("dbg-attr", {"objectClass", "nameBinding", "packages", "allomorphs"},
                   {{"topAttrSecty", {"objectClass", "nameBinding", "packages", "allomorphs"}},
                    {"persist-attr", {"packages", "allomorphs"}}});
    // Static, so that the array outlives this call as the registry given its address does. The
    // omoc transcript expects one map element from these two entries: packages with local number
    // 7.
    static const AttrSectyInfoMap kMap[] = {{om::D, "packages", 7}, {"", "", 0}};
    // The pointer is dropped deliberately: the registry is never deleted here and stays in force
    // until the process ends.
    new AttrSectyRegistry(om::oid("s.dbg-attr"), nullptr, nullptr, kMap);
    om::contain_secty("dbg-c");
    new ContainSectyRegistry(om::oid("s.dbg-c"), &make_dbg_contain);
    // Joins the attribute, action and containment secretaries defined by now under one
    // implementation. It names no instance secretary, hence the empty instance list at the end of
    // the omoc transcript.
    om::impl("vxDbg-impl", "dbg-attr", "no-act", {"dbg-c"});
    // A frame of its own catches what compose_oc raises, so that the reason can be printed with a
    // failure. The frame may be empty even then, so the pointer is tested before use.
    PMIException frame;
    EXPECT_TRUE(ObjMethMOC::compose_oc(om::oid("c.vxDbg"), om::oid("i.vxDbg-impl")))
        << (frame.get() ? frame.get()->reason() : "");
    // Cleared before the frame ends, so that no error from the set-up is left pending for the test
    // that follows.
    frame.set(nullptr);
}

// The composite secretary comes first, then its two leaves, then the containment and instance
// lists. A leaf's Key is its place in the subordinate list, and an entry's Sub Index pair repeats
// as Key and Index of its output: allomorphs has 1 and 1 both times. The leaves route no further,
// so their entries show -1 and have no output part.
TEST(OmfCommand, Omoc) {
    dbg_class();
    std::string out = transcript("omf omoc " + om_dotted(om::oid("c.vxDbg")) + "\n");
    // The whole text is compared, white space included. Document lines inside the attribute map
    // and the parameter tables end in a blank before the newline; those in the headings and
    // secretary lists do not.
    EXPECT_EQ(named(out, kKeys),
        "Object class <c.vxDbg>, Annotation <i.vxDbg-impl>\n"
        "\n"
        "\n"
        "Attribute Secty Template:\n"
        "Oid:\t<s.dbg-attr>\n"
        "Registered As:\n"
        "\tDocument 'VX-OMF-TEST'\n"
        "\tLabel 'dbg-attr'\n"
        "Attribute Secty Registry:\n"
        "Oid\t<s.dbg-attr>\n"
        "Attribute Map:\t1 elements ...\n"
        "[0]\tLocal 7\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'packages'\n"
        "Parameter Table:\t4 elements ...\n"
        "[0]\tLocal -1\n"
        "\tSub Index Secty 0,  Sub Index Attr 0\n"
        "\tOid <a.objectClass>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'objectClass'\n"
        "\tInput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'objectClass'\n"
        "\tOutput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'topAttrSecty'\n"
        "\t\tKey:\t0\n"
        "\t\tIndex:\t0\n"
        "[1]\tLocal -1\n"
        "\tSub Index Secty 0,  Sub Index Attr 1\n"
        "\tOid <a.nameBinding>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'nameBinding'\n"
        "\tInput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'nameBinding'\n"
        "\tOutput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'topAttrSecty'\n"
        "\t\tKey:\t0\n"
        "\t\tIndex:\t1\n"
        "[2]\tLocal -1\n"
        "\tSub Index Secty 1,  Sub Index Attr 0\n"
        "\tOid <a.packages>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'packages'\n"
        "\tInput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'packages'\n"
        "\tOutput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'persist-attr'\n"
        "\t\tKey:\t1\n"
        "\t\tIndex:\t0\n"
        "[3]\tLocal -1\n"
        "\tSub Index Secty 1,  Sub Index Attr 1\n"
        "\tOid <a.allomorphs>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'allomorphs'\n"
        "\tInput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'allomorphs'\n"
        "\tOutput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'persist-attr'\n"
        "\t\tKey:\t1\n"
        "\t\tIndex:\t1\n"
        "Subordinate List: 2 elements ...\n"
        "[0]\tOid <s.topAttrSecty>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST'\n"
        "\t\tLabel 'topAttrSecty'\n"
        "[1]\tOid <s.persist-attr>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST'\n"
        "\t\tLabel 'persist-attr'\n"
        "\n"
        "Attribute Secty Template:\n"
        "Key:\t0\n"
        "Oid:\t<s.topAttrSecty>\n"
        "Registered As:\n"
        "\tDocument 'VX-OMF-TEST'\n"
        "\tLabel 'topAttrSecty'\n"
        "Attribute Secty Registry:\n"
        "Oid\t<s.topAttrSecty>\n"
        "Attribute Map:\t0 elements ...\n"
        "Parameter Table:\t4 elements ...\n"
        "[0]\tLocal -1\n"
        "\tSub Index Secty -1,  Sub Index Attr -1\n"
        "\tOid <a.objectClass>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'objectClass'\n"
        "\tInput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'objectClass'\n"
        "[1]\tLocal -1\n"
        "\tSub Index Secty -1,  Sub Index Attr -1\n"
        "\tOid <a.nameBinding>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'nameBinding'\n"
        "\tInput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'nameBinding'\n"
        "[2]\tLocal -1\n"
        "\tSub Index Secty -1,  Sub Index Attr -1\n"
        "\tOid <a.packages>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'packages'\n"
        "\tInput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'packages'\n"
        "[3]\tLocal -1\n"
        "\tSub Index Secty -1,  Sub Index Attr -1\n"
        "\tOid <a.allomorphs>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'allomorphs'\n"
        "\tInput Parameter:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'allomorphs'\n"
        "Subordinate List: 0 elements ...\n"
        "\n"
        "\n"
        "Attribute Secty Template:\n"
        "Key:\t1\n"
        "Oid:\t<s.persist-attr>\n"
        "Registered As:\n"
        "\tDocument 'VX-OMF-TEST'\n"
        "\tLabel 'persist-attr'\n"
        "Attribute Secty Registry:\n"
        "Oid\t<s.persist-attr>\n"
        "Attribute Map:\t0 elements ...\n"
        "Parameter Table:\t2 elements ...\n"
        "[0]\tLocal -1\n"
        "\tSub Index Secty -1,  Sub Index Attr -1\n"
        "\tOid <a.packages>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'packages'\n"
        "[1]\tLocal -1\n"
        "\tSub Index Secty -1,  Sub Index Attr -1\n"
        "\tOid <a.allomorphs>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST' \n"
        "\t\tLabel 'allomorphs'\n"
        "Subordinate List: 0 elements ...\n"
        "\n"
        "Containment Secty List: 1 elements ...\n"
        "[0]\tOid <s.dbg-c>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST'\n"
        "\t\tLabel 'dbg-c'\n"
        "\n"
        "Instance Secty List: 0 elements ...\n"
        "\n");
}

// The dictionaries refer to each other by index. Package 0 lists attributes 0 to 3, and each of
// these names package 0 in return. With a single package, both maps between package and lex order
// hold just 0 to 0.
TEST(OmfCommand, Oc) {
    dbg_class();
    std::string out = transcript("omf oc " + om_dotted(om::oid("c.vxDbg")) + "\n");
    EXPECT_EQ(named(out, kKeys),
        "Object class <c.vxDbg>\n"
        "\n"
        "Supports Atomic:\tTRUE\n"
        "Is Remote:\t\tFALSE\n"
        "Standard Events: 0x0\n"
        "Package Dictionary: 1 elements ...\n"
        "[0]\tOid <p.vxTopPkg>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST'\n"
        "\t\tLabel 'vxTopPkg'\n"
        "\tMandatory:  TRUE\n"
        "\tAttribute Dictionary: 4 elements ...\n"
        "\t\t[0]\t0\n"
        "\t\t[1]\t1\n"
        "\t\t[2]\t2\n"
        "\t\t[3]\t3\n"
        "\n"
        "Attribute Dictionary: 4 elements ...\n"
        "[0]\tAttribute Template:\n"
        "\tOid <a.objectClass>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST'\n"
        "\t\tLabel 'objectClass'\n"
        "\tSyntax:\n"
        "OCTET STRING\n"
        "\tProperties:\t0x26\n"
        "\tPackage Index Dictionary: 1 elements ...\n"
        "\t\t[0]\t0\n"
        "[1]\tAttribute Template:\n"
        "\tOid <a.nameBinding>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST'\n"
        "\t\tLabel 'nameBinding'\n"
        "\tSyntax:\n"
        "OCTET STRING\n"
        "\tProperties:\t0x26\n"
        "\tPackage Index Dictionary: 1 elements ...\n"
        "\t\t[0]\t0\n"
        "[2]\tAttribute Template:\n"
        "\tOid <a.packages>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST'\n"
        "\t\tLabel 'packages'\n"
        "\tSyntax:\n"
        "OCTET STRING\n"
        "\tProperties:\t0x26\n"
        "\tPackage Index Dictionary: 1 elements ...\n"
        "\t\t[0]\t0\n"
        "[3]\tAttribute Template:\n"
        "\tOid <a.allomorphs>\n"
        "\tRegistered As:\n"
        "\t\tDocument 'VX-OMF-TEST'\n"
        "\t\tLabel 'allomorphs'\n"
        "\tSyntax:\n"
        "OCTET STRING\n"
        "\tProperties:\t0x26\n"
        "\tPackage Index Dictionary: 1 elements ...\n"
        "\t\t[0]\t0\n"
        "Package -> Lex Map: 1 elements ...\n"
        "[0]\t0\n"
        "Lex -> Package Map: 1 elements ...\n"
        "[0]\t0\n");
}

TEST(OmfCommand, Sectylist) {
    dbg_class();
    std::string out = transcript("omf sectylist\n");
    // Other tests may have entered secretaries of their own: the lines of this class's
    // definitions are there, and per document the kinds come in their order.
    for (const char* line : {"Attr Secty/VX-OMF-TEST/dbg-attr\n", "Action Secty/VX-OMF-TEST/no-act\n",
                             "Contain Secty/VX-OMF-TEST/dbg-c\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The last line of one kind must come before the first of the next, so the kinds cannot
    // interleave. A missing right-hand kind would give npos, the largest value, and pass here; the
    // loop above catches that case.
    EXPECT_LT(out.rfind("Attr Secty/VX-OMF-TEST/"), out.find("Action Secty/VX-OMF-TEST/"));
    EXPECT_LT(out.rfind("Action Secty/VX-OMF-TEST/"), out.find("Contain Secty/VX-OMF-TEST/"));
}

TEST(OmfCommand, ErrorAnswers) {
    dbg_class();
    struct Case {
        const char* line;
        const char* answer;
    };
    OamTree tree;  // its classes are not composed by the framework
    // Kept in a named string because the case below holds only a pointer to its characters, which
    // must stay valid throughout the loop.
    const std::string system = "omf omoc " + std::string(kSystemClass) + "\n";
    // The cases go from wrong argument counts through malformed OIDs to well-formed ones that name
    // no usable class. "1.3 extra" starts with a valid OID and still gets the usage text, so the
    // count is judged before any class is looked up. In 1..2 an arc is empty, and 99.1 begins with
    // an arc above 2, the highest allowed.
    for (const Case& c : {Case{"omf omoc\n", "ERROR ('Usage:  omf omoc <oid>').\n"},
                          Case{"omf oc 1.3 extra\n", "ERROR ('Usage:  omf oc <oid>').\n"},
                          Case{"omf omoc not.an.oid\n", "ERROR ('Invalid OID').\n"},
                          Case{"omf oc 1..2\n", "ERROR ('Invalid OID').\n"},
                          Case{"omf oc 99.1\n", "ERROR ('Invalid OID').\n"},
                          Case{"omf oc 1.2.3.4.5.6.7.8.9\n", "ERROR ('Unable to find object class').\n"},
                          Case{system.c_str(), "ERROR ('Object class is not OMF-based').\n"},
                          Case{"omf frob\n", "ERROR ('Usage incorrect').\n"},
                          Case{"omf sectylist extra\n", "ERROR ('Usage:  omf sectylist').\n"}}) {
        // Names the request in a failure message, since all cases share one comparison.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(transcript(c.line), c.answer);
    }
    // "omf" alone answers the usage text and, as every answer, closes the connection:
    // the next line on it goes unanswered.
    EXPECT_EQ(transcript("omf\nomf frob\n"), "ERROR ('Usage incorrect').\n");
}

}  // namespace
