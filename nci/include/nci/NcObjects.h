// The object layer of the nerve-center client library: every client object (request
// template, state, transition, condition, action instance, action template, poll rate,
// severity, request manager) and every container of them is an NC_GenericOps.
//
//   NC_GenericOps        type code, the uniform virtual operations and the casts
//   GenericData          data body of an object: name, description, identifiers,
//                        callbacks and the reason of the callbacks being run
//   NC_GenericAlbumData  data body of a container: callbacks and last Waiter
//   CallbackList         the user callbacks of an object or a container
//   NC_GenericImage      handle over one managed object (an API Image)
//   ContainerOps         base of the containers: object-level operations refused
//   NC_GenericAlbum      handle over the members of one container object (an API Album)
//
// The library attaches its bodies and the object of record of a managed object to the
// API's image and album bodies as user data ("__DATAPTR", "__INSTANCEPTR"), so that
// every handle on the same managed object finds them. A pointer is kept as its own
// sizeof(void*) bytes.
//
// Everything here is single-threaded: it runs on the thread that runs the API's
// dispatch loop, album events included.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "pmi/Album.h"
#include "pmi/Asn1Value.h"
#include "pmi/Boogie.h"
#include "pmi/Callback.h"
#include "pmi/DataUnit.h"
#include "pmi/Debug.h"
#include "pmi/Image.h"
#include "pmi/Queue.h"
#include "pmi/Timer.h"
#include "pmi/Waiter.h"

enum NCObjectType {
    NC_NO_TYPE = 0,
    NC_COND_TYPE = 2,
    NC_COND_CONTAINER_TYPE = 3,
    NC_DEFN_TYPE = 4,
    NC_DEFN_CONTAINER_TYPE = 5,
    NC_STATE_TYPE = 6,
    NC_TRANSITION_TYPE = 7,
    NC_AINSTANCE_TYPE = 8,
    NC_ALARM_TYPE = 10,
    NC_ALARM_CONTAINER_TYPE = 11,
    NC_POLL_RATE_TYPE = 12,
    NC_POLL_RATE_CONTAINER_TYPE = 13,
    NC_SEVERITY_TYPE = 14,
    NC_SEVERITY_CONTAINER_TYPE = 15,
    NC_ATMPL_TYPE = 18,
    NC_ATMPL_CONTAINER_TYPE = 19
};

// Why a user callback runs: the object entered (1) or left (3) its container.
enum CB_REASON { NC_CB_NONE = 0, NC_CB_INCLUDED = 1, NC_CB_EXCLUDED = 3 };

// Diagnostics of the object layer, off at start, on standard error.
extern Debug ncapi_trace;
extern Debug ncapi_debug;
extern Debug ncapi_error;

// User-data keys, album event names, container nicknames and the generated-name stem.
extern const char* const data_key;       // "__DATAPTR"
extern const char* const instance_key;   // "__INSTANCEPTR"
extern const char* const container_fdn;  // "__CONTAINER_FDN"
extern const char* const child_oc;       // "__CHILD_OC"
extern const char* const usr_data1;      // "_USR_DATA1"
extern const char* const EV_IMG_INCL;    // "IMAGE_INCLUDED"
extern const char* const EV_IMG_EXCL;    // "IMAGE_EXCLUDED"
extern const char* const NN_COND;
extern const char* const NN_DEFN;
extern const char* const NN_COLLECTION;
extern const char* const NN_ACTIONS;
extern const char* const NN_ALARMS;
extern const char* const NN_POLL_RATES;
extern const char* const NN_SEVERITIES;
extern const char* const NN_ATMPL;
extern const char* const NoName;  // "NoName"

class NC_State;
class NC_Transition;
class NC_GenericImage;
class NC_Cond;
class NC_CondContainer;
class NC_Defn;
class NC_DefnContainer;
class NC_Alarm;
class NC_AlarmContainer;
class NC_PollRate;
class NC_PollRateContainer;
class NC_Severity;
class NC_SeverityContainer;
class NC_AInstance;
class NC_ATmpl;
class NC_ATmplContainer;
class NC_Mosi;
class NC_MosiContainer;
class GenericData;

class NC_GenericOps : public QueueElem {
  public:
    NC_GenericOps() = default;
    explicit NC_GenericOps(NCObjectType t) : type_(t) {}
    NC_GenericOps(const NC_GenericOps& o) : QueueElem(o), type_(o.type_) {}
    NC_GenericOps& operator=(const NC_GenericOps& o) {
        type_ = o.type_;
        return *this;
    }

    virtual void set_noname() {}
    virtual NC_State* castToState() { return nullptr; }
    virtual NC_Transition* castToTransition() { return nullptr; }
    virtual NC_GenericImage* castToGenericImage() { return nullptr; }
    virtual NC_Cond* castToCond() { return nullptr; }
    virtual NC_CondContainer* castToCondContainer() { return nullptr; }
    virtual NC_Defn* castToDefn() { return nullptr; }
    virtual NC_DefnContainer* castToDefnContainer() { return nullptr; }
    virtual NC_Alarm* castToAlarm() { return nullptr; }
    virtual NC_AlarmContainer* castToAlarmContainer() { return nullptr; }
    virtual NC_PollRate* castToPollRate() { return nullptr; }
    virtual NC_PollRateContainer* castToPollRateContainer() { return nullptr; }
    virtual NC_Severity* castToSeverity() { return nullptr; }
    virtual NC_SeverityContainer* castToSeverityContainer() { return nullptr; }
    virtual NC_AInstance* castToAInstance() { return nullptr; }
    virtual NC_ATmpl* castToATmpl() { return nullptr; }
    virtual NC_ATmplContainer* castToATmplContainer() { return nullptr; }
    virtual NC_Mosi* castToMosi() { return nullptr; }
    virtual NC_MosiContainer* castToMosiContainer() { return nullptr; }
    virtual ~NC_GenericOps() = default;
    virtual NC_GenericOps* castToGenericOps() { return this; }
    virtual char has_changed() { return 0; }
    virtual char has_name_changed() { return 0; }
    virtual void set_userdata(const void*) {}
    virtual const void* get_userdata() { return nullptr; }
    virtual NCObjectType type() const { return type_; }
    virtual NC_GenericOps* parent();
    virtual const char* name() const { return nullptr; }
    virtual const char* descr() { return nullptr; }
    virtual char set_name(DataUnit&, DataUnit&) { return 1; }
    virtual char set_descr(DataUnit&, DataUnit&) { return 1; }
    virtual unsigned long Id() { return 0; }
    virtual DataUnit get_oc() { return DataUnit(); }
    virtual DataUnit get_fdn() const { return DataUnit(); }
    virtual char is_handle_same(NC_GenericOps*) { return 1; }
    virtual NC_GenericOps* Clone() { return nullptr; }
    virtual char is_handle_valid() { return 0; }
    virtual NC_GenericOps* clone(int deep);
    virtual char Create(const DataUnit&, DataUnit&) { return 1; }
    virtual char Delete(DataUnit&) { return 1; }
    virtual char Store(DataUnit&) { return 1; }
    virtual char Revert() { return 1; }
    virtual void add_callback(Callback&, void*) {}
    virtual void rm_callback(Callback&) {}
    virtual void rm_callback(Callback&, void*) {}
    virtual void exec(void*) {}
    virtual void set_cb_reason(CB_REASON) {}
    virtual CB_REASON cb_reason() { return NC_CB_NONE; }

    // Prints "FEATURE NOT IMPLEMENTED.\n" on ncapi_error.
    void feature_not_implemented() const;

  protected:
    NCObjectType type_ = NC_NO_TYPE;
};
VX_DECLARE_QUEUE(NC_GenericOps);

// ---------------------------------------------------------------------------
// Callbacks

// Elements are the API's CallbackElem: the callback and the user data that tells
// registrations apart (it is not passed to the callback).
class CallbackList {
  public:
    CallbackList() : q_(kQueueUnlocked) {}
    ~CallbackList() { rm_callbacks(); }
    CallbackList(const CallbackList&) = delete;
    CallbackList& operator=(const CallbackList&) = delete;

    void add_callback(const Callback& cb, void* userdata);
    // Every registration of the callback (with that user data).
    void rm_callback(const Callback& cb);
    void rm_callback(const Callback& cb, void* userdata);
    // Runs the callbacks in the order of registration; a callback may remove its own.
    void exec(void* arg);
    // The same, each callback with its own argument from `arg_for_call` (a reference
    // each callback adopts, say).
    void exec_each(void* (*arg_for_call)(void* context), void* context);
    void rm_callbacks();
    unsigned long size() const { return q_.nmq(); }
    void feature_not_implemented() const;

  private:
    CallbackElemQueue q_;
};

// ---------------------------------------------------------------------------
// Data bodies

class GenericData {
  public:
    GenericData();
    GenericData(const GenericData& o);
    GenericData& operator=(const GenericData& o);

    virtual GenericData* clone(int) { return nullptr; }
    virtual unsigned long next_id() { return 0; }
    virtual unsigned long next_nn_id() { return 0; }
    virtual char validate(DataUnit&) { return 1; }
    virtual char data2image(Image&, DataUnit&) { return 0; }
    virtual ~GenericData() = default;
    virtual const char* name() const { return name_.size() ? name_.chp() : ""; }

    void copy_generic_data(GenericData* other, int unused);
    // An empty name is refused with "Invalid Name.".
    char set_name(const DataUnit& name, DataUnit& err);
    void set_noname();
    char set_descr(const DataUnit& descr, DataUnit& err);
    const char* descr() const {
        Boogie depth;
        return descr_.size() ? descr_.chp() : "";
    }
    unsigned long Id() const {
        Boogie depth;
        return id_;
    }
    unsigned long NnId() const {
        Boogie depth;
        return nn_id_;
    }
    void set_cb_reason(CB_REASON r) {
        Boogie depth;
        reason_ = r;
    }
    CB_REASON cb_reason() const {
        Boogie depth;
        return reason_;
    }
    CallbackList& callbacks() { return callbacks_; }

  protected:
    CallbackList callbacks_;
    unsigned long id_ = 0;
    unsigned long nn_id_ = 0;
    DataUnit name_;
    DataUnit descr_;
    CB_REASON reason_ = NC_CB_NONE;
};

// A body class with its own identifier and generated-name counters (both start at 1).
template <class Tag>
class CountedData : public GenericData {
  public:
    using GenericData::GenericData;
    unsigned long next_id() override {
        id_ = id_counter++;
        return id_;
    }
    unsigned long next_nn_id() override {
        nn_id_ = nn_id_counter++;
        return nn_id_;
    }
    static inline unsigned long id_counter = 1;
    static inline unsigned long nn_id_counter = 1;
};

class NC_GenericAlbumData {
  public:
    NC_GenericAlbumData() = default;
    // Copies are not supported: the target stays empty.
    NC_GenericAlbumData(const NC_GenericAlbumData&);
    NC_GenericAlbumData& operator=(const NC_GenericAlbumData&);
    virtual ~NC_GenericAlbumData() = default;

    CallbackList callbacks;
    Waiter waiter;
    // The members' client objects by name, kept by inclusion and exclusion.
    std::unordered_map<std::string, NC_GenericImage*> by_name;
    // Client objects made for new managed objects, which the container deletes at its
    // end when they never became members.
    std::vector<NC_GenericImage*> made;
};

// The parent's FDN followed by /<attr> = "<value>", the value written so that the
// API's name parser reads back exactly it (a double quote doubled). Empty when the
// attribute is not a label or the value holds a NUL byte.
DataUnit Name2Oi(const DataUnit& parent, const char* attr, const char* value);
DataUnit ParentFdn(const DataUnit& fdn);
// "NoName:<n>".
DataUnit GenNoName(unsigned long n);
// True when the text begins with "NoName" (false for null).
char is_noname(const char* text);

// ---------------------------------------------------------------------------
// Handles

class NC_GenericAlbum;

class NC_GenericImage : public NC_GenericOps {
  public:
    NC_GenericImage() = default;
    explicit NC_GenericImage(NCObjectType t) : NC_GenericOps(t) {}
    NC_GenericImage(NCObjectType t, const DataUnit& objname, const DataUnit& objclass);
    NC_GenericImage(NCObjectType t, Image& i) : NC_GenericOps(t), im(i) {}
    NC_GenericImage(const NC_GenericImage& o)
        : NC_GenericOps(o),
          im(o.im),
          cached_image_(o.cached_image_),
          cached_data_(o.cached_data_),
          cached_generation_(o.cached_generation_),
          cached_moves_(o.cached_moves_) {}
    NC_GenericImage& operator=(const NC_GenericImage& o);
    ~NC_GenericImage() override = default;

    virtual GenericData* alloc_data();
    virtual char image2data(Image& i);
    virtual char data2image(DataUnit& err);
    virtual DataUnit par_fdn();
    virtual char validate(DataUnit& err);
    virtual operator const void*() const { return im.body(); }
    virtual int operator!() const { return !im; }

    Image image() const { return im; }
    DataUnit get_objname();
    DataUnit get_prop(const DataUnit& name);

    GenericData* dataptr() const;
    void set_dataptr(const GenericData* p);
    static NC_GenericImage* instanceptr(Image& i);
    void set_instanceptr(const NC_GenericImage* p);
    static void set_instanceptr(Image& i, const NC_GenericImage* p);
    void delete_data();
    Album get_album();
    NC_GenericAlbum* Container();
    DataUnit format_attr_errors();
    static NC_GenericOps* find_by_objname(const DataUnit& objname);
    // Deep: a detached copy (new image "NONE" with the other's pending values, a clone
    // of its body, a generated name). A failed deep copy leaves this handle empty.
    void copy_generic_image(NC_GenericImage* other, int deep);
    Morf invoke_action(const DataUnit& action, const Asn1Value& arg);
    Waiter invoke_action_async(const DataUnit& action, const Asn1Value& arg);
    Morf build_action_arg_morf(const DataUnit& action, const Asn1Value& arg);

    void set_noname() override;
    NC_GenericImage* castToGenericImage() override { return this; }
    char has_changed() override { return 0; }
    char has_name_changed() override { return 0; }
    void set_userdata(const void* p) override;
    const void* get_userdata() override;
    NC_GenericOps* parent() override;
    const char* name() const override;
    const char* descr() override;
    char set_name(DataUnit& name, DataUnit& err) override;
    char set_descr(DataUnit& descr, DataUnit& err) override;
    unsigned long Id() override;
    DataUnit get_oc() override;
    DataUnit get_fdn() const override;
    char is_handle_same(NC_GenericOps* other) override;
    NC_GenericOps* Clone() override { return clone(0); }
    char is_handle_valid() override { return im ? 1 : 0; }
    char Revert() override;
    void add_callback(Callback& cb, void* ud) override;
    void rm_callback(Callback& cb) override;
    void rm_callback(Callback& cb, void* ud) override;
    void exec(void* arg) override;
    void set_cb_reason(CB_REASON r) override;
    CB_REASON cb_reason() override;

  protected:
    Image im;

  private:
    // The body pointer last read from the image's user data, with the image body it was
    // read from, the body generation then current (see nci_objects.cpp) and the count of
    // user-data hand-overs between images. Used only while all still match and the image
    // has no replacement, so a body replaced or deleted through any handle, or handed
    // over by the library, is never reached through a stale copy. Like `im`, not for one
    // handle used by two threads at once.
    mutable const ImageData* cached_image_ = nullptr;
    mutable GenericData* cached_data_ = nullptr;
    mutable unsigned long long cached_generation_ = 0;
    mutable unsigned long long cached_moves_ = 0;
};

class ContainerOps : public NC_GenericOps {
  public:
    ContainerOps() = default;
    explicit ContainerOps(NCObjectType t) : NC_GenericOps(t) {}
    ContainerOps(const ContainerOps& o) : NC_GenericOps(o) {}
    ContainerOps& operator=(const ContainerOps& o) = default;

    void set_noname() override;
    char has_changed() override;
    char has_name_changed() override;
    void set_userdata(const void*) override;
    const void* get_userdata() override;
    NC_GenericOps* parent() override;
    const char* name() const override;
    const char* descr() override;
    char set_name(DataUnit&, DataUnit&) override;
    char set_descr(DataUnit&, DataUnit&) override;
    unsigned long Id() override;
    DataUnit get_oc() override;
    DataUnit get_fdn() const override;
};

class DataElem : public QueueElem {
  public:
    explicit DataElem(const NC_GenericImage* o) : obj(o) {}
    const NC_GenericImage* obj;
};
VX_DECLARE_QUEUE(DataElem);

class NC_GenericAlbum : public ContainerOps {
  public:
    using ImageFactory = NC_GenericImage* (*)(Image&);
    using NameFactory = NC_GenericImage* (*)(DataUnit objname, DataUnit objclass);

    NC_GenericAlbum() = default;
    explicit NC_GenericAlbum(NCObjectType t) : ContainerOps(t) {}
    NC_GenericAlbum(NCObjectType t, const DataUnit& name, const DataUnit& fdn, const DataUnit& oc);
    NC_GenericAlbum(const NC_GenericAlbum& o) : ContainerOps(o), ca(o.ca) {}
    NC_GenericAlbum& operator=(const NC_GenericAlbum& o);
    ~NC_GenericAlbum() override = default;

    virtual void image_included_cb(CurrentEvent&) {}
    virtual void image_excluded_cb(CurrentEvent&) {}
    virtual void when_ticked_cb() {}
    virtual operator const void*() const { return ca.body(); }
    virtual int operator!() const { return !ca; }
    virtual char Derive(DataUnit derivation);
    virtual char Boot();
    virtual char ShutDown();
    virtual char Dump();

    char set_fdn(const DataUnit& fdn);
    char set_oc(const DataUnit& oc);
    DataUnit get_fdn() const override;
    DataUnit get_oc() override;
    Album album() const { return ca; }
    NC_GenericAlbumData* dataptr() const;
    void set_dataptr(const NC_GenericAlbumData* p);
    static NC_GenericAlbum* instanceptr(Album& a);
    static void set_instanceptr(Album& a, const NC_GenericAlbum* p);
    void set_instanceptr(const NC_GenericAlbum* p);
    char set_waiter(Waiter& w);
    Waiter waiter();

    void add_callback(Callback& cb, void* ud) override;
    void rm_callback(Callback& cb) override;
    void rm_callback(Callback& cb, void* ud) override;
    void exec(void* arg) override;
    char include(NC_GenericImage* o);
    char exclude(NC_GenericImage* o);
    char is_handle_valid() override { return ca ? 1 : 0; }
    char is_handle_same(NC_GenericOps* other) override;

    NC_GenericImage* find(const char* name);
    NC_GenericImage* _find(DataUnit name);
    void get_all(DataElemQueue& q);
    static char append_elem(Image& i, void* q);
    NC_GenericImage* create_new_generic_image(Image& i, ImageFactory factory);
    NC_GenericImage* create_new_generic_image(const char* name, const char* descr,
                                              NameFactory factory);
    void register_event_cbs();
    static void image_inc_cb(void* album, void* event);
    static void image_exc_cb(void* album, void* event);
    static void when_tick_cb(void* album, void* event);
    void exec_include_callbacks(NC_GenericOps& o);
    void exec_exclude_callbacks(NC_GenericOps& o);

    // The handling of an excluded member shared by the containers: its callbacks, then
    // its body, record and object go.
    void drop_member(Image& i);
    // Deletes the client objects of every member and the container's body: the end of
    // a container that owns them.
    void release_members();

  protected:
    Album ca;
};

// The object of record of an image or an album kept under a user-data key (null when
// none): the pointer's own bytes.
DataUnit nci_pointer_du(const void* p);
void* nci_du_pointer(const DataUnit& d);
