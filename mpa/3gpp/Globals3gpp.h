// The 3GPP adapter's settings and its lock file.
//
// Globals_3GPP holds, in static members, what the adapter reads from
// "vx_3gpp_corba.conf": OidTranslationInfo::initialize is their only writer, and runs
// before the adapter starts its threads, so the members are read without a lock. Each
// text member owns a private copy of its setting.
//
// LockFile3gpp is a handle over the process utilities' LockFile: the adapter takes its
// lock once its CMIS port and agent object are set up.
//
//   LockFile3gpp lf("vx_3gpp_adapter.lock", 1);
//   if (lf.lock() != 0) { /* errno EEXIST: another adapter runs */ }
//
// The lock file is created with one open (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0644), so two
// processes racing for it never both win and a symbolic link planted under the name is
// refused, not followed. A relative name lands under "<VX_RUNTIME>/data/", VX_RUNTIME as
// Installation::getenv gives it (the environment first, then the settings read so far,
// among them "vx_3gpp_corba.conf"); the translation table's files are found through the
// process environment alone.
#pragma once

#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"

class LockFile;

class Globals_3GPP {
  public:
    Globals_3GPP() = delete;

    // CMIP ObjectInstance values of VX_BASIC_CM_IRP_FDN, VX_KERNEL_CM_IRP_FDN and
    // VX_ALARM_IRP_FDN (empty until set).
    static Asn1Value basicCM_IRP_oi;
    static Asn1Value kernelCM_IRP_oi;
    static Asn1Value alarm_IRP_oi;
    // The texts of VX_NOTIF_IRP_NC, VX_ALARM_IRP_NC, VX_CONFIG_IRP_NC and
    // VX_CORBA_DYNLOAD_LIB (empty until set). The library never loads the last one.
    static DataUnit notif_IRP_nc;
    static DataUnit alarm_IRP_nc;
    static DataUnit config_IRP_nc;
    static DataUnit converter_lib_name;
    // VX_DISCARD_UNCONFIGURED_OID: true only for "TRUE" in any case; false when absent.
    static bool vx_discard_unconfigured_oid;
};

class LockFile3gpp {
  public:
    // The LockFile is made here and lives until the process ends; copies share it.
    LockFile3gpp(const char* name, char auto_unlock);

    // 0 once the file is created and holds "pid=<pid>, locked <ctime>\n"; -1 with errno
    // EEXIST when the name is taken (the file is left as it was), -1 with errno for any
    // other failure. With auto-unlock, the shutdown callback "LockFile" (priority 99)
    // removes the file when the process shuts down: the adapter makes the process's
    // ShutdownManager (util/ShutdownManager.h), which runs the callbacks on a stop signal
    // and at exit.
    int lock();
    // Removes the file: 0, or -1 with errno.
    int unlock();
    // True when the file exists.
    char exists();
    // The path the file has after placement.
    const char* path() const;

  private:
    LockFile* lf_;
};
