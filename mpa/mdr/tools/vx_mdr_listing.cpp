// vx_mdr_listing: rebuilds the definition store of a runtime folder as the server's
// start-up does (its ASN.1 module folders, its document and journal files), without a
// port and without changing any file, and prints the canonical listing, one line per
// document, name and definition; with -open, the references still open instead (into
// documents the store does not hold), one per line, sorted.
//
//   vx_mdr_listing [-open] [runtime folder]     (default: $VX_RUNTIME)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MdrDocLoad.h"
#include "MdrListing.h"

int main(int argc, char** argv) {
    std::string runtime;
    bool open = argc > 1 && std::string(argv[1]) == "-open";
    if (open) {
        --argc;
        ++argv;
    }
    if (argc == 2) {
        runtime = argv[1];
    } else if (argc == 1 && std::getenv("VX_RUNTIME")) {
        runtime = std::getenv("VX_RUNTIME");
    } else {
        std::fprintf(stderr, "usage: vx_mdr_listing [-open] [runtime folder]\n");
        return 2;
    }
    mdr_rebuild_from(runtime);
    std::string text;
    if (open)
        for (const std::string& line : mdr_open_references()) text += line + "\n";
    else
        text = mdr_listing_text();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return 1;
    return 0;
}
