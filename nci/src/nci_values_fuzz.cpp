// Arbitrary BER and text as the values the nerve-center library reads from the server,
// on the in-process double: a condition's expression, an action template's formats, a
// poll rate's interval, a severity's number and colour, and names with quotes and
// slashes. Nothing may crash or leak; the look-ups of a format agree with its count.
//
// Input: [1 byte: which reads to run, bits 0-4][the bytes: a BER value and, as text, the
//         attribute values and the name]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nci/NcClasses.h"
#include "nci_double.h"

namespace {

using namespace ncitest;

ncitest::DoubleWorld* world() {
    static ncitest::DoubleWorld* w = [] {
        auto* d = new ncitest::DoubleWorld;
        d->add_containers();
        NCEBuiltin_init(nullptr);
        return d;
    }();
    return w;
}

// A client object over a new object of the double holding the given values.
template <class H>
void read_object(DoubleWorld& w, const std::string& name, const std::string& cls,
                 std::map<std::string, std::string> attrs, const char* raw_attr, Asn1Value& v,
                 void (*more)(H&, const std::string&), const std::string& text) {
    w.add(name, cls, std::move(attrs));
    if (raw_attr && v) {
        Morf m = raw_morf(w.p, v);
        if (m) w.server.objects[name].raws[raw_attr] = m;
    }
    {
        Image i(du(name), du(cls), w.p);
        i.boot(0);
        H h(i);
        h.set_dataptr(h.alloc_data());
        h.image2data(i);
        more(h, text);
        (void)NCUtilities::getMISFdn(i);
        h.delete_data();
    }
    w.server.objects.erase(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    DoubleWorld& w = *world();
    const uint8_t which = data[0];
    DataUnit bytes = DataUnit(size - 1, data + 1).copy();
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Asn1Value v;
    try {
        v = Asn1Value(bytes);
    } catch (ExceptionType* e) {
        delete e;
        v = Asn1Value();
    }
    const std::string base = std::string(DoubleWorld::kMis) + "/vx-name=\"fuzz\"";

    if (which & 1) {
        long n = nci_format_count(v);
        for (long k = -1; k <= (n < 0 ? 1 : n); ++k)
            for (long part = 0; part < 3; ++part) {
                DataUnit out, err;
                bool ok = nci_format_part(v, k, part, out, err);
                if (ok != (k >= 0 && k < n)) std::abort();
            }
    }
    if (which & 2)
        read_object<NC_ATmpl>(
            w, base + "/t=\"" + std::to_string(size) + "\"", "actionTemplate",
            {{"actionTemplateName", text}}, "actionTemplateFormats", v,
            [](NC_ATmpl& t, const std::string& value) {
                long n = t.num_args();
                for (long k = -1; k <= (n < 0 ? 1 : n); ++k) {
                    DataUnit err;
                    t.syntax(k, err);
                    t.validate_atmpl(k, du(value), err);
                }
                NC_ATmplContainer::register_template(t);
            },
            text);
    if (which & 4)
        read_object<NC_Cond>(
            w, base + "/c=\"" + std::to_string(size) + "\"", "condition",
            {{"conditionName", text}, {"conditionDesc", text}}, "conditionExpression", v,
            [](NC_Cond& c, const std::string&) {
                (void)c.expr();
                (void)c.has_changed();
            },
            text);
    if (which & 8)
        read_object<NC_PollRate>(
            w, base + "/p=\"" + std::to_string(size) + "\"", "pollRate",
            {{"pollRateName", text}, {"pollInterval", text}}, nullptr, v,
            [](NC_PollRate& p, const std::string&) {
                DataUnit err;
                (void)p.rate();
                (void)p.validate(err);
            },
            text);
    if (which & 16) {
        read_object<NC_Severity>(
            w, base + "/s=\"" + std::to_string(size) + "\"", "severity",
            {{"severityName", text}, {"severityValue", text}, {"severityColor", text}}, nullptr, v,
            [](NC_Severity& s, const std::string&) {
                (void)s.value();
                (void)s.color();
                (void)s.has_changed();
            },
            text);
        // Names built from the text: written so that they stay one value, or refused.
        (void)Name2Oi(DataUnit(DoubleWorld::kMis), "vx-name", text.c_str());
        (void)NCEnvElem::fdnFormat(bytes);
        (void)NCUtilities::extractTopRdn(("/" + text).c_str());
    }
    return 0;
}
