// Image: the handle on the local image of one managed object. Images are interned per
// object instance in the default platform's image table: every handle built for the
// same object shares one body. A body may be superseded by a replacement image, which
// every handle follows when it is next used.
#pragma once

#include "pmi/HiClass.h"
#include "pmi/Platform.h"
#include "pmi/Syntax.h"

class ImageData;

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

    DataUnit get_encoded_oi() const;
    DataUnit get_objname();
    DataUnit get_objclass();
    DataUnit get_prop(const DataUnit& name);
    char set_prop(const DataUnit& name, const DataUnit& value);

    // Moves this handle onto the newest replacement of its body.
    void follow() const;

    // Serialises the look-ups of the intern tables against new bodies and releases.
    static VXMutex& find_lock();

  private:
    static void release_rule(ImageData*& b);
};

class ImageData : public HiBody {
  public:
    ImageData(const Asn1Value& oi, const Asn1Value& oc, const Platform& p);
    ~ImageData() override;

    virtual DataUnit get_encoded_oi() { return encoded_oi; }
    virtual DataUnit get_objname() { return objname; }
    virtual DataUnit get_objclass() { return objclass; }
    virtual DataUnit get_prop(const DataUnit& name);
    virtual char set_prop(const DataUnit& name, const DataUnit& value);

    // Frees the attribute records (before the body is deleted by the release rule).
    void free_attrs();

    VXMutex op_lock;
    Platform platform;
    Image replacement;
    DataUnit encoded_oi;
    DataUnit objname;
    DataUnit objclass;
    char shared = 1;
    int existence = 0;  // 0 MAYBE, 1 YES, 2 NO
    char attr_info_loaded = 0;
    AttrTrackerQueue attrs;
    unsigned long album_count = 0;
};

// The image table of a platform: key the canonical encoding of the instance (a local
// name completed with the local system), value a heap Image holding one reference.
// The implementation's bodies register and unregister themselves.
void hi_register_image(PlatformData* p, const DataUnit& encoded_oi, ImageData* b);
void hi_unregister_image(PlatformData* p, const DataUnit& encoded_oi, ImageData* b);
size_t hi_image_table_size(PlatformData* p);
// The canonical key of an encoded instance (also what the table hashes and compares).
DataUnit hi_canonical_oi(const DataUnit& encoded_oi);
