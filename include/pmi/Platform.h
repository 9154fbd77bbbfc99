// Platform: an application's connection to one management information server, its
// properties, its coder table and the authorisation look-ups of its user.
//
// The concrete body (which connects, registers for events and converts names) comes
// from the implementation, which installs the body factory of HiBodies.h.
#pragma once

#include <string>

#include "pmi/AuthPriv.h"
#include "pmi/HiHandle.h"
#include "pmi/Oid.h"
#include "pmi/Waiter.h"

class PlatformData;
class Image;
class Album;
class Asn1Value;
class Coder;
class CoderData;
class Syntax;
typedef unsigned long PlatformId;
typedef HiArray<DataUnit> HiDUArray;

class Platform : public HiHandle<PlatformData> {
  public:
    Platform() {}
    explicit Platform(PlatformData* b) : HiHandle(b) {}
    // type must be "VX"; the implementation's body gets PlatformId 1 and the nickname.
    Platform(const DataUnit& type, const DataUnit& nickname);

    char set_prop(const DataUnit& name, const DataUnit& value);
    DataUnit get_prop(const DataUnit& name);
    char connect(const DataUnit& host, const DataUnit& application, const double timeout);
    Waiter start_connect(const DataUnit& host, const DataUnit& application,
                         const Callback& cb);
    char disconnect(const double timeout);
    Waiter start_disconnect(const Callback& cb);
    char when(const DataUnit& event, const Callback& cb);
    Syntax get_when_syntax(const DataUnit& event);
    DataUnit get_fullname(const DataUnit& name);
    DataUnit get_shortname(const DataUnit& name);
    void* get_raw_sap();
    Image find_image_by_oi(const DataUnit& encoded);
    Image find_image_by_objname(const DataUnit& name);
    Image find_image_by_nickname(const DataUnit& nickname);
    Album find_album_by_nickname(const DataUnit& nickname);
    Coder get_attr_coder(const DataUnit& name);
    void set_attr_coder(const DataUnit& name, Coder coder);
    DataUnit get_fdn(DataUnit& name);
    int get_connection_fd() const;
    PlatformId get_plat_id() const;
    char is_super_user() const;
    double eval_timeout(double t) const;

    // Makes the server forward to this application the events the construct accepts
    // (the application object's "discriminatorConstruct"); false with the image's error
    // text in this handle's Error.
    char replace_discriminator(const DataUnit& construct);
    // Events of the given classes or event types (nothing given: true, nothing changes).
    char replace_discriminator_classes(const HiArray<DataUnit>& classes,
                                       const HiArray<DataUnit>& event_types);
    // The filter text replace_discriminator_classes sends.
    static std::string discriminator_for(const HiArray<DataUnit>& classes,
                                         const HiArray<DataUnit>& event_types);

    char get_authorized_privileges(AuthPriv& out, const char* user, const char* application,
                                   char features);
    char get_authorized_features(AuthFeatures& out, const char* user, const char* application);
    char get_authorized_applications(AuthApps& out, const char* user);

    static Platform default_platform();
    static void set_default_platform(Platform& p);
    static void cleanup_def_platform();
};

// The access-control API's privilege queries, replaceable until that API lands; the
// default grants nothing (both answer false).
class HiPrivilegeQueries {
  public:
    virtual ~HiPrivilegeQueries() {}
    virtual bool ac_get_user_feature_privileges(const DataUnit& user, const DataUnit& application,
                                                DataUnitArray& out);
    virtual bool ac_get_user_appl_privileges(const DataUnit& user, DataUnitArray& out);
};
// Null restores the default.
void hi_set_privilege_queries(HiPrivilegeQueries* q);

// Process-wide clean-up steps owned by other areas, each installed by the area that
// provides it (the application association and the repository association); a step
// that is not installed is skipped.
extern void (*hi_delete_aa_hook)();
extern void (*hi_cleanup_mdrsap_hook)();

// "item:equality:{<attribute>,<value>}".
std::string discriminator_item(const char* attribute, const char* value);

class PlatformData : public HiBody {
  public:
    explicit PlatformData(const DataUnit& nickname);
    ~PlatformData() override;

    virtual char set_prop(const DataUnit& name, const DataUnit& value);
    virtual DataUnit get_prop(const DataUnit& name);
    virtual char connect(const DataUnit& host, const DataUnit& application,
                         const double timeout) = 0;
    virtual Waiter start_connect(const DataUnit& host, const DataUnit& application,
                                 const Callback& cb) = 0;
    virtual char disconnect(const double timeout) = 0;
    virtual Waiter start_disconnect(const Callback& cb) = 0;
    virtual char when(const DataUnit& event, const Callback& cb) = 0;
    virtual Syntax get_when_syntax(const DataUnit& event) = 0;
    virtual void* get_raw_sap() = 0;
    // Deletes the raw SAP (the association to the server closes).
    virtual void delete_raw_sap() = 0;
    virtual DataUnit get_fullname(const DataUnit& name) = 0;
    virtual DataUnit get_shortname(const DataUnit& name) = 0;
    virtual DataUnit canonicalize_objname(const DataUnit& name) = 0;
    virtual Coder get_attr_coder(const DataUnit& name);
    virtual void set_attr_coder(const DataUnit& name, Coder coder);
    // The CMIP object instance of a slash-separated name; empty when it cannot be
    // encoded, `error` set when a part is not recognised. The base knows no names.
    virtual Asn1Value name2oi(const DataUnit& name, DataUnit& error);
    // The image table's entry for an encoded instance; an empty Image when none.
    virtual Image find_image_by_oi(const DataUnit& encoded);
    // The object name and the full object name of an instance; the base knows none and
    // answers the empty text.
    virtual DataUnit oi2name(const Asn1Value& oi);
    virtual DataUnit oi2fullname(const Asn1Value& oi);
    // The class name of an object-class value (empty in the base).
    virtual DataUnit oc2name(const Asn1Value& oc);
    // The image of a name (ProcessFailX 70 or 71 when it does not convert), and the image
    // and album nickname tables' entries; empty handles when none.
    Image find_image_by_objname(const DataUnit& name);
    Image find_image_by_nickname(const DataUnit& nickname);
    Album find_album_by_nickname(const DataUnit& nickname);

    double eval_timeout(double t);
    DataUnit get_fdn(const DataUnit& name);

    // The error of the last connection attempt that failed (0 when none), which
    // Platform::connect hands to the caller's handle.
    ErrorType connect_error = 0;
    std::string connect_error_text;
    operator Platform() { return Platform(this); }

    char super_user = 0;
    int connection_fd = -1;
    PlatformId plat_id = 1;
    DataUnit type, platform_objname, nickname, application_objname, ticket, location,
        application_type, user, effective_user;
    double default_timeout = 3600.0;
    std::string name_prefix;
    int state = 0;  // DOWN, BOOT, UP, SHUTDOWN

  private:
    struct Tables;
    Tables* tables_;
};

// Raised whenever a coder is registered; bodies that cached a coder under an older
// value look it up again.
extern std::atomic<unsigned long> coder_generation;
