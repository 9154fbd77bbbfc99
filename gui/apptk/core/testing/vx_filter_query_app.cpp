// vx_filter_query_app: the filter editor's metadata queries in an application of its own,
// driven line by line on standard input (a test tool).
//
//   vx_filter_query_app <server port> <application type>
//
// Connects the default platform to the server on 127.0.0.1 and prints "READY", or
// "ERROR <reason>" and ends with status 1. Arguments of a command are separated by tabs;
// an empty filter is written as nothing. Each command prints one "ITEM <text>" line per
// string of its list, then "DONE <result> <error code> <error text>":
//
//   documents <filter>                      get_document_classes
//   classes <document> <filter>             get_object_classes
//   attributes <class> <filter>             get_attributes
//   twice <class>                           get_attributes twice into one list
//   split <depth> <index> <action> <text>   morf_split on the reply of the action
//   time <n> <class>                        get_attributes n times, each into a new list:
//                                           "TIME <microseconds per call> <attributes>"
//   call <n> <class>                        n getObjectClass round trips alone, on one
//                                           loaded image: "TIME <microseconds per call> 0"
//   coder <hex>                             the filter text (its bytes in hex) through the
//                                           platform's coder of discriminatorConstruct:
//                                           "CODER <1 accepted, 0 not> <value notation>"
//   ber <hex>                               the same, "BER <the value's BER octets in hex>"
//                                           or "BER none <why>"
//   quit
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "apptk/FilterMetadata.h"
#include "pmi/Config.h"
#include "pmi/Image.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"

namespace {

void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void done(RWTPtrSlist<RWCString>& list, int result, Error& why) {
    for (RWCString* s : list) line("ITEM " + s->std());
    list.clearAndDestroy();
    const char* text = why.get_error_type() ? why.get_error_string() : "";
    line("DONE " + std::to_string(result) + " " + std::to_string(why.get_error_type()) + " " +
         (text ? text : ""));
}

std::vector<std::string> fields(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

void command(const std::string& text) {
    const std::string cmd = text.substr(0, text.find(' '));
    std::vector<std::string> a =
        fields(text.size() > cmd.size() ? text.substr(cmd.size() + 1) : "");
    a.resize(4);
    RWTPtrSlist<RWCString> list;
    Error why;
    if (cmd == "documents") return done(list, get_document_classes(list, a[0].c_str(), &why), why);
    if (cmd == "classes")
        return done(list, get_object_classes(a[0].c_str(), list, a[1].c_str(), &why), why);
    if (cmd == "attributes")
        return done(list, get_attributes(a[0].c_str(), list, a[1].c_str(), &why), why);
    if (cmd == "twice") {
        int r = get_attributes(a[0].c_str(), list, "", &why);
        r &= get_attributes(a[0].c_str(), list, "", &why);
        return done(list, r, why);
    }
    if (cmd == "split") {
        try {
            Image mdr(DataUnit(kMetadataRepositoryName), duEMPTY, Platform::default_platform());
            Syntax param = mdr.get_param_syntax(DataUnit(a[2].c_str()));
            Morf arg(param);
            arg.set_str(DataUnit(a[3].c_str()), 0);
            Morf reply = mdr.call_raw(DataUnit(a[2].c_str()), arg, kDefaultTimeout);
            if (!reply) return done(list, 0, mdr);
            morf_split(reply, list, std::stoi(a[0]), std::stoi(a[1]));
            return done(list, 1, why);
        } catch (ExceptionType* e) {
            why.set_error(1, e->reason());
            delete e;
            return done(list, 0, why);
        }
    }
    if (cmd == "time" || cmd == "call") {
        const int n = std::max(1, std::atoi(a[0].c_str()));
        size_t count = 0;
        auto start = std::chrono::steady_clock::now();
        if (cmd == "time") {
            for (int i = 0; i < n; ++i) {
                get_attributes(a[1].c_str(), list, "", nullptr);
                count = list.entries();
                list.clearAndDestroy();
            }
        } else {
            try {
                Image mdr(DataUnit(kMetadataRepositoryName), duEMPTY, Platform::default_platform());
                mdr.boot(kDefaultTimeout);
                Syntax param = mdr.get_param_syntax(DataUnit("getObjectClass"));
                Morf arg(param);
                arg.set_str(DataUnit(a[1].c_str()), 0);
                start = std::chrono::steady_clock::now();
                for (int i = 0; i < n; ++i)
                    (void)mdr.call_raw(DataUnit("getObjectClass"), arg, kDefaultTimeout);
            } catch (ExceptionType* e) {
                delete e;
            }
        }
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        line("TIME " + std::to_string(us.count() / n) + " " + std::to_string(count));
        return;
    }
    if (cmd == "coder" || cmd == "ber") {
        std::string filter;
        for (size_t i = 0; i + 1 < a[0].size(); i += 2)
            filter += static_cast<char>(std::stoi(a[0].substr(i, 2), nullptr, 16));
        if (cmd == "ber") {
            try {
                Platform p = Platform::default_platform();
                Morf m(DataUnit("\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":discriminatorConstruct"),
                       p);
                Morf set = m.set_str(DataUnit(filter.c_str()), 65536);
                if (!set || m.get_error_type() != 0)
                    return line(std::string("BER none ") +
                                (m.get_error_string() ? m.get_error_string() : ""));
                DataUnit octets = m.get_value();
                std::string hex;
                for (unsigned long i = 0; i < octets.size(); ++i) {
                    char b[3];
                    std::snprintf(b, sizeof b, "%02X", octets[i]);
                    hex += b;
                }
                return line("BER " + hex);
            } catch (ExceptionType* e) {
                line(std::string("BER none ") + e->reason());
                delete e;
                return;
            }
        }
        try {
            Platform p = Platform::default_platform();
            Morf m(DataUnit("\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":discriminatorConstruct"), p);
            Morf set = m.set_str(DataUnit(filter.c_str()), 65536);
            const bool ok = !!set && m.get_error_type() == 0;
            std::string shown;
            if (ok) {
                DataUnit v = m.get(0);
                shown = v.chp() ? v.chp() : "";
                for (char& c : shown)
                    if (c == '\n') c = ' ';
            }
            line(std::string("CODER ") + (ok ? "1 " : "0 ") + shown);
        } catch (ExceptionType* e) {
            line(std::string("CODER 0 ") + e->reason());
            delete e;
        }
        return;
    }
    if (cmd == "quit") {
        std::fflush(stdout);
        _exit(0);
    }
    line("UNKNOWN " + cmd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vx_filter_query_app <server port> <application type>\n");
        return 2;
    }
    // The table owns what it holds and frees it at exit: heap copies.
    vx_config.store(strdup("VX_MIS_PORT"), strdup(argv[1]));
    try {
        Platform p(DataUnit("VX"), DataUnit("filter"));
        p.set_prop(DataUnit("DEFAULT_TIMEOUT"), DataUnit("20"));
        if (!p.connect(DataUnit("127.0.0.1"), DataUnit(argv[2]), kDefaultTimeout)) {
            line(std::string("ERROR ") + (p.get_error_string() ? p.get_error_string() : "connect"));
            return 1;
        }
        Platform::set_default_platform(p);
    } catch (ExceptionType* e) {
        line(std::string("ERROR ") + e->reason());
        delete e;
        return 1;
    }
    line("READY");
    launch_dispatch_recursive();
    std::string text;
    while (std::getline(std::cin, text)) command(text);
    std::fflush(stdout);
    _exit(0);
}
