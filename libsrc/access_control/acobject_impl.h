// ACObjectImpl: the shared implementation of one access-control object over an Image of
// its managed object, with the registry of all live implementations.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <rw/cstring.h>
#include <rw/tpslist.h>

#include "pmi/Image.h"
#include "pmi/accallbackqueue.h"
#include "pmi/accesscontrol.h"
#include "pmi/acglobal.h"
#include "pmi/acobjectdata.h"

class ACObjectImpl : public ACAccessControl {
  public:
    explicit ACObjectImpl(const RWCString& name);
    // Withdraws the event handlers from the image, then frees the queue this
    // implementation owns (a class-wide queue stays).
    ~ACObjectImpl() override;
    virtual char destroy();

    char create();
    char store();
    char revert();
    char exists();

    void set_error_type(ACErrorType type);
    void set_error(ACErrorType type, const RWCString& text);
    void reset_error();
    bool in_error() const { return error_type_ != ACC_OK; }
    // Sets error 1 with the image's text of this failure.
    void fail(const RWCString& text) { set_error(ACC_FAILURE, text); }

    char set_from_ref(Image& ref);

    void add_callback(const ACCallback& cb);
    void remove_callback(const ACCallback& cb);
    void register_callbacks(ACCallbackQueue* queue);

    static void object_created(void* queue_handle, void* event);
    static void object_deleted(void* queue_handle, void* event);
    static void object_changed(void* queue_handle, void* event);

    Image& get_image() { return image_; }

    // The registry of the implementations (guarded by ac_lock()).
    static RWTPtrSlist<ACObjectData>& objectDataList();

    // Reference count (the facades that share it), guarded by ac_lock().
    int32_t ref_count = 0;

  protected:
    // The construction steps every kind runs: the image of the class on the default
    // platform, then the steps in `order` (each runs even after an earlier one failed;
    // the first failure's text is kept), then error 1 with that text when one failed,
    // count 1, the queue and the handlers.
    enum Step { TRACK_STEP, BOOT_STEP, EXISTS_STEP, PRESET_STEP };
    struct Preset {
        const char* attr;
        const char* text;
    };
    void build(const char* gdmo_class, std::initializer_list<Step> order,
               const char* missing_text, std::vector<Preset> presets,
               ACCallbackQueue* shared_queue);

    // Reads: the value last received (from_server) or the pending one; the text of the
    // failure when it raises or answers nothing.
    bool read_raw(const char* attr, char from_server, Morf& out, RWCString& error);
    bool read_str(const char* attr, char from_server, RWCString& out, RWCString& error);
    // Records a pending modification; error 1 with the image's text on failure.
    char write_str(const char* attr, const RWCString& text, const DataUnit& op);
    // A list of names: read into a set (a value that is no list: error 1 with `bad_text`),
    // and written as "{\"a\",\"b\"}" (a name that could leave its quotes: error 1
    // "Invalid name", nothing written).
    ACNameSet read_name_set(const char* attr, char from_server, const char* bad_text);
    char write_name_set(const char* attr, const ACNameSet& names, const DataUnit& op);

    Image image_;
    ACCallbackQueue* queue_ = nullptr;
    ACCallbackQueue* own_queue_ = nullptr;
    bool handlers_ = false;
};
