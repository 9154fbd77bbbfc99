// vx_mdr on loopback holding X.721 and X.723, the list's document (vx-gmi-events.gdmo,
// "VX GMI") and the fixture document "EVR2OC Fixture", with this process linked to it:
// what the list's tests and benchmark run against.
#pragma once

#include <cstdlib>
#include <string>

#include "mdr_x721_server.h"
#include "mis/Evr2ocModule.h"
#include "mis/ModuleLoader.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1Parser.h"
#include "pmi/PMIException.h"

namespace evr2octest {

// The X.721 notification the fixture's record class records, another one, and the
// fixture's classes.
inline const char* const kCommunicationsAlarm = "2.9.3.2.10.2";
inline const char* const kEnvironmentalAlarm = "2.9.3.2.10.3";
inline const char* const kAlarmRecord = "1.3.6.1.4.1.32473.84.3.1";
inline const char* const kShortRecord = "1.3.6.1.4.1.32473.84.3.2";
inline const char* const kUnknownClass = "1.3.6.1.4.1.32473.84.3.99";

// The modules this process converts values with, as the server loads them at start-up
// (the standards'), and the fixture's module (its default value). False with `why`.
inline bool load_modules(const std::string& standards, const std::string& fixture_module, std::string& why) {
    PMIException frame;
    if (!asn1_load_module_dir(standards.c_str())) {
        why = "standards' modules not loaded";
        return false;
    }
    std::string text = mdrx721::slurp(fixture_module);
    auto add = [](const Asn1Module& m, void*) { Asn1Module::add_module(m); };
    std::string error;
    if (!asn1_parse_modules(text.data(), text.size(), add, nullptr, error)) {
        why = "fixture module: " + error;
        return false;
    }
    return true;
}

struct World {
    mdrx721::X721Server mdr;
    bool ok = false;
    std::string why;

    // bin, asn1, standards: as X721Server takes them; documents: mpa/mdr/documents;
    // fixture: the fixture document's file.
    World(const std::string& bin, const std::string& asn1, const std::string& standards,
          const std::string& documents, const std::string& fixture)
        : mdr(bin, asn1, standards, true) {
        std::string fixture_module = fixture.substr(0, fixture.rfind('/')) + "/EVR2OC-FIXTURE-ASN1.asn";
        if (!load_modules(standards, fixture_module, why)) return;
        if (!mdr.ok) {
            why = mdr.why;
            return;
        }
        std::string out = (mdr.root / "evr2oc_load.out").string();
        std::string cmd = bin + "/vx_mdr_load -to 127.0.0.1:" + std::to_string(mdr.port) + " -d 'VX GMI' " +
                          documents + "/vx-gmi-events.gdmo -d 'EVR2OC Fixture' " + fixture + " >" + out + " 2>&1";
        int rc = std::system(cmd.c_str());
        if (rc != 0) {
            why = "vx_mdr_load: " + mdrx721::slurp(out);
            return;
        }
        ok = true;
    }
};

}  // namespace evr2octest
