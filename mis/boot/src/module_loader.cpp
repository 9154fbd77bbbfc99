// Loading ASN.1 module texts from a directory into the module store.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mis/ModuleLoader.h"
#include "mis/Registry.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1Parser.h"
#include "pmi/Config.h"
#include "pmi/Debug.h"
#include "pmi/PMIException.h"

// InformationFramework first: the others import its naming types.
const char* const kAsn1ModuleFiles[] = {"X.501-1988.asn", "X.227.asn", "X.711.asn", "X.721.asn",
                                        nullptr};
const char* const kAsn1ModuleNeeded = "Attribute-ASN1Module";

namespace {
// Fails with InvalidX whose reason is `text` whole: a "%s" argument would be cut at 100
// characters, and paths are often longer.
bool fail_with(const std::string& text) {
    std::string format;
    for (char c : text) format += c == '%' ? std::string("%%") : std::string(1, c);
    return reg_fail(new InvalidX(format.c_str()));
}

std::string text_of(const DataUnit& du) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(du)),
                       du.size());
}

struct LoadCtx {
    const char* file;
    unsigned handed = 0;  // modules the parser handed over, kept or not
    std::set<std::string> seen;
    std::vector<Asn1Module> keep;
};

void add_one(const Asn1Module& m, void* arg) {
    auto* ctx = static_cast<LoadCtx*>(arg);
    ++ctx->handed;
    std::string name = text_of(m.name());
    if (ctx->seen.count(name) || Asn1Module::find_module_by_name(m.name())) {
        registry_debug().print("asn1 module load: %s: a later module %s left out\n", ctx->file,
                               name.c_str());
        return;
    }
    ctx->seen.insert(name);
    ctx->keep.push_back(m);
}

// The same assignments under a second module name (and no OID of its own), for texts that
// name the module that way.
Asn1Module alias_of(const Asn1Module& m, const char* alias) {
    Asn1Module a(DataUnit(alias), Oid(), m.default_tagging());
    for (unsigned long i = 0; i < m.num_types(); ++i)
        a.add_type(m.type_name(i), m.find_type(m.type_name(i)));
    for (unsigned long i = 0; i < m.num_values(); ++i) {
        Asn1Type t;
        const Asn1ParsedValue& v = m.find_value(m.value_name(i), t);
        a.add_value(m.value_name(i), t, v);
    }
    return a;
}

bool load_file(const std::string& path, const char* file) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail_with("cannot read ASN.1 module file " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    LoadCtx ctx{file, 0, {}, {}};
    std::string error;
    std::vector<Asn1ParseSkip> skipped;
    asn1_parse_modules(text.data(), text.size(), add_one, &ctx, error, &skipped);
    for (const Asn1ParseSkip& s : skipped)
        registry_debug().print("asn1 module load: %s: %s.%s left out (line %u)\n", file,
                               s.module.c_str(), s.name.c_str(), s.line);
    if (ctx.handed == 0)
        return fail_with("no module in " + path + ": " + error);
    for (const Asn1Module& m : ctx.keep) {
        Asn1Module::add_module(m);
        if (text_of(m.name()) == "InformationFramework" &&
            !Asn1Module::find_module_by_name(DataUnit("Information-Framework")))
            Asn1Module::add_module(alias_of(m, "Information-Framework"));
    }
    return true;
}
}  // namespace

bool asn1_load_module_dir(const char* dir) {
    for (const char* const* f = kAsn1ModuleFiles; *f; ++f) {
        std::string path = std::string(dir) + "/" + *f;
        try {
            if (!load_file(path, *f)) return false;
        } catch (ExceptionType* e) {
            std::string why = e->reason() ? e->reason() : "";
            delete e;
            return fail_with("loading " + path + ": " + why);
        }
    }
    return true;
}

char asn1_module_load_step(void*) {
    const char* dir = Installation::theInstallationObject.getenv("VX_ASN1_MODULE_DIR");
    if (dir && *dir) return asn1_load_module_dir(dir);
    // Without the folder the modules must be in the store already, or come from the
    // look-up registered for it (the repository server's): the registrations that follow
    // need X.721's attribute types. Otherwise the server would stop at its first
    // attribute with no word of the setting.
    if (Asn1Module::find_module_by_name(DataUnit(kAsn1ModuleNeeded))) {
        registry_debug().print("asn1 module load: VX_ASN1_MODULE_DIR not set; %s is held\n",
                               kAsn1ModuleNeeded);
        return true;
    }
    std::string why = "VX_ASN1_MODULE_DIR is not set (looked for in the environment and the settings file): "
                      "it names the folder of the ASN.1 module files ";
    for (const char* const* f = kAsn1ModuleFiles; *f; ++f)
        why += std::string(f == kAsn1ModuleFiles ? "" : ", ") + *f;
    why += std::string(", and no module ") + kAsn1ModuleNeeded + " is held or can be fetched";
    return fail_with(why);
}
