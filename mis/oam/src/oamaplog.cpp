// The request logs of the access point: full message prints with the access-control
// fields hidden, and the concise one-line log.
#include <cstring>
#include <memory>
#include <string>

#include "mis/OamAp.h"
#include "mis/Registry.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Type.h"

Debug oammsg_debug("oammsg_debug", 0, stderr);
Debug actmsg_debug("actmsg_debug", 0, stderr);
DTDebugI18n concise_debug("concise_debug", 0, stderr, 0);
DTDebugI18n concise_debug_filter("concise_debug_filter", 0, stderr, 0);

void (*oam_msg_printer)(Debug& d, const Message* m, const char* title) = &oam_print_msg;

namespace {

const char* const kScopeNames[] = {"BASE_OBJECT", "NTH_LEVEL", "BASE_TO_NTH_LEVEL", "ALL_LEVELS",
                                   "ALL_LEVELS_EXCEPT_BASE"};

// Room for one formatted filter or assertion.
constexpr unsigned long kFormatRoom = 65528;
// Value notation: names for object identifiers, one line, no type before ANY values,
// soft spaces squeezed.
constexpr unsigned long kFormatFlags = 27;

bool format_with(const Asn1Type& t, const Asn1Value& v, std::string& out) {
    if (!t || !v) return false;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kFormatRoom + 1]);
    if (!buf) return false;
    char* p = buf.get();
    unsigned long room = kFormatRoom;
    bool ok;
    {
        PMIException scope;  // a value the type does not describe prints nothing
        ok = t.format_value(v, p, room, 0, EXPLICIT_TAGGING, DataUnit(), kFormatFlags);
        ok = ok && static_cast<ExceptionValue>(scope) == NoException;
    }
    if (!ok) return false;
    out.assign(buf.get(), p - buf.get());
    return true;
}

// The type of CMIS filters, looked up once the module that defines it is held.
const Asn1Type& filter_type() {
    static Asn1Type t;
    if (!t) {
        PMIException scope;
        Asn1Module m = Asn1Module::find_module_by_name(DataUnit("CMIP-1"));
        if (m) t = m.find_type(DataUnit("CMISFilter"));
    }
    return t;
}

// An attribute's label: the registered name without its document, else the dotted
// identifier.
std::string label_of(const Oid& oid) {
    DataUnit name;
    bool found;
    {
        PMIException scope;
        found = OidNameRegistry::find_name_by_oid(oid, name) && name.size();
    }
    if (found) {
        std::string s(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)),
                      name.size());
        size_t colon = s.rfind(':');
        return colon == std::string::npos ? s : s.substr(colon + 1);
    }
    char buf[512];
    buf[0] = '\0';
    PMIException scope;
    oid.format(buf, sizeof buf);
    return buf;
}

// The value's octets (the BER encoding when it is not primitive) in hexadecimal.
std::string hex_of(const Asn1Value& v) {
    DataUnit du;
    if (v.constructed() || !v.decode_octets(du)) du = static_cast<DataUnit>(v);
    const unsigned char* b = du;
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "'";
    for (unsigned long i = 0; i < du.size(); ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s + "'H";
}

// label=value of an RDN's first assertion.
std::string rdn_text(const Asn1Value& rdn) {
    Asn1Value ava, id, value;
    Oid oid;
    if (!rdn.constructed() || !rdn.first_component(ava) || !ava || !ava.constructed() ||
        !ava.first_component(id) || !id.decode_oid(oid) || !ava.next_component(id, value) || !value)
        return "???";
    std::string text;
    const AttributeTmpl* t = AttributeTmpl::find_attribute(oid);
    if (!t || !format_with(t->syntax, value, text)) text = hex_of(value);
    return label_of(oid) + "=" + text;
}

const Address* peer_address(const Message* m) {
    return m->is_request() ? &m->src : &m->dst;
}

}  // namespace

std::string oam_fdn_text(const Asn1Value& oi) {
    if (!oi || !oi.constructed()) return std::string();
    bool full = oi.tag() == TAG_CONT(2);
    std::string s;
    Asn1Value rdn;
    bool first = true;
    for (bool more = oi.first_component(rdn); more && rdn; more = oi.next_component(rdn, rdn)) {
        if (full || !first) s += "/";
        s += rdn_text(rdn);
        first = false;
    }
    if (full && first) s = "/";
    return s;
}

std::string oam_concise_text(const Message* m, const char* tag, bool with_filter) {
    if (!m) return std::string();
    const Address* a = peer_address(m);
    int peer = a->aclass == Address::APP ? a->atag : -1;
    int type = static_cast<int>(m->type());
    const char* type_text = type >= 0 && type < 64 ? msg_type_text[type] : "???";
    char head[512];
    std::string name;
    switch (m->basetype()) {
        case MB_OBJECT_REQ: {
            std::snprintf(head, sizeof head, "%s[%d]:%d,%s,,", tag, peer, m->id, type_text);
            name = oam_fdn_text(static_cast<const ObjReqMess*>(m)->oi);
            break;
        }
        case MB_SCOPED_REQ: {
            auto* r = static_cast<const ScopedReqMess*>(m);
            int st = static_cast<int>(r->scope.type);
            std::snprintf(head, sizeof head, "%s[%d]:%d,%s,%s-%d,", tag, peer, m->id, type_text,
                          st >= 0 && st < 5 ? kScopeNames[st] : "???",
                          static_cast<int>(r->scope.level));
            name = oam_fdn_text(r->oi);
            std::string f;
            if (with_filter && r->filter && format_with(filter_type(), r->filter, f))
                name += "\",\"" + f;
            break;
        }
        case MB_RESULT:
        case MB_ERROR:
            std::snprintf(head, sizeof head, "%s[%d]:%d,%s,%s\n", tag, peer, m->id, type_text,
                          static_cast<const ResMess*>(m)->linked ? "TRUE" : "FALSE");
            return head;
        default:
            return std::string();
    }
    // The name prints as data: quoted, unprintable bytes as [0x..], then a newline.
    DataUnit du(name.size(), reinterpret_cast<const unsigned char*>(name.data()));
    std::unique_ptr<char[]> buf(new char[name.size() * 6 + 4]);
    du.print(buf.get());
    return std::string(head) + buf.get();
}

void print_concise_msg_info(Debug& d, const Message* m, const char* tag) {
    if (!d.is_on() || !m) return;
    std::string s = oam_concise_text(m, tag, concise_debug_filter.is_on());
    if (!s.empty()) d.print("%s", s.c_str());
}

void oam_print_msg(Debug& d, const Message* m, const char* title) {
    if (!d.is_on() || !m) return;
    MessagePtr copy(m->dup());
    if (!copy) return;
    // What a requester proves its rights with never goes to a log.
    bool hidden = false;
    if (m->basetype() == MB_SCOPED_REQ) {
        auto* r = static_cast<ScopedReqMess*>(copy.get());
        hidden = static_cast<bool>(r->access);
        r->access = Asn1Value();
    } else if (m->type() == MessType::CreateReq) {
        auto* r = static_cast<CreateReq*>(copy.get());
        hidden = static_cast<bool>(r->access);
        r->access = Asn1Value();
    }
    d.print("%s\n", title);
    copy->print(d);
    if (hidden) d.print("access: <hidden>\n");
}
