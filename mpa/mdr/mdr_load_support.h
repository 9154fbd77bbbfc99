// Test support of the load actions: argument builders, a runtime folder for the
// in-process server and the reply decoders.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HookKern.h"
#include "MdrActions.h"
#include "MdrListing.h"
#include "MdrMpa.h"
#include "MdrOid.h"
#include "MdrUndo.h"
#include "mdr_test_support.h"
#include "mis/MdrServerVariant.h"
#include "mis/Repository.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1ParsedValue.h"

namespace mdrtest {

inline Asn1Value octets(const Asn1Tag& tag, const std::string& s) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}
inline Asn1Value label(const std::string& s) { return octets(TAG_CONT(1), s); }
inline Asn1Value boolean(const Asn1Tag& tag, bool b) {
    Asn1Value v;
    v.encode_boolean(tag, b ? 1 : 0);
    return v;
}
inline Asn1Value enumerated(const Asn1Tag& tag, long n) {
    Asn1Value v;
    v.encode_enum(tag, n);
    return v;
}
// A BIT STRING from its contents octet and unused-bit count.
inline Asn1Value bits(const Asn1Tag& tag, unsigned char octet, int unused = 0) {
    Asn1Value v;
    v.encode_bits(tag, &octet, 8 - unused);
    return v;
}
// The registration [2] { GraphicString text, parse tree of the arcs }.
inline Asn1Value reg_tree(const Asn1Value& tree, const std::string& text = "{...}") {
    return construct(TAG_CONT(2), {octets(TAG_GRAPHSTR, text), tree});
}
inline Asn1Value reg(std::vector<long> arcs) {
    Asn1ValueArray items;
    items.alloc(arcs.size());
    for (size_t i = 0; i < arcs.size(); ++i) items[i] = asn1pv::number(arcs[i]);
    return reg_tree(asn1pv::list(PV_OID_LIST, items));
}
// A name pair { document, [1] label }.
inline Asn1Value pair(const std::string& doc, const std::string& lab) {
    return construct(TAG_SEQ, {printable(doc), label(lab)});
}

inline std::string reply_hex(const Asn1Value& v) { return hex(v); }

// The status and text of a load reply.
struct Status {
    long code = -1;
    std::string text;
};
inline Status status_of(const Asn1Value& rv) {
    Status s;
    Asn1Value c;
    if (!rv || !rv.constructed() || !rv.first_component(c) || !c) return s;
    c.decode_enum(s.code);
    Asn1Value t;
    rv.next_component(c, t);
    DataUnit d;
    if (t && t.decode_octets(d) && d.size())
        s.text.assign(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)), d.size());
    return s;
}

// The in-process server over a fresh runtime folder, set up as the server's start-up sets
// itself up. The repository and the look-up caches live as long as the process: every
// case sets up here what it relies on, so that it passes alone, after any other case and
// run again in the same process.
class LoadFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        mdr_server_variant_select(&remember_shortname);
        init_oidname(nullptr);
        Asn1Module::register_lookup(&asn1_lookup_module);
        init_actions_map();
    }
    void SetUp() override {
        // On tmpfs when there is one: every load syncs its journal file.
        char shm[] = "/dev/shm/vx_mdr_load_XXXXXX";
        char tmp[] = "/tmp/vx_mdr_load_XXXXXX";
        char* made = mkdtemp(shm);
        root = made ? made : mkdtemp(tmp);
        mdr_set_dirs(root.string());
        std::filesystem::create_directories(sys_mdr_dir);
        std::filesystem::create_directories(sys_asn1_dir);
        // The module folders are new: what an earlier case's folders were found to hold
        // (their modification times, whole seconds) says nothing about these, which a
        // case fills within the same second.
        usr_asn1_mtime = sys_asn1_mtime = 0;
        // The server's own description, filed at every start-up before the journal is
        // read; once per process (the repository keeps it).
        if (!OCRepository::retrieve(MDROid::OID_Mdr_metaMgr)) metaobj_init();
        ASSERT_NE(OCRepository::retrieve(MDROid::OID_Mdr_metaMgr), nullptr);
        MdrSetTransaction::id = -1;
        // What the case loads is recorded as a load records it, and taken back after the
        // case: the next case (or this one run again) meets the store start-up left.
        undo_mark = MdrUndo::mark();
    }
    void TearDown() override {
        MdrUndo::rollback(undo_mark);
        std::filesystem::remove_all(root);
    }
    Asn1Value act(const Oid& type, const Asn1Value& arg) {
        Asn1Value rv;
        EXPECT_TRUE(MdrSetTransaction::perform_mdr_action(type, arg, rv));
        return rv;
    }
    Status load(const Oid& type, const Asn1Value& arg) { return status_of(act(type, arg)); }
    std::vector<std::string> journal_names() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(sys_mdr_dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::filesystem::path root;
    size_t undo_mark = 0;
};

}  // namespace mdrtest

namespace mdrtest {

struct LoadStep {
    const Oid* type;
    Asn1Value arg;
};

// A stream of loads of two documents, with duplicates, a package reloaded with other
// actions, refusals and a load that fails.
inline std::vector<LoadStep> sample_stream() {
    auto seq = [](std::vector<Asn1Value> v) { return construct(TAG_SEQ, v); };
    auto tag = [](int n, std::vector<Asn1Value> v) { return construct(TAG_CONT(n), v); };
    std::vector<LoadStep> s;
    for (const char* doc : {"Stream A", "Stream B"}) {
        long base = doc[7] == 'A' ? 1000 : 2000;
        s.push_back({&MDROid::OID_Mdr_setDocument, printable(doc)});
        for (long i = 0; i < 4; ++i) {
            std::string n = std::to_string(i);
            s.push_back({&MDROid::OID_Mdr_setBehaviour,
                         seq({printable(doc), label("beh" + n), octets(TAG_CONT(3), "text " + n)})});
            s.push_back({&MDROid::OID_Mdr_setAttribute,
                         seq({printable(doc), label("attr" + n), reg({1, 3, 9, base + i}),
                              tag(3, {tag(1, {printable("Mod"), printable("Type" + n)})}),
                              bits(TAG_CONT(4), 0x80, 0)})});
            s.push_back({&MDROid::OID_Mdr_setAction,
                         seq({printable(doc), label("act" + n), reg({1, 3, 9, base + 100 + i}),
                              tag(3, {pair(doc, "beh" + n)})})});
            s.push_back({&MDROid::OID_Mdr_setPackage,
                         seq({printable(doc), label("pkg" + n), reg({1, 3, 9, base + 200 + i}),
                              tag(4, {seq({printable(doc), label("attr" + n), bits(TAG_CONT(7), 0xc0, 2)})}),
                              tag(6, {seq({pair(doc, "act" + n)})})})});
            s.push_back({&MDROid::OID_Mdr_setObjectClass,
                         seq({printable(doc), label("class" + n), reg({1, 3, 9, base + 300 + i}),
                              tag(4, {pair(doc, "pkg" + n)})})});
            s.push_back({&MDROid::OID_Mdr_setNameBinding,
                         seq({printable(doc), label("nb" + n), reg({1, 3, 9, base + 400 + i}),
                              tag(3, {printable(doc), label("class" + n)}), tag(5, {printable(doc), label("class0")}),
                              tag(7, {printable(doc), label("attr" + n)})})});
        }
        // Duplicates, a package reloaded with other actions, a refusal, a failure.
        s.push_back({&MDROid::OID_Mdr_setObjectClass,
                     seq({printable(doc), label("class1"), reg({1, 3, 9, base + 301}), tag(4, {pair(doc, "pkg1")})})});
        s.push_back({&MDROid::OID_Mdr_setPackage,
                     seq({printable(doc), label("pkg0"), reg({1, 3, 9, base + 200}),
                          tag(6, {seq({pair(doc, "act3")})}), tag(7, {seq({pair(doc, "ntf")})})})});
        s.push_back({&MDROid::OID_Mdr_setObjectClass,
                     seq({printable(doc), label("class2"), reg({1, 3, 9, base + 999})})});
        s.push_back({&MDROid::OID_Mdr_setAttributeGroup, printable(doc)});
        s.push_back({&MDROid::OID_Mdr_setDocument, seq({printable(doc), boolean(TAG_BOOL, false)})});
    }
    return s;
}

}  // namespace mdrtest
