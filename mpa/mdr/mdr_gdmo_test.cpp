// The GDMO reader of vx_mdr_load, and the standards' documents loaded through the tool
// into a running vx_mdr.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "GdmoReader.h"
#include "MdrSelf.h"
#include "erlang_test_support.h"
#include "mdr_load_support.h"
#include "mdr_process_support.h"
#include "MdrOid.h"

// This file's cases and helpers, apart from the other files built with it.
namespace mdr_gdmo_test_cases {

using namespace mdrtest;
namespace fs = std::filesystem;

namespace {

const char* kX721 = "Rec. X.721 | ISO/IEC 10165-2 : 1992";
const char* kX723 = "Rec. X.723 | ISO/IEC 10165-5";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a command; its standard output and exit status.
std::string run(const std::string& cmd, int& status) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = p ? pclose(p) : -1;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

// The labels of the "doc":"label" pairs of a text.
std::vector<std::string> labels_in(const std::string& text) {
    static const std::regex pair_re(R"re("(?:[^"\\]|\\.)*":"((?:[^"\\]|\\.)*)")re");
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), pair_re), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (auto& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

// The part of a listing line between two markers.
std::string between(const std::string& line, const std::string& from, const std::string& to) {
    size_t b = line.find(from);
    if (b == std::string::npos) return "";
    b += from.size();
    size_t e = to.empty() ? line.size() : line.find(to, b);
    return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// vx_mdr_listing's lines in the outside script's form (labels without documents).
std::set<std::string> outside_form(const std::string& listing) {
    std::set<std::string> out;
    std::istringstream in(listing);
    for (std::string l; std::getline(in, l);) {
        auto word = [&](const std::string& key) {
            std::string v = between(l, " " + key + "=", " ");
            return v;
        };
        auto hex2 = [](const std::string& v) {
            char b[8];
            std::snprintf(b, sizeof b, "%02lx", std::strtol(v.c_str(), nullptr, 16));
            return std::string(b);
        };
        std::string head = l.substr(0, l.find(" oid="));
        std::vector<std::string> own = labels_in(head);
        if (own.empty()) continue;
        std::string label = own[0], oid = word("oid");
        if (l.rfind("class ", 0) == 0) {
            out.insert("class " + label + " oid=" + oid + " derived=[" +
                       joined(labels_in(between(l, " derived=[", "] packages="))) + "] packages=[" +
                       joined(labels_in(between(l, " packages=[", "] conditional="))) + "] conditional=[" +
                       joined(labels_in(between(l, " conditional=[", ""))) + "]");
        } else if (l.rfind("package ", 0) == 0) {
            std::string attrs;
            static const std::regex attr_re(R"re(\("(?:[^"\\]|\\.)*":"((?:[^"\\]|\\.)*)" 0x([0-9a-f]+))re");
            std::string part = between(l, " attributes=[", "] actions=");
            for (std::sregex_iterator it(part.begin(), part.end(), attr_re), end; it != end; ++it)
                attrs += (attrs.empty() ? "" : " ") + (*it)[1].str() + ":" + hex2((*it)[2]);
            auto entries = [&](const std::string& from, const std::string& to) {
                std::string p = between(l, from, to), o;
                static const std::regex e_re(R"re(\("(?:[^"\\]|\\.)*":"((?:[^"\\]|\\.)*)")re");
                for (std::sregex_iterator it(p.begin(), p.end(), e_re), end; it != end; ++it)
                    o += (o.empty() ? "" : " ") + (*it)[1].str();
                return o;
            };
            out.insert("package " + label + " oid=" + oid + " attributes=[" + attrs + "] actions=[" +
                       entries(" actions=[", "] notifications=") + "] notifications=[" +
                       entries(" notifications=[", "") + "]");
        } else if (l.rfind("attribute ", 0) == 0) {
            auto from = labels_in(between(l, " from=", " behaviours="));
            std::string fromtext = between(l, " from=\"", "\":\"");
            std::string syntax = word("kind") == "1" ? "syntax=" + fromtext + "." + (from.empty() ? "" : from[0])
                                                     : "derived=" + (from.empty() ? "" : from[0]);
            out.insert("attribute " + label + " oid=" + oid + " " + syntax + " matches=" + hex2(word("matches")));
        } else if (l.rfind("namebinding ", 0) == 0) {
            auto first = [&](const std::string& key) {
                const char* next = key == "superior" ? " subordinate=" : key == "subordinate" ? " naming=" : " flags=";
                auto v = labels_in(between(l, " " + key + "=", next));
                return v.empty() ? std::string("-") : v[0];
            };
            out.insert("namebinding " + label + " oid=" + oid + " subordinate=" + first("subordinate") +
                       " superior=" + first("superior") + " naming=" + first("naming") + " flags=" +
                       hex2(word("flags")));
        } else if (l.rfind("oidname ", 0) == 0) {
            out.insert("oid " + oid + " " + label);
        }
    }
    return out;
}

}  // namespace

TEST(GdmoReader, TemplatesToLoadArguments) {
    const std::string head =
        "--< GDMO.Document \"Doc Original\" >--\n"
        "--< GDMO.Alias \"Doc Original\" \"Other spelling\",\n--  \"Third\" >--\n";
    struct Row {
        const char* what;
        std::string text;
        std::vector<std::string> kinds;  // the loads between the two setDocuments
        std::string part;                // a part of the hex of one argument
    } rows[] = {
        {"inline package and behaviour",
         "c MANAGED OBJECT CLASS DERIVED FROM \"Third\":top; CHARACTERIZED BY p PACKAGE BEHAVIOUR b BEHAVIOUR "
         "DEFINED AS \"text\";; ATTRIBUTES a GET;;; REGISTERED AS {1 3 9 1};",
         {"BEHAVIOUR b", "PACKAGE p", "MANAGED OBJECT CLASS c"}, "830474657874"},
        {"comments", "-- a comment\nb BEHAVIOUR -- inline -- DEFINED AS \"t\"; -- end\n", {"BEHAVIOUR b"}, ""},
        {"a delimited text holding ;", "b BEHAVIOUR DEFINED AS !a; b \"quoted\"!;", {"BEHAVIOUR b"},
         "613B2062202271756F74656422"},
        {"Module.Type references", "a ATTRIBUTE WITH ATTRIBUTE SYNTAX Mod-1.Type; MATCHES FOR EQUALITY, ORDERING; "
                                    "REGISTERED AS {1 3 9 2};",
         {"ATTRIBUTE a"}, "13054D6F642D31130454797065840200C0"},
        {"an attribute group is skipped",
         "g ATTRIBUTE GROUP GROUP ELEMENTS x; FIXED; DESCRIPTION \"d\"; REGISTERED AS {1 3 9 3};", {}, ""},
        {"aliases", "n NAME BINDING SUBORDINATE OBJECT CLASS \"Other spelling\":c AND SUBCLASSES; "
                    "NAMED BY SUPERIOR OBJECT CLASS c; WITH ATTRIBUTE a; CREATE WITH-REFERENCE-OBJECT; "
                    "DELETE ONLY-IF-NO-CONTAINED-OBJECTS; REGISTERED AS {1 3 9 4};",
         {"NAME BINDING n"}, "A400A50E130943616E6F6E6963616C810163A70E130943616E6F6E6963616C810161890200C08B0200C0"},
        // As X.741's notificationEmitter: an inline package whose last clause is an inline
        // behaviour, closed with "! ;;;", then CONDITIONAL PACKAGES, one of them inline too.
        {"an inline package closed before CONDITIONAL PACKAGES",
         "c MANAGED OBJECT CLASS\nDERIVED FROM top;\nCHARACTERIZED BY p PACKAGE\nBEHAVIOUR b BEHAVIOUR\n"
         "DEFINED AS\n! text ! ;;;\nCONDITIONAL PACKAGES\nq PACKAGE\nBEHAVIOUR qb BEHAVIOUR\nDEFINED AS\n"
         "! more ! ;;\nPRESENT IF !cond!;\nREGISTERED AS { 1 3 9 5 };",
         {"BEHAVIOUR b", "PACKAGE p", "BEHAVIOUR qb", "PACKAGE q", "MANAGED OBJECT CLASS c"},
         "8204636F6E64"},
    };
    for (auto& r : rows) {
        GdmoReader reader;
        std::string text = head + r.text;
        reader.learn_names(text, "Canonical");
        std::vector<GdmoLoad> loads;
        std::string error;
        ASSERT_TRUE(reader.read(text, "Canonical", loads, error)) << r.what << ": " << error;
        ASSERT_EQ(loads.size(), r.kinds.size() + 2) << r.what;
        EXPECT_EQ(loads.front().what, "DOCUMENT Canonical");
        EXPECT_EQ(loads.back().what, "END Canonical");
        std::string all;
        for (size_t i = 0; i < r.kinds.size(); ++i) {
            EXPECT_EQ(loads[i + 1].what, r.kinds[i]) << r.what;
            all += hex(loads[i + 1].arg);
        }
        if (!r.part.empty()) {
            EXPECT_NE(all.find(r.part), std::string::npos) << r.what << " " << all;
        }
        // No spelling of the document other than the canonical one reaches the server.
        EXPECT_EQ(all.find(hex(printable("Other spelling"))), std::string::npos) << r.what;
        EXPECT_EQ(all.find(hex(printable("Third"))), std::string::npos) << r.what;
    }
    GdmoReader reader;
    std::vector<GdmoLoad> loads;
    std::string error;
    EXPECT_FALSE(reader.read("x BEHAVIOUR DEFINED AS \"unterminated;", "C", loads, error));
    EXPECT_EQ(error, "unterminated text at line 1");
    // Every error says where the reading stopped, and every template where it begins.
    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {
        {"c MANAGED OBJECT CLASS\nDERIVED FROM top\nCONDITIONAL PACKAGES p PRESENT IF !x!;",
         "';' expected before 'CONDITIONAL' at line 3"},
        {"a ATTRIBUTE\nWITH ATTRIBUTE SYNTAX M.T;\nMATCHES FOR EQUALITY;\nMATCHES FOR ORDERING;",
         "at line 4"},
    };
    for (auto& b : bad) {
        loads.clear();
        error.clear();
        EXPECT_FALSE(reader.read(b.text, "C", loads, error)) << b.text;
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
    loads.clear();
    ASSERT_TRUE(reader.read("-- two lines\n\nb BEHAVIOUR DEFINED AS \"t\";\n\nc BEHAVIOUR\nDEFINED AS \"u\";", "C",
                            loads, error));
    ASSERT_EQ(loads.size(), 4u);
    EXPECT_EQ(loads[1].line, 3);
    EXPECT_EQ(loads[2].line, 5);
    // A template defined inside another begins where its own label stands.
    loads.clear();
    ASSERT_TRUE(reader.read("c MANAGED OBJECT CLASS\nCHARACTERIZED BY\np PACKAGE\nBEHAVIOUR\nb BEHAVIOUR DEFINED AS "
                            "\"t\";;\nREGISTERED AS { 1 3 6 1 4 1 32473 89 300 };;\nREGISTERED AS { 1 3 6 1 4 1 32473 "
                            "89 301 };",
                            "C", loads, error))
        << error;
    std::map<std::string, int> lines;
    for (auto& l : loads) lines[l.what] = l.line;
    EXPECT_EQ(lines["MANAGED OBJECT CLASS c"], 1);
    EXPECT_EQ(lines["PACKAGE p"], 3);
    EXPECT_EQ(lines["BEHAVIOUR b"], 5);
    // A long text the error quotes is cut, the line it stops at kept.
    loads.clear();
    EXPECT_FALSE(reader.read("c MANAGED OBJECT CLASS\nDERIVED FROM top\n" + std::string(300, 'z') + ";", "C", loads, error));
    EXPECT_LT(error.size(), 240u) << error;
    EXPECT_EQ(error.substr(error.size() - 13), "... at line 3") << error;
}

// A runtime folder with the module files; the standards' documents are read where they stand.
void standards_runtime(const Runtime& rt) {
    fs::create_directories(rt.root / "data/MDR");
    for (auto& e : fs::directory_iterator(VX_MDR_TEST_ASN1))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            fs::copy_file(e.path(), rt.root / "data/ASN1" / e.path().filename());
}

// A document of the standards' folder, or of the runtime folder where a test wrote its own.
fs::path document_path(const Runtime& rt, const std::string& name) {
    fs::path own = rt.root / name;
    return fs::exists(own) ? own : fs::path(VX_STANDARDS) / name;
}

// Loads two documents (of the standards' folder or the runtime folder) into the server at port.
std::string load_standards(const Runtime& rt, const std::string& a, const std::string& b,
                           unsigned short port, int& status) {
    return run(std::string(VX_MDR_LOAD) + " -to 127.0.0.1:" + std::to_string(port) + " -d " +
                   quote(kX721) + " " + document_path(rt, a).string() + " -d " + quote(kX723) + " " +
                   document_path(rt, b).string() + " 2>&1",
               status);
}

// The outside script's reading of the standards' documents.
std::string outside_listing(const Runtime& rt, int& status) {
    fs::path std_dir(VX_STANDARDS);
    std::string asn = " --asn " + (std_dir / "X.721.asn").string() + " --asn " + (std_dir / "X.723.asn").string();
    return run("python3 " + std::string(VX_MDR_SOURCE_DIR) + "/testing/gdmo_outside_listing.py" + asn + " " +
                   document_path(rt, "X.721.gdmo").string() + " " + document_path(rt, "X.723.gdmo").string(),
               status);
}

TEST(GdmoReader, StandardsLoadedThroughTheTool) {
    Runtime rt(true);
    standards_runtime(rt);
    auto load = [&](const std::string& a, const std::string& b, unsigned short port, int& status) {
        return load_standards(rt, a, b, port, status);
    };
    std::string listing;
    {
        rt.marker();
        unsigned short port = free_port();
        rt.settings(settings("-1", "h", std::to_string(port), rt));
        Server srv(rt);
        ASSERT_TRUE(srv.wait_ready()) << srv.output();
        int status = -1;
        std::string out = load("X.721.gdmo", "X.723.gdmo", port, status);
        // X.723's subsystem definitions replace the stand-ins of the server's own
        // description: everything loads.
        EXPECT_EQ(status, 0) << out.substr(0, 2000);
        EXPECT_EQ(out, "skipped ATTRIBUTE GROUP state\nskipped ATTRIBUTE GROUP relationships\n"
                       "skipped ATTRIBUTE GROUP counters\n");
        srv.stop();
        listing = run(std::string(VX_MDR_LISTING) + " " + rt.root.string() + " 2>/dev/null", status);
    }
    // An outside reading of the same copies agrees: classes, packages, attributes,
    // bindings and every registered OID.
    {
        int st = -1;
        std::string outside = outside_listing(rt, st);
        ASSERT_EQ(st, 0) << outside;
        std::set<std::string> theirs;
        std::istringstream in(outside);
        for (std::string l; std::getline(in, l);) theirs.insert(l);
        std::set<std::string> ours = outside_form(listing);
        EXPECT_GT(theirs.size(), 400u);
        std::vector<std::string> only_ours, only_theirs;
        std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(only_ours));
        std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(only_theirs));
        // The server's own description differs, and only it: what a store without loads
        // lists (the repository manager's definitions; X.723's subsystem definitions
        // there are stand-ins, which the loaded text replaced).
        std::set<std::string> own;
        {
            Runtime empty(true);
            standards_runtime(empty);
            int es = -1;
            own = outside_form(run(std::string(VX_MDR_LISTING) + " " + empty.root.string() + " 2>/dev/null", es));
            ASSERT_EQ(es, 0);
            EXPECT_FALSE(own.empty());
        }
        std::set<std::string> differing;
        for (const auto& l : only_ours)
            if (!own.count(l)) differing.insert(l);
        EXPECT_TRUE(differing.empty())
            << "only in the store:\n" << joined(std::vector<std::string>(differing.begin(), differing.end()));
        // Every definition of both texts is served as the outside reading has it,
        // X.723's subsystem definitions included.
        EXPECT_TRUE(only_theirs.empty()) << joined(only_theirs);
    }
    // Some of what the documents define, as the store holds it.
    for (const char* line : {
             "class \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":\"top\" oid=2.9.3.2.3.14 ",
             "class \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":\"system\" oid=2.9.3.2.3.13 ",
             "attribute \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":\"systemId\" oid=2.9.3.2.7.4 ",
             "namebinding \"Rec. X.721 | ISO/IEC 10165-2 : 1992\":\"log-system\" oid=2.9.3.2.6.2 ",
             "class \"Rec. X.723 | ISO/IEC 10165-5\":\"",
             // X.723's own definitions in place of the server's stand-ins, their OIDs naming them.
             "oidname \"Rec. X.723 | ISO/IEC 10165-5\":\"subsystemId\" oid=2.9.3.5.7.11 "
             "for=attribute:\"Rec. X.723 | ISO/IEC 10165-5\":\"subsystemId\"",
             "attribute \"Rec. X.723 | ISO/IEC 10165-5\":\"subsystemId\" oid=2.9.3.5.7.11 kind=1 matches=0x01 "
             "from=\"GMI-AttributeModule\":\"SubsystemId\"",
         }) {
        EXPECT_NE(listing.find(line), std::string::npos) << line;
    }
    // X.723 refers to X.721 by other spellings: only the two canonical documents exist
    // beside the three of the server's own description.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n') > 400, true);
    size_t documents = 0;
    for (size_t i = 0; (i = listing.find("\ndocument \"", i)) != std::string::npos; ++i) ++documents;
    EXPECT_EQ(documents, 2u + 3u);
    // The collection's old damage, made again in a copy (X.721's registrations under
    // smiAttributeID, X.723's arcs run together), fails with code 10: the load is refused
    // whole.
    {
        Runtime bad(true);
        for (auto& e : fs::directory_iterator(rt.root / "data/ASN1"))
            fs::copy_file(e.path(), bad.root / "data/ASN1" / e.path().filename());
        fs::path std_dir(VX_STANDARDS);
        size_t damaged721 = 0, damaged723 = 0;
        auto damage = [](std::string text, const std::string& from, const std::string& to, size_t& n) {
            for (size_t i = 0; (i = text.find(from, i)) != std::string::npos; i += to.size(), ++n)
                text.replace(i, from.size(), to);
            return text;
        };
        std::ofstream(bad.root / "X.721.damaged.gdmo")
            << damage(slurp(std_dir / "X.721.gdmo"), "REGISTERED AS { smi2AttributeID",
                      "REGISTERED AS { smiAttributeID", damaged721);
        std::ofstream(bad.root / "X.723.damaged.gdmo")
            << damage(slurp(std_dir / "X.723.gdmo"), "REGISTERED AS { joint-iso-ccitt ms(9)",
                      "REGISTERED AS { joint-iso-ccittms(9)", damaged723);
        ASSERT_GT(damaged721, 0u);
        ASSERT_GT(damaged723, 0u);
        bad.marker();
        unsigned short port = free_port();
        bad.settings(settings("-1", "h", std::to_string(port), bad));
        Server srv(bad);
        ASSERT_TRUE(srv.wait_ready()) << srv.output();
        int status = -1;
        std::string out = load_standards(bad, "X.721.damaged.gdmo", "X.723.damaged.gdmo", port, status);
        EXPECT_EQ(status, 1);
        // One line per cause naming the file and line of its template, the template and
        // the cause.
        size_t code10 = 0, other = 0, refused = 0;
        std::istringstream lines(out);
        static const std::regex entry(R"(  \S+\.damaged\.gdmo:[0-9]+: [A-Z ]+ "[^"]+":\S+: .+)");
        for (std::string l; std::getline(lines, l);) {
            if (l.find(": failed 6 load of ") != std::string::npos) {
                ++refused;
                continue;
            }
            if (l.compare(0, 2, "  ") != 0) continue;
            EXPECT_TRUE(std::regex_match(l, entry)) << l;
            if (l.find(": the value smiAttributeID is defined in no module") != std::string::npos ||
                l.find(": the registration { joint-iso-ccittms ( 9 )") != std::string::npos)
                ++code10;
            else
                ++other;
        }
        // The loader's run is one load: one refusal lists every damaged registration of
        // both documents but that of X.723's skipped attribute group "counters".
        EXPECT_EQ(refused, 1u) << out;
        EXPECT_EQ(code10, damaged721 + damaged723 - 1) << out;
        EXPECT_EQ(other, 0u) << out;
        // Nothing of either is served.
        int ls = -1;
        std::string held = run(std::string(VX_MDR_LISTING) + " " + bad.root.string() + " 2>/dev/null", ls);
        EXPECT_EQ(ls, 0);
        EXPECT_EQ(held.find("class \"Rec. X.721"), std::string::npos);
        EXPECT_EQ(held.find("class \"Rec. X.723 | ISO/IEC 10165-5\":\"sap1\""), std::string::npos);
        // The server's stand-ins for X.723's subsystem definitions are back, their OIDs
        // named for them.
        EXPECT_NE(held.find("class \"Rec. X.723 | ISO/IEC 10165-5\":\"subsystem\""), std::string::npos);
        EXPECT_NE(held.find("oidname \"Rec. X.723 | ISO/IEC 10165-5\":\"subsystem\" oid=2.9.3.5.3.7 "
                            "for=class:\"Rec. X.723 | ISO/IEC 10165-5\":\"subsystem\""),
                  std::string::npos)
            << held;
    }
}

// ---------------------------------------------------------------------------
// Queries and dumps over an association

namespace {

// The reply of one M-ACTION: the hex of its reply information, or "error N".
std::string ask(Manager& m, const Oid& type, const Asn1Value& info) {
    auto* a = static_cast<ActionReq*>(Message::new_message(MessType::ActionReq));
    a->oc = meta_class();
    a->oi = dn({rdn("1.3.6.1.2.1.32473.0.1.1050", printable("MDR"))});
    a->mode = CONFIRMED;
    a->action_type.encode_oid(TAG_CONT(2), type);
    a->action_info = info;
    auto got = m.replies_for(m.send(a));
    if (got.size() != 1) return "no reply";
    if (got[0]->type() != MessType::ActionRes)
        return "error " + std::to_string(static_cast<int>(got[0]->type()));
    return hex(static_cast<ActionRes*>(got[0])->action_reply);
}

// A reply whose order is the tables': its components, sorted.
std::string as_set(const std::string& h) {
    Asn1Value v;
    std::string bytes;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    Asn1Value whole(
        DataUnit(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data())).copy());
    std::vector<std::string> parts;
    Asn1Value c;
    for (bool more = whole.constructed() && whole.first_component(c) && c; more;
         more = whole.next_component(c, c) && c)
        parts.push_back(hex(c));
    std::sort(parts.begin(), parts.end());
    std::string out = h.substr(0, 2) + ":";
    for (auto& p : parts) out += p + ",";
    return out;
}

Asn1Value graphic(const std::string& s) {
    return octets(TAG_UNIV(25), s);
}

// The golden replies: "<what> <hex>" lines, '#' lines are comments.
std::map<std::string, std::string> read_golden(const fs::path& p) {
    std::map<std::string, std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) {
        if (l.empty() || l[0] == '#') continue;
        size_t sp = l.rfind(' ');
        if (sp != std::string::npos) out[l.substr(0, sp)] = l.substr(sp + 1);
    }
    return out;
}

// Compares replies with a golden file of the source tree, sets as sets; with
// VX_MDR_WRITE_GOLDEN=<folder> set, writes the file there instead.
void check_golden(const std::string& name, const std::string& head,
                  const std::vector<std::pair<std::string, std::string>>& replies, const std::set<std::string>& sets) {
    if (const char* out = std::getenv("VX_MDR_WRITE_GOLDEN")) {
        std::ofstream f(fs::path(out) / name);
        f << head;
        for (auto& r : replies) f << r.first << " " << r.second << "\n";
        return;
    }
    auto golden = read_golden(fs::path(VX_MDR_SOURCE_DIR) / "testing" / name);
    ASSERT_FALSE(golden.empty()) << name;
    EXPECT_EQ(golden.size(), replies.size()) << name;
    for (auto& r : replies) {
        auto it = golden.find(r.first);
        if (it == golden.end()) {
            ADD_FAILURE() << name << ": no golden reply for " << r.first;
        } else if (sets.count(r.first)) {
            EXPECT_EQ(as_set(r.second), as_set(it->second)) << r.first;
        } else {
            EXPECT_EQ(r.second, it->second) << r.first;
        }
    }
}

// The 1988 notation of the registered syntax texts names no components; the outside
// compiler wants names: c1, c2, ... for a component that starts with a tag or a type.
// The SIZE constraints go too: longer strings are sent in full.
std::string for_the_outside_compiler(const std::string& text) {
    std::string out;
    int n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] != '{' && text[i] != ',') continue;
        size_t j = text.find_first_not_of(" \t\n", i + 1);
        if (j != std::string::npos && (text[j] == '[' || std::isupper(static_cast<unsigned char>(text[j]))))
            out += " c" + std::to_string(++n) + " ";
    }
    for (size_t at; (at = out.find("(SIZE(0..64))")) != std::string::npos;) out.erase(at, 13);
    return out;
}

// The module of the repository's action syntaxes, assembled from the registered texts:
// <Label>-Info and <Label>-Reply for each action type.
std::string replies_module() {
    std::string m = "MDR-Replies DEFINITIONS ::= BEGIN\nIMPORTS Asn1-Type, Asn1-Module FROM ASN-1;\n";
    auto type = [](const char* text) {
        std::string t = text ? text : "";
        return t.find_first_not_of(" \t") == std::string::npos ? std::string("NULL") : for_the_outside_compiler(t);
    };
    for (const MdrActionSyntax& a : mdr_action_syntaxes) {
        std::string name = a.label;
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        m += name + "-Info ::= " + type(a.info_syntax) + "\n";
        m += name + "-Reply ::= " + type(a.reply_syntax) + "\n";
    }
    return m + "END\n";
}

// The Erlang driver: each line "<module> <type> <hex>" of in.txt decoded and encoded
// again, "<type> ok <same bytes>" or "<type> DECFAIL <why>" to out.txt.
const char* const kDecodeDriver = R"erl(
-module(dq).
-export([main/0]).
unhex(H) -> << <<(list_to_integer([A,B],16))>> || <<A,B>> <= list_to_binary(H) >>.
hex(B) -> lists:flatten([io_lib:format("~2.16.0B",[X]) || <<X>> <= B]).
line(L) ->
  [Mod, Type, H] = string:lexemes(L, " "),
  M = list_to_atom(Mod), T = list_to_atom(Type),
  try M:decode(T, unhex(H)) of
    {ok, V} ->
      Same = case M:encode(T, V) of {ok, B} -> hex(B) =:= H; _ -> false end,
      io_lib:format("~s ok ~p~s~n", [Type, Same, ident(V)]);
    E -> io_lib:format("~s DECFAIL ~0p~n", [Type, reason(E)])
  catch C:X -> io_lib:format("~s DECFAIL ~0p~n", [Type, {C, reason(X)}])
  end.
ident(#{label := L, oid := O}) when is_tuple(O) ->
  io_lib:format(" ~s ~s", [L, string:join([integer_to_list(X) || X <- tuple_to_list(O)], ".")]);
ident(_) -> "".
reason({error, {asn1, {R, _Stack}}}) -> R;
reason(E) -> E.
main() ->
  {ok, Data} = file:read_file("in.txt"),
  Lines = [L || L <- string:split(binary_to_list(Data), "\n", all), L =/= ""],
  ok = file:write_file("out.txt", [line(L) || L <- Lines]).
)erl";

// The definitions of one document in a vx_mdr_listing: kind, label and OID ("-" for none).
struct Definition {
    std::string kind, label, oid;
};
std::vector<Definition> definitions_of(const std::string& listing, const std::string& doc) {
    std::vector<Definition> out;
    std::istringstream in(listing);
    for (std::string l; std::getline(in, l);) {
        std::string kind = l.substr(0, l.find(' '));
        if (kind != "class" && kind != "package" && kind != "attribute" && kind != "namebinding" &&
            kind != "action" && kind != "notification")
            continue;
        std::string head = "\"" + doc + "\":\"";
        if (l.compare(kind.size() + 1, head.size(), head) != 0) continue;
        size_t b = kind.size() + 1 + head.size();
        out.push_back({kind, l.substr(b, l.find('"', b) - b), between(l, " oid=", " ")});
    }
    return out;
}

}  // namespace

TEST(QueriesOverAnAssociation, EveryKindAnswersTheSameAfterARestart) {
    Runtime rt;
    standards_runtime(rt);
    rt.marker();
    unsigned short port = free_port();
    rt.settings(settings("-1", "h", std::to_string(port), rt));
    struct Query {
        const char* what;
        const Oid* type;
        Asn1Value info;
        bool set;  // answered in the tables' order
    } queries[] = {
        {"getObjectClass", &MDROid::OID_Mdr_getObjectClass, oid_value(TAG_OID, "2.9.3.2.3.13"),
         false},
        {"getPackage", &MDROid::OID_Mdr_getPackage,
         construct(TAG_SEQ, {printable(kX721), printable("systemPackage")}), false},
        {"getNB", &MDROid::OID_Mdr_getNB, oid_value(TAG_OID, "2.9.3.2.3.13"), true},
        {"getSupNB", &MDROid::OID_Mdr_getSupNB, oid_value(TAG_OID, "2.9.3.2.3.13"), true},
        {"getNameBindings", &MDROid::OID_Mdr_getNameBindings, printable(kX721), true},
        {"getAttribute", &MDROid::OID_Mdr_getAttribute, oid_value(TAG_OID, "2.9.3.2.7.4"), false},
        {"getNBValues", &MDROid::OID_Mdr_getNBValues,
         construct(TAG_SEQ, {oid_value(TAG_OID, "2.9.3.2.3.13")}), true},
        {"getBehaviour", &MDROid::OID_Mdr_getBehaviour, oid_value(TAG_OID, "2.9.3.2.3.13"), false},
        {"getNotification", &MDROid::OID_Mdr_getNotification, printable("x"), false},
        {"getOid", &MDROid::OID_Mdr_getOid, octets(TAG_CONT(1), "system"), true},
        {"getObjectClassValues", &MDROid::OID_Mdr_getObjectClassValues,
         construct(TAG_SEQ, {oid_value(TAG_OID, "2.9.3.2.3.13")}), false},
        {"getAsn1Module", &MDROid::OID_Mdr_getAsn1Module, printable("Attribute-ASN1Module"), false},
        {"getOidName", &MDROid::OID_Mdr_getOidName, graphic("2.9.3.2.7.4"), false},
        {"getAnyType", &MDROid::OID_Mdr_getAnyType,
         construct(TAG_SEQ, {printable("actionInfoArg"), printable("actionType"),
                             oid_value(TAG_OID, "1.3.6.1.2.1.32473.0.2.1053")}),
         false},
        {"getAllDocuments", &MDROid::OID_Mdr_getAllDocuments, printable(""), true},
        {"getDocument", &MDROid::OID_Mdr_getDocument, printable(kX721), true},
        {"getNotificationsByOC", &MDROid::OID_Mdr_getNotificationsByOC,
         oid_value(TAG_OID, "2.9.3.2.3.13"), true},
        {"getNotificationAndAttributeIds", &MDROid::OID_Mdr_getNotificationAndAttributeIds,
         oid_value(TAG_OID, "2.9.3.2.10.1"), true},
        {"getPackagesByOC", &MDROid::OID_Mdr_getPackagesByOC, oid_value(TAG_OID, "2.9.3.2.3.13"),
         false},
        {"get_oc_rep", &MDROid::OID_Mdr_get_oc_rep, oid_value(TAG_CONT(1), "2.9.3.2.3.13"), false},
        {"get_pack_rep", &MDROid::OID_Mdr_get_pack_rep,
         construct(TAG_CONT(2), {graphic(kX721), graphic("systemPackage")}), false},
        {"get_nb_rep", &MDROid::OID_Mdr_get_nb_rep, oid_value(TAG_CONT(1), "2.9.3.2.3.13"), true},
        {"get_attr_rep", &MDROid::OID_Mdr_get_attr_rep, oid_value(TAG_CONT(1), "2.9.3.2.7.4"),
         false},
        {"get_action_rep", &MDROid::OID_Mdr_get_action_rep,
         oid_value(TAG_CONT(1), "1.3.6.1.2.1.32473.0.2.1053"), false},
        {"get_notif_rep", &MDROid::OID_Mdr_get_notif_rep, oid_value(TAG_CONT(1), "2.9.3.2.10.1"),
         false},
        {"get_nb_info", &MDROid::OID_Mdr_get_nb_info, oid_value(TAG_CONT(1), "2.9.3.2.6.2"), false},
    };
    std::vector<std::string> first;
    Manager& m = manager();
    m.to_port(port);
    {
        Server srv(rt);
        ASSERT_TRUE(srv.wait_ready(std::chrono::seconds(120))) << srv.output();  // a replay of the journal
        int status = -1;
        std::string out = load_standards(rt, "X.721.gdmo", "X.723.gdmo", port, status);
        ASSERT_EQ(status, 0) << out.substr(0, 2000);
        ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;  // the skipped groups
        for (auto& q : queries) first.push_back(ask(m, *q.type, q.info));
        kill(srv.pid, SIGTERM);
        EXPECT_EQ(srv.wait_exit(), 0);
    }
    // What the replies hold.
    std::map<std::string, std::string> got;
    for (size_t i = 0; i < first.size(); ++i) got[queries[i].what] = first[i];
    EXPECT_EQ(got["getNotification"], "800101");
    EXPECT_EQ(got["getOidName"],
              hex(construct(TAG_SET, {construct(TAG_SEQ, {oid_value(TAG_OID, "2.9.3.2.7.4"),
                                                          printable(std::string("\"") + kX721 +
                                                                    "\":systemId")})})));
    EXPECT_EQ(got["getObjectClass"].substr(0, 2), "30");
    EXPECT_NE(got["getObjectClass"].find(hex(octets(TAG_CONT(1), "system"))), std::string::npos);
    EXPECT_NE(got["getPackagesByOC"].find(hex(printable("systemPackage")) + "0A0100"),
              std::string::npos);
    EXPECT_NE(got["getDocument"].find(hex(octets(TAG_CONT(1), "2.9.3.2.3.13"))), std::string::npos);
    EXPECT_NE(got["getAllDocuments"].find(hex(octets(TAG_CONT(0), kX721))), std::string::npos);
    EXPECT_NE(got["getAllDocuments"].find(hex(octets(TAG_CONT(0), "VX MDR"))), std::string::npos);
    EXPECT_NE(got["getNB"].find(hex(octets(TAG_CONT(0), "log"))), std::string::npos);
    EXPECT_EQ(got["get_oc_rep"].substr(0, 2), "30");
    EXPECT_NE(got["get_oc_rep"].find("A3"), std::string::npos);    // system is derived from top
    EXPECT_NE(got["get_attr_rep"].find("B1"), std::string::npos);  // [17] { module, type }
    EXPECT_EQ(got["getAsn1Module"].substr(0, 2), "30");
    EXPECT_NE(got["getAnyType"], "");
    for (auto& g : got) EXPECT_NE(g.second.substr(0, 5), "error") << g.first;
    for (auto& g : got) {
        if (g.first != "getNotification") {
            EXPECT_NE(g.second, "800101") << g.first;
        }
    }
    // The exact replies, kept beside the tests for the repository client's decoders too.
    {
        std::vector<std::pair<std::string, std::string>> replies;
        std::set<std::string> sets;
        for (size_t i = 0; i < first.size(); ++i) {
            replies.emplace_back(queries[i].what, first[i]);
            if (queries[i].set) sets.insert(queries[i].what);
        }
        check_golden("mdr_e2e_replies.golden",
                     "# vx_mdr's replies over an association with X.721 and X.723 loaded (the repaired\n"
                     "# copies): \"<action> <reply information in hex>\". The lists of getNB, getSupNB,\n"
                     "# getNameBindings, getNBValues, getOid, getAllDocuments, getDocument,\n"
                     "# getNotificationsByOC, getNotificationAndAttributeIds and get_nb_rep are sets.\n",
                     replies, sets);
    }
    // Every X.721 definition, to be dumped by the restarted server.
    std::vector<Definition> x721;
    {
        int status = -1;
        x721 = definitions_of(run(std::string(VX_MDR_LISTING) + " " + rt.root.string() + " 2>/dev/null", status),
                              kX721);
        ASSERT_EQ(status, 0);
        ASSERT_GT(x721.size(), 150u);
    }
    std::vector<std::pair<std::string, std::string>> dumps;
    std::set<std::string> dump_sets;
    std::string package_by_oid;
    // After a restart the store is rebuilt from the journal: the same replies.
    {
        rt.marker();
        Server srv(rt);
        ASSERT_TRUE(srv.wait_ready(std::chrono::seconds(120))) << srv.output();  // a replay of the journal
        // The association to the first server is gone: the first request learns it.
        for (int i = 0; i < 3 && ask(m, MDROid::OID_Mdr_getAllDocuments, printable("")) == "error 46"; ++i) {
        }
        for (size_t i = 0; i < first.size(); ++i) {
            std::string again = ask(m, *queries[i].type, queries[i].info);
            if (queries[i].set) {
                EXPECT_EQ(as_set(again), as_set(first[i])) << queries[i].what;
            } else {
                EXPECT_EQ(again, first[i]) << queries[i].what;
            }
        }
        // The dumps: by OID, or by document and label where there is none; the name
        // bindings of every class too.
        for (auto& d : x721) {
            const Oid* type = d.kind == "class"         ? &MDROid::OID_Mdr_get_oc_rep
                              : d.kind == "package"     ? &MDROid::OID_Mdr_get_pack_rep
                              : d.kind == "attribute"   ? &MDROid::OID_Mdr_get_attr_rep
                              : d.kind == "namebinding" ? &MDROid::OID_Mdr_get_nb_info
                              : d.kind == "action"      ? &MDROid::OID_Mdr_get_action_rep
                                                        : &MDROid::OID_Mdr_get_notif_rep;
            Asn1Value req = d.oid == "-" ? construct(TAG_CONT(2), {graphic(kX721), graphic(d.label)})
                                         : oid_value(TAG_CONT(1), d.oid.c_str());
            dumps.emplace_back(d.kind + " " + d.label, ask(m, *type, req));
            if (d.kind == "class" && d.oid != "-") {
                dumps.emplace_back("namebindings " + d.label,
                                   ask(m, MDROid::OID_Mdr_get_nb_rep, oid_value(TAG_CONT(1), d.oid.c_str())));
                dump_sets.insert("namebindings " + d.label);
            }
        }
        // X.723's subsystem definitions are X.723's own, not the server's stand-ins: the
        // attribute's syntax is GMI-AttributeModule.SubsystemId.
        {
            std::string attr = ask(m, MDROid::OID_Mdr_get_attr_rep, oid_value(TAG_CONT(1), "2.9.3.5.7.11"));
            EXPECT_NE(attr, "800101");
            EXPECT_NE(attr.find(hex(printable("GMI-AttributeModule"))), std::string::npos) << attr;
            EXPECT_NE(attr.find(hex(printable("SubsystemId"))), std::string::npos) << attr;
            std::string get = ask(m, MDROid::OID_Mdr_getAttribute, oid_value(TAG_OID, "2.9.3.5.7.11"));
            EXPECT_NE(get.find(hex(construct(TAG_CONT(17), {printable("GMI-AttributeModule"),
                                                            printable("SubsystemId")}))),
                      std::string::npos)
                << get;
            for (const char* oid : {"2.9.3.5.3.7", "2.9.3.5.6.6"}) {
                const Oid* type = oid[8] == '3' ? &MDROid::OID_Mdr_get_oc_rep : &MDROid::OID_Mdr_get_nb_info;
                std::string dump = ask(m, *type, oid_value(TAG_CONT(1), oid));
                EXPECT_NE(dump, "800101") << oid;
                EXPECT_EQ(dump.substr(0, 5) == "error", false) << oid;
            }
            std::string pkg = ask(m, MDROid::OID_Mdr_get_pack_rep,
                                  construct(TAG_CONT(2), {graphic(kX723), graphic("subsystemP1")}));
            EXPECT_NE(pkg, "800101");
        }
        // getPackage of a package registered under an OID (the fixture's has none).
        for (auto& d : x721)
            if (d.kind == "package" && d.oid != "-" && package_by_oid.empty())
                package_by_oid = ask(m, MDROid::OID_Mdr_getPackage, oid_value(TAG_OID, d.oid.c_str()));
        kill(srv.pid, SIGTERM);
        EXPECT_EQ(srv.wait_exit(), 0);
    }
    check_golden("mdr_x721_dumps.golden",
                 "# vx_mdr's dumps of every X.721 definition (loaded from the repaired copy with X.723):\n"
                 "# \"<kind> <label> <reply information in hex>\"; by [1] OID, by [2] { document, label }\n"
                 "# where the definition has no OID. \"namebindings <class>\" is get_nb_rep (a set).\n",
                 dumps, dump_sets);
    std::set<std::string> oids;  // the outside reading's "oid <dotted> <label>" lines
    // An outside reading of the dumps (openssl asn1parse read by a Python script) agrees
    // with the outside reading of the GDMO text: OIDs, superclasses, packages, attribute
    // properties, syntaxes (derivations followed), binding flags.
    {
        fs::path file = rt.root / "dumps.txt";
        {
            std::ofstream f(file);
            for (auto& d : dumps) f << d.first << " " << d.second << "\n";
        }
        int st = -1;
        std::string read =
            run("python3 " + std::string(VX_MDR_SOURCE_DIR) + "/testing/mdr_dump_reader.py " + file.string(), st);
        ASSERT_EQ(st, 0) << read;
        std::string outside = outside_listing(rt, st);
        ASSERT_EQ(st, 0) << outside;
        std::map<std::string, std::string> theirs;  // by kind and label
        std::istringstream in(outside);
        for (std::string l; std::getline(in, l);) {
            std::istringstream w(l);
            std::string kind, label;
            w >> kind >> label;
            if (kind == "oid")
                oids.insert(l);
            else
                theirs[kind + " " + label] = l;
        }
        auto syntax_of = [&](std::string line) {
            std::string base = between(line + " ", " derived=", " ");
            for (int i = 0; i < 8 && !base.empty(); ++i) {
                std::string next = theirs["attribute " + base];
                std::string syntax = between(next + " ", " syntax=", " ");
                if (!syntax.empty()) {
                    line.replace(line.find(" derived="), 9 + base.size(), " syntax=" + syntax);
                    break;
                }
                base = between(next + " ", " derived=", " ");
            }
            return line;
        };
        size_t agreed = 0;
        std::istringstream ours(read);
        for (std::string l; std::getline(ours, l);) {
            std::istringstream w(l);
            std::string kind, label;
            w >> kind >> label;
            if (kind == "oid") {
                EXPECT_TRUE(oids.count(l)) << l;
            } else if (kind == "boundunder") {
                // A binding of a class's dump is the binding's own: superior, naming, flags.
                std::string nb;
                w >> nb;
                std::string theirs_nb = theirs["namebinding " + nb];
                EXPECT_NE(theirs_nb, "") << l;
                for (const char* key : {"superior", "naming", "flags"}) {
                    std::string k = std::string(" ") + key + "=";
                    EXPECT_EQ(between(l + " ", k, " "), between(theirs_nb + " ", k, " ")) << l;
                }
            } else if (kind == "attribute") {
                EXPECT_EQ(l, syntax_of(theirs[kind + " " + label])) << l;
            } else {
                EXPECT_EQ(l, theirs[kind + " " + label]) << l;
            }
            ++agreed;
        }
        EXPECT_GT(agreed, 300u);
    }
    // Erlang's ASN.1 compiler decodes the query results with a module assembled from the
    // registered syntax texts and "ASN-1" (so every type value and module value too),
    // and the dumps with a module written from their format; each encodes back to the
    // same bytes.
    {
        using namespace erltest;
        VX_REQUIRE_ERLANG();
        TempDir tmp("vx_mdr_erl_");
        ASSERT_FALSE(tmp.path.empty());
        fs::copy_file(fs::path(VX_MDR_SOURCE_DIR) / "asn1/ASN-1.asn", tmp.path / "ASN-1.asn");
        fs::copy_file(fs::path(VX_MDR_SOURCE_DIR) / "testing/MDR-Dumps.asn", tmp.path / "MDR-Dumps.asn");
        std::ofstream(tmp.path / "MDR-Replies.asn") << replies_module();
        std::ofstream(tmp.path / "dq.erl") << kDecodeDriver;
        std::vector<std::string> types;
        // The known differences between the registered syntax texts and what the server
        // sends, by input line.
        std::map<size_t, std::string> differs;
        {
            std::ofstream in(tmp.path / "in.txt");
            auto add = [&](const char* module, const std::string& type, const std::string& reply) {
                in << module << " " << type << " " << reply << "\n";
                types.push_back(type);
            };
            for (size_t i = 0; i < first.size(); ++i) {
                std::string what = queries[i].what;
                if (what.rfind("get_", 0) == 0 || first[i] == "800101") continue;
                what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
                // The registered syntax says PrintableString; the server answers
                // GraphicString, as its clients expect.
                if (what == "GetBehaviour")
                    differs[types.size()] = "{wrong_tag,{{expected,19},{got,25,{25,<<>>}}}}";
                // A package without an OID has an OID component without content, which
                // a strict decoder refuses.
                if (what == "GetPackage") differs[types.size()] = "{badmatch,[]}";
                add("MDR-Replies", what + "-Reply", first[i]);
            }
            // An attribute's types entry is the module's type assignment { name
            // PrintableString, type }, where the registered text says { ASN-1.Reference,
            // type }.
            differs[types.size()] = "{wrong_tag,{{expected,16},{got,19,{19,<<\"AdditionalInformation\">>}}}}";
            add("MDR-Replies", "GetPackage-Reply", package_by_oid);
            const std::map<std::string, std::string> dump_types = {
                {"class", "ObjectClassDump"},     {"package", "PackageDump"},
                {"attribute", "AttributeDump"},   {"namebindings", "NameBindingsDump"},
                {"namebinding", "NameBindingDump"}, {"action", "ActionDump"},
                {"notification", "NotificationDump"}};
            for (auto& d : dumps)
                if (d.second != "800101") add("MDR-Dumps", dump_types.at(d.first.substr(0, d.first.find(' '))), d.second);
        }
        ASSERT_TRUE(run_erlang(tmp.path, {"-bber +maps ASN-1.asn", "-bber +maps MDR-Dumps.asn",
                                          "-bber +maps MDR-Replies.asn"},
                               "dq"))
            << slurp(tmp.path / "erlc.log");
        std::ifstream out(tmp.path / "out.txt");
        size_t n = 0, identified = 0;
        for (std::string l; std::getline(out, l); ++n) {
            ASSERT_LT(n, types.size());
            std::string type = types[n];
            if (differs.count(n)) {
                EXPECT_EQ(l, type + " DECFAIL " + differs[n]);
            } else {
                // A dump's name and OID as Erlang reads them agree with the outside
                // reading of the GDMO text.
                std::string ok = type + " ok true";
                EXPECT_EQ(l.substr(0, ok.size()), ok) << l;
                std::istringstream ident(l.substr(std::min(ok.size(), l.size())));
                std::string label, oid;
                if (ident >> label >> oid) {
                    EXPECT_TRUE(oids.count("oid " + oid + " " + label)) << l;
                    ++identified;
                }
            }
        }
        EXPECT_GT(identified, 150u);
        EXPECT_EQ(n, types.size());
    }
}

// The standards loaded in process with duplicates and a package reloaded with other
// actions: a fresh process rebuilds the same store from the journal.
TEST_F(LoadFixture, StandardsReloadedGiveTheSameStoreAfterARestart) {
    // The fixture filed the server's own description first, as its start-up does.
    for (auto& e : fs::directory_iterator(VX_MDR_TEST_ASN1))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            fs::copy_file(e.path(), fs::path(sys_asn1_dir) / e.path().filename());
    fs::path std_dir(VX_STANDARDS);
    std::string x721 = slurp(std_dir / "X.721.gdmo"), x723 = slurp(std_dir / "X.723.gdmo");
    GdmoReader reader;
    reader.learn_names(x721, kX721);
    reader.learn_names(x723, kX723);
    std::vector<GdmoLoad> loads;
    std::string error;
    ASSERT_TRUE(reader.read(x721, kX721, loads, error)) << error;
    ASSERT_TRUE(reader.read(x723, kX723, loads, error)) << error;
    size_t n = loads.size();
    // Every template again, then one package with other actions.
    for (size_t i = 0; i < n; ++i) loads.push_back(loads[i]);
    loads.push_back({MDROid::OID_Mdr_setPackage,
                     construct(TAG_SEQ, {printable(kX721), label("backUpDestinationListPackage"),
                                         gdmo_registration("{ smi2Package 9 }"),
                                         construct(TAG_CONT(6), {construct(TAG_SEQ, {pair(kX721, "otherAction")})})}),
                     "PACKAGE backUpDestinationListPackage"});
    // Both documents load whole, twice (the second time every template is the same
    // definition again and changes nothing); the package with other actions is refused
    // as a duplicate.
    for (size_t i = 0; i < loads.size(); ++i) {
        Status s = load(loads[i].type, loads[i].arg);
        if (i + 1 == loads.size()) {
            EXPECT_EQ(s.code, 9) << s.text;
            EXPECT_EQ(s.text, "\"" + std::string(kX721) +
                                  "\":backUpDestinationListPackage: already loaded with another definition");
        } else {
            EXPECT_EQ(s.code, 0) << loads[i].what << " " << s.text;
        }
    }
    std::string held;
    for (auto& line : mdr_listing())
        if (line.find("Rec. X.72") != std::string::npos) held += line + "\n";
    int status = -1;
    std::string rebuilt = run(std::string(VX_MDR_LISTING) + " " + root.string() + " 2>/dev/null", status);
    std::string rebuilt_x72;
    std::istringstream lines(rebuilt);
    for (std::string l; std::getline(lines, l);)
        if (l.find("Rec. X.72") != std::string::npos) rebuilt_x72 += l + "\n";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rebuilt_x72, held);
}

// The outside dump reader steps over several leading name pairs (an entry that two
// documents registered under one OID).
TEST(MdrDumpReader, SeveralNamePairs) {
    Runtime rt;
    Asn1Value events;
    events.encode_unsigned(TAG_CONT(2), 0);
    Asn1Value dump = construct(TAG_SEQ, {printable("Doc One"), octets(TAG_CONT(1), "first"), printable("Doc Two"),
                                         octets(TAG_CONT(1), "second"), oid_value(TAG_CONT(2), "1.3.9.1"), events,
                                         construct(TAG_CONT(4), {construct(TAG_SEQ, {printable("Doc One"),
                                                                                     octets(TAG_CONT(1), "p")})})});
    std::ofstream(rt.root / "dumps.txt") << "class first " << hex(dump) << "\n";
    int st = -1;
    std::string read = run("python3 " + std::string(VX_MDR_SOURCE_DIR) + "/testing/mdr_dump_reader.py " +
                               (rt.root / "dumps.txt").string(),
                           st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(read,
              "class first oid=1.3.9.1 derived=[] packages=[p] conditional=[]\n"
              "oid 1.3.9.1 first\n"
              "oid 1.3.9.1 second\n");
}

// X.741 as it is, loaded with X.721 and X.723 in one loader run, agrees with the outside
// reading of the three texts: every class, package, attribute, binding and registered OID
// of theirs is served as that reading has it, and the store adds only its own description.
TEST(GdmoReader, X741LoadsAndAgreesWithTheOutsideReading) {
    const char* kX741 = "ITU-T Rec. X.741 (1995) | ISO/IEC 10164-9 : 1995";
    fs::path std_dir(VX_STANDARDS);
    Runtime rt(true);
    standards_runtime(rt);
    std::string listing;
    {
        rt.marker();
        unsigned short port = free_port();
        rt.settings(settings("-1", "h", std::to_string(port), rt));
        Server srv(rt);
        ASSERT_TRUE(srv.wait_ready()) << srv.output();
        int status = -1;
        std::string out = run(std::string(VX_MDR_LOAD) + " -to 127.0.0.1:" + std::to_string(port) + " -d " +
                                  quote(kX721) + " " + (std_dir / "X.721.gdmo").string() + " -d " + quote(kX723) +
                                  " " + (std_dir / "X.723.gdmo").string() + " -d " + quote(kX741) + " " +
                                  (std_dir / "X.741.gdmo").string() + " 2>&1",
                              status);
        EXPECT_EQ(status, 0) << out.substr(0, 3000);
        srv.stop();
        listing = run(std::string(VX_MDR_LISTING) + " " + rt.root.string() + " 2>/dev/null", status);
    }
    int st = -1;
    std::string outside;
    {
        std::string cmd = "python3 " + std::string(VX_MDR_SOURCE_DIR) + "/testing/gdmo_outside_listing.py";
        for (const char* f : {"X.721.asn", "X.723.asn", "X.741.asn"}) cmd += " --asn " + (std_dir / f).string();
        for (const char* f : {"X.721.gdmo", "X.723.gdmo", "X.741.gdmo"}) cmd += " " + (std_dir / f).string();
        outside = run(cmd, st);
    }
    ASSERT_EQ(st, 0) << outside;
    std::set<std::string> theirs, ours = outside_form(listing), own;
    std::istringstream in(outside);
    for (std::string l; std::getline(in, l);) theirs.insert(l);
    {
        Runtime empty(true);
        standards_runtime(empty);
        own = outside_form(run(std::string(VX_MDR_LISTING) + " " + empty.root.string() + " 2>/dev/null", st));
    }
    std::vector<std::string> only_theirs, only_ours;
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(only_theirs));
    for (const auto& l : ours)
        if (!theirs.count(l) && !own.count(l)) only_ours.push_back(l);
    EXPECT_TRUE(only_theirs.empty()) << joined(only_theirs);
    EXPECT_TRUE(only_ours.empty()) << joined(only_ours);
    EXPECT_NE(theirs.find("class notificationEmitter oid=2.9.2.9.3.4 derived=[accessControl] "
                          "packages=[accessControlNotificationEmitterPkg] conditional=[securityViolationAlarmPkg "
                          "timeViolationAlarmPkg operationalViolationAlarmPkg accessControlUsagePkg "
                          "accessControlServiceReportPkg]"),
              theirs.end())
        << outside;
}

}  // namespace mdr_gdmo_test_cases
