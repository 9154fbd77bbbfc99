// Arbitrary BER as a request template's states and transitions values and as the action
// list of a transition, on the in-process double with an environment that knows two
// conditions, a poll rate, two severities and two action templates. Nothing may crash or
// leak; a template read is whole, or marked incomplete and then not stored.
//
// Input: [1 byte: the length n of the states value][n bytes: states][the rest:
//         transitions, also read as an action list]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nci/NcDefn.h"
#include "nci_double.h"

namespace {

using namespace ncitest;

Asn1Value value_of(const uint8_t* p, size_t n) {
    try {
        return Asn1Value(DataUnit(n, p).copy());
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Value();
    }
}

Asn1Value text(const std::string& s, const Asn1Tag& tag = TAG_OCTSTR) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}

Asn1Value cons(const std::vector<Asn1Value>& items) {
    Asn1Value v;
    v.start_construct(TAG_SEQ, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

struct World {
    DoubleWorld w;
    NCEnv* env = nullptr;
    std::string defs;

    World() {
        w.add_containers();
        auto in = [](const char* rdn, const std::string& attr, const std::string& n) {
            return DoubleWorld::container(rdn) + "/" + attr + "=\"" + n + "\"";
        };
        w.add(in(NCDefines::NC_POLL_RATE_FDN, "pollRateName", "default_rate"), "pollRate",
              {{"pollRateName", "default_rate"}, {"pollInterval", "60"}});
        for (const char* s : {"Normal", "Major"})
            w.add(in(NCDefines::NC_SEVERITY_FDN, "severityName", s), "severity",
                  {{"severityName", s}, {"severityValue", "1"}});
        for (const char* c : {"c1", "c2"}) {
            std::string n = in(NCDefines::NC_COND_FDN, "conditionName", c);
            w.add(n, "condition", {{"conditionName", c}});
            w.server.objects[n].raws["conditionExpression"] =
                raw_morf(w.p, text("$a = 1;", TAG_PRINTSTR));
        }
        for (auto [name, syntaxes] :
             {std::pair<const char*, std::vector<const char*>>{"CONDITION", {"GraphicString"}},
              {"page", {"GraphicString", "INTEGER"}}}) {
            std::string n = in(NCDefines::NC_ATMPL_FDN, "actionTemplateName", name);
            w.add(n, "actionTemplate", {{"actionTemplateName", name}});
            std::vector<Asn1Value> f;
            for (const char* s : syntaxes) f.push_back(cons({text(s), text("x", TAG_GRAPHSTR)}));
            w.server.objects[n].raws["actionTemplateFormats"] = raw_morf(w.p, cons(f));
        }
        env = new NCEnv(w.p);
        NCDefines::pNCIEnv = env;
        defs = DoubleWorld::container(NCDefines::NC_DEF_FDN);
    }
};

World& world() {
    static World* w = new World;
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    World& W = world();
    size_t n = data[0] < size - 1 ? data[0] : size - 1;
    Asn1Value states = value_of(data + 1, n), trans = value_of(data + 1 + n, size - 1 - n);

    const std::string name = W.defs + "/minigerDefName=\"fuzz\"";
    W.w.add(name, "minigerDef", {{"minigerDefName", "fuzz"}, {"minigerDefDesc", "d"}});
    if (Morf m = raw_morf(W.w.p, states)) W.w.server.objects[name].raws["minigerDefStates"] = m;
    if (Morf m = raw_morf(W.w.p, trans)) W.w.server.objects[name].raws["minigerDefTrans"] = m;
    {
        Image i(du(name), du("minigerDef"), W.w.p);
        i.boot(0);
        NC_Defn d(i);
        d.set_dataptr(d.alloc_data());
        bool whole = d.image2data(i) && !d.body()->incomplete;
        DataUnit err;
        if (!whole && d.Store(err) && d.body()->incomplete) std::abort();
        (void)d.states2morf();
        (void)d.body()->transitions2morf(err);
        (void)d.body()->data2mgrimpl();
        (void)d.has_changed();

        // The same bytes as the action list of a transition between two states.
        NC_State a = d.nc_create_state("fa"), b = d.nc_create_state("fb");
        d.add_state(a);
        d.add_state(b);
        NC_Transition t = d.nc_create_transition("fa", "fb");
        if (t) {
            Morf list = raw_morf(W.w.p, trans);
            t.morf2ais(list, err);
            (void)t.ais2expr();
            (void)t.ais2morf(err);
            DataUnit ignored;
            a.add_transition(t, ignored);
        }
        d.delete_data();
    }
    W.w.server.objects.erase(name);
    return 0;
}
