// The toolkit's catalogue texts, with their built-in defaults.
#include "apptk/Catalogue.h"

// Looks texts up through catd and returns the caller's fallback while catd is still -1 or when
// catgets has no such message.
nl_catd catd = reinterpret_cast<nl_catd>(-1);

std::string apptk_text_in(int set, int number, const char* fallback) {
    if (catd == reinterpret_cast<nl_catd>(-1)) return fallback;
    const char* s = catgets(catd, set, number, fallback);
    return s ? s : fallback;
}

std::string apptk_text(int number, const char* fallback) { return apptk_text_in(kApptkCatalogueSet, number, fallback); }
