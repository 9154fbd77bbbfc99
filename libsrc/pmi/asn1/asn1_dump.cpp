// The indented tag / length / contents dump of a value, to a debug category, a stream
// or a text buffer.
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>

#include "asn1/asn1_internal.h"
#include "pmi/Debug.h"
#include "pmi/Oid.h"

using namespace asn1;

namespace {

enum class Variant { kDebug, kStream, kBuffer };

class Dumper {
  public:
    explicit Dumper(Variant v) : variant_(v) {}

    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[512];
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        if (n < 0) return;
        if (static_cast<size_t>(n) < sizeof tmp) {
            out_.append(tmp, n);
            return;
        }
        std::string big(n + 1, '\0');
        va_start(ap, fmt);
        vsnprintf(&big[0], big.size(), fmt, ap);
        va_end(ap);
        out_.append(big.data(), n);
    }
    void blanks(unsigned long n) { out_.append(n, ' '); }

    void value(const Asn1Value& v, unsigned long indent);
    const std::string& text() const { return out_; }

  private:
    void primitive(AVData* b);

    Variant variant_;
    std::string out_;
};

bool printable_octet(unsigned char c) {
    return c == 0x0A || c == 0x01 || (c >= 0x20 && c <= 0x7E);
}

void Dumper::value(const Asn1Value& v, unsigned long indent) {
    if (!v) {
        blanks(indent);
        put("NULL\n");
        return;
    }
    AVData* b = v.avd;
    blanks(indent);
    put("Tag  Len Value\n");
    blanks(indent);
    const Asn1Tag& t = b->tag;
    const char* trail = variant_ == Variant::kDebug ? " " : "";
    switch (t.tclass) {
        case CLASS_UNIV:
            if (t.value <= 27)
                put("%-4s", utag_name[t.value]);
            else
                put("U%-2lu ", static_cast<unsigned long>(t.value));
            break;
        case CLASS_APPL:
            put("A%-2lu%s", static_cast<unsigned long>(t.value), trail);
            break;
        case CLASS_CONT:
            put("C%-2lu%s", static_cast<unsigned long>(t.value), trail);
            break;
        default:
            put("P%-2lu%s", static_cast<unsigned long>(t.value), trail);
            break;
    }
    try {
        (void)static_cast<DataUnit>(v);
    } catch (ExceptionType* e) {
        put(" ** %s\n", e->name());
        delete e;
        return;
    }
    bool indef = v.indefinite_length();
    if (indef)
        put("INDEF");
    else
        put("%4lx ", static_cast<unsigned long>(b->clen));
    if (b->kind != AV_CONSTRUCTED) {
        primitive(b);
        return;
    }
    put("\n");
    try {
        Asn1Value c;
        for (v.first_component(c); c; v.next_component(c, c)) value(c, indent + 9);
    } catch (ExceptionType* e) {
        blanks(indent + 9);
        put("** %s: %s", e->name(), e->reason());
        if (out_.empty() || out_.back() != '\n') put("\n");
        delete e;
        return;
    }
    if (indef) {
        blanks(indent + 9);
        put("Tag  Len Value\n");
        blanks(indent + 9);
        put("U0     0\n");
    }
}

void Dumper::primitive(AVData* b) {
    DataUnit c;
    try {
        c = b->primitive_contents();
    } catch (ExceptionType* e) {
        put("** %s\n", e->name());
        delete e;
        return;
    }
    const unsigned char* p = c;
    unsigned long n = c.size();
    unsigned long look = n < 341 ? n : 341;
    std::string hex;
    bool printable = true;
    for (unsigned long i = 0; i < look; ++i) {
        char h[4];
        snprintf(h, sizeof h, "%02x ", p[i]);
        hex += h;
        if (!printable_octet(p[i])) printable = false;
    }
    const Asn1Tag& t = b->tag;
    if (t == TAG_OCTSTR && printable) {
        put("\"");
        out_.append(reinterpret_cast<const char*>(p), n);
        put("\"\n");
        return;
    }
    switch (b->kind) {
        case AV_BOOLEAN:
            put("= %s\n", b->scalar.b ? "TRUE" : "FALSE");
            return;
        case AV_SIGNED:
            put("= %ld\n", static_cast<long>(b->scalar.l));
            return;
        case AV_UNSIGNED:
            put("= %luU\n", static_cast<unsigned long>(b->scalar.ul));
            return;
        case AV_REAL:
            put("= %g\n", b->scalar.d);
            return;
        case AV_PLUS_INF:
            put("= +INF\n");
            return;
        case AV_MINUS_INF:
            put("= -INF\n");
            return;
        case AV_PRIMITIVE:
            break;
        default:
            put("0x%s\n", hex.c_str());
            return;
    }
    if (t == TAG_OID || (t.tclass == CLASS_CONT && n && (p[0] == '*' || p[0] == '+'))) {
        std::string dotted(n * 4 + 16, '\0');
        bool ok = false;
        try {
            ok = Oid(c).format(&dotted[0], dotted.size());
        } catch (ExceptionType* e) {
            delete e;
        }
        if (ok) {
            put("%s\n", dotted.c_str());
            return;
        }
    }
    if (printable) {
        put("\"");
        for (unsigned long i = 0; i < n; ++i) {
            if (isprint(p[i]))
                out_.push_back(static_cast<char>(p[i]));
            else
                put("[%#02x]", p[i]);
        }
        put("\"\n");
        return;
    }
    put("0x%s\n", hex.c_str());
}

}  // namespace

void Asn1Value::print(Debug& deb, unsigned long indent) const {
    if (!deb.is_on()) return;
    Dumper d(Variant::kDebug);
    d.value(*this, indent);
    const std::string& s = d.text();
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        if (nl == std::string::npos) {
            deb.print("%s", s.c_str() + pos);
            break;
        }
        deb.print("%.*s\n", static_cast<int>(nl - pos), s.c_str() + pos);
        pos = nl + 1;
    }
}

void Asn1Value::print(FILE* f, unsigned long indent) const {
    Dumper d(Variant::kStream);
    d.value(*this, indent);
    fwrite(d.text().data(), 1, d.text().size(), f);
}

void Asn1Value::print(char* c, unsigned long room, unsigned long indent) const {
    if (!c || room == 0) return;
    Dumper d(Variant::kBuffer);
    d.value(*this, indent);
    size_t have = strnlen(c, room);
    if (have >= room) return;
    size_t n = d.text().size();
    if (n > room - have - 1) n = room - have - 1;
    std::memcpy(c + have, d.text().data(), n);
    c[have + n] = '\0';
}

void Asn1Value::print(char* c, unsigned long indent) const {
    if (!c) return;
    Dumper d(Variant::kBuffer);
    d.value(*this, indent);
    size_t have = strlen(c);
    std::memcpy(c + have, d.text().c_str(), d.text().size() + 1);
}
