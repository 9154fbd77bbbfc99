// ACContainerImpl: the shared implementation of one access-control container: an Image
// of the container object and an Album of its first-level members, kept current by the
// server's events.
#pragma once

#include <rw/cstring.h>
#include <rw/tpslist.h>
#include <rw/tvslist.h>

#include "pmi/Album.h"
#include "pmi/Image.h"
#include "pmi/accallbackqueue.h"
#include "pmi/accesscontrol.h"
#include "pmi/accontainerdata.h"

class ACContainerImpl : public ACAccessControl {
  public:
    explicit ACContainerImpl(const RWCString& name);
    // Takes the album out of tracking and withdraws its handlers, then frees the queue
    // this implementation owns.
    ~ACContainerImpl() override;

    void set_error_type(ACErrorType type);
    void set_error(ACErrorType type, const RWCString& text);
    void reset_error();
    bool in_error() const { return error_type_ != ACC_OK; }

    void add_callback(const ACCallback& cb);
    void remove_callback(const ACCallback& cb);
    void register_callbacks(ACCallbackQueue* queue);

    static void object_created(void* queue_handle, void* event);
    static void object_deleted(void* queue_handle, void* event);
    static void object_changed(void* queue_handle, void* event);
    static void image_included(void* queue_handle, void* event);
    static void image_excluded(void* queue_handle, void* event);
    static void raw_event(void* queue_handle, void* event);

    // The distinguished names of the album's images, in album order; an image in error
    // sets error 1 with its text and ends the walk.
    RWTValSlist<RWCString> member_names();
    // Their short names.
    RWTValSlist<RWCString> member_short_names();

    Album& get_album() { return album_; }
    Image& get_image() { return image_; }

    static RWTPtrSlist<ACContainerData>& containerDataList();

    int32_t ref_count = 0;

  protected:
    // The construction steps of every container kind: the image of the container object
    // (class `gdmo_class`), TRACKMODE, boot and, with `missing_text`, the existence test
    // (each runs, the first failure's text kept); error 1 when one failed; count 1; the
    // queue (shared_queue, or a new one); then the album over `derivation`, its tracking,
    // AUTOIMAGE and derive, the first failure ending the construction; then the handlers.
    void build(const char* gdmo_class, const char* missing_text, const RWCString& derivation,
               ACCallbackQueue* shared_queue);

    Album album_;
    Image image_;
    ACCallbackQueue* queue_ = nullptr;
    ACCallbackQueue* own_queue_ = nullptr;
    bool handlers_ = false;
};
