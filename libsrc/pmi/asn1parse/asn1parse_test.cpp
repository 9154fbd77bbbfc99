// The notation parser: type texts printed back, the tagging rule, value texts as parse
// trees, errors with their place, module files and real modules written by others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pmi/Asn1Module.h"
#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Parser.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Views.h"
#include "pmi/Debug.h"
#include "pmi/GenInt.h"
#include "pmi/PMIException.h"

namespace {

// The copy goes by size, not by a terminator, so octets of value zero inside the unit stay in the
// string. An empty unit is answered first, before its pointer is used.
std::string text(const DataUnit& d) {
    if (!d.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

// Turns a value into the hex digits of its encoding, two per octet with the high half first, so
// that types, values and parse trees can be compared as plain strings. An INTEGER of 7 comes out
// as "020107": tag 02, length 01, content 07. A mismatch in a test then shows the differing octets
// in the failure message.
std::string ber_hex(const Asn1Value& v) {
    static const char* digits = "0123456789ABCDEF";
    // The conversion to DataUnit yields the encoded octets. The unit is held in a local because p
    // points into it for the whole loop.
    DataUnit d = v;
    std::string s;
    const unsigned char* p = d;
    for (unsigned long i = 0; i < d.size(); ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Prints a type in the one-line layout as seen from the named module, so a reference to a type of
// that same module appears without a module prefix. The default tagging handed over is explicit
// whatever the module itself says: an explicit tag therefore prints without a keyword and an
// implicit one shows IMPLICIT.
std::string one_line(const Asn1Type& t, const char* module) {
    char buf[16384];
    char* p = buf;
    unsigned long room = sizeof buf;
    // format_type takes p and room by reference and moves p past what it wrote. The result is the
    // range from buf to p, so no terminator is needed. A false answer becomes the placeholder
    // text, which matches no expected notation.
    if (!t.format_type(p, room, 0, EXPLICIT_TAGGING, DataUnit(module), FMT_ONE_LINE))
        return "<no notation>";
    return std::string(buf, p);
}

// The reason of the InvalidX that f throws; "" when it throws nothing.
template <class F>
std::string invalid_reason(F&& f) {
    // The library throws pointers to ExceptionType, so the handler catches a pointer and has to
    // delete it. An exception of some other C++ type is not caught here and reaches the test
    // framework.
    try {
        f();
    } catch (ExceptionType* e) {
        // The reason is copied into a string before the delete, since the exception owns what it
        // reports. An exception that is not InvalidX gives a fixed non-empty text, so a test that
        // expects "" still fails on it.
        std::string r = e->type() == InvalidXValue ? e->reason() : "<other exception>";
        delete e;
        return r;
    }
    return "";
}

// The text that `print` writes, "<no notation>" when it answers false.
template <class F>
std::string notation(F&& print) {
    // One mebibyte is too much to put on the stack without care, so the buffer is static. The
    // returned string is a copy, which lets the next call write over the buffer.
    static char buf[1 << 20];
    char* p = buf;
    unsigned long room = sizeof buf;
    if (!print(p, room)) return "<no notation>";
    return std::string(buf, p);
}

// Gives the arcs as text such as "1.3.6.1.4.1.99999". An empty identifier, or one whose text does
// not fit into 256 characters, gives "", so a comparison with expected arcs fails instead of
// reading an unfilled buffer.
std::string dotted(const Oid& o) {
    char buf[256];
    if (!o.size() || !o.format(buf, sizeof buf)) return "";
    return buf;
}

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// What asn1_parse_modules answers for a text: the modules it made, the assignments it left
// out and its error text.
struct ParsedModules {
    // The answer of the parse call. It can be false while modules still has entries: the tests
    // below expect false for texts with assignments left out and then look at what was kept.
    bool ok = false;
    std::vector<Asn1Module> modules;
    // One entry for each piece left out, in the order of the text. An entry for a whole module has
    // an empty assignment name.
    std::vector<Asn1ParseSkip> skipped;
    std::string error;

    // "Module.name:line" of each assignment left out.
    std::vector<std::string> skip_lines() const {
        std::vector<std::string> out;
        for (const Asn1ParseSkip& s : skipped)
            out.push_back(s.module + "." + s.name + ":" + std::to_string(s.line));
        return out;
    }
};

// Parses a text without putting its modules into the store that find_module_by_name searches. A
// test that needs them there calls add_module itself or goes through load_module with a file.
ParsedModules parse_modules(const std::string& src) {
    ParsedModules r;
    // The callback captures nothing and so converts to a plain function pointer. The vector to
    // fill travels through the void pointer, and its type here must match the &r.modules passed
    // below.
    auto collect = [](const Asn1Module& m, void* arg) {
        static_cast<std::vector<Asn1Module>*>(arg)->push_back(m);
    };
    r.ok = asn1_parse_modules(src.data(), src.size(), collect, &r.modules, r.error, &r.skipped);
    return r;
}

// Reads a whole file into a string. A file that cannot be opened gives an empty string and no
// error, so a caller that must tell the two apart checks for the file first.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Shared setup for the tests of this suite. The module store belongs to the process, so what one
// test loads is still there for the tests that run after it; for that reason the tests that write
// their own module files use module names of their own, such as Load-A, Twice-A, Imp-A and
// Reload-A.
class ParserTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The framework runs this function once before the first test of the suite, so the parser
        // is set up before a test body parses a text.
        asn1_parser_init();
        // Default tagging of the modules the type texts are parsed in.
        for (auto [name, tagging] : {std::pair{"Implicit-Mod", IMPLICIT_TAGGING},
                                     std::pair{"Explicit-Mod", EXPLICIT_TAGGING}}) {
            // The suite setup runs again when the tests are repeated in one process, while the
            // store keeps its modules. The look-up keeps the two modules from being added a second
            // time.
            if (!Asn1Module::find_module_by_name(DataUnit(name)))
                Asn1Module::add_module(Asn1Module(DataUnit(name), Oid(), tagging));
        }
    }
};

// ---------------------------------------------------------------------------
// Type notation

TEST_F(ParserTest, TypeTextsPrintBack) {
    // The kind is that of the outermost construct. A constraint after a list type binds to the
    // element, so "SET OF INTEGER(1..100)" is AK_SET_OF, while "INTEGER (0..5)(1..3)" is
    // AK_SUBTYPE. The printed form can differ from the text: blanks and comments go, an EXPLICIT
    // that matches the default is dropped, extension markers disappear, and T61String and
    // ISO646String become TeletexString and VisibleString. T61STRING in capitals is an ordinary
    // reference and keeps its spelling.
    struct Case {
        const char* text;
        const char* printed;
        Asn1Kind kind;
    } cases[] = {
        {"BOOLEAN", "BOOLEAN", AK_BOOLEAN},
        {"  OCTET \t\n  STRING  ", "OCTET STRING", AK_OCTET_STRING},
        {"NULL -- a comment -- ", "NULL", AK_NULL},
        {"OBJECT IDENTIFIER", "OBJECT IDENTIFIER", AK_OBJECT_IDENTIFIER},
        {"REAL", "REAL", AK_REAL},
        {"INTEGER { a(1), b(-2), c(Other.v) }", "INTEGER { a(1), b(-2), c(Other.v) }", AK_INTEGER},
        {"ENUMERATED { locked (0), unlocked (1), shuttingDown (2)}",
         "ENUMERATED { locked(0), unlocked(1), shuttingDown(2) }", AK_ENUMERATED},
        {"BIT STRING { other (0), contacts (1) }", "BIT STRING { other(0), contacts(1) }",
         AK_BIT_STRING},
        {"[APPLICATION 3] IMPLICIT BOOLEAN", "[APPLICATION 3] IMPLICIT BOOLEAN", AK_TAGGED},
        {"[PRIVATE 2] EXPLICIT NULL", "[PRIVATE 2] NULL", AK_TAGGED},
        {"[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))",
         "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE (0 .. 64))", AK_TAGGED},
        {"SET OF INTEGER(1..100)", "SET OF INTEGER (1 .. 100)", AK_SET_OF},
        {"INTEGER { other (0), customer (1), provider (2)}(0..255)",
         "INTEGER { other(0), customer(1), provider(2) } (0 .. 255)", AK_SUBTYPE},
        {"INTEGER (0..5)(1..3)", "INTEGER (0 .. 5) (1 .. 3)", AK_SUBTYPE},
        {"Pick (a(1) | b 2)", "Pick (a 1 | b 2)", AK_SUBTYPE},
        {"INTEGER (MIN < .. < MAX | 7 | INCLUDES Small)",
         "INTEGER (MIN < .. < MAX | 7 | INCLUDES Small)", AK_SUBTYPE},
        {"OCTET STRING (SIZE(0..64) | FROM (\"a\"..\"z\"))",
         "OCTET STRING (SIZE (0 .. 64) | FROM (\"a\" .. \"z\"))", AK_SUBTYPE},
        {"SET OF INTEGER (WITH COMPONENT (1..5))", "SET OF INTEGER (WITH COMPONENT (1 .. 5))",
         AK_SET_OF},
        {"SEQUENCE { a INTEGER, b BOOLEAN OPTIONAL, c INTEGER DEFAULT 5 }",
         "SEQUENCE { a INTEGER, b BOOLEAN OPTIONAL, c INTEGER DEFAULT 5 }", AK_SEQUENCE},
        {"SET { OBJECT IDENTIFIER, ANY }", "SET { OBJECT IDENTIFIER, ANY }", AK_SET},
        {"SEQUENCE { a Pick DEFAULT b 5, c Pick DEFAULT d : 6, e INTEGER DEFAULT f }",
         "SEQUENCE { a Pick DEFAULT b 5, c Pick DEFAULT d : 6, e INTEGER DEFAULT f }", AK_SEQUENCE},
        {"SET { a INTEGER (1..5, ...), ..., b NULL }", "SET { a INTEGER (1 .. 5), b NULL }",
         AK_SET},
        {"CHOICE { a NULL, [1] IMPLICIT INTEGER }", "CHOICE { a NULL, [1] IMPLICIT INTEGER }",
         AK_CHOICE},
        {"ANY DEFINED BY attributeID", "ANY DEFINED BY attributeID", AK_ANY},
        {"alt < Other.Choice", "alt<Other.Choice", AK_SELECTION},
        {"Local", "Local", AK_DEFINED_TYPE},
        {"ASN-1.Asn1-Type", "ASN-1.Asn1-Type", AK_DEFINED_TYPE},
        {"T61String", "TeletexString", AK_DEFINED_TYPE},
        {"ISO646String", "VisibleString", AK_DEFINED_TYPE},
        {"GraphicString", "GraphicString", AK_DEFINED_TYPE},
        {"T61STRING", "T61STRING", AK_DEFINED_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text is parsed in the context of Explicit-Mod, which settles both the default
        // tagging and the module that an unqualified reference belongs to.
        Asn1Type t(DataUnit("Explicit-Mod"), c.text, 0);
        EXPECT_EQ(t.kind(), c.kind);
        // Printing from the same module leaves "Local" bare, whereas "ASN-1.Asn1-Type" keeps its
        // prefix because it belongs elsewhere.
        EXPECT_EQ(one_line(t, "Explicit-Mod"), c.printed);
    }
}

// Shows where the module of a reference comes from. A bare name takes the module the text is
// parsed in, and a qualified name keeps the one written. The names of the predefined types get the
// empty module name, which is the name the predefined module is stored under, so "T61String" in
// Explicit-Mod ends up as TeletexString of the module "".
TEST_F(ParserTest, DefinedNamesTakeTheirModule) {
    struct Case {
        const char* text;
        const char* module;
        const char* name;
    } cases[] = {
        {"Local", "Explicit-Mod", "Local"},           {"Other.Name", "Other", "Name"},
        {"GraphicString", "", "GraphicString"},       {"T61String", "", "TeletexString"},
        {"ObjectDescriptor", "", "ObjectDescriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The view gives access to the module and name parts that the general type handle does not
        // show here.
        Asn1TypeDefinedType d(Asn1Type(DataUnit("Explicit-Mod"), c.text, 0));
        EXPECT_EQ(text(d.module()), c.module);
        EXPECT_EQ(text(d.name()), c.name);
    }
    // No look-up at construction: a missing module shows when the type is used.
    Asn1Type missing(DataUnit("No-Such-Module"), "Missing", 0);
    EXPECT_EQ(missing.kind(), AK_DEFINED_TYPE);
    // Asking for the base type is what triggers the look-up. With the module absent the answer is
    // an empty type, not an exception.
    EXPECT_FALSE(missing.base_type());
}

// Every type text that the using parts store (the attribute syntaxes S1 to S32 of the
// NM-Forum library and the repository's action syntaxes, with their tabs and runs of blanks):
// each parses in the predefined module's context, and its printed notation parses into the
// same type again.
TEST_F(ParserTest, UsingTextsParseAndReparse) {
    // The module column is the parsing context, "" being the predefined module. Rows that refer to
    // CMIP-1 do not need that module in the store, because a reference is not looked up when the
    // type is built. A row with reparse set to false is checked for its kind and for having a
    // notation, but its printed text is not read again.
    struct Case {
        const char* module;
        const char* text;
        Asn1Kind kind;
        bool reparse = true;
    } cases[] = {
        {"", "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))", AK_TAGGED},   // S1
        {"", "INTEGER (0..2147483647)", AK_SUBTYPE},                             // S2
        {"", "SET OF BOOLEAN", AK_SET_OF},                                       // S3
        {"", "OCTET STRING (SIZE(0..32))", AK_SUBTYPE},                          // S4
        {"", "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..128))", AK_TAGGED},  // S5
        {"",
         "SET OF CHOICE { null NULL, classAndInstance SEQUENCE { managedObjectClass CHOICE { "
         "globalForm [0] IMPLICIT OBJECT IDENTIFIER, localForm [1] IMPLICIT INTEGER }, "
         "managedObjectInstance CHOICE { distinguishedName [2] IMPLICIT SEQUENCE OF SET OF "
         "SEQUENCE { OBJECT IDENTIFIER, ANY }, nonSpecificForm [3] IMPLICIT OCTET STRING, "
         "localDistinguishedName [4] IMPLICIT SEQUENCE OF SET OF SEQUENCE { OBJECT IDENTIFIER, ANY "
         "} } }}",
         AK_SET_OF},  // S6
        {"",
         "BIT STRING { other (0), contacts-for-equipment-related-activities (1), "
         "contacts-for-location-related-activities (2), contacts-for-circuit-related-activities "
         "(3), contacts-for-provider-related-activities (4), "
         "contacts-for-service-related-activities (5), contacts-for-facility-related-activities "
         "(6), contacts-for-customer-related-activities (7), "
         "contacts-for-vendor-related-activities (8), contacts-for-manufacturer-related-activities "
         "(9), contacts-for-software-related-activities (10), "
         "contacts-for-function-related-activities (11)}",
         AK_BIT_STRING},                                                               // S7
        {"", "SET OF [UNIVERSAL 22] IMPLICIT OCTET STRING (SIZE(0..64))", AK_SET_OF},  // S8
        {"", "SET OF [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..32))", AK_SET_OF},  // S9
        {"",
         "CHOICE { null NULL, classAndInstance SEQUENCE { managedObjectClass CHOICE { globalForm "
         "[0] IMPLICIT OBJECT IDENTIFIER, localForm [1] IMPLICIT INTEGER }, managedObjectInstance "
         "CHOICE { distinguishedName [2] IMPLICIT SEQUENCE OF SET OF SEQUENCE { OBJECT IDENTIFIER, "
         "ANY }, nonSpecificForm [3] IMPLICIT OCTET STRING, localDistinguishedName [4] IMPLICIT "
         "SEQUENCE OF SET OF SEQUENCE { OBJECT IDENTIFIER, ANY } } }}",
         AK_CHOICE},                                                                   // S10
        {"", "[UNIVERSAL 22] IMPLICIT OCTET STRING (SIZE(0..32))", AK_TAGGED},         // S11
        {"", "SET OF [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))", AK_SET_OF},  // S12
        {"",
         "CHOICE { nonRootNameBinding [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)), "
         "rootNameBinding1 OBJECT IDENTIFIER, rootNameBinding2 "
         "Information-Framework.DistinguishedName}",
         AK_CHOICE},                                 // S13
        {"", "SET OF INTEGER (0..255)", AK_SET_OF},  // S14
        {"",
         "INTEGER { other (0), nationalCarrier (1), ptt (2), internationalCarrier (3), "
         "interExchangeCarrier (4), localExchangeCarrier (5), specializedCarrier (6)}(0..255)",
         AK_SUBTYPE},  // S15
        {"",
         "SET OF INTEGER { other (0), publicSwitchedVoice (1), publicSwitchedData (2), "
         "privateSwitchedVoice (3), privateSwitchedData (4), privateDedicatedVoice (5), "
         "privateDedicatedData (6), publicPacket (7), privatePacket (8)}(0..255)",
         AK_SET_OF},  // S16
        {"",
         "SEQUENCE { coordinatesType INTEGER { v-h-Coordinates (0), latitude-longitude (1), "
         "npa-nxx (2), country-city (3) }, coordinates [UNIVERSAL 19] IMPLICIT OCTET STRING "
         "(SIZE(0..20))}",
         AK_SEQUENCE},  // S17
        {"", "CHOICE { unknown NULL, details [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..128))}",
         AK_CHOICE},                                                                   // S18
        {"", "INTEGER { other (0), customer (1), provider (2)}(0..255)", AK_SUBTYPE},  // S19
        {"",
         "SEQUENCE SIZE(1..6) OF CHOICE { T61STRING (SIZE(1..30)), [UNIVERSAL 19] IMPLICIT OCTET "
         "STRING (SIZE(1..30))}",
         AK_SUBTYPE, false},                                                              // S20
        {"", "ENUMERATED { locked (0), unlocked (1), shuttingDown (2)}", AK_ENUMERATED},  // S21
        {"", "ENUMERATED { disabled (0), enabled (1), active (2), busy (3)}",
         AK_ENUMERATED},  // S22
        {"",
         "SEQUENCE { pSelector [0] OCTET STRING OPTIONAL, sSelector [1] OCTET STRING OPTIONAL, "
         "tSelector [2] OCTET STRING OPTIONAL, nAddresses [3] SET OF OCTET STRING }",
         AK_SEQUENCE},                                                       // S23
        {"CMIP-1", "CMISFilter", AK_DEFINED_TYPE},                           // S24
        {"CMIP-1", "ObjectClass", AK_DEFINED_TYPE},                          // S25
        {"CMIP-1", "ObjectInstance", AK_DEFINED_TYPE},                       // S26
        {"", "OBJECT IDENTIFIER", AK_OBJECT_IDENTIFIER},                     // S27
        {"", "SET OF INTEGER(1..100)", AK_SET_OF},                           // S28
        {"", "ENUMERATED { wrap (0), flush (1), halt (2)}", AK_ENUMERATED},  // S29
        {"", "[UNIVERSAL 24] IMPLICIT OCTET STRING", AK_TAGGED},             // S30
        {"",
         "SET OF SEQUENCE { attributeID CHOICE { globalForm [0] IMPLICIT OBJECT IDENTIFIER, "
         "localForm [1] IMPLICIT INTEGER }, newAttributeValue ANY DEFINED BY attributeID}",
         AK_SET_OF},  // S31
        {"",
         "SET OF SEQUENCE { attributeID [0] CHOICE { globalForm [0] IMPLICIT OBJECT IDENTIFIER, "
         "localForm [1] IMPLICIT INTEGER }, oldAttributeValue [1] ANY DEFINED BY attributeID "
         "OPTIONAL, newAttributeValue [2] ANY DEFINED BY attributeID}",
         AK_SET_OF},  // S32
        {"", "ASN-1.Asn1-Type", AK_DEFINED_TYPE},
        {"", "ASN-1.Asn1-Module", AK_DEFINED_TYPE},
        {"", "ASN-1.Reference", AK_DEFINED_TYPE},
        {"", "ASN-1.Asn1-Parsed-Value", AK_DEFINED_TYPE},
        {"",
         "\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET "
         "STRING (SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
         "(SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER\t}",
         AK_CHOICE},
        {"",
         "       CHOICE {               name [UNIVERSAL 19] IMPLICIT OCTET STRING,               "
         "oid OBJECT IDENTIFIER       }",
         AK_CHOICE},
        {"",
         "SEQUENCE {\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] "
         "IMPLICIT OCTET STRING (SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET "
         "STRING (SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER\t},\tbehaviourLookups SEQUENCE OF "
         "SEQUENCE {\t\tlookupString PrintableString,\t\tcaptureEndString PrintableString\t}}",
         AK_SEQUENCE},
        {"",
         "CHOICE {[0] IMPLICIT SEQUENCE {\ttype ENUMERATED "
         "{\t\tattribute\t(1),\t\taction\t\t(2),\t\tnameBinding\t(3),\t\tpackage\t\t(4),"
         "\t\tobjectClass\t(5)\t},\tCHOICE {\t\tdocLabel [0] IMPLICIT SEQUENCE {\t\t\tdocument "
         "\t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)),\t\t\tlabel \t\t\t  "
         "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))\t\t},\t\toid [1] IMPLICIT OBJECT "
         "IDENTIFIER\t}},label [1] IMPLICIT OCTET STRING (SIZE(0..64))}",
         AK_CHOICE},
        {"",
         "\tCHOICE   {\t[0] IMPLICIT SEQUENCE {\t\toid [0] IMPLICIT OCTET STRING "
         "(SIZE(0..64)),\t\tSEQUENCE OF SEQUENCE {\t\t\tdocument \t\t\t  [0] IMPLICIT OCTET STRING "
         "(SIZE(0..64)),\t\t\tlabel \t\t\t  [1] IMPLICIT OCTET STRING (SIZE(0..64))\t\t}\t},\t[1]  "
         "IMPLICIT SET OF SEQUENCE {            oidstr [UNIVERSAL 19] IMPLICIT OCTET STRING "
         "(SIZE(0..64)),            doclabelstr [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)) "
         "       }        }",
         AK_CHOICE},
        {"",
         "    SEQUENCE OF SEQUENCE {       document [0] IMPLICIT OCTET STRING (SIZE(0..64))    }",
         AK_SEQUENCE_OF},
        {"", "       OCTET STRING ", AK_OCTET_STRING},
        {"",
         "    SEQUENCE OF SEQUENCE {       document [0] IMPLICIT OCTET STRING (SIZE(0..64)),       "
         "label    [1] IMPLICIT OCTET STRING (SIZE(0..64))    }",
         AK_SEQUENCE_OF},
        {"",
         "\tCHOICE {\t\tname [UNIVERSAL 19] IMPLICIT OCTET STRING,\t\toid OBJECT "
         "IDENTIFIER,\t\toidstr [UNIVERSAL 25] IMPLICIT OCTET STRING\t}",
         AK_CHOICE},
        {"",
         "\tSET OF SEQUENCE {\t\toid OBJECT IDENTIFIER,\t\tname [UNIVERSAL 19] IMPLICIT OCTET "
         "STRING\t}",
         AK_SET_OF},
        {"",
         "SEQUENCE {    [0] IMPLICIT OBJECT IDENTIFIER,    SEQUENCE OF SEQUENCE {       document "
         "[0] IMPLICIT OCTET STRING (SIZE(0..64)),       label    [1] IMPLICIT OCTET STRING "
         "(SIZE(0..64))    },    ASN-1.Asn1-Type}",
         AK_SEQUENCE},
        {"",
         "SEQUENCE {    oid [0] IMPLICIT OBJECT IDENTIFIER,    labels SEQUENCE OF SEQUENCE {       "
         "        document [0] IMPLICIT OCTET STRING (SIZE(0..64)),               label    [1] "
         "IMPLICIT OCTET STRING (SIZE(0..64))    },    attributes SEQUENCE OF SEQUENCE {        "
         "oid [0] IMPLICIT OBJECT IDENTIFIER,        labels SEQUENCE OF SEQUENCE {           "
         "document [0] IMPLICIT OCTET STRING (SIZE(0..64)),           label    [1] IMPLICIT OCTET "
         "STRING (SIZE(0..64))        },        type ASN-1.Asn1-Type,        props SET OF "
         "ENUMERATED {get (0), replace (1), add (2), remove (3), \t\treplace-with-default (4), "
         "mandatory (5) }    },    actions SET OF SEQUENCE {               document [0] IMPLICIT "
         "OCTET STRING (SIZE(0..64)),               label    [1] IMPLICIT OCTET STRING "
         "(SIZE(0..64))    }}",
         AK_SEQUENCE},
        {"", "\tCHOICE {\t\tmodule\tPrintableString,\t\toid\tOBJECT IDENTIFIER\t}", AK_CHOICE},
        {"",
         "\tSEQUENCE {\t\tanyName\tPrintableString,\t\tdefBy\tPrintableString,\t\tvalue CHOICE "
         "{\t\t\toid\tOBJECT IDENTIFIER,\t\t\tint\tINTEGER,\t\t\tenum\tENUMERATED { bogus(999999) "
         "}\t\t}\t}",
         AK_SEQUENCE},
        {"",
         "    SEQUENCE OF SEQUENCE {       nameBinding [0] IMPLICIT OCTET STRING (SIZE(0..64)),    "
         "   oid    [1] IMPLICIT OCTET STRING (SIZE(0..64))    }",
         AK_SEQUENCE_OF},
        {"",
         "    SEQUENCE OF SEQUENCE {\tname        [0] IMPLICIT OCTET STRING (SIZE(0..64)), "
         "\tmodule\t    [1] IMPLICIT OCTET STRING (SIZE(0..64)),\toid         [2] IMPLICIT OCTET "
         "STRING (SIZE(0..64))    }",
         AK_SEQUENCE_OF},
        {"",
         "    SEQUENCE OF SEQUENCE {\tnb-name    [0] IMPLICIT OCTET STRING (SIZE(0..64)), "
         "\tnb-oid\t    [1] IMPLICIT OCTET STRING (SIZE(0..64)),\tnb-attr         [2] IMPLICIT "
         "OCTET STRING (SIZE(0..64))    }",
         AK_SEQUENCE_OF},
        {"", "[UNIVERSAL 19] IMPLICIT OCTET STRING", AK_TAGGED},
        {"",
         "\tSET OF SEQUENCE {\t\tdocument [UNIVERSAL 19] IMPLICIT OCTET STRING "
         "(SIZE(0..64)),\t\tlabel [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)),              "
         " type ENUMERATED {                       mandatory    (0),                       "
         "conditional  (1)               },               hierarchy ENUMERATED {                   "
         "    originated (0),                       inherited  (1)               } OPTIONAL\t}",
         AK_SET_OF},
        {"",
         "SEQUENCE {    oid [0] IMPLICIT OBJECT IDENTIFIER,    labels SEQUENCE OF SEQUENCE {       "
         "        document [0] IMPLICIT OCTET STRING (SIZE(0..64)),               label    [1] "
         "IMPLICIT OCTET STRING (SIZE(0..64))    },    attributes SEQUENCE OF SEQUENCE {        "
         "oid [0] IMPLICIT OBJECT IDENTIFIER,        labels SEQUENCE OF SEQUENCE {           "
         "document [0] IMPLICIT OCTET STRING (SIZE(0..64)),           label    [1] IMPLICIT OCTET "
         "STRING (SIZE(0..64))        },\t types SEQUENCE {           name ASN-1.Reference,        "
         "   type ASN-1.Asn1-Type        },        defaultval SEQUENCE {           value "
         "ASN-1.Asn1-Parsed-Value OPTIONAL        },        initialval SEQUENCE {           value "
         "ASN-1.Asn1-Parsed-Value OPTIONAL        },        permittedvals SEQUENCE {           "
         "value ASN-1.Asn1-Type OPTIONAL        },        requiredvals SEQUENCE {           value "
         "ASN-1.Asn1-Type OPTIONAL        },        props SET OF ENUMERATED {get (0), replace (1), "
         "add (2), remove (3), \t\treplace-with-default (4) }    },    actions SET OF SEQUENCE {   "
         "            document [0] IMPLICIT OCTET STRING (SIZE(0..64)),               label    [1] "
         "IMPLICIT OCTET STRING (SIZE(0..64)),               infosyntax SEQUENCE {                 "
         "  module   PrintableString,                   name     PrintableString               },  "
         "             replysyntax SEQUENCE {                   module   PrintableString,          "
         "         name     PrintableString               } OPTIONAL    },    notifications SET OF "
         "SEQUENCE {\t\tdocument [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)),\t\tlabel "
         "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)),               attributeids SET OF "
         "SEQUENCE {\t\t    oid   [0] IMPLICIT OBJECT IDENTIFIER,\t\t    field [1] IMPLICIT OCTET "
         "STRING (SIZE(0..64)),\t\t    label [2] IMPLICIT OCTET STRING (SIZE(0..64))               "
         "}    }}",
         AK_SEQUENCE},
        {"",
         "\tSET OF SEQUENCE {\t\tdocument [UNIVERSAL 19] IMPLICIT OCTET STRING "
         "(SIZE(0..64)),\t\tlabel [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))\t}",
         AK_SET_OF},
        {"", "\tOBJECT IDENTIFIER", AK_OBJECT_IDENTIFIER},
        {"",
         "\tSET OF SEQUENCE {\t\toid   [0] IMPLICIT OBJECT IDENTIFIER,\t\tfield [1] IMPLICIT OCTET "
         "STRING (SIZE(0..64)),\t\tlabel [2] IMPLICIT OCTET STRING (SIZE(0..64))\t}",
         AK_SET_OF},
        {"",
         "SEQUENCE {    oid [0] IMPLICIT OBJECT IDENTIFIER,    labels SEQUENCE OF SEQUENCE {       "
         "        document [0] IMPLICIT OCTET STRING (SIZE(0..64)),               label    [1] "
         "IMPLICIT OCTET STRING (SIZE(0..64))    },    attributes SEQUENCE OF SEQUENCE {        "
         "oid [0] IMPLICIT OBJECT IDENTIFIER,        labels SEQUENCE OF SEQUENCE {           "
         "document [0] IMPLICIT OCTET STRING (SIZE(0..64)),           label    [1] IMPLICIT OCTET "
         "STRING (SIZE(0..64))        },        type ASN-1.Asn1-Type,        props SET OF "
         "ENUMERATED {get (0), replace (1), add (2), remove (3), \t\treplace-with-default (4), "
         "mandatory (5) },\t ANY,\t ANY    },    actions SET OF SEQUENCE {\tdocument [0] IMPLICIT "
         "OCTET STRING (SIZE(0..64)),\tlabel    [1] IMPLICIT OCTET STRING (SIZE(0..64))    },    "
         "behaviourResults SEQUENCE OF SEQUENCE {\t\tlookupString "
         "PrintableString,\t\tcaptureString PrintableString,\t\tlookupResult ENUMERATED {not-found "
         "(0), found (1)}    }}",
         AK_SEQUENCE},
        {"",
         "SEQUENCE OF SEQUENCE {\tname        [0] IMPLICIT OCTET STRING (SIZE(0..64)), \tmodule\t  "
         "  [1] IMPLICIT OCTET STRING (SIZE(0..64)),\toid         [2] IMPLICIT OCTET STRING "
         "(SIZE(0..64)),\tbehaviourResults SEQUENCE OF SEQUENCE {\t\tlookupString "
         "PrintableString,\t\tcaptureString PrintableString,\t\tlookupResult ENUMERATED {not-found "
         "(0), found (1)}\t}}",
         AK_SEQUENCE_OF},
        {"", "ANY", AK_ANY},
        {"",
         "\tCHOICE {\t\tdocLabel SEQUENCE {\t\t\tdocument \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET "
         "STRING (SIZE(0..64)),\t\t\tlabel \t\t\t  [UNIVERSAL 19] IMPLICIT OCTET STRING "
         "(SIZE(0..64))\t\t},\t\toid OBJECT IDENTIFIER}",
         AK_CHOICE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Asn1Type first(DataUnit(c.module), c.text, 0);
        EXPECT_EQ(first.kind(), c.kind);
        std::string printed = one_line(first, c.module);
        // Checked before the text is parsed again, because the placeholder would otherwise surface
        // as a parse error that hides the real cause, a type that could not be printed.
        EXPECT_NE(printed, "<no notation>");
        if (!c.reparse) continue;
        Asn1Type again(DataUnit(c.module), printed.c_str(), 0);
        // The two types are compared by their encoded type values and not by their notation. A
        // part lost in printing would be missing from a second printout too, and the texts would
        // agree while the types differ.
        EXPECT_EQ(ber_hex(static_cast<Asn1Value>(again)), ber_hex(static_cast<Asn1Value>(first)))
            << printed;
    }
    // The SIZE form of SEQUENCE OF constrains the list, not its elements.
    Asn1TypeSubType sized(Asn1Type(DataUnit("Explicit-Mod"),
                                   "SEQUENCE SIZE(1..6) OF CHOICE { T61STRING (SIZE(1..30)), "
                                   "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(1..30))}",
                                   0));
    // An outer kind of AK_SUBTYPE over a base of AK_SEQUENCE_OF means that the constraint 1..6
    // wraps the list. Had it gone to the elements, the outer kind would be AK_SEQUENCE_OF. The
    // SIZE(1..30) parts sit inside the alternatives and are not counted in the single constraint
    // found here.
    ASSERT_EQ(sized.kind(), AK_SUBTYPE);
    EXPECT_EQ(sized.base_type().kind(), AK_SEQUENCE_OF);
    EXPECT_EQ(sized.subtypes().size, 1u);
}

// Every case of the tagging rule, with the notation printed back (against an explicit
// default, so that an implicit tag shows its keyword).
TEST_F(ParserTest, TaggingRule) {
    // A keyword in the text decides. Without one the module's default applies, except that a
    // CHOICE or ANY written directly after the tag makes it explicit even in Implicit-Mod. In "[0]
    // [1] CHOICE { a NULL }" the outer tag is followed by a tag and so becomes implicit, while the
    // inner one stands before the CHOICE and stays explicit; hence the printed "[0] IMPLICIT [1]
    // CHOICE { a NULL }".
    struct Case {
        const char* module;
        const char* text;
        Asn1Tagging tagging;
        const char* printed;
    } cases[] = {
        {"Implicit-Mod", "[0] INTEGER", IMPLICIT_TAGGING, "[0] IMPLICIT INTEGER"},
        {"Implicit-Mod", "[0] EXPLICIT INTEGER", EXPLICIT_TAGGING, "[0] INTEGER"},
        {"Implicit-Mod", "[0] IMPLICIT INTEGER", IMPLICIT_TAGGING, "[0] IMPLICIT INTEGER"},
        {"Implicit-Mod", "[0] CHOICE { a NULL }", EXPLICIT_TAGGING, "[0] CHOICE { a NULL }"},
        {"Implicit-Mod", "[0] ANY", EXPLICIT_TAGGING, "[0] ANY"},
        {"Implicit-Mod", "[0] ANY DEFINED BY x", EXPLICIT_TAGGING, "[0] ANY DEFINED BY x"},
        {"Implicit-Mod", "[0] IMPLICIT CHOICE { a NULL }", IMPLICIT_TAGGING,
         "[0] IMPLICIT CHOICE { a NULL }"},
        // As written: a reference is not resolved, even to a CHOICE.
        {"Implicit-Mod", "[0] SomeChoice", IMPLICIT_TAGGING, "[0] IMPLICIT SomeChoice"},
        {"Implicit-Mod", "[0] [1] CHOICE { a NULL }", IMPLICIT_TAGGING,
         "[0] IMPLICIT [1] CHOICE { a NULL }"},
        {"Explicit-Mod", "[0] INTEGER", EXPLICIT_TAGGING, "[0] INTEGER"},
        {"Explicit-Mod", "[0] EXPLICIT INTEGER", EXPLICIT_TAGGING, "[0] INTEGER"},
        {"Explicit-Mod", "[0] IMPLICIT INTEGER", IMPLICIT_TAGGING, "[0] IMPLICIT INTEGER"},
        {"Explicit-Mod", "[0] CHOICE { a NULL }", EXPLICIT_TAGGING, "[0] CHOICE { a NULL }"},
        {"Explicit-Mod", "[0] ANY", EXPLICIT_TAGGING, "[0] ANY"},
        {"", "[UNIVERSAL 30] OCTET STRING", EXPLICIT_TAGGING, "[UNIVERSAL 30] OCTET STRING"},
        // A module that is not known tags explicitly.
        {"No-Such-Module", "[0] INTEGER", EXPLICIT_TAGGING, "[0] INTEGER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + ": " + c.text);
        // The view reports the tagging stored in the type. Checking it as well as the text tells a
        // wrong rule in the parser from a wrong keyword in the printer.
        Asn1TypeTagged t(Asn1Type(DataUnit(c.module), c.text, 0));
        EXPECT_EQ(t.tagging(), c.tagging);
        EXPECT_EQ(one_line(t, c.module), c.printed);
    }
}

// ---------------------------------------------------------------------------
// Value notation

TEST_F(ParserTest, ValueTextsGiveParseTrees) {
    using namespace asn1pv;
    // A bare lower-case name in a value text becomes a reference with the module of the parsing
    // context, here M. No such value has to exist for the tree to be built.
    auto d = [](const char* n) { return defined(DataUnit("M"), DataUnit(n)); };
    // Builds the tree of an object identifier written as plain numbers, so nums({2, 9, 3}) stands
    // for "{2 9 3}".
    auto nums = [](std::initializer_list<long> ns) {
        // The array is created with its final size and filled by index, so i ends at the number of
        // arcs given.
        Asn1ValueArray a(ns.size());
        unsigned long i = 0;
        for (long n : ns) a[i++] = number(n);
        return list(PV_OID_LIST, a);
    };
    Asn1Type oid_type(AK_OBJECT_IDENTIFIER);
    // The tree column leaves out the flags wrapper, which the loop adds. The rows settle how
    // braces are read: items separated by blanks give an object identifier list, as in "{ a b }",
    // while commas, a single item or no item give a structured value, as in "{name1,name2}", "{ a
    // }" and "{}". In "{ a 1, b c }" the comma decides, and each pair becomes a named value.
    struct Case {
        const char* text;
        Asn1Value tree;
    } cases[] = {
        {"TRUE", boolean(true)},
        {"FALSE", boolean(false)},
        {"-123456789012345678901234567890", number(GenInt("-123456789012345678901234567890"))},
        {"v", d("v")},
        {"Other.v", defined(DataUnit("Other"), DataUnit("v"))},
        {"PLUS-INFINITY", infinity(false)},
        {"MINUS-INFINITY", infinity(true)},
        {"'0101'B", binary("0101")},
        {"'A0F'H", hex("A0F")},
        {"\"say \"\"hi\"\"\"", string(DataUnit("say \"hi\""))},
        // Blanks in a binary or hexadecimal string are dropped; several decoded strings
        // in one text each keep their own characters.
        {"'01 0\n1'B", binary("0101")},
        {"{ \"a\"\"b\", ' A0 F 'H, \"c\"\"d\" }",
         structured({string(DataUnit("a\"b")), hex("A0F"), string(DataUnit("c\"d"))})},
        {"NULL", null()},
        {"{ iso(1) standard 8571 }",
         oid_list({named(DataUnit("iso"), number(1)), d("standard"), number(8571)})},
        {"{2 9 3 4 3 42}", nums({2, 9, 3, 4, 3, 42})},
        {"{ a b }", oid_list({d("a"), d("b")})},
        {"{ x(1) }", structured({named(DataUnit("x"), number(1))})},
        {"{ itu-t(0) recommendation(0) x(24) 5 }",
         oid_list({named(DataUnit("itu-t"), number(0)),
                   named(DataUnit("recommendation"), number(0)), named(DataUnit("x"), number(24)),
                   number(5)})},
        {"{ a(b) c }", oid_list({named(DataUnit("a"), d("b")), d("c")})},
        {"{ x : a(1) 2 }",
         oid_list({choice(DataUnit("x"), named(DataUnit("a"), number(1))), number(2)})},
        {"\"a\x01\xff\"\"\"", string(DataUnit("a\x01\xff\""))},
        {"{}", structured({})},
        {"{ a }", structured({d("a")})},
        {"{name1,name2}", structured({d("name1"), d("name2")})},
        {"{additionalText \"ping 10.0.0.1\"}",
         oid_list({d("additionalText"), string(DataUnit("ping 10.0.0.1"))})},
        {"{ a 1, b c }",
         structured({named(DataUnit("a"), number(1)), named(DataUnit("b"), d("c"))})},
        {"INTEGER : 5", typed(Asn1TypeNN(AK_INTEGER), number(5))},
        {"[0] IMPLICIT INTEGER : -1",
         typed(Asn1TypeTagged(CLASS_CONT, Asn1ParsedValue(number(0)), IMPLICIT_TAGGING,
                              Asn1TypeNN(AK_INTEGER)),
               number(-1))},
        {"globalForm:{2 9 3 4 3 42}", choice(DataUnit("globalForm"), nums({2, 9, 3, 4, 3, 42}))},
        {"and:{}", choice(DataUnit("and"), structured({}))},
        {"globalForm : \"Rec. X.721 | ISO/IEC 10165-2 : 1992\" : objectClass",
         choice(DataUnit("globalForm"),
                gdmo(DataUnit("Rec. X.721 | ISO/IEC 10165-2 : 1992"), DataUnit("objectClass")))},
        {"item : equality : { attributeId globalForm : \"doc\" : label , attributeValue x }",
         choice(DataUnit("item"),
                choice(DataUnit("equality"),
                       structured({named(DataUnit("attributeId"),
                                         choice(DataUnit("globalForm"),
                                                gdmo(DataUnit("doc"), DataUnit("label")))),
                                   named(DataUnit("attributeValue"), d("x"))})))},
        {"not : item : present : attributeId operationalState",
         choice(DataUnit("not"), choice(DataUnit("item"), choice(DataUnit("present"),
                                                                 named(DataUnit("attributeId"),
                                                                       d("operationalState")))))},
        {"distinguishedName: { { { { 1 3 6 1 4 1 32473 2 2 2 1 7 5 }, OBJECT IDENTIFIER: { 1 2 "
         "3 1 } } } }",
         choice(
             DataUnit("distinguishedName"),
             structured({structured({structured({nums({1, 3, 6, 1, 4, 1, 32473, 2, 2, 2, 1, 7, 5}),
                                                 typed(oid_type, nums({1, 2, 3, 1}))})})}))},
        {"localDistinguishedName:{{{ {2 9 3 5 7 11}, \"VX-MIS\"}},{{ {1 3 6 1 4 1 32473 2 2 2 1 "
         "7 1}, 7}}}",
         choice(
             DataUnit("localDistinguishedName"),
             structured(
                 {structured({structured({nums({2, 9, 3, 5, 7, 11}), string(DataUnit("VX-MIS"))})}),
                  structured({structured(
                      {nums({1, 3, 6, 1, 4, 1, 32473, 2, 2, 2, 1, 7, 1}), number(7)})})}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The NULL type does not match most of these texts. That it makes no difference shows that
        // parse_value builds the tree from the notation alone and leaves the match with a type to
        // get_real_val.
        Asn1Value v = Asn1Type(AK_NULL).parse_value(DataUnit("M"), c.text, 9);
        // The third argument of parse_value comes back as the number in the flags wrapper around
        // the tree, so the expected value is wrapped with the same 9.
        EXPECT_EQ(ber_hex(v), ber_hex(flags(9, c.tree)));
        // The printed tree reads back as the same tree.
        for (unsigned long f : {0UL, FMT_ONE_LINE}) {
            // The bare tree is printed, without the flags wrapper, once in the default layout and
            // once on a single line. Both texts must parse to the tree they came from.
            std::string printed = notation([&](char*& p, unsigned long& room) {
                return Asn1ParsedValue(c.tree).format_value(p, room, 0, EXPLICIT_TAGGING,
                                                            DataUnit("M"), f);
            });
            std::string back;
            // A printed text that does not parse would throw. Turning that into a reason string
            // keeps the loop going and lets the failure show the text concerned.
            EXPECT_EQ(invalid_reason([&] {
                          back = ber_hex(
                              Asn1Type(AK_NULL).parse_value(DataUnit("M"), printed.c_str(), 9));
                      }),
                      "")
                << printed;
            EXPECT_EQ(back, ber_hex(flags(9, c.tree))) << printed;
        }
    }
}

// Notation that the printer writes means what the printed type or value meant: constraints
// of a list type stay on the list, and a name-and-number arc keeps its number.
TEST_F(ParserTest, PrintedNotationKeepsItsMeaning) {
    // Valid and invalid are value texts tried against both the original type and the one read back
    // from its notation. For "SET SIZE (1) OF INTEGER (0..5)" the text "{5}" fits; "{6}" breaks
    // the range of the element and "{1, 2}" the size of the list, so the two failures together
    // show that neither constraint has moved to the other place.
    struct Case {
        const char* type;
        const char* printed;
        std::vector<const char*> valid, invalid;
    } cases[] = {
        {"SEQUENCE SIZE (1..2) OF INTEGER",
         "SEQUENCE SIZE (1 .. 2) OF INTEGER",
         {"{1, 2}"},
         {"{1, 2, 3}", "{}"}},
        {"SET SIZE (1) OF INTEGER (0..5)",
         "SET SIZE (1) OF INTEGER (0 .. 5)",
         {"{5}"},
         {"{6}", "{1, 2}"}},
        {"SEQUENCE (SIZE (1) | SIZE (3)) OF BOOLEAN",
         "SEQUENCE (SIZE (1) | SIZE (3)) OF BOOLEAN",
         {"{TRUE}", "{TRUE, TRUE, FALSE}"},
         {"{TRUE, TRUE}"}},
        {"SEQUENCE SIZE (1..4) (WITH COMPONENT (0..9)) OF INTEGER",
         "SEQUENCE SIZE (1 .. 4) (WITH COMPONENT (0 .. 9)) OF INTEGER",
         {"{9, 0}"},
         {"{10}", "{1, 1, 1, 1, 1}"}},
        {"[1] IMPLICIT SEQUENCE (SIZE (2)) OF NULL",
         "[1] IMPLICIT SEQUENCE SIZE (2) OF NULL",
         {"{NULL, NULL}"},
         {"{NULL}"}},
        {"OBJECT IDENTIFIER", "OBJECT IDENTIFIER", {"{ iso(1) 2 }"}, {}},
    };
    // Takes a value text through the three stages: parse into a tree, turn the tree into a real
    // value of type t, then check that value against the constraints. A refusal at one of them
    // counts as not accepted, whether it comes as an exception, an empty value or a false answer.
    auto accepts = [](const Asn1Type& t, const char* text) {
        bool ok = false;
        std::string reason = invalid_reason([&] {
            Asn1Value v = Asn1ParsedValue(t.parse_value(DataUnit("Explicit-Mod"), text, 0))
                              .get_real_val(t, false);
            // The value is tested first because get_real_val may give back an empty one, and
            // validate is then not called.
            ok = v && t.validate(v, false);
        });
        // After an exception ok still holds its initial false; the reason is tested too, so that
        // an exception of either sort counts as a refusal.
        return reason.empty() && ok;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Asn1Type first(DataUnit("Explicit-Mod"), c.type, 0);
        std::string printed = one_line(first, "Explicit-Mod");
        EXPECT_EQ(printed, c.printed);
        Asn1Type again(DataUnit("Explicit-Mod"), printed.c_str(), 0);
        // Equal encodings show that nothing was lost in print. The value texts that follow show in
        // addition that the constraints take effect where they are written.
        EXPECT_EQ(ber_hex(static_cast<Asn1Value>(again)), ber_hex(static_cast<Asn1Value>(first)));
        for (const char* v : c.valid) EXPECT_TRUE(accepts(first, v) && accepts(again, v)) << v;
        // The expectation is on the joined result, so the row fails as soon as one of the two
        // types accepts the text.
        for (const char* v : c.invalid) EXPECT_FALSE(accepts(first, v) || accepts(again, v)) << v;
    }
    // With soft spaces the keywords stay apart and the brackets close up.
    Asn1Type sized(DataUnit("Explicit-Mod"), "SEQUENCE SIZE (1..2) OF INTEGER", 0);
    EXPECT_EQ(notation([&](char*& p, unsigned long& room) {
                  return sized.format_type(p, room, 0, EXPLICIT_TAGGING, DataUnit("Explicit-Mod"),
                                           FMT_ONE_LINE | FMT_SOFT_SPACES);
              }),
              "SEQUENCE SIZE(1..2) OF INTEGER");

    // { iso(1) 2 } is 1.2, before and after printing; "iso 1 2" would be 1.1.2.
    Asn1Type oid(AK_OBJECT_IDENTIFIER);
    // The parser is called directly here and returns the bare tree, which is what the printing of
    // a parsed value starts from. Asn1Type::parse_value would put the flags wrapper around it.
    Asn1ParsedValue pv(
        asn1_notation_parser()->parse_value(DataUnit("Explicit-Mod"), "{ iso(1) 2 }", 0));
    std::string printed = notation([&](char*& p, unsigned long& room) {
        return pv.format_value(p, room, 0, EXPLICIT_TAGGING, DataUnit("Explicit-Mod"),
                               FMT_ONE_LINE);
    });
    EXPECT_EQ(printed, "{ iso(1) 2 }");
    // The source text and its printed form go through the same steps, so a difference between them
    // can come only from the printing.
    for (const std::string& t : {std::string("{ iso(1) 2 }"), printed}) {
        Oid o;
        // The tree is resolved against the OBJECT IDENTIFIER type and then decoded into arcs. The
        // assertion stops the test when decoding fails, since o would then hold nothing worth
        // comparing.
        ASSERT_TRUE(Asn1ParsedValue(oid.parse_value(DataUnit("Explicit-Mod"), t.c_str(), 0))
                        .get_real_val(oid, false)
                        .decode_oid(o));
        EXPECT_EQ(dotted(o), "1.2") << t;
    }
}

// Without the C++ quoting the first text is "a\"b\\c\n\101" inside its quotes. Under the flag it
// decodes to a, a quote, b, a backslash, c, a line feed and A, since octal 101 is 65, the code of
// A. Without the flag the backslash is an ordinary character, so "a\nb" has the four characters a,
// backslash, n and b.
TEST_F(ParserTest, EscapesDecodedOnlyUnderTheEscapeFlag) {
    Asn1Type t(AK_OCTET_STRING);
    const char* text = "\"a\\\"b\\\\c\\n\\101\"";
    // The expected tree carries the flag as well, because the wrapper records what parse_value was
    // given.
    EXPECT_EQ(ber_hex(t.parse_value(DataUnit(), text, FMT_ESCAPED)),
              ber_hex(asn1pv::flags(FMT_ESCAPED, asn1pv::string(DataUnit("a\"b\\c\nA")))));
    EXPECT_EQ(ber_hex(t.parse_value(DataUnit(), "\"a\\nb\"", 0)),
              ber_hex(asn1pv::flags(0, asn1pv::string(DataUnit("a\\nb")))));
}

// Octet strings printed with escapes read back to the same octets, every byte value among
// them.
TEST_F(ParserTest, EscapedStringsRoundTrip) {
    // The string holds the 256 byte values in order and then five characters: two quotes, a
    // backslash, the digit 0 and a quote. The backslash before a digit matters because an escape
    // that is not itself escaped would be read back as a zero byte.
    std::string bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    bytes += "\"\"\\0\"";  // quotes and a backslash before a digit
    Asn1Type t(AK_OCTET_STRING);
    Asn1Value v;
    // The value is encoded straight from the bytes and not parsed from text, so the reference does
    // not depend on the reader under test.
    v.encode_octets(TAG_OCTSTR,
                    DataUnit(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data())));
    char buf[4096];
    char* p = buf;
    // One character is held back for the terminator written at p after printing. parse_value takes
    // a C string and needs it.
    unsigned long room = sizeof buf - 1;
    ASSERT_TRUE(
        t.format_value(v, p, room, 0, EXPLICIT_TAGGING, DataUnit(), FMT_ONE_LINE | FMT_ESCAPED));
    *p = 0;
    Asn1Value tree = t.parse_value(DataUnit(), buf, FMT_ESCAPED);
    // The tree still holds a string; determine_real_val turns it into an octet string value of
    // type t, which can then be compared with the original encoding.
    EXPECT_EQ(ber_hex(t.determine_real_val(tree, false, 0)), ber_hex(v)) << buf;
}

// The document of a GDMO value ("document" : label) is quoted like any string: with
// escapes, a NUL or a byte outside the printable range in it reads back as itself.
TEST_F(ParserTest, EscapedGdmoDocumentsRoundTrip) {
    // The first text has, between its outer quotes, the letter a, a zero byte, the byte with octal
    // value 343 (hex E3), a quote and the letter b. The second has nothing to escape and checks
    // the plain path.
    for (const char* text : {"\"a\\0\\343\\\"b\" : lbl", "\"plain\" : lbl"}) {
        Asn1Value v = Asn1Type(AK_NULL).parse_value(DataUnit("Fuzz-Mod"), text, FMT_ESCAPED);
        Asn1Value flags, tree;
        // The value from parse_value is the flags wrapper: its first component is the flags and
        // the next one the tree. format_tree wants the bare tree, so the two are taken apart here.
        ASSERT_TRUE(v.first_component(flags) && v.next_component(flags, tree) && tree) << text;
        char buf[512];
        char* p = buf;
        unsigned long room = sizeof buf - 1;
        ASSERT_TRUE(Asn1ParsedValue::format_tree(tree, p, room, 0, EXPLICIT_TAGGING,
                                                 DataUnit("Fuzz-Mod"), FMT_ONE_LINE | FMT_ESCAPED))
            << text;
        std::string out(buf, p);
        // The text goes back to the parser through c_str(). A raw zero byte would cut it short
        // there and the comparison would then be made with half a document, so its absence is
        // asserted first.
        ASSERT_EQ(out.find('\0'), std::string::npos) << text;
        Asn1Value back =
            Asn1Type(AK_NULL).parse_value(DataUnit("Fuzz-Mod"), out.c_str(), FMT_ESCAPED);
        // Both sides were parsed with the same flag, so their wrappers agree and a difference can
        // lie only in the document or the label.
        EXPECT_EQ(ber_hex(back), ber_hex(v)) << text << " printed as " << out;
    }
}

TEST_F(ParserTest, BadTextsGiveParseErrorsWithPlace) {
    // Both texts nest 300 levels, which is beyond what the parser allows. The type has 300 times
    // "SEQUENCE OF " before its INTEGER, the value 300 opening braces and as many closing ones.
    // They expect a normal parse error from deep input.
    std::string deep_type, deep_value;
    for (int i = 0; i < 300; ++i) deep_type += "SEQUENCE OF ";
    deep_type += "INTEGER";
    deep_value = std::string(300, '{') + std::string(300, '}');
    struct Case {
        bool type;
        std::string text;
        const char* reason;
    } cases[] = {
        {true, "SEQUENCE { a INTEGER", "line 1 near end of text: expected \"}\""},
        {true, "INTEGER }", "unexpected text after the type"},
        {true, "SEQUENCE {\n  a INTEGER,\n  b @ }", "line 3 near \"@ }\": expected a type"},
        {true, "a", "expected a type"},
        {true, "[-1] INTEGER", "tag number must not be negative"},
        {true, "", "expected a type"},
        {true, deep_type, "nesting too deep"},
        {false, deep_value, "nesting too deep"},
        {false, "\"open", "line 1 near \"\"open\": unterminated string"},
        {false, "'012'B", "bad digit in binary string"},
        {false, "'12'X", "must end in 'B or 'H"},
        {false, "{ a, }", "expected a value"},
        {false, "1 2", "unexpected text after the value"},
        {false, "INTEGER 5", "expected \":\""},
    };
    for (const Case& c : cases) {
        // The trace is cut to 60 characters because the deep type text is 3607 characters long and
        // would bury the message.
        SCOPED_TRACE(c.text.substr(0, 60));
        std::string r = invalid_reason([&] {
            // The type built here is a temporary that is dropped at once. The exception thrown by
            // its constructor is the whole result.
            if (c.type)
                Asn1Type(DataUnit("M"), c.text.c_str(), 0);
            else
                Asn1Type(AK_NULL).parse_value(DataUnit("M"), c.text.c_str(), 0);
        });
        // When nothing is thrown r is empty, and both checks fail. A text that is wrongly accepted
        // is therefore noticed.
        EXPECT_TRUE(contains(r, "Parse error")) << r;
        EXPECT_TRUE(contains(r, c.reason)) << r;
    }
}

TEST_F(ParserTest, PredefinedModuleBuiltFromNotation) {
    // The predefined module is stored under the empty name, which an empty DataUnit asks for.
    Asn1Module pre = Asn1Module::find_module_by_name(DataUnit());
    ASSERT_TRUE(pre);
    // The exact count makes the test fail when a definition of the predefined notation stops
    // parsing, and likewise when one is added; the number has to be changed along with it.
    EXPECT_EQ(pre.num_types(), 12u);
    EXPECT_EQ(EXTERNALType.base_kind(), AK_SEQUENCE);
    // The type prints with its tag and base, not as a reference, because find_type returns the
    // definition and not the name.
    EXPECT_EQ(one_line(pre.find_type(DataUnit("NumericString")), ""),
              "[UNIVERSAL 18] IMPLICIT OCTET STRING");
}

// ---------------------------------------------------------------------------
// Modules

// asn_debug bound to a fake debug-port connection, whose output is kept.
struct DebugCapture {
    // The hooks are plain functions without an object to write to, so the captured text is static.
    // Two captures alive at once would share it.
    static inline std::string sent;
    static unsigned long id(DbgConnection*) { return 1; }
    // Formats one message and appends it. vsnprintf cuts a message at 4095 characters and still
    // terminates it, so a longer one appears shortened.
    static void vsend(unsigned long, const char* fmt, va_list args) {
        char buf[4096];
        std::vsnprintf(buf, sizeof buf, fmt, args);
        sent += buf;
    }
    static void add_agent(DbgConnection*, Debug*) {}
    // A made-up address that serves as an identity. The hooks above ignore the pointer they get
    // and do not read through it.
    DbgConnection* conn = reinterpret_cast<DbgConnection*>(0x100);
    DebugCapture() {
        // set_port_hooks is given an address, so the table is static and outlives the capture
        // object.
        static const DebugPortHooks hooks{&id, &vsend, &add_agent};
        Debug::set_port_hooks(&hooks);
        // Cleared before the connection is bound, so that messages of an earlier capture cannot
        // satisfy a check in this one.
        sent.clear();
        Debug::able("asn_debug", 1, Debug::ableizer, conn);
    }
    ~DebugCapture() {
        // The connection is taken off asn_debug while the hooks are still in place, and the hooks
        // are withdrawn afterwards. Output written after the capture has ended then no longer goes
        // to the fake connection.
        asn_debug.removeDbgConnection(conn);
        Debug::set_port_hooks(nullptr);
    }
};

// A directory of its own for a test, removed with its files when the object goes out of scope. The
// removal covers the paths listed in files, so something created there by other means must be
// added to that list.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/asn1parse_test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        for (const std::string& f : files) unlink(f.c_str());
        // rmdir removes an empty directory only, which is why the files are unlinked first. A file
        // missing from the list would leave the directory behind.
        rmdir(path.c_str());
    }
    std::string write(const char* name, const std::string& content) {
        std::string f = path + "/" + name;
        // The stream is a temporary that is closed at the end of this statement, so the content is
        // in the file before the path is returned and the loader opens it.
        std::ofstream(f) << content;
        files.push_back(f);
        return f;
    }
    std::vector<std::string> files;
};

// Filled by remember_oid. It is global because the callback is a plain function without a context
// argument.
std::vector<std::string> g_oid_values;

// Registered with register_oidname and called during a load with an object identifier value, its
// type and its module and name. It resolves the value at that moment, so a reference to another
// value, such as a-root in "{ a-root 7 }", must be resolvable by then. The result is kept as
// "Module.name=arcs".
void remember_oid(const Asn1ParsedValue& v, const Asn1Type& t, const DataUnit& module,
                  const DataUnit& name) {
    Oid o;
    Asn1Value real = v.get_real_val(t, false);
    real.decode_oid(o);
    g_oid_values.push_back(text(module) + "." + text(name) + "=" + dotted(o));
}

TEST_F(ParserTest, LoadModuleWithImportsAndValues) {
    TempDir dir;
    std::string file = dir.write("two.asn", R"(
-- Two modules; the second imports from the first by OID and by name.
Load-A { iso(1) org(3) 6 1 4 1 99999 1 } DEFINITIONS IMPLICIT TAGS ::= BEGIN
EXPORTS Tagged, Dup, a-root;
Tagged ::= [1] INTEGER
Dup ::= BOOLEAN
A-MACRO MACRO ::= BEGIN TYPE NOTATION ::= "X" VALUE NOTATION ::= value(VALUE NULL) END
a-root OBJECT IDENTIFIER ::= { iso(1) org(3) 6 1 4 1 99999 }
count INTEGER ::= 5
END
Load-B DEFINITIONS ::= BEGIN
IMPORTS Tagged FROM Load-A { 1 3 6 1 4 1 99999 1 }
        a-root, Dup FROM Load-A;
Holder ::= SEQUENCE { t Tagged, c [2] Dup DEFAULT TRUE }
b-leaf OBJECT IDENTIFIER ::= { a-root 7 }
END
)");
    g_oid_values.clear();
    // Registered before the load, because the callback is called while the modules are being
    // loaded.
    ASSERT_TRUE(Asn1Module::register_oidname(&remember_oid));
    char ok = Asn1Module::load_module(file.c_str());
    // Unregistered before the result is asserted. A failing assertion leaves the test at once, and
    // the callback would otherwise stay in place for the tests that follow.
    Asn1Module::register_oidname(nullptr);
    ASSERT_EQ(ok, 1);

    Asn1Module a = Asn1Module::find_module_by_name(DataUnit("Load-A"));
    ASSERT_TRUE(a);
    // The name-and-number arcs iso(1) and org(3) contribute their numbers, so the header reads 1.3
    // followed by the plain arcs.
    EXPECT_EQ(dotted(a.oid()), "1.3.6.1.4.1.99999.1");
    EXPECT_EQ(a.default_tagging(), IMPLICIT_TAGGING);
    // The tag in "[1] INTEGER" has no keyword and takes the IMPLICIT TAGS of its module's header.
    EXPECT_EQ(Asn1TypeTagged(a.find_type(DataUnit("Tagged"))).tagging(), IMPLICIT_TAGGING);
    EXPECT_EQ(a.find_type(DataUnit("Dup")).kind(), AK_BOOLEAN);
    // A macro definition is read past and leaves no type behind. It does not count as a failure
    // either, since the load returned 1.
    EXPECT_FALSE(a.find_type(DataUnit("A-MACRO")));
    Asn1Type count_type;
    // find_value returns the value and hands out its type through the second argument, which is
    // checked next.
    EXPECT_TRUE(a.find_value(DataUnit("count"), count_type));
    EXPECT_EQ(count_type.kind(), AK_INTEGER);

    Asn1Module b = Asn1Module::find_module_by_name(DataUnit("Load-B"));
    ASSERT_TRUE(b);
    // The header of Load-B has no tagging clause, and the default without one is explicit.
    EXPECT_EQ(b.default_tagging(), EXPLICIT_TAGGING);
    EXPECT_EQ(b.find_type(DataUnit("Tagged")).kind(), AK_TAGGED);  // by OID
    EXPECT_EQ(b.find_type(DataUnit("Dup")).kind(), AK_BOOLEAN);    // by name
    EXPECT_EQ(b.find_type(DataUnit("Holder")).kind(), AK_SEQUENCE);
    // The values are reported in the order of the file. count is missing because it is an INTEGER
    // and not an object identifier. b-leaf shows that the imported a-root was resolved:
    // 1.3.6.1.4.1.99999 with 7 added.
    EXPECT_EQ(g_oid_values, (std::vector<std::string>{"Load-A.a-root=1.3.6.1.4.1.99999",
                                                      "Load-B.b-leaf=1.3.6.1.4.1.99999.7"}));

    // The value form gives back the same module.
    Asn1Module copy{static_cast<Asn1Value>(b)};
    ASSERT_EQ(copy.num_types(), b.num_types());
    for (unsigned long i = 0; i < b.num_types(); ++i) {
        DataUnit n = b.type_name(i);
        EXPECT_EQ(ber_hex(static_cast<Asn1Value>(copy.find_type(n))),
                  ber_hex(static_cast<Asn1Value>(b.find_type(n))));
    }
    // Each call writes the type of the value it found into its second argument, so the two
    // look-ups get a variable each.
    Asn1Type t1, t2;
    EXPECT_EQ(ber_hex(copy.find_value(DataUnit("b-leaf"), t1).get_parsed_val()),
              ber_hex(b.find_value(DataUnit("b-leaf"), t2).get_parsed_val()));
}

// A name assigned twice in a module, and a module name used twice in a file: the first
// stays and the second is reported as left out.
TEST_F(ParserTest, NamesDefinedTwiceKeepTheFirst) {
    std::string src = R"(Twice-A DEFINITIONS ::= BEGIN
Dup ::= BOOLEAN
Dup ::= INTEGER
v INTEGER ::= 1
v INTEGER ::= 2
END
Twice-A DEFINITIONS ::= BEGIN
Other ::= NULL
END
)";
    ParsedModules p = parse_modules(src);
    EXPECT_FALSE(p.ok);
    // The second module is reported as one piece with an empty name. Its assignment Other gets no
    // entry of its own.
    EXPECT_EQ(p.skip_lines(),
              (std::vector<std::string>{"Twice-A.Dup:3", "Twice-A.v:5", "Twice-A.:7"}));
    EXPECT_TRUE(contains(p.error, "Dup: line 3 near \"Dup ::= INTEGER\": Type Dup")) << p.error;
    EXPECT_TRUE(contains(p.error, "v: line 5 near \"v INTEGER ::= 2\": Value v")) << p.error;
    EXPECT_TRUE(contains(p.error, "module Twice-A is defined a second time")) << p.error;

    TempDir dir;
    std::string file = dir.write("twice.asn", src);
    // The answer is 0 because something was left out, yet the module is stored with what could be
    // kept, as the next lines show.
    EXPECT_EQ(Asn1Module::load_module(file.c_str()), 0);
    Asn1Module m = Asn1Module::find_module_by_name(DataUnit("Twice-A"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m.find_type(DataUnit("Dup")).kind(), AK_BOOLEAN);
    // The second module of the name is dropped whole and not merged into the first.
    EXPECT_FALSE(m.find_type(DataUnit("Other")));
    Asn1Type vt;
    // get_parsed_val gives the tree without the flags wrapper, so the expected number stands bare.
    EXPECT_EQ(ber_hex(m.find_value(DataUnit("v"), vt).get_parsed_val()),
              ber_hex(asn1pv::number(1)));
}

// Imports are found by OID, else by name (real modules name some imports by an OID that
// differs from the imported module's header); module OIDs written with the top arc names
// in any form are kept. What the store cannot serve is reported when a module is added.
TEST_F(ParserTest, ImportsFallBackToTheModuleName) {
    TempDir dir;
    // Imp-B holds one import for each outcome: Leaf with an OID that ends in 7 where the header of
    // Imp-A ends in 1, Gone from a module that does not exist, and from Imp-A by name both Leaf,
    // which is there, and Absent, which is not.
    std::string file = dir.write("imports.asn", R"(
Imp-A { iso member-body 840 99 1 } DEFINITIONS ::= BEGIN
Leaf ::= INTEGER
END
Imp-B { itu-t(0) recommendation x(24) 99 } DEFINITIONS ::= BEGIN
IMPORTS Leaf FROM Imp-A { iso(1) member-body(2) 840 99 7 }
        Gone FROM Imp-Missing { 1 2 3 }
        Leaf, Absent FROM Imp-A;
Holder ::= SEQUENCE { leaf Leaf }
END
)");
    {
        DebugCapture capture;
        // The load succeeds although two imports stay open. An unresolved import is reported on
        // the debug output and does not make the file fail.
        ASSERT_EQ(Asn1Module::load_module(file.c_str()), 1);
        const std::string& sent = DebugCapture::sent;
        EXPECT_TRUE(contains(sent,
                             "ASN.1 module Imp-B: no module has the OID of the import from "
                             "Imp-A 1.2.840.99.7; the module of that name (OID "
                             "1.2.840.99.1) is used"))
            << sent;
        EXPECT_TRUE(contains(sent,
                             "ASN.1 module Imp-B: import from Imp-Missing 1.2.3 unresolved: "
                             "no such module loaded"))
            << sent;
        EXPECT_TRUE(contains(sent,
                             "ASN.1 module Imp-B: import from Imp-A unresolved: Absent not "
                             "defined there"))
            << sent;
    }
    Asn1Module a = Asn1Module::find_module_by_name(DataUnit("Imp-A"));
    Asn1Module b = Asn1Module::find_module_by_name(DataUnit("Imp-B"));
    EXPECT_EQ(dotted(a.oid()), "1.2.840.99.1");
    // The arcs are 0 for itu-t, 0 for recommendation, which stands without a number, 24 from
    // x(24), and 99.
    EXPECT_EQ(dotted(b.oid()), "0.0.24.99");
    EXPECT_EQ(b.find_type(DataUnit("Leaf")).kind(), AK_INTEGER);
    Asn1Type holder = b.find_type(DataUnit("Holder"));
    // The value brings the imported Leaf into use: the component can be resolved and checked only
    // when the import reached the INTEGER of Imp-A by its module name.
    Asn1Value v = Asn1ParsedValue(holder.parse_value(DataUnit("Imp-B"), "{ leaf 5 }", 0))
                      .get_real_val(holder, false);
    EXPECT_TRUE(v && holder.validate(v, false));
}

// X.721's Notification-ASN1Module imports CMIP-1 as { ... version1(1) protocol(3) } while
// the CMIP-1 of X.711 says { ... modules(0) protocol(3) }.
TEST_F(ParserTest, StandardImportsResolve) {
    const char* dir = std::getenv("VX_TEST_STANDARDS");
    // The environment variable takes precedence over the directory compiled in through the macro
    // of the same name, so the modules can be read from another place without a rebuild.
    std::string base = dir ? dir : VX_TEST_STANDARDS;
    // X.721 comes last because its modules import from those of the other files and imports are
    // reported when a module is added. The answers are not checked: a file with macro instances
    // left out gives 0 and still stores its modules, so the look-ups below decide.
    for (const char* f : {"X.501-1988.asn", "X.227.asn", "X.711.asn", "X.721.asn"})
        Asn1Module::load_module((base + "/" + f).c_str());
    Asn1Module n = Asn1Module::find_module_by_name(DataUnit("Notification-ASN1Module"));
    ASSERT_TRUE(n);
    // Finding the name alone would prove little, since a reference exists without its target.
    // Asking for the base type forces the look-up through the import.
    for (const char* t : {"ObjectInstance", "ObjectClass", "AttributeId", "ProbableCause"}) {
        Asn1Type it = n.find_type(DataUnit(t));
        EXPECT_TRUE(it && it.base_type()) << t;
    }
    Asn1Type info = n.find_type(DataUnit("AlarmInfo"));
    Asn1Value v;
    // The value uses the CHOICE alternatives localValue and distinguishedName, so resolving it has
    // to reach the definitions behind the references. An exception on the way would show here as a
    // reason.
    EXPECT_EQ(
        invalid_reason([&] {
            v = Asn1ParsedValue(
                    info.parse_value(DataUnit("Notification-ASN1Module"),
                                     "{ probableCause localValue : 3, perceivedSeverity major, "
                                     "backUpObject distinguishedName : { } }",
                                     0))
                    .get_real_val(info, false);
        }),
        "");
    // The value must exist as well as pass: an empty result without an exception would otherwise
    // go unnoticed.
    EXPECT_TRUE(v && info.validate(v, false));
}

// A module replaced in the store by a reload is freed once no handle holds it.
TEST_F(ParserTest, ReloadFreesTheReplacedModule) {
    TempDir dir;
    std::string file = dir.write("reload.asn", R"(Reload-A DEFINITIONS ::= BEGIN
T ::= SEQUENCE { a INTEGER, b BOOLEAN }
v INTEGER ::= 7
END
)");
    ASSERT_EQ(Asn1Module::load_module(file.c_str()), 1);
    // The module's own copy of its name shows whether the module still lives.
    DataUnit name = Asn1Module::find_module_by_name(DataUnit("Reload-A")).name();
    // duc is the counted body behind the name, shared by the module and this handle. Its count is
    // read directly below, so it has to be there.
    ASSERT_TRUE(name.duc);
    // One count for the module's own copy and one for name. The module handle that found it was a
    // temporary and has gone by now.
    EXPECT_EQ(name.duc->count.load(), 2u);
    ASSERT_EQ(Asn1Module::load_module(file.c_str()), 1);
    // Only name is left, so the module that the reload replaced has given up its copy and has been
    // freed.
    EXPECT_EQ(name.duc->count.load(), 1u);

    // A handle keeps the replaced module, and what it gave out, until it goes.
    Asn1Module held = Asn1Module::find_module_by_name(DataUnit("Reload-A"));
    // From here on name watches the module that the handle holds, and no longer the first one.
    name = held.name();
    Asn1Type vt;
    Asn1ParsedValue v = held.find_value(DataUnit("v"), vt);
    // Several reloads in a row check that the held module survives later replacements too, not
    // just the one that took it out of the store.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Asn1Module::load_module(file.c_str()), 1);
    // The store now has another module under the same name, and a look-up no longer leads to the
    // held one.
    EXPECT_FALSE(Asn1Module::find_module_by_name(DataUnit("Reload-A")) == held);
    EXPECT_EQ(held.find_type(DataUnit("T")).kind(), AK_SEQUENCE);
    // Again two: the replaced module, kept alive by the handle, and name. Dropping the handle on
    // the next line brings the count down to one.
    EXPECT_EQ(name.duc->count.load(), 2u);
    held = Asn1Module();
    EXPECT_EQ(name.duc->count.load(), 1u);
    // v and vt came from the module that has just been freed and can still be used, so what a
    // module hands out does not depend on its life. The octets are INTEGER, length 1, value 7.
    EXPECT_EQ(ber_hex(v.get_real_val(vt, false)), "020107");
}

// Instances of the SNMP macros, SMIv2 and SNMPv1, are left out and reported under their
// own assignment names with the macro's name; the rest of such a module loads.
TEST_F(ParserTest, SnmpMacroInstancesAreSkippedByName) {
    // The two modules cover the instances that end in an object identifier, the textual
    // conventions, which look like type assignments, and TRAP-TYPE, which ends in a number. Among
    // them stand ordinary assignments that must survive, so the parser has to find the end of each
    // instance correctly.
    std::string src = R"(VX-TEST-MIB DEFINITIONS ::= BEGIN
IMPORTS MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, OBJECT-IDENTITY, Integer32,
        enterprises FROM SNMPv2-SMI
        TEXTUAL-CONVENTION FROM SNMPv2-TC
        MODULE-COMPLIANCE, OBJECT-GROUP FROM SNMPv2-CONF;
vxTestMIB MODULE-IDENTITY
    LAST-UPDATED "202612120000Z"
    ORGANIZATION "VX"
    CONTACT-INFO "nobody"
    DESCRIPTION "A test module."
    ::= { enterprises 99999 1 }
VxLabel ::= TEXTUAL-CONVENTION
    DISPLAY-HINT "255a"
    STATUS current
    DESCRIPTION "A label."
    SYNTAX OCTET STRING (SIZE (0..255))
VxState ::= TEXTUAL-CONVENTION
    STATUS current
    DESCRIPTION "On or off."
    SYNTAX INTEGER { on(1), off(2) }
vxObjects OBJECT IDENTIFIER ::= { vxTestMIB 1 }
vxThing OBJECT-IDENTITY
    STATUS current
    DESCRIPTION "A thing."
    ::= { vxObjects 9 }
vxLabel OBJECT-TYPE
    SYNTAX VxLabel
    MAX-ACCESS read-only
    STATUS current
    DESCRIPTION "The label."
    ::= { vxObjects 1 }
VxEntry ::= SEQUENCE { vxIndex Integer32, vxState VxState }
vxStateChange NOTIFICATION-TYPE
    OBJECTS { vxLabel }
    STATUS current
    DESCRIPTION "Changed."
    ::= { vxObjects 0 1 }
vxGroup OBJECT-GROUP
    OBJECTS { vxLabel }
    STATUS current
    DESCRIPTION "Objects."
    ::= { vxObjects 2 }
vxCompliance MODULE-COMPLIANCE
    STATUS current
    DESCRIPTION "Compliance."
    MODULE -- this module
        MANDATORY-GROUPS { vxGroup }
    ::= { vxObjects 3 }
END
VX-V1-MIB DEFINITIONS ::= BEGIN
IMPORTS enterprises, OBJECT-TYPE FROM RFC1155-SMI
        TRAP-TYPE FROM RFC-1215;
vx OBJECT IDENTIFIER ::= { enterprises 99998 }
vxCount OBJECT-TYPE
    SYNTAX INTEGER
    ACCESS read-only
    STATUS mandatory
    DESCRIPTION "A count."
    ::= { vx 1 }
vxTrap TRAP-TYPE
    ENTERPRISE vx
    VARIABLES { vxCount }
    DESCRIPTION "A trap."
    ::= 1
Count ::= INTEGER (0..255)
END
)";
    ParsedModules p = parse_modules(src);
    EXPECT_FALSE(p.ok);
    std::vector<std::string> skips;
    for (const Asn1ParseSkip& s : p.skipped) {
        size_t at = s.reason.find("macro instance of ");
        // The phrase searched for is 18 characters long, so the macro's name starts 18 after its
        // position. A reason without the phrase is shown in full, which makes the comparison fail
        // with a readable text.
        skips.push_back(s.module + "." + s.name + ":" +
                        (at == std::string::npos ? s.reason : s.reason.substr(at + 18)));
    }
    // The order is that of the text. Instances are listed under the name they assign, also where
    // it starts with a capital, as VxLabel and VxState do.
    EXPECT_EQ(skips, (std::vector<std::string>{
                         "VX-TEST-MIB.vxTestMIB:MODULE-IDENTITY",
                         "VX-TEST-MIB.VxLabel:TEXTUAL-CONVENTION",
                         "VX-TEST-MIB.VxState:TEXTUAL-CONVENTION",
                         "VX-TEST-MIB.vxThing:OBJECT-IDENTITY",
                         "VX-TEST-MIB.vxLabel:OBJECT-TYPE",
                         "VX-TEST-MIB.vxStateChange:NOTIFICATION-TYPE",
                         "VX-TEST-MIB.vxGroup:OBJECT-GROUP",
                         "VX-TEST-MIB.vxCompliance:MODULE-COMPLIANCE",
                         "VX-V1-MIB.vxCount:OBJECT-TYPE",
                         "VX-V1-MIB.vxTrap:TRAP-TYPE",
                     }));
    ASSERT_EQ(p.modules.size(), 2u);
    std::vector<std::string> kept;
    for (const Asn1Module& m : p.modules) {
        // Types are listed before values within a module, so VxEntry comes before vxObjects
        // although it stands later in the text.
        for (unsigned long i = 0; i < m.num_types(); ++i)
            kept.push_back(text(m.name()) + "." + text(m.type_name(i)));
        for (unsigned long i = 0; i < m.num_values(); ++i)
            kept.push_back(text(m.name()) + "." + text(m.value_name(i)));
    }
    // vxObjects is kept although it refers to vxTestMIB, which was left out. The reference stays
    // unresolved in the tree and does no harm until the value is used.
    EXPECT_EQ(kept, (std::vector<std::string>{"VX-TEST-MIB.VxEntry", "VX-TEST-MIB.vxObjects",
                                              "VX-V1-MIB.Count", "VX-V1-MIB.vx"}));
}

TEST_F(ParserTest, BrokenFilesReturnZeroAndKeepTheRest) {
    TempDir dir;
    // Each break sits next to something that must survive. Bad lacks its closing brace right
    // before Good2, the two operation instances follow each other, bits has a digit 2 in a binary
    // string before After, and Broken-B fails between two modules that can be read.
    std::string src = R"(Broken-A DEFINITIONS ::= BEGIN
Good1 ::= INTEGER
Bad ::= SEQUENCE { a INTEGER,
Good2 ::= BOOLEAN
m-Op OPERATION
    ARGUMENT Arg
    ::= localValue : 1
m-Op2 OPERATION
    ARGUMENT Arg RESULT Res
    ::= localValue : 2
bits BIT STRING ::= '012'B
After ::= NULL
END
Broken-B DEFINITIONS ::= BEGIN oops
Broken-C DEFINITIONS ::= BEGIN
Fine ::= NULL
pick Pick ::= alt 5
plain INTEGER ::= other
other INTEGER ::= 2
END
)";
    ParsedModules p = parse_modules(src);
    EXPECT_FALSE(p.ok);
    std::vector<std::string> names;
    for (const Asn1Module& m : p.modules)
        names.push_back(text(m.name()) + ":" + std::to_string(m.num_types()) + "/" +
                        std::to_string(m.num_values()));
    // The numbers are types and values. Broken-A keeps Good1, Good2 and After and no value;
    // Broken-C has the type Fine and the values pick, plain and other. Broken-B gives no module.
    EXPECT_EQ(names, (std::vector<std::string>{"Broken-A:3/0", "Broken-C:1/3"}));
    // Every assignment left out is reported, each with its own line.
    EXPECT_EQ(p.skip_lines(),
              (std::vector<std::string>{"Broken-A.Bad:3", "Broken-A.m-Op:5", "Broken-A.m-Op2:8",
                                        "Broken-A.bits:11", "Broken-B.:14"}));
    EXPECT_TRUE(contains(p.error, "line 11 near \"'012'B\": bad digit in binary string"))
        << p.error;
    EXPECT_TRUE(contains(p.error, "line 14 near \"oops")) << p.error;
    // A value assignment's identifier followed by a value on its line is a named value.
    ASSERT_EQ(p.modules.size(), 2u);
    // The index 1 is Broken-C, since Broken-B left no entry. Its presence was asserted just
    // before.
    Asn1Type vt;
    EXPECT_EQ(ber_hex(p.modules[1].find_value(DataUnit("pick"), vt).get_parsed_val()),
              ber_hex(asn1pv::named(DataUnit("alt"), asn1pv::number(5))));
    // other is assigned only on the following line of the text. The tree holds a reference with
    // the module's name and needs no order of definition.
    EXPECT_EQ(ber_hex(p.modules[1].find_value(DataUnit("plain"), vt).get_parsed_val()),
              ber_hex(asn1pv::defined(DataUnit("Broken-C"), DataUnit("other"))));

    std::string file = dir.write("broken.asn", src);
    {
        // The block limits the capture to this one load, so the loads that follow do not write
        // into it.
        DebugCapture capture;
        EXPECT_EQ(Asn1Module::load_module(file.c_str()), 0);
        EXPECT_TRUE(contains(DebugCapture::sent, "Broken-A, assignment Bad: line 4 near"))
            << DebugCapture::sent;
    }
    // Broken-C is in the store although the load answered 0 and two modules before it had faults.
    EXPECT_TRUE(Asn1Module::find_module_by_name(DataUnit("Broken-C")));
    EXPECT_EQ(Asn1Module::load_module((dir.path + "/missing.asn").c_str()), 0);
    // A file that can be read but contains no module also counts as a failure.
    EXPECT_EQ(Asn1Module::load_module(dir.write("empty.asn", "-- nothing\n").c_str()), 0);
    // A directory can be opened as a path but is not a file of notation, and is refused in the
    // same way as a missing file.
    EXPECT_EQ(Asn1Module::load_module(dir.path.c_str()), 0);
    // A FIFO is refused at once rather than waited on.
    std::string fifo = dir.path + "/fifo.asn";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO was not created through write, so it is listed by hand. Otherwise it would not be
    // unlinked and the directory could not be removed.
    dir.files.push_back(fifo);
    EXPECT_EQ(Asn1Module::load_module(fifo.c_str()), 0);
}

// The names are spelt out for the expected texts below. The switch has no default, so a compiler
// that warns about unhandled enumerators points here when a kind is added; the last line covers a
// value outside the enumeration.
const char* kind_name(Asn1SkipKind k) {
    switch (k) {
        case Asn1SkipKind::NotParsed:
            return "NotParsed";
        case Asn1SkipKind::ModuleRefused:
            return "ModuleRefused";
        case Asn1SkipKind::MacroInstance:
            return "MacroInstance";
        case Asn1SkipKind::InformationObject:
            return "InformationObject";
        case Asn1SkipKind::LaterNotation:
            return "LaterNotation";
        case Asn1SkipKind::NameAgain:
            return "NameAgain";
        case Asn1SkipKind::ModuleAgain:
            return "ModuleAgain";
        case Asn1SkipKind::OutsideModules:
            return "OutsideModules";
    }
    return "?";
}

// The two kinds that mean the text itself is wrong. The remaining kinds are notation the parser
// recognises and leaves out, second definitions, and text between modules.
bool fault(const Asn1ParseSkip& s) {
    return s.kind == Asn1SkipKind::NotParsed || s.kind == Asn1SkipKind::ModuleRefused;
}

// What each piece left out is: notation the parser knows it leaves out, a second
// definition, or a fault of the text. Notation that names a macro, class or type its module
// neither defines nor imports is a fault (a misspelt word). Each text reads the same with
// CRLF and CR-only line ends.
TEST_F(ParserTest, LeftOutPiecesSayWhatTheyAre) {
    // An entry has the form module.name:line:kind, with the module empty for text that stands
    // outside a module. After an END that came too early, B, C and the last END give one entry,
    // ".B:4:NotParsed", for the whole stretch. The pairs with a misspelt word differ from their
    // neighbours by a letter: OPERATION is imported and gives MacroInstance, OPERATON is unknown
    // to the module and gives NotParsed.
    const struct {
        const char* what;
        const char* text;
        std::vector<std::string> skips;  // module.name:line:kind
    } rows[] = {
        {"an instance of an imported macro",
         "M DEFINITIONS ::= BEGIN\nIMPORTS OPERATION FROM Ops;\n"
         "m-Get OPERATION\n    ARGUMENT INTEGER\n    ::= 3\nCount ::= INTEGER\nEND\n",
         {"M.m-Get:3:MacroInstance"}},
        {"an instance of a macro the module defines",
         "M DEFINITIONS ::= BEGIN\nEVENT MACRO ::= BEGIN TYPE NOTATION ::= \"ARG\" type END\n"
         "e1 EVENT ARG INTEGER ::= 1\nEND\n",
         {"M.e1:3:MacroInstance"}},
        {"an instance of a misspelt macro",
         "M DEFINITIONS ::= BEGIN\nIMPORTS OPERATION FROM Ops;\n"
         "m-Get OPERATON\n    ARGUMENT INTEGER\n    ::= 3\nEND\n",
         {"M.m-Get:3:NotParsed"}},
        {"a misspelt keyword",
         "M DEFINITIONS ::= BEGIN\nInfo ::= SEQENCE { a INTEGER }\nNext ::= NULL\nEND\n",
         {"M.Info:2:NotParsed"}},
        {"an extra comma",
         "M DEFINITIONS ::= BEGIN\nInfo ::= SEQUENCE { a INTEGER,, b NULL }\nNext ::= NULL\nEND\n",
         {"M.Info:2:NotParsed"}},
        {"a missing brace",
         "M DEFINITIONS ::= BEGIN\nInfo ::= SEQUENCE { a INTEGER,\n    b NULL\n"
         "Next ::= NULL\nEND\n",
         {"M.Info:2:NotParsed"}},
        {"a class, an object, an object set and a field",
         "M DEFINITIONS ::= BEGIN\nERROR-KIND ::= CLASS { &code INTEGER UNIQUE }\n"
         "refused ERROR-KIND ::= { &code 1 }\nErrors ERROR-KIND ::= { refused }\n"
         "Report ::= SEQUENCE { code ERROR-KIND.&code({Errors}) }\nEND\n",
         {"M.ERROR-KIND:2:InformationObject", "M.refused:3:InformationObject",
          "M.Errors:4:InformationObject", "M.Report:5:InformationObject"}},
        {"an object of a misspelt class",
         "M DEFINITIONS ::= BEGIN\nERROR-KIND ::= CLASS { &code INTEGER UNIQUE }\n"
         "refused ERROR-KND ::= { &code 1 }\nEND\n",
         {"M.ERROR-KIND:2:InformationObject", "M.refused:3:NotParsed"}},
        {"parameterised assignments and references, value sets, user constraints",
         "M DEFINITIONS ::= BEGIN\nPair {Item} ::= SEQUENCE { a Item, b Item }\n"
         "Both ::= Pair {INTEGER}\nSmall ::= INTEGER (0..9)\nOdd Small ::= { 1 | 3 | 5 }\n"
         "Checked ::= OCTET STRING (CONSTRAINED BY { -- elsewhere -- })\nEND\n",
         {"M.Pair:2:LaterNotation", "M.Both:3:LaterNotation", "M.Odd:5:LaterNotation",
          "M.Checked:6:LaterNotation"}},
        {"a name assigned twice",
         "M DEFINITIONS ::= BEGIN\nCount ::= INTEGER\nCount ::= NULL\nEND\n",
         {"M.Count:3:NameAgain"}},
        {"a second module of a name",
         "M DEFINITIONS ::= BEGIN\nA ::= NULL\nEND\nM DEFINITIONS ::= BEGIN\nB ::= NULL\nEND\n",
         {"M.:4:ModuleAgain"}},
        {"a document's wrapper between the modules",
         "MODULE \"Doc\" { 1 2 }\nM DEFINITIONS ::= BEGIN\nA ::= NULL\nEND\nEND\n",
         {"MODULE.:1:OutsideModules", "END.:5:OutsideModules"}},
        {"assignments after an END that came too early",
         "M DEFINITIONS ::= BEGIN\nA ::= NULL\nEND\nB ::= NULL\nC ::= NULL\nEND\n",
         {".B:4:NotParsed"}},
        {"a module whose imports do not parse",
         "M DEFINITIONS ::= BEGIN\nIMPORTS A FROM ;\nEND\n",
         {"M.:1:ModuleRefused"}},
    };
    for (const auto& r : rows) {
        for (const char* ends : {"\n", "\r\n", "\r"}) {
            // The second character tells the two carriage-return forms apart: in "\r\n" it is the
            // line feed, in "\r" the terminating zero, which counts as false.
            const char* how = ends[0] == '\n' ? "" : ends[1] ? ", CRLF" : ", CR";
            SCOPED_TRACE(std::string(r.what) + how);
            std::string src;
            // Each line feed of the row is replaced by the line end under test and the other
            // characters are copied. The expected line numbers stay the same, so a CRLF pair must
            // count as one line end and a lone CR as one too.
            for (const char* c = r.text; *c; ++c)
                src += *c == '\n' ? std::string(ends) : std::string(1, *c);
            ParsedModules p = parse_modules(src);
            std::vector<std::string> got;
            for (const Asn1ParseSkip& s : p.skipped)
                got.push_back(s.module + "." + s.name + ":" + std::to_string(s.line) + ":" +
                              kind_name(s.kind));
            // The whole list is compared, so an entry too many or in the wrong order fails as well
            // as a missing one.
            EXPECT_EQ(got, r.skips) << p.error;
        }
    }
}

// Modules written by others, read where they are kept. Each file's skipped assignments are
// the constructs this parser leaves out, none a fault of the text; so are those of the
// later edition of CMIP-1 and its remote-operations modules.
TEST_F(ParserTest, StandardModulesLoad) {
    const char* dir = std::getenv("VX_TEST_STANDARDS");
    std::string base = dir ? dir : VX_TEST_STANDARDS;
    // The modules are compared in full and in order, whereas types is a sample that must be found.
    // The skipped names form a set: they are compared completely, but neither order nor repetition
    // counts. An entry that ends in the dot, such as "CMIP-1.", stands for a piece without an
    // assignment name.
    struct Case {
        const char* file;
        std::vector<std::string> modules;                        // in file order
        std::vector<std::pair<const char*, const char*>> types;  // module, type
        std::set<std::string> skipped;                           // module.assignment
    } cases[] = {
        // ACSE-1 is of the later notation: its information-object classes and object sets
        // are left out.
        {"X.227.asn",
         {"ACSE-1"},
         {{"ACSE-1", "AARQ-apdu"}, {"ACSE-1", "ABRT-source"}, {"ACSE-1", "Association-data"}},
         {"ACSE-1.PDV-list", "ACSE-1.Authentication-value", "ACSE-1.ObjectSet"}},
        // The older CMIP-1 uses the ROS operation and error macros: each instance with
        // arguments is left out (an error without PARAMETER reads as a value assignment).
        // SpecificErrorInfo uses an information object. The second CMIP-1, a damaged text of
        // a later edition, is left out whole: the first of a name is kept.
        {"X.711.asn",
         {"CMIP-A-ASSOCIATE-Information", "CMIP-A-ABORT-Information", "CMIP-1"},
         {{"CMIP-A-ASSOCIATE-Information", "CMIPUserInfo"},
          {"CMIP-A-ABORT-Information", "CMIPAbortInfo"},
          {"CMIP-1", "CMISFilter"},
          {"CMIP-1", "ObjectClass"},
          {"CMIP-1", "ObjectInstance"}},
         {"CMIP-1.m-Action",
          "CMIP-1.m-Action-Confirmed",
          "CMIP-1.m-CancelGet",
          "CMIP-1.m-Create",
          "CMIP-1.m-Delete",
          "CMIP-1.m-EventReport",
          "CMIP-1.m-EventReport-Confirmed",
          "CMIP-1.m-Get",
          "CMIP-1.m-Linked-Reply",
          "CMIP-1.m-Set",
          "CMIP-1.m-Set-Confirmed",
          "CMIP-1.classInstanceConflict",
          "CMIP-1.complexityLimitation",
          "CMIP-1.duplicateManagedObjectInstance",
          "CMIP-1.getListError",
          "CMIP-1.invalidArgumentValue",
          "CMIP-1.invalidAttributeValue",
          "CMIP-1.invalidFilter",
          "CMIP-1.invalidObjectInstance",
          "CMIP-1.invalidScope",
          "CMIP-1.missingAttributeValue",
          "CMIP-1.noSuchAction",
          "CMIP-1.noSuchArgument",
          "CMIP-1.noSuchAttribute",
          "CMIP-1.noSuchEventType",
          "CMIP-1.noSuchInvokeId",
          "CMIP-1.noSuchObjectClass",
          "CMIP-1.noSuchObjectInstance",
          "CMIP-1.noSuchReferenceObject",
          "CMIP-1.processingFailure",
          "CMIP-1.setListError",
          "CMIP-1.syncNotSupported",
          "CMIP-1.SpecificErrorInfo",
          "CMIP-1."}},
        // The document wrapper around the modules ("MODULE ... END") is not ASN.1.
        {"X.721.asn",
         {"ManagedObjectClassesDefinitions", "Attribute-ASN1Module", "Notification-ASN1Module",
          "Parameter-ASN1Module"},
         {{"Attribute-ASN1Module", "AdministrativeState"},
          {"Notification-ASN1Module", "AlarmInfo"},
          {"Parameter-ASN1Module", "MiscellaneousError"}},
         {"MODULE.", "END."}},
        {"X.723.asn",
         {"GMI-AttributeModule"},
         {{"GMI-AttributeModule", "ApplicationProcessId"}},
         {"MODULE.", "END."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Asserted before reading, because file_text gives an empty string for a missing file and
        // the test would then report missing modules and not the missing file.
        ASSERT_TRUE(std::filesystem::is_regular_file(base + "/" + c.file)) << base << "/" << c.file;
        ParsedModules p = parse_modules(file_text(base + "/" + c.file));
        std::set<std::string> got;
        for (const Asn1ParseSkip& s : p.skipped) {
            got.insert(s.module + "." + s.name);
            // A piece on the expected list must also be left out for the right reason. A name that
            // matches but was dropped because its text did not parse fails here.
            EXPECT_FALSE(fault(s)) << s.module << "." << s.name << ": " << s.reason;
            // rfind with position 0 looks at the start of the name only, so this is a test for the
            // prefix "m-".
            if (s.name.rfind("m-", 0) == 0 && s.line < 300) {  // the ROS operation instances
                EXPECT_TRUE(contains(s.reason, "macro instance")) << s.reason;
            }
        }
        EXPECT_EQ(got, c.skipped) << p.error;
        std::vector<std::string> names;
        for (const Asn1Module& m : p.modules) names.push_back(text(m.name()));
        EXPECT_EQ(names, c.modules);
        for (auto [mod, type] : c.types) {
            bool found = false;
            // Both the module and the type must match, since a type name may occur in more than
            // one module of a file.
            for (const Asn1Module& m : p.modules)
                found = found || (text(m.name()) == mod && m.find_type(DataUnit(type)));
            EXPECT_TRUE(found) << mod << "." << type;
        }
        // parse_modules does not fill the store, so the modules are added here for the look-ups at
        // the end of the test.
        for (const Asn1Module& m : p.modules) Asn1Module::add_module(m);
    }
    // The modules of this directory are parsed and checked for faults but not added to the store.
    // Its CMIP-1 therefore does not take the place of the one from X.711, which the checks below
    // rely on.
    for (const auto& e : std::filesystem::directory_iterator(base + "/cmip-1997")) {
        if (e.path().extension() != ".asn") continue;
        SCOPED_TRACE(e.path().string());
        ParsedModules p = parse_modules(file_text(e.path().string()));
        EXPECT_EQ(p.modules.size(), 1u);
        for (const Asn1ParseSkip& s : p.skipped)
            EXPECT_FALSE(fault(s)) << s.module << "." << s.name << ": " << s.reason;
    }
    Asn1Module attrs = Asn1Module::find_module_by_name(DataUnit("Attribute-ASN1Module"));
    EXPECT_EQ(dotted(attrs.oid()), "2.9.3.2.2.1");
    EXPECT_EQ(attrs.default_tagging(), IMPLICIT_TAGGING);
    // The first CMIP-1 is kept (the later one has ROSEapdus), and the value assignments of
    // X.721.
    Asn1Type vt;
    Asn1Module cmip = Asn1Module::find_module_by_name(DataUnit("CMIP-1"));
    EXPECT_EQ(dotted(cmip.oid()), "2.9.1.0.3");
    EXPECT_TRUE(cmip.find_type(DataUnit("CMISFilter")));
    // ROSEapdus serves as the mark of the later edition. Finding it would mean that the second
    // CMIP-1 had been stored in place of the first or merged with it.
    EXPECT_FALSE(cmip.find_type(DataUnit("ROSEapdus")));
    Asn1Module smi = Asn1Module::find_module_by_name(DataUnit("ManagedObjectClassesDefinitions"));
    // Asserted because the next statement resolves the same value and vt must be filled by then.
    ASSERT_TRUE(smi.find_value(DataUnit("smi2MObjectClass"), vt));
    Oid o;
    // The value is resolved to a real object identifier, so its arcs are compared and not its
    // notation.
    ASSERT_TRUE(
        smi.find_value(DataUnit("smi2MObjectClass"), vt).get_real_val(vt, false).decode_oid(o));
    EXPECT_EQ(dotted(o), "2.9.3.2.3");
}

// Every type and value assignment of the standard modules, printed in both layouts, reads
// back as the same type (the same type value) and the same parse tree.
TEST_F(ParserTest, StandardModulesPrintAndReadBack) {
    const char* dir = std::getenv("VX_TEST_STANDARDS");
    std::string base = dir ? dir : VX_TEST_STANDARDS;
    std::vector<std::string> files;
    // The search goes into subdirectories, so the modules under cmip-1997 take part here as well.
    for (const auto& e : std::filesystem::recursive_directory_iterator(base))
        if (e.is_regular_file() && e.path().extension() == ".asn") files.push_back(e.path());
    // A directory is listed in no particular order. Sorting makes the runs alike, which matters
    // because modules of the same name are added to the store one after the other.
    std::sort(files.begin(), files.end());
    // A wrong or empty directory would give a loop without a pass and no failure, so a least
    // number of files is required first.
    ASSERT_GE(files.size(), 9u) << base;
    // Value texts are read back through the parser itself, which takes no type and returns the
    // bare tree that get_parsed_val can be compared with.
    const Asn1NotationParser* parser = asn1_notation_parser();
    ASSERT_TRUE(parser);
    unsigned long types = 0, values = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ParsedModules p = parse_modules(file_text(file));
        for (const Asn1Module& m : p.modules) {
            // The store knows the module, so that reading back takes its default tagging.
            Asn1Module::add_module(m);
            std::string mod = text(m.name());
            // Zero stands for the default layout and the flag for the single line. Both have to be
            // readable notation.
            for (unsigned long f : {0UL, FMT_ONE_LINE}) {
                for (unsigned long i = 0; i < m.num_types(); ++i) {
                    std::string name = text(m.type_name(i));
                    Asn1Type type = m.find_type(m.type_name(i));
                    // Unlike one_line, this prints against the module's own default tagging. The
                    // text is read back under the same module name, so a tag printed without a
                    // keyword gets the same default again. The parameter p of the lambda hides the
                    // ParsedModules of that name.
                    std::string printed = notation([&](char*& p, unsigned long& room) {
                        return type.format_type(p, room, 0, m.default_tagging(), m.name(), f);
                    });
                    SCOPED_TRACE(mod + "." + name + " ::= " + printed);
                    std::string back;
                    // When reading back throws, back stays empty and both expectations fail: one
                    // shows the reason, the other the encoding that was expected.
                    std::string reason = invalid_reason([&] {
                        back =
                            ber_hex(static_cast<Asn1Value>(Asn1Type(m.name(), printed.c_str(), 0)));
                    });
                    EXPECT_EQ(reason, "");
                    EXPECT_EQ(back, ber_hex(static_cast<Asn1Value>(type)));
                    ++types;
                }
                for (unsigned long i = 0; i < m.num_values(); ++i) {
                    std::string name = text(m.value_name(i));
                    Asn1Type vt;
                    // The value is taken as a parse tree together with its type and is not
                    // resolved, so assignments that refer to modules outside the store can be
                    // checked too.
                    Asn1ParsedValue pv = m.find_value(m.value_name(i), vt);
                    std::string printed = notation([&](char*& p, unsigned long& room) {
                        return pv.format_value(p, room, 0, m.default_tagging(), m.name(), f);
                    });
                    SCOPED_TRACE(mod + "." + name + " ::= " + printed);
                    std::string back;
                    std::string reason = invalid_reason(
                        [&] { back = ber_hex(parser->parse_value(m.name(), printed.c_str(), 0)); });
                    EXPECT_EQ(reason, "");
                    // The trees are compared as encodings. References, named arcs and choices have
                    // to come back in the form they had, not merely with the same meaning.
                    EXPECT_EQ(back, ber_hex(pv.get_parsed_val()));
                    ++values;
                }
            }
        }
    }
    // Both layouts of every assignment (a floor well below today's counts, so that a file
    // that stops loading shows).
    EXPECT_GT(types, 500u) << types;
    EXPECT_GT(values, 150u) << values;
}

}  // namespace
