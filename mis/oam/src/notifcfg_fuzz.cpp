// Any bytes as the notification settings file: the reader must answer with tables and
// warnings, never crash, hang or leak. The classes and attributes of the fixture tree
// exist, so lines naming them reach the tables.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mis/NotifCfg.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static OamTree* tree = [] {
        Debug::able("notifcfg_*", 0, Debug::ableizer, nullptr);
        return new OamTree();
    }();
    (void)tree;
    if (size > 1 << 16) return 0;
    PMIException frame;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!in) return 0;  // fmemopen refuses an empty buffer on some systems
    std::vector<NotifConfigWarning> warnings;
    notifConfig_read(in, "fuzz", &warnings);
    fclose(in);
    createNotifConfig.clear();
    deleteNotifConfig.clear();
    setNotifConfig.clear();
    return 0;
}
