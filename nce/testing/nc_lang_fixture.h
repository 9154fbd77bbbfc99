// Test support of the condition language: a label registry of a few attributes under the
// test arc 1.3.6.1.4.1.32473.85 (names as the repository would answer them, with value
// types through the ANY DEFINED BY registry), the translation written as one compact
// line, and a lexer over a string.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nce/NceLanguage.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Oid.h"

namespace nctest {

// Labels and their identifiers; "operationalState" and the document-qualified
// administrativeState resolve, every other name does not.
inline const std::map<std::string, std::string>& labels() {
    static const std::map<std::string, std::string> m = {
        {"operationalState", "1.3.6.1.4.1.32473.85.1"},
        {"\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":administrativeState", "1.3.6.1.4.1.32473.85.2"},
        {"ifIndex-1", "1.3.6.1.4.1.32473.85.3"},
        {"usageState", "1.3.6.1.4.1.32473.85.4"},
    };
    return m;
}

inline bool name_to_oid(const DataUnit& name, Oid& oid) {
    std::string n(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)),
                  name.size());
    auto it = labels().find(n);
    if (it == labels().end()) return false;
    oid = Oid(it->second.c_str());
    return true;
}

// Every attribute of the arc is an INTEGER.
inline Asn1Type attribute_type(const DataUnit&, const DataUnit&, const Asn1Value& id) {
    Oid o;
    if (!id.decode_oid(o)) return Asn1Type();
    char buf[64];
    if (!o.format(buf, sizeof buf) || std::string(buf).rfind("1.3.6.1.4.1.32473.85.", 0) != 0)
        return Asn1Type();
    return nc_int_type;
}

// Installs the registry and the type resolver for the life of the object.
class LabelRegistry {
  public:
    LabelRegistry() {
        OidNameRegistry::register_n2o(name_to_oid);
        Asn1Type::register_any_handler(DataUnit("attributeValue"), DataUnit("attributeId"),
                                       attribute_type);
    }
    ~LabelRegistry() {
        Asn1Type::unregister_any_handler(DataUnit("attributeValue"), DataUnit("attributeId"),
                                         attribute_type);
        OidNameRegistry::register_n2o(nullptr);
    }
};

inline std::string octets(const Asn1Value& v) {
    DataUnit du;
    if (v) v.decode_octets(du);
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)),
                       du.size());
}

// A constant as the tests write it: 5, 1.5, "s", true, null, {1.3.6}.
inline std::string constant_text(const Asn1Value& v) {
    if (!v) return "?";
    if (v.tag() == TAG_INT) {
        long n = 0;
        v.decode_int(n);
        return std::to_string(n);
    }
    if (v.tag() == TAG_REAL) {
        double d = 0;
        v.decode_real(d);
        char buf[32];
        std::snprintf(buf, sizeof buf, "r%g", d);
        return buf;
    }
    if (v.tag() == TAG_BOOL) {
        char b = 0;
        v.decode_boolean(b);
        return b ? "true" : "false";
    }
    if (v.tag() == TAG_NULL) return "null";
    if (v.tag() == TAG_OCTSTR) return "\"" + octets(v) + "\"";
    if (v.tag() == TAG_OID) {
        Oid o;
        v.decode_oid(o);
        char buf[128];
        o.format(buf, sizeof buf);
        return std::string("{") + buf + "}";
    }
    return "?";
}

inline std::string goto_name(const NCTranslator* n) {
    if (!n) return "null";
    if (n->kind() == LT_GOTO_LABEL) return static_cast<const NCTransGotoLabel*>(n)->name();
    if (n->kind() == LT_CONTROL && static_cast<const NCTransControl*>(n)->type() == CT_LOOP)
        return "LOOP";
    return "?";
}

// The translation as one line of space-separated nodes:
//   $x#0 / &$x#0   variable (assigned: &) and its index
//   5 "s" {1.3}    constants
//   + - < and ...  operators (prefix minus: neg)
//   print()        builtin call
//   ;              end of statement
//   L1:            goto label
//   GO_FALSE>L2, GOTO>L4, LOOP$v>L3, GOTO>LOOP   jumps and their targets
//   @operationalState#1 / &@...                  attribute labels and their index
inline std::string shape(YaccParser& p) {
    std::string out;
    NCTransIter it(&p);
    for (NCTranslator* n = it.fiq(); n; n = it.niq(n)) {
        if (!out.empty()) out += ' ';
        switch (n->kind()) {
            case LT_VARIABLE: {
                auto* v = static_cast<NCTransVariable*>(n);
                StackFrame f(0);
                long c = 0;
                out += std::string(v->lvalue() ? "&$" : "$") + std::string(v->name()) + "#" +
                       std::to_string(v->get_index(f, c));
                break;
            }
            case LT_CONSTANT:
                out += constant_text(static_cast<NCTransConstant*>(n)->operand().value());
                break;
            case LT_OPERATOR: {
                auto* o = static_cast<NCTransOperator*>(n);
                out += o->op()->code() == OP_UMINUS ? "neg" : o->op()->get_operator();
                break;
            }
            case LT_BUILTIN:
                out += std::string(static_cast<NCTransBuiltin*>(n)->name()) + "()";
                break;
            case LT_EOS:
                out += ";";
                break;
            case LT_CONTROL: {
                auto* c = static_cast<NCTransControl*>(n);
                static const char* const w[] = {"GOTO", "GO_FALSE", "GO_TRUE", "LOOP"};
                out += w[c->type()];
                if (c->type() == CT_LOOP)
                    out += "$" + std::string(static_cast<NCTransForeach*>(c)->variable());
                out += ">" + goto_name(c->target());
                break;
            }
            case LT_LABEL: {
                auto* l = static_cast<NCTransLabel*>(n);
                StackFrame f(0);
                long c = 0;
                out += std::string(l->lvalue() ? "&@" : "@");
                if (l->has_document()) out += "\"" + std::string(l->document()) + "\":";
                out += std::string(l->label()) + "#" + std::to_string(l->get_index(f, c));
                break;
            }
            case LT_GOTO_LABEL:
                out += goto_name(n) + ":";
                break;
        }
    }
    return out;
}

// A condition parser over a literal, with its own tables.
struct Parse {
    explicit Parse(const std::string& text, char declare = 1)
        : p(DataUnit(text.size(), reinterpret_cast<const unsigned char*>(text.data()))) {
        rc = p.parse_exprn(&defs, &globals, declare);
    }
    std::string error() const {
        const DataUnit& e = p.get_prev_error();
        std::string s(reinterpret_cast<const char*>(static_cast<const unsigned char*>(e)),
                      e.size());
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    DefnSymTab defs, globals;
    NCConditionParser p;
    int rc = -1;
};

}  // namespace nctest
