// The texts of the server's message catalogue "vx_mis.cat", set 26 (mis_cat.h), gathered
// from every folder's <name>_msgs.def.
#include "mis/mis_cat.h"

#include <nl_types.h>

#include <mutex>

namespace {

struct Default {
    int number;
    const char* text;
};

#define MSG(n, t) {n, t},
const Default kDefaults[] = {
#include "vx_mis_msgs_all.inc"
    {0, nullptr}};
#undef MSG

const char* default_text(int number) {
    for (const Default* d = kDefaults; d->text != nullptr; d++) {
        if (d->number == number) return d->text;
    }
    return "";
}

}  // namespace

const char* vx_mis_cat_text(int number) {
    static nl_catd catd = catopen("vx_mis.cat", NL_CAT_LOCALE);
    const char* def = default_text(number);
    if (catd == reinterpret_cast<nl_catd>(-1)) return def;
    return catgets(catd, 26, number, def);
}
