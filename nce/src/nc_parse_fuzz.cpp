// Arbitrary bytes as condition text through the lexer, the grammar and the translation,
// with or without declaring variables and with or without a registered action template.
// Nothing may crash; a second parse after flushstk agrees with the first; a failure
// leaves both lists empty with a report starting "Line "; no node or parse record
// outlives the parser.
//
// Input: [1 byte of flags: bit 0 declare, bit 1 a template "SendAlarm", bits 2-3 its
//         argument count][the condition text]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nc_lang_fixture.h"
#include "nce/NceLanguage.h"

namespace {

std::string listing(NCConditionParser& p) {
    std::string out;
    NCTransIter it(&p);
    for (NCTranslator* n = it.fiq(); n; n = it.niq(n)) n->print_to(out, 1);
    return out;
}

std::string error_of(const NCConditionParser& p) {
    const DataUnit& e = p.get_prev_error();
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(e)),
                       e.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nctest::LabelRegistry* labels = [] {
        NCEBuiltin_init(nullptr);
        return new nctest::LabelRegistry;
    }();
    (void)labels;
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const char declare = flags & 1;
    NCEActionTemplate* tmpl = nullptr;
    if (flags & 2) {
        Asn1TypeArray args;
        args.alloc((flags >> 2) & 3);
        tmpl = new NCEActionTemplate(DataUnit("SendAlarm"), args, nc_no_type);
    }
    {
        DefnSymTab defs, globals;
        NCConditionParser p(DataUnit(size - 1, data + 1));
        int first = p.parse_exprn(&defs, &globals, declare);
        std::string a = first == 0 ? listing(p) : error_of(p);
        if (first != 0 && (p.translation().nmq() != 0 || p.arguments_pending() != 0 ||
                           a.compare(0, 5, "Line ") != 0))
            std::abort();
        p.flushstk();
        int second = p.parse_exprn(&defs, &globals, declare);
        std::string b = second == 0 ? listing(p) : error_of(p);
        if (first != second || a != b) std::abort();
    }
    delete tmpl;
    if (NCTranslator::live() != 0 || NCConstValues::live() != 0) std::abort();
    return 0;
}
