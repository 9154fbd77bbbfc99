// vx_mdr_listing: rebuilds the definition store of a runtime folder as the server's
// start-up does (its ASN.1 module folders, its document and journal files), without a
// port and without changing any file, and prints the canonical listing, one line per
// document, name and definition.
//
//   vx_mdr_listing [runtime folder]     (default: $VX_RUNTIME)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MdrListing.h"

int main(int argc, char** argv) {
    std::string runtime;
    if (argc == 2) {
        runtime = argv[1];
    } else if (argc == 1 && std::getenv("VX_RUNTIME")) {
        runtime = std::getenv("VX_RUNTIME");
    } else {
        std::fprintf(stderr, "usage: vx_mdr_listing [runtime folder]\n");
        return 2;
    }
    mdr_rebuild_from(runtime);
    std::string text = mdr_listing_text();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return 1;
    return 0;
}
