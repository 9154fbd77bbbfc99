// Image: the handle on the local image of one managed object. Images are interned per
// object instance in the default platform's image table: every handle built for the
// same object shares one body. A body may be superseded by a replacement image, which
// every handle follows when it is next used.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "pmi/GenInt.h"
#include "pmi/HiClass.h"
#include "pmi/Platform.h"
#include "pmi/Syntax.h"

class ImageData;
class Album;
class AlbumData;
class AlbumImage;
class AlbumImageData;
struct tm;

class Image : public HiHandle<ImageData> {
  public:
    Image() {}
    // Under the body's operation lock: one reference (the implementation's table entries).
    explicit Image(ImageData* b);
    Image(const Image& o);
    // The image of a named object; "NONE" makes a body of its own for an object to create.
    Image(const DataUnit& objname, const DataUnit& objclass, Platform p);
    // The image of an instance; an empty instance gives an empty handle.
    Image(const Asn1Value& oi, const Asn1Value& oc, Platform p);
    ~Image();
    Image& operator=(const Image& o);

    static Image find_by_oi(const DataUnit& encoded, Platform p);
    static Image find_by_objname(const DataUnit& objname, Platform p);
    static Image find_by_nickname(const DataUnit& nickname, Platform p);

    // These three never follow the replacement and never throw.
    Asn1Value get_oi() const;
    DataUnit get_encoded_oi() const;
    Asn1Value get_oc() const;

    char send_event(DataUnit type, DataUnit info, struct tm* when);
    char send_event(const DataUnit& type, Asn1Value& info, Asn1Value& when);
    Image snapshot(const DataUnit& nickname);
    AlbumImage first_album();
    unsigned long num_albums();
    char is_in_album(Album& a);

    DataUnit get_prop(const DataUnit& name);
    char set_prop(const DataUnit& name, const DataUnit& value);
    DataUnit get_objname();
    DataUnit get_objclass();
    char set_objclass(const DataUnit& cls);
    DataUnit get_nickname();
    char set_nickname(const DataUnit& nick);
    DataUnit get_state();
    DataUnit get_last_error();
    char exists();
    DataUnit get_userdata(const DataUnit& key);
    char set_userdata(const DataUnit& key, const DataUnit& value);

    HiDUArray get_attr_names(char all);
    unsigned long get_attr_numerrors();
    DataUnit get_attr_prop(const DataUnit& attr, const DataUnit& prop);
    char set_attr_prop(const DataUnit& attr, const DataUnit& prop, const DataUnit& value);
    char attr_exists(const DataUnit& attr);
    char attr_changed(const DataUnit& attr);
    DataUnit get_attr_trackmode(const DataUnit& attr);
    DataUnit get_attr_last_error(const DataUnit& attr);

    char boot(const double timeout);
    Waiter start_boot(const Callback& cb);
    char boot(HiDUArray attrs, double timeout);
    Waiter start_boot(HiDUArray attrs, const Callback& cb);
    char shutdown(const double timeout);
    Waiter start_shutdown(const Callback& cb);

    DataUnit get(const DataUnit& attr, unsigned long flags);
    DataUnit get_str(const DataUnit& attr, unsigned long flags);
    long get_long(const DataUnit& attr);
    GenInt get_gint(const DataUnit& attr);
    double get_dbl(const DataUnit& attr);
    Morf get_raw(const DataUnit& attr);
    char set(const DataUnit& attr, const DataUnit& value, const DataUnit& op, unsigned long flags);
    char set_str(const DataUnit& attr, const DataUnit& value, const DataUnit& op,
                 unsigned long flags);
    char set_long(const DataUnit& attr, long value, const DataUnit& op);
    char set_gint(const DataUnit& attr, GenInt& value, const DataUnit& op);
    char set_dbl(const DataUnit& attr, double value, const DataUnit& op);
    char set_raw(const DataUnit& attr, Morf& value, const DataUnit& op);
    char set_from_ref(Image& ref);
    DataUnit get_set(const DataUnit& attr, unsigned long flags);
    DataUnit get_set_str(const DataUnit& attr, unsigned long flags);
    long get_set_long(const DataUnit& attr);
    GenInt get_set_gint(const DataUnit& attr);
    double get_set_dbl(const DataUnit& attr);
    Morf get_set_raw(const DataUnit& attr);
    char revert();

    char store(const double timeout);
    Waiter start_store(const Callback& cb);
    char create(Image& ref, const double timeout);
    Waiter start_create(Image& ref, const Callback& cb);
    char create_within(const DataUnit& superior, Image& ref, const double timeout);
    Waiter start_create_within(const DataUnit& superior, Image& ref, const Callback& cb);
    char destroy(const double timeout);
    Waiter start_destroy(const Callback& cb);
    DataUnit call(const DataUnit& action, const DataUnit& arg, const double timeout);
    Morf call_raw(const DataUnit& action, Morf arg, const double timeout);
    Waiter start(const DataUnit& action, const DataUnit& arg, const Callback& cb);
    Waiter start_raw(const DataUnit& action, Morf arg, const Callback& cb);
    Syntax get_param_syntax(const DataUnit& action);
    Syntax get_result_syntax(const DataUnit& action);
    char when(const DataUnit& event, const Callback& cb);
    Syntax get_when_syntax(const DataUnit& event);

    // Moves this handle onto the newest replacement of its body.
    void follow() const;

    // Serialises the look-ups of the intern tables against new bodies and releases.
    static VXMutex& find_lock();

  private:
    ImageData* use() const;
    static void release_rule(ImageData*& b);
};

class ImageData : public HiBody {
  public:
    enum ImageState { DOWN = 0, BOOT = 1, UP = 2, SHUTDOWN = 3, ACCESS_DENIED = 4 };
    enum ImageExists { NO = 0, MAYBE = 1, YES = 2 };
    enum TrackMode { TM_NONE = 0, TM_SNAP = 1, TM_POLL = 2, TM_TRACK = 3 };

    ImageData(const Asn1Value& oi, const Asn1Value& oc, const Platform& p);
    ~ImageData() override;

    static const DataUnit& state_to_du(int s);
    static const DataUnit& existence_to_du(int e);
    static const DataUnit& trackmode_to_du(int t);

    // The instance decoded from its encoding; empty for an image made with "NONE".
    virtual Asn1Value get_oi() const;
    virtual Asn1Value get_oc();
    virtual char send_event(DataUnit type, DataUnit info, struct tm* when) = 0;
    virtual DataUnit get_encoded_oi() { return encoded_oi; }
    virtual char send_event(const DataUnit& type, Asn1Value& info, Asn1Value& when) = 0;
    virtual Image snapshot(const DataUnit& nickname);
    virtual DataUnit get_prop(const DataUnit& name);
    virtual char set_prop(const DataUnit& name, const DataUnit& value);
    virtual DataUnit get_objname();
    virtual DataUnit get_objclass();
    virtual char set_objclass(const DataUnit& cls);
    virtual DataUnit get_nickname();
    virtual char set_nickname(const DataUnit& nick);
    virtual DataUnit get_last_error();
    virtual DataUnit get_userdata(const DataUnit& key);
    virtual char set_userdata(const DataUnit& key, const DataUnit& value);
    virtual HiDUArray get_attr_names(char all);
    virtual unsigned long get_attr_numerrors() { return attr_errors; }
    virtual DataUnit get_attr_prop(const DataUnit& attr, const DataUnit& prop);
    virtual char set_attr_prop(const DataUnit& attr, const DataUnit& prop, const DataUnit& value);
    virtual char attr_exists(const DataUnit& attr);
    virtual char attr_changed(const DataUnit& attr);
    virtual DataUnit get_attr_trackmode(const DataUnit& attr);
    virtual DataUnit get_attr_last_error(const DataUnit& attr);
    virtual char boot(double timeout) = 0;
    virtual Waiter start_boot(const Callback& cb) = 0;
    virtual char boot(HiDUArray attrs, double timeout) = 0;
    virtual Waiter start_boot(HiDUArray attrs, const Callback& cb) = 0;
    virtual char shutdown(double timeout) = 0;
    virtual Waiter start_shutdown(const Callback& cb) = 0;
    virtual DataUnit get(const DataUnit& attr, unsigned long flags);
    virtual DataUnit get_str(const DataUnit& attr, unsigned long flags);
    virtual long get_long(const DataUnit& attr);
    virtual GenInt get_gint(const DataUnit& attr);
    virtual double get_dbl(const DataUnit& attr);
    virtual Morf get_raw(const DataUnit& attr);
    virtual char set(const DataUnit& attr, const DataUnit& value, const DataUnit& op,
                     unsigned long flags);
    virtual char set_str(const DataUnit& attr, const DataUnit& value, const DataUnit& op,
                         unsigned long flags);
    virtual char set_long(const DataUnit& attr, long value, const DataUnit& op);
    virtual char set_gint(const DataUnit& attr, GenInt& value, const DataUnit& op);
    virtual char set_dbl(const DataUnit& attr, double value, const DataUnit& op);
    virtual char set_raw(const DataUnit& attr, Morf& value, const DataUnit& op);
    virtual char set_from_ref(Image& ref);
    virtual DataUnit get_set(const DataUnit& attr, unsigned long flags);
    virtual DataUnit get_set_str(const DataUnit& attr, unsigned long flags);
    virtual long get_set_long(const DataUnit& attr);
    virtual GenInt get_set_gint(const DataUnit& attr);
    virtual double get_set_dbl(const DataUnit& attr);
    virtual Morf get_set_raw(const DataUnit& attr);
    virtual char revert();
    virtual char store(double timeout) = 0;
    virtual Waiter start_store(const Callback& cb) = 0;
    virtual char create(Image& ref, double timeout) = 0;
    virtual Waiter start_create(Image& ref, const Callback& cb) = 0;
    virtual char create_within(const DataUnit& superior, Image& ref, double timeout) = 0;
    virtual Waiter start_create_within(const DataUnit& superior, Image& ref,
                                       const Callback& cb) = 0;
    virtual char destroy(double timeout) = 0;
    virtual Waiter start_destroy(const Callback& cb) = 0;
    virtual DataUnit call(const DataUnit& action, const DataUnit& arg, double timeout) = 0;
    virtual Morf call_raw(const DataUnit& action, Morf arg, double timeout) = 0;
    virtual Waiter start(const DataUnit& action, const DataUnit& arg, const Callback& cb) = 0;
    virtual Waiter start_raw(const DataUnit& action, Morf arg, const Callback& cb) = 0;
    virtual Syntax get_param_syntax(const DataUnit& action) = 0;
    virtual Syntax get_result_syntax(const DataUnit& action) = 0;
    virtual char when(const DataUnit& event, const Callback& cb) = 0;
    virtual Syntax get_when_syntax(const DataUnit& event) = 0;

    DataUnit get_state() const { return state_to_du(state); }
    DataUnit get_trackmode() const { return trackmode_to_du(trackmode); }
    int get_state_value() const { return state; }
    int get_trackmode_value() const { return trackmode; }
    char exists() const { return existence == YES; }
    unsigned long num_albums() {
        VXMutexLock l(op_lock);
        return album_count;
    }
    AlbumImage first_album();
    char is_in_album(Album& a);
    // The record of an attribute name (a plain name is first made the platform's full
    // name); with `create` a missing record is made in name order.
    AttrTracker* find_attr(const DataUnit& name, char create);

    // Frees the attribute records (before the body is deleted by the release rule).
    void free_attrs();
    // Takes over the user data of another body (which is left without any); this body's
    // own table is dropped.
    void take_userdata(ImageData& from);

    static PlatformData* pldata(const Platform& p) { return p.body(); }
    static ImageData* imdata(const Image& i) {
        i.follow();
        return i.body();
    }

    VXMutex op_lock;
    unsigned long album_count = 0;
    Image replacement;
    DataUnit objname;
    DataUnit nickname;
    DataUnit objclass;  // the class's name
    HiClass hiclass;
    Platform platform;
    DataUnit last_error;
    unsigned long attr_errors = 0;
    AttrTrackerQueue attrs;
    // The image's side of its album links, guarded by the operation lock.
    AlbumImageData* album_first = nullptr;
    AlbumImageData* album_last = nullptr;
    int state = DOWN;
    int existence = MAYBE;
    char nickname_is_permanent = 0;
    char shared = 1;
    char attr_info_loaded = 0;
    VXMutex second_lock;
    int trackmode = TM_SNAP;
    DataUnit encoded_oi;

  private:
    // Refuses a change in SHUTDOWN or ACCESS_DENIED (catalogue 78, or the plain text).
    void check_changeable(bool plain = false) const;
    AttrTracker* readable(const DataUnit& attr);
    template <class F>
    char set_pending(const DataUnit& attr, const DataUnit& op, F store);
    DataUnit modifiable(const DataUnit& attr);

    std::unique_ptr<std::map<std::string, std::string>> userdata_;
    std::map<std::string, AttrTracker*> attr_index_;  // beside the sorted queue
};

// The image table of a platform: key the canonical encoding of the instance (a local
// name completed with the local system), value a heap Image holding one reference.
// The implementation's bodies register and unregister themselves.
void hi_register_image(PlatformData* p, const DataUnit& encoded_oi, ImageData* b);
void hi_unregister_image(PlatformData* p, const DataUnit& encoded_oi, ImageData* b);
size_t hi_image_table_size(PlatformData* p);
// Moves the body's nickname entry from `old_nick` to `nick` in its platform's image
// nickname table (an empty text: no entry). A non-empty nickname needs the body's own
// entry in the image table (InvalidX otherwise, nothing changed).
void hi_set_image_nickname(ImageData* b, const DataUnit& old_nick, const DataUnit& nick);
// The canonical key of an encoded instance (also what the table hashes and compares).
DataUnit hi_canonical_oi(const DataUnit& encoded_oi);
