// Album: a set of images of one platform. Members come from the album's derivation (the
// implementation fills it from one scoped, filtered M-GET) or from include and exclude.
// Each membership is a link between the album body and the image body, walked with the
// AlbumImage cursor; the operations on every member apply one image operation to each.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "pmi/Image.h"

class AlbumData;
class AlbumImageData;

// A cursor on one membership link (null at the end). It holds one reference on the link.
class AlbumImage {
  public:
    AlbumImage() : link_(nullptr) {}
    // Makes `image` a member of `album` through a new link and points at it; the
    // "IMAGE_INCLUDED" event is raised once the link is complete. A callback of that event
    // may exclude the image at once: the cursor then stays on the deleted link.
    AlbumImage(Album& album, Image& image);
    AlbumImage(const AlbumImage& o);
    AlbumImage& operator=(const AlbumImage& o);
    ~AlbumImage();

    operator Album() const;
    operator Image() const;
    operator void*() const { return link_; }
    bool operator!() const { return link_ == nullptr; }

    // The next live member of the same album / the next album of the same image.
    AlbumImage next_image() const;
    AlbumImage next_album() const;
    // Ends the membership ("IMAGE_EXCLUDED"); the link lives on while cursors hold it.
    void delete_yourself();

    AlbumImageData* link() const { return link_; }
    // A cursor on `l` (one more reference), or null when `l` is null or deleted.
    static AlbumImage on(AlbumImageData* l);

  private:
    void release();
    AlbumImageData* link_;
};

class Album : public HiHandle<AlbumData> {
  public:
    Album() {}
    explicit Album(AlbumData* b) : HiHandle(b) {}
    Album(const Album& o) : HiHandle(o) {}
    // A new album; a nickname already registered on the platform is refused ("Bad
    // nickname"), any number of albums may have an empty one.
    Album(const DataUnit& nickname, Platform p);
    // The last user handle of an album whose other references are all internal (member
    // links, tracking, the nickname registry) tears it down: members are excluded and
    // the body is deleted.
    ~Album();
    Album& operator=(const Album& o) {
        HiHandle::operator=(o);
        return *this;
    }

    static Album find_by_nickname(const DataUnit& nickname, Platform p);
    static VXMutex& find_lock();

    Album snapshot(const DataUnit& nickname);
    DataUnit get_derivation();
    char set_derivation(const DataUnit& d);
    char derive(double timeout);
    Waiter start_derive(const Callback& cb);
    char derive(HiDUArray attrs, double timeout);
    Waiter start_derive(HiDUArray attrs, const Callback& cb);
    Waiter start_m_get(HiDUArray attrs, const Callback& cb);
    Waiter start_m_set(AttrModifierQueue& mods, const Callback& cb, const DataUnit& extra);
    Waiter start_m_action(const DataUnit& action, const DataUnit& arg, const Callback& cb,
                          const DataUnit& extra);
    Waiter start_m_action_raw(const DataUnit& action, Morf arg, const Callback& cb,
                              const DataUnit& extra);
    Waiter start_m_delete(const Callback& cb);
    char include(Image& i);
    char exclude(Image& i);
    char include(Album& a);
    char exclude(Album& a);
    AlbumImage first_image();
    unsigned long num_images();
    DataUnit get_prop(const DataUnit& name);
    char set_prop(const DataUnit& name, const DataUnit& value);
    DataUnit get_userdata(const DataUnit& key);
    char set_userdata(const DataUnit& key, const DataUnit& value);

    char all(char (*fn)(Image&, void*), void* data);
    char all_set_prop(const DataUnit& name, const DataUnit& value);
    char all_set_attr_prop(const DataUnit& attr, const DataUnit& name, const DataUnit& value);
    char all_boot(double timeout);
    Waiter all_start_boot(const Callback& cb);
    char all_shutdown(double timeout);
    Waiter all_start_shutdown(const Callback& cb);
    char all_set(const DataUnit& attr, const DataUnit& value, const DataUnit& op,
                 unsigned long flags);
    char all_set_str(const DataUnit& attr, const DataUnit& value, const DataUnit& op,
                     unsigned long flags);
    char all_set_long(const DataUnit& attr, long value, const DataUnit& op);
    char all_set_gint(const DataUnit& attr, GenInt& value, const DataUnit& op);
    char all_set_dbl(const DataUnit& attr, double value, const DataUnit& op);
    char all_set_raw(const DataUnit& attr, Morf& value, const DataUnit& op);
    char all_set_from_ref(Image& ref);
    char all_revert();
    char all_store(double timeout);
    Waiter all_start_store(const Callback& cb);
    char all_create(Image& ref, double timeout);
    Waiter all_start_create(Image& ref, const Callback& cb);
    char all_create_within(const DataUnit& superior, Image& ref, double timeout);
    Waiter all_start_create_within(const DataUnit& superior, Image& ref, const Callback& cb);
    char all_destroy(double timeout);
    Waiter all_start_destroy(const Callback& cb);
    char all_call(const DataUnit& action, const DataUnit& arg, double timeout);
    Waiter all_start(const DataUnit& action, const DataUnit& arg, const Callback& cb);
    Waiter all_start_raw(const DataUnit& action, Morf arg, const Callback& cb);
    char all_when(const DataUnit& event, const Callback& cb);
    char when(const DataUnit& event, const Callback& cb);
    Syntax get_when_syntax(const DataUnit& event);
};

class AlbumData : public HiBody {
  public:
    enum State { DOWN = 0, BOOT = 1, UP = 2, SHUTDOWN = 3 };

    AlbumData(const Platform& p, const DataUnit& nickname);
    ~AlbumData() override;

    virtual Album snapshot(const DataUnit& nickname);
    virtual DataUnit get_derivation();
    virtual char set_derivation(const DataUnit& d);
    virtual char derive(double timeout) = 0;
    virtual Waiter start_derive(const Callback& cb) = 0;
    virtual char derive(HiDUArray attrs, double timeout) = 0;
    virtual Waiter start_derive(HiDUArray attrs, const Callback& cb) = 0;
    virtual Waiter start_m_get(HiDUArray attrs, const Callback& cb) = 0;
    virtual Waiter start_m_set(AttrModifierQueue& mods, const Callback& cb,
                               const DataUnit& extra) = 0;
    virtual Waiter start_m_action(const DataUnit& action, const DataUnit& arg,
                                  const Callback& cb, const DataUnit& extra) = 0;
    virtual Waiter start_m_action_raw(const DataUnit& action, Morf arg, const Callback& cb,
                                      const DataUnit& extra) = 0;
    virtual Waiter start_m_delete(const Callback& cb) = 0;
    virtual char include(Image& i);
    virtual char exclude(Image& i);
    virtual char include(Album& a);
    virtual char exclude(Album& a);
    virtual unsigned long num_images() {
        VXMutexLock l(count_mutex);
        return member_count;
    }
    virtual DataUnit get_prop(const DataUnit& name);
    virtual char set_prop(const DataUnit& name, const DataUnit& value);
    virtual DataUnit get_userdata(const DataUnit& key);
    virtual char set_userdata(const DataUnit& key, const DataUnit& value);

    virtual char all(char (*fn)(Image&, void*), void* data);
    virtual char all_set_prop(const DataUnit& name, const DataUnit& value);
    virtual char all_set_attr_prop(const DataUnit& attr, const DataUnit& name,
                                   const DataUnit& value);
    virtual char all_boot(double timeout);
    virtual Waiter all_start_boot(const Callback& cb);
    virtual char all_shutdown(double timeout);
    virtual Waiter all_start_shutdown(const Callback& cb);
    virtual char all_set(const DataUnit& attr, const DataUnit& value, const DataUnit& op,
                         unsigned long flags);
    virtual char all_set_str(const DataUnit& attr, const DataUnit& value, const DataUnit& op,
                             unsigned long flags);
    virtual char all_set_long(const DataUnit& attr, long value, const DataUnit& op);
    virtual char all_set_gint(const DataUnit& attr, GenInt& value, const DataUnit& op);
    virtual char all_set_dbl(const DataUnit& attr, double value, const DataUnit& op);
    virtual char all_set_raw(const DataUnit& attr, Morf& value, const DataUnit& op);
    virtual char all_set_from_ref(Image& ref);
    virtual char all_revert();
    virtual char all_store(double timeout);
    virtual Waiter all_start_store(const Callback& cb);
    virtual char all_create(Image& ref, double timeout);
    virtual Waiter all_start_create(Image& ref, const Callback& cb);
    virtual char all_create_within(const DataUnit& superior, Image& ref, double timeout);
    virtual Waiter all_start_create_within(const DataUnit& superior, Image& ref,
                                           const Callback& cb);
    virtual char all_destroy(double timeout);
    virtual Waiter all_start_destroy(const Callback& cb);
    virtual char all_call(const DataUnit& action, const DataUnit& arg, double timeout);
    virtual Waiter all_start(const DataUnit& action, const DataUnit& arg, const Callback& cb);
    virtual Waiter all_start_raw(const DataUnit& action, Morf arg, const Callback& cb);
    virtual char all_when(const DataUnit& event, const Callback& cb);
    virtual char when(const DataUnit& event, const Callback& cb) = 0;
    virtual Syntax get_when_syntax(const DataUnit& event) = 0;
    // Delivers "IMAGE_INCLUDED" or "IMAGE_EXCLUDED" for one member.
    virtual void clude_event(const DataUnit& event, Image& image) = 0;

    AlbumImage first_image();
    // Around a repeated derive: marks every member, and then excludes those that the
    // derivation did not include again.
    void mark_excludemaybe();
    void check_excludemaybe();

    static PlatformData* pldata(const Platform& p) { return p.body(); }
    static ImageData* imdata(const Image& i) {
        i.follow();
        return i.body();
    }
    static void all_start_cb(void* token, void* arg);
    static void all_start_reply_cb(void* aggregate, void* response);
    operator Album() { return Album(this); }

    unsigned long member_count = 0;
    Platform platform;
    DataUnit derivation;
    DataUnit nickname;
    DataUnit ownership;
    DataUnit access;
    DataUnit last_error;
    HiDUArray attr_list;
    // The album's side of its links in order of inclusion, guarded by the body mutex.
    AlbumImageData* first_link = nullptr;
    AlbumImageData* last_link = nullptr;
    int state = DOWN;
    int trackmode = 1;  // 0 NONE, 1 SNAP, 2 POLL, 3 TRACK
    char shared = 1;
    char autoimage = 0;
    char tearing_down = 0;

  private:
    enum StartKind { PLAIN, WITH_RESPONSES };
    template <class F>
    char each(F f);
    template <class F>
    Waiter aggregate(const Callback& cb, StartKind kind, F start);
    template <class F>
    char blocking(double timeout, bool dispatch_first, F start);

    std::unique_ptr<std::map<std::string, std::string>> userdata_;
};

// One membership: the album's and the image's side, each a place in a list, the two
// handles, the count of references (the membership and the cursors) and the marks.
class AlbumImageData {
  public:
    AlbumImageData(Album& a, Image& i);

    Album album;
    Image image;
    AlbumImageData* album_prev = nullptr;
    AlbumImageData* album_next = nullptr;
    AlbumImageData* image_prev = nullptr;
    AlbumImageData* image_next = nullptr;
    unsigned long refcnt = 0;
    char deleted = 0;
    char excludemaybe = 0;
    VXMutex mutex;
};

// The album nickname table of a platform: a registered album holds one reference
// (a heap Album). The implementation's bodies register and unregister themselves.
void hi_register_album(PlatformData* p, const DataUnit& nickname, AlbumData* b);
void hi_unregister_album(PlatformData* p, const DataUnit& nickname, AlbumData* b);
