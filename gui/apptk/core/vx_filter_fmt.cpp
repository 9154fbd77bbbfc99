// vx_filter_fmt: reads a CMIS filter in its text notation and shows it as the filter
// editor holds it: the tree (one line a node, four blanks a level, items with their text
// in the normal form) and the text the tree prints back to.
//
//   vx_filter_fmt [-set] [<filter text>]
//
// Without a text argument the filter is read from standard input, its lines joined as the
// editor's file loading joins them. With -set the printed filter is then made this
// application's event discriminator (its discriminatorConstruct) on the management
// information server named by VX_MIS_PORT, logging in as the environment says (the
// application type is VX_FILTER_FMT_APPLICATION, "vx_demo" when unset); the server's
// acceptance is printed.
//
// Exit status: 0 done; 1 the text is not a filter the editor reads, or the server did not
// accept it; 2 usage.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "apptk/CMISFilterParser.h"
#include "pmi/Config.h"
#include "pmi/Platform.h"

namespace {

void outline(const CMISFilterTreeNode* n, int level) {
    const std::string indent(static_cast<size_t>(level) * 4, ' ');
    switch (n->get_type()) {
        case CMISFilterTreeNode::ITEM_NODE:
            std::printf("%s%s\n", indent.c_str(), n->data().data());
            return;
        case CMISFilterTreeNode::AND_NODE:
            std::printf("%sand\n", indent.c_str());
            break;
        case CMISFilterTreeNode::OR_NODE:
            std::printf("%sor\n", indent.c_str());
            break;
        case CMISFilterTreeNode::NOT_NODE:
            std::printf("%snot\n", indent.c_str());
            break;
    }
    for (const CMISFilterTreeNode* c : n->children()) outline(c, level + 1);
}

int set_discriminator(const std::string& construct) {
    const char* port = std::getenv("VX_MIS_PORT");
    if (!port) {
        std::fprintf(stderr, "vx_filter_fmt: -set needs VX_MIS_PORT\n");
        return 1;
    }
    // The table owns what it holds and frees it at exit: heap copies.
    vx_config.store(strdup("VX_MIS_PORT"), strdup(port));
    const char* app = std::getenv("VX_FILTER_FMT_APPLICATION");
    try {
        Platform p(DataUnit("VX"), DataUnit());
        if (!p.connect(DataUnit(), DataUnit(app && *app ? app : "vx_demo"), kDefaultTimeout)) {
            std::fprintf(stderr, "vx_filter_fmt: cannot log in: %s\n", p.get_error_string());
            return 1;
        }
        if (!p.replace_discriminator(DataUnit(construct.c_str()))) {
            std::fprintf(stderr, "vx_filter_fmt: the server refused the construct: %s\n",
                         p.get_error_string());
            return 1;
        }
        const DataUnit name = p.get_prop(DataUnit("APPLICATION_OBJNAME"));
        std::printf("vx_filter_fmt: the server accepted it as the discriminator of %.*s\n",
                    static_cast<int>(name.size()), name.size() ? name.chp() : "");
    } catch (ExceptionType* e) {
        std::fprintf(stderr, "vx_filter_fmt: %s %s\n", e->name(), e->reason() ? e->reason() : "");
        delete e;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool set = false;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "-set") == 0) {
        set = true;
        ++i;
    }
    if (argc - i > 1 || (i < argc && argv[i][0] == '-' && argv[i][1] != '\0')) {
        std::fprintf(stderr, "Usage: vx_filter_fmt [-set] [<filter text>]\n");
        return 2;
    }
    std::string text;
    if (i < argc) {
        text = argv[i];
    } else {
        for (std::string l; std::getline(std::cin, l);) text += l;
    }
    CMISFilterParser parser(text.c_str());
    CMISFilterTreeNode* raw = nullptr;
    const int accepted = parser.is_cmisfilter(raw);
    std::unique_ptr<CMISFilterTreeNode> root(raw);
    if (!accepted) {
        std::fprintf(stderr, "vx_filter_fmt: not a filter the editor reads\n");
        return 1;
    }
    std::printf("tree:\n");
    outline(root.get(), 1);
    RWCString printed;
    root->print_data(printed, 0);
    std::printf("text:\n%s\n", printed.data());
    std::fflush(stdout);
    if (!set) return 0;
    const int rc = set_discriminator(printed.std());
    std::fflush(nullptr);
    // The association may still be open: leave without the library's static destructors.
    _exit(rc);
}
