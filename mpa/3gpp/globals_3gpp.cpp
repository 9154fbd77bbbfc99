// The adapter's settings and its handle on the process utilities' lock file.
#include "Globals3gpp.h"

#include <vector>

#include "util/LockFile.h"

Asn1Value Globals_3GPP::basicCM_IRP_oi;
Asn1Value Globals_3GPP::kernelCM_IRP_oi;
Asn1Value Globals_3GPP::alarm_IRP_oi;
DataUnit Globals_3GPP::notif_IRP_nc;
DataUnit Globals_3GPP::alarm_IRP_nc;
DataUnit Globals_3GPP::config_IRP_nc;
DataUnit Globals_3GPP::converter_lib_name;
bool Globals_3GPP::vx_discard_unconfigured_oid = false;

namespace {

// Every lock file made, for as long as the process runs: its shutdown callback may still
// name it at exit.
std::vector<LockFile*>& kept() {
    static auto* all = new std::vector<LockFile*>();
    return *all;
}

}  // namespace

LockFile3gpp::LockFile3gpp(const char* name, char auto_unlock) : lf_(new LockFile(name, auto_unlock)) {
    kept().push_back(lf_);
}

int LockFile3gpp::lock() { return lf_->lock(); }

int LockFile3gpp::unlock() { return lf_->unlock(); }

char LockFile3gpp::exists() { return lf_->exists() ? 1 : 0; }

const char* LockFile3gpp::path() const { return lf_->path(); }
