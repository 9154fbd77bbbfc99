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
#include "mdr_test_support.h"
#include "mis/MdrServerVariant.h"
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

// The in-process server over a fresh runtime folder.
class LoadFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        mdr_server_variant_select(&remember_shortname);
        init_oidname(nullptr);
        Asn1Module::register_lookup(&asn1_lookup_module);
        init_actions_map();
    }
    void SetUp() override {
        char tmpl[] = "/tmp/vx_mdr_load_XXXXXX";
        root = mkdtemp(tmpl);
        mdr_set_dirs(root.string());
        std::filesystem::create_directories(sys_mdr_dir);
        std::filesystem::create_directories(sys_asn1_dir);
        MdrSetTransaction::id = -1;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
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
};

}  // namespace mdrtest
