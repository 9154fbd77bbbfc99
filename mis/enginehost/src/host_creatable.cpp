// The creatable class of the engine host and its first instances.
#include "host_creatable.h"

#include "mis/MetaFlags.h"
#include "mis/NotifCfg.h"

CrClass* host_add_creatable(OamTree& tree) {
    auto* cr = new CrClass();
    cr->cls->flags |= STD_ENROL | STD_DEENROL;
    CrMOI* m = cr->make(tree.system, "m", kNbSystem);
    if (m) {
        m->values[1].encode_int(TAG_INT, 5);
        m->values[2].encode_int(TAG_INT, 6);
    }
    if (CrMOI* k = cr->make(tree.system, "k", kNbContained)) {
        cr->make(k, "k1", kNbNested);
        cr->make(k, "k2", kNbNested);
    }
    if (CrMOI* o = cr->make(tree.system, "o", kNbOnlyIfNone)) cr->make(o, "o1", kNbNested);
    // The start-up read the notification settings before this class existed, and skips
    // lines of unknown classes: they are read again, as a server reads them once every
    // class is there.
    createNotifConfig.clear();
    deleteNotifConfig.clear();
    setNotifConfig.clear();
    notifConfig_init(nullptr);
    return cr;
}
