// Fuzz target: any BER as the argument of a load slot of the metaMgr object (the first
// byte picks the slot). The reply has one of the dispatch's shapes; a failed load leaves
// no journal file and the store as it was.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mdr_fuzz_support.h"
#include "HookKern.h"
#include "MdrActions.h"
#include "MdrListing.h"
#include "MdrMpa.h"
#include "MdrOid.h"
#include "mis/MdrServerVariant.h"
#include "pmi/Asn1Tag.h"

namespace {

// Sends one request per input to perform_mdr_action and aborts when the reply or the state left
// behind breaks the rules. The first byte picks the action and the rest becomes its argument.
// Store and folder live on between inputs, so the comparison uses a snapshot taken just before
// each call.
size_t files_in(const std::string& dir) {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++n;
    return n;
}

// The remainder maps any byte into the table: with eleven types, 13 gives index 2, setPackage. The
// shared objects' addresses are returned, which lets the caller compare pointers.
const Oid* slot_type(unsigned char b) {
    static const Oid* types[] = {&MDROid::OID_Mdr_setDocument,  &MDROid::OID_Mdr_setObjectClass,
                                 &MDROid::OID_Mdr_setPackage,   &MDROid::OID_Mdr_setParameter,
                                 &MDROid::OID_Mdr_setNameBinding, &MDROid::OID_Mdr_setAttribute,
                                 &MDROid::OID_Mdr_setAttributeGroup, &MDROid::OID_Mdr_setBehaviour,
                                 &MDROid::OID_Mdr_setAction,    &MDROid::OID_Mdr_setNotification,
                                 &MDROid::OID_Mdr_setOID};
    return types[b % (sizeof types / sizeof types[0])];
}

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    mdr_set_dirs(mdrfuzz::folder("vx_mdr_loadfuzz_").c_str());
    // Must follow mdr_set_dirs, which decides the folder names used here.
    std::filesystem::create_directories(sys_mdr_dir);
    std::filesystem::create_directories(sys_asn1_dir);
    mdr_server_variant_select(&remember_shortname);
    init_oidname(nullptr);
    init_actions_map();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    setup();
    const Oid* type = slot_type(data[0]);
    Asn1Value arg;
    try {
        // A one-byte input leaves arg empty, so a missing argument is tried too.
        if (size > 1) arg = Asn1Value(DataUnit(size - 1, data + 1).copy());
    } catch (ExceptionType* e) {
        delete e;
        return 0;
    }
    std::string before = mdr_listing_text();
    size_t files = files_in(sys_mdr_dir);
    Asn1Value rv;
    PMIException frame;
    if (!MdrSetTransaction::perform_mdr_action(*type, arg, rv)) std::abort();
    if (static_cast<ExceptionValue>(frame) != NoException) std::abort();
    // This slot answers with a context tag instead of a status sequence, so it leaves before the
    // checks below.
    if (type == &MDROid::OID_Mdr_setOID) {
        if (!rv || rv.tag() != TAG_CONT(0)) std::abort();
        return 0;
    }
    Asn1Value status, text;
    long code = -1;
    // The order matters: next_component starts from the status that first_component filled in.
    if (!rv || rv.tag() != TAG_SEQ || !rv.first_component(status) || !status ||
        status.tag() != TAG_ENUM || !status.decode_enum(code) || !rv.next_component(status, text) ||
        !text || text.tag() != TAG_PRINTSTR)
        std::abort();
    // Code 0 means the load may have changed both, so they are compared for other codes only.
    if (code != 0 && (files_in(sys_mdr_dir) != files || mdr_listing_text() != before)) std::abort();
    return 0;
}
