// Test support of the 3GPP adapter utilities: a temporary runtime folder with its "conf"
// and "data" folders, named by VX_RUNTIME while it lives, a name look-up of test names,
// and the text of what a call threw.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "pmi/Asn1Registry.h"
#include "pmi/Asn1Value.h"
#include "pmi/PMIException.h"

namespace x3gpp_test {

class Runtime {
  public:
    Runtime() {
        char tmpl[] = "/tmp/vx3gpp_XXXXXX";
        char* d = ::mkdtemp(tmpl);
        if (!d) std::abort();
        dir_ = d;
        std::filesystem::create_directories(dir_ + "/conf");
        std::filesystem::create_directories(dir_ + "/data");
        const char* old = std::getenv("VX_RUNTIME");
        had_ = old != nullptr;
        if (old) old_ = old;
        ::setenv("VX_RUNTIME", dir_.c_str(), 1);
    }
    ~Runtime() {
        if (had_)
            ::setenv("VX_RUNTIME", old_.c_str(), 1);
        else
            ::unsetenv("VX_RUNTIME");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    const std::string& dir() const { return dir_; }
    std::string conf(const std::string& name) const { return dir_ + "/conf/" + name; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(conf(name), std::ios::binary) << text;
    }
    void remove(const std::string& name) const { std::filesystem::remove(conf(name)); }
    // The four files with the given contents (the rdn map left out when `rdn` is null).
    void files(const std::string& settings, const std::string& map, const std::string& excludes,
               const char* rdn) const {
        write("vx_3gpp_corba.conf", settings);
        write("vx_3gpp_corba_oid_name_map.conf", map);
        write("vx_3gpp_corba_excludes.conf", excludes);
        if (rdn)
            write("vx_3gpp_corba_oid_rdn_map.conf", rdn);
        else
            remove("vx_3gpp_corba_oid_rdn_map.conf");
    }

  private:
    std::string dir_;
    std::string old_;
    bool had_ = false;
};

// Test names: "doc:<n>" (a document-qualified label, as the configuration files write
// them) and "arc<n>" (a bare name, as value notation writes one) are
// 1.3.6.1.4.1.32473.86.<n> for a number n; "doc:busy" raises TimeoutX (a server that
// does not answer); any other name raises NoSuchX.
inline bool test_names(const DataUnit& name, Oid& oid) {
    std::string s(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)), name.size());
    if (s == "doc:busy") throw new TimeoutX("no answer");
    for (const std::string prefix : {"doc:", "arc"}) {
        const size_t n = prefix.size();
        if (s.rfind(prefix, 0) == 0 && s.size() > n && s.find_first_not_of("0123456789", n) == std::string::npos) {
            oid = Oid(("1.3.6.1.4.1.32473.86." + s.substr(n)).c_str());
            return true;
        }
    }
    throw new NoSuchX("no such name");
}

// The inverse for printing: arcs under ...86 print as "arc<n>".
inline bool test_oid_names(const Oid& oid, DataUnit& name) {
    char text[512];
    if (!oid.format(text, sizeof text)) return false;
    std::string s = text;
    const std::string arc = "1.3.6.1.4.1.32473.86.";
    if (s.rfind(arc, 0) != 0 || s.find('.', arc.size()) != std::string::npos) return false;
    std::string n = "arc" + s.substr(arc.size());
    name = DataUnit(n.size(), reinterpret_cast<unsigned char*>(n.data()));
    return true;
}

// Runs f; "<name>: <reason>" of the heap exception it throws (freed), "" when none.
inline std::string reason(const std::function<void()>& f) {
    try {
        f();
    } catch (ExceptionType* e) {
        std::string r = std::string(e->name()) + ": " + e->reason();
        delete e;
        return r;
    }
    return "";
}

// The class a repository request names: its argument's first component's OID, or the
// argument's own for a lone OID (an empty one for neither).
inline Oid requested_class(const Asn1Value& arg) {
    Asn1Value first;
    Oid c;
    if (arg.constructed() && arg.first_component(first))
        first.decode_oid(c);
    else
        arg.decode_oid(c);
    return c;
}

}  // namespace x3gpp_test
