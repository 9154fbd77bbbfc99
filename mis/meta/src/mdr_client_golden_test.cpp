// The repository client against vx_mdr's own dumps of every X.721 definition (kept as
// golden replies beside the server's tests): composing each X.721 class from an empty
// repository fetches exactly what the class needs, once, and enters the standard's
// packages, attributes, notifications and name bindings.
//
// A program of its own: the other tests of the repository enter part of X.721 under the
// same document name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "erlang_test_support.h"
#include "mdr_fake.h"
#include "pmi/Cmip.h"
#include "mis/MdrAccess.h"
#include "pmi/PMIException.h"

using namespace mdrfake;

namespace {

Asn1Value from_hex(const std::string& h) {
    std::string b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return bytes_value(b);
}

std::string dotted(const Oid& o) {
    char buf[256] = "";
    o.format(buf, sizeof buf);
    return buf;
}

// The golden replies, indexed the way the client asks: kind and dotted OID, or kind and
// label.
struct Golden {
    std::map<std::string, Asn1Value> by_key;
    std::map<std::string, Oid> class_oids;
    std::vector<std::pair<std::string, Asn1Value>> bindings;  // get_nb_info dumps by label
    // Every line: its kind's action, the definition's OID (empty for get_nb_rep) and label,
    // the dump.
    struct Line {
        MdrAccess::MdrData kind;
        Oid oid;
        std::string label;
        Asn1Value dump;
    };
    std::vector<Line> lines;

    static int arc(const std::string& kind) {
        static const std::map<std::string, int> arcs = {{"class", 12},      {"package", 13},
                                                        {"namebindings", 15}, {"attribute", 16},
                                                        {"action", 18},     {"notification", 19},
                                                        {"namebinding", 20}};
        auto it = arcs.find(kind);
        return it == arcs.end() ? 0 : it->second;
    }

    bool load(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream ls(line);
            std::string kind, label, h;
            ls >> kind >> label >> h;
            Asn1Value v = from_hex(h);
            int a = arc(kind);
            if (!a) continue;
            by_key[std::to_string(a) + " label:" + label] = v;
            // The definition's OID: [2] after the names (classes, packages, attributes,
            // notifications), the fourth OID of a single binding.
            Asn1Value c;
            Oid oid;
            if (kind == "namebinding") {
                bindings.emplace_back(label, v);
                int n = 0;
                for (bool ok = mdr_first(v, c); ok && c; ok = mdr_next(v, c))
                    if (c.tag() == TAG_OID && ++n == 4) c.decode_oid(oid);
            } else if (kind != "namebindings") {
                for (bool ok = mdr_first(v, c); ok && c; ok = mdr_next(v, c))
                    if (c.tag() == TAG_CONT(2)) {
                        c.decode_oid(oid);
                        break;
                    }
            }
            if (oid.size()) by_key[std::to_string(a) + " " + dotted(oid)] = v;
            lines.push_back({static_cast<MdrAccess::MdrData>(a - 11), mdr_copy(oid), label, v});
            if (kind == "class") class_oids[label] = mdr_copy(oid);
        }
        return !by_key.empty();
    }
    static Oid mdr_copy(const Oid& o) {
        Oid c;
        Oid::copy_oid(o, c);
        return c;
    }
};

TEST(MdrClientGolden, EveryX721ClassComposesFromMisses) {
    Golden g;
    ASSERT_TRUE(g.load(VX_MDR_GOLDEN)) << VX_MDR_GOLDEN;
    ASSERT_EQ(g.class_oids.size(), 14u);
    FakeMdr fake;
    fake.on_each = [&](const std::string& key) {
        // "16 oid:2.9..." or "16 name:<doc>:<label>"
        std::string arc = key.substr(0, key.find(' '));
        std::string rest = key.substr(key.find(' ') + 1);
        std::string k = rest.rfind("oid:", 0) == 0 ? arc + " " + rest.substr(4)
                                                   : arc + " label:" + rest.substr(rest.rfind(':') + 1);
        auto it = g.by_key.find(k);
        if (it != g.by_key.end()) fake.answer(key, it->second);
    };
    std::set<std::string> asked;
    for (auto& [label, oid] : g.class_oids) {
        SCOPED_TRACE(label);
        PMIException frame;
        size_t before = fake.log.size();
        OCRepository* oc = MdrAccess::mdr_retrieve(oid);
        ASSERT_TRUE(oc) << (frame.get() ? frame.get()->reason() : "");
        EXPECT_TRUE(oc->known(X721_DOCUMENT_NAME, label.c_str()));
        for (size_t i = before; i < fake.log.size(); ++i)
            EXPECT_TRUE(asked.insert(fake.log[i]).second) << "asked twice: " << fake.log[i];
        // What the class refers to is all in the repository now.
        for (InfoRepository* r = oc->pkginfo.fiq(); r; r = oc->pkginfo.niq(r)) {
            PackageRepository* p = PackageRepository::retrieve(r->doc_name(), r->label_name());
            ASSERT_TRUE(p) << r->label_name();
            for (AttributeInfoRepository* a = p->attrinfo.fiq(); a; a = p->attrinfo.niq(a))
                EXPECT_TRUE(AttributeRepository::retrieve(a->doc_name(), a->label_name())) << a->label_name();
            for (NotificationInfoRepository* n = p->notifinfo.fiq(); n; n = p->notifinfo.niq(n))
                EXPECT_TRUE(NotificationRepository::retrieve(n->doc_name(), n->label_name())) << n->label_name();
        }
        for (InfoRepository* r = oc->ocinfo.fiq(); r; r = oc->ocinfo.niq(r))
            EXPECT_TRUE(OCRepository::retrieve(r->doc_name(), r->label_name())) << r->label_name();
        // The second time costs nothing.
        size_t now = fake.log.size();
        EXPECT_EQ(MdrAccess::mdr_retrieve(oid), oc);
        EXPECT_EQ(fake.log.size(), now);
    }
    // Every binding of the standard, with its own subordinate class.
    ASSERT_EQ(g.bindings.size(), 3u);
    for (auto& [label, dump] : g.bindings) {
        SCOPED_TRACE(label);
        NBRepository* nb = NBRepository::retrieve(X721_DOCUMENT_NAME, label.c_str());
        ASSERT_TRUE(nb);
        Asn1Value c;
        Oid sub;
        int n = 0;
        for (bool ok = mdr_first(dump, c); ok && c; ok = mdr_next(dump, c))
            if (c.tag() == TAG_OID && ++n == 2) c.decode_oid(sub);
        EXPECT_EQ(dotted(nb->inferior_oc), dotted(sub));
    }
    NBRepository* lr = NBRepository::retrieve(X721_DOCUMENT_NAME, "logRecord-log");
    ASSERT_TRUE(lr);
    EXPECT_EQ(dotted(lr->inferior_oc), dotted(g.class_oids["logRecord"]))
        << "not the class that happened to be fetched first";
}

// The requests as the client sends them and the replies as vx_mdr gives them decode
// with Erlang's CMIP codec built from the standard's modules, and re-encode to the same
// octets; the action type is the one the request names.
TEST(MdrClientGolden, RequestsAndRepliesDecodeWithErlang) {
    VX_REQUIRE_ERLANG();
    Golden g;
    ASSERT_TRUE(g.load(VX_MDR_GOLDEN));
    erltest::TempDir tmp("vx_mdr_erl_");
    ASSERT_FALSE(tmp.path.empty());
    erltest::copy_cmip_modules(tmp.path);
    std::ofstream(tmp.path / "rt.erl") << erltest::rose_driver(erltest::kRoseReencoded, erltest::kNoTerms);
    std::ofstream(tmp.path / "terms.txt") << "";
    std::vector<std::pair<std::string, int>> sent;  // hex, action arc
    long invoke = 1;
    for (const Golden::Line& l : g.lines) {
        // By OID where the definition has one, else by its names, as the client asks.
        MdrDocLabel names(X721_DOCUMENT_NAME, l.label.c_str());
        MessagePtr req(MdrAccess::request(l.kind, l.oid, names));
        ASSERT_TRUE(req);
        Asn1Value apdu;
        Message* complaint = nullptr;
        ASSERT_TRUE(CmipEncode(invoke, req.get(), apdu, complaint)) << l.label;
        sent.emplace_back(erltest::hex(apdu), 11 + l.kind);
        ActionRes res;
        res.id = static_cast<int32_t>(invoke);
        res.oc = static_cast<ActionReq&>(*req).oc;
        res.oi = static_cast<ActionReq&>(*req).oi;
        res.action_type = static_cast<ActionReq&>(*req).action_type;
        res.action_reply = l.dump;
        ASSERT_TRUE(CmipEncode(invoke, &res, apdu, complaint)) << l.label;
        sent.emplace_back(erltest::hex(apdu), 11 + l.kind);
        ++invoke;
    }
    {
        std::ofstream in(tmp.path / "in.txt");
        for (auto& [h, arc] : sent) in << h << "\n";
    }
    ASSERT_TRUE(erltest::run_erlang(tmp.path, {"-bber +der +maps cmip.set.asn"}, "rt"))
        << "see " << tmp.path / "erlc.log";
    erltest::DriverOutput out = erltest::read_driver_output(tmp.path);
    ASSERT_EQ(out.answers.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const erltest::RoundTrip& r = out.answers[i];
        SCOPED_TRACE(r.in_hex.substr(0, 80));
        ASSERT_NE(r.re_hex, "DECFAIL") << r.term;
        EXPECT_EQ(r.re_hex, r.in_hex);
        EXPECT_NE(r.term.find("{1,3,6,4,1,32473,1,1,2,7," + std::to_string(sent[i].second) + "}"), std::string::npos)
            << r.term.substr(0, 300);
    }
}

}  // namespace
