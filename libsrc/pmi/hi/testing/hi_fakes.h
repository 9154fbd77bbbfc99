// Fake bodies of the high-level object API for tests: a platform that records what it
// is asked, syntaxes named by their type text, and values holding one Asn1Value.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pmi/Album.h"
#include "pmi/Asn1Tag.h"
#include "pmi/HiClass.h"
#include "pmi/Image.h"
#include "pmi/Syntax.h"

// Talks to no network: calls succeed or fail as the fields say, and names are encoded by a fixed
// pattern. Tests set the fields before a call and read the recorded ones after it.
class FakePlatformData : public PlatformData {
  public:
    using PlatformData::PlatformData;
    // The access point counts as open before the scripted failure is thrown, so after a failed
    // connect sap_live is true and `state` is unchanged. A test can then check that the caller
    // cleans up.
    char connect(const DataUnit& host, const DataUnit& app, const double) override {
        location = host.copy();
        application_type = app.copy();
        sap_live = true;
        // A set-up that fails once its access point is open (a login refused, say).
        if (fail_connect) throw new ProcessFailX("Can't connect to %s", host.chp());
        state = 2;
        return 1;
    }
    // Connects at once and returns a Waiter that is already complete. A scripted failure is thrown
    // from this call and does not arrive through the Waiter.
    Waiter start_connect(const DataUnit& host, const DataUnit& app, const Callback& cb) override {
        connect(host, app, 0);
        Waiter w(nullptr, cb, default_timeout);
        w.complete();
        return w;
    }
    // Leaves sap_live alone: only delete_raw_sap() ends the access point.
    char disconnect(const double) override {
        state = 0;
        return 1;
    }
    Waiter start_disconnect(const Callback&) override {
        throw new ProcessFailX("NOT IMPLEMENTED");
    }
    char when(const DataUnit&, const Callback&) override { return 1; }
    Syntax get_when_syntax(const DataUnit&) override { return Syntax(); }
    void* get_raw_sap() override { return raw_sap; }
    // Counts the calls, so a test can tell a single clean-up from a repeated one.
    void delete_raw_sap() override {
        sap_live = false;
        ++sap_deletes;
    }
    bool fail_connect = false;
    // "unregistered" is not known to the platform.
    DataUnit get_fullname(const DataUnit& n) override {
        if (n == "unregistered")
            throw new NoSuchX("Attribute %s doesn't seem to be registered in the platform",
                              "unregistered");
        // The length is passed with the bytes, so the name need not end in a zero byte. A name
        // that already has the prefix gets it a second time.
        return DataUnit::printf("full.%.*s", static_cast<int>(n.size()),
                                reinterpret_cast<const char*>(static_cast<const unsigned char*>(n)));
    }
    DataUnit get_shortname(const DataUnit& n) override { return n; }
    DataUnit canonicalize_objname(const DataUnit& n) override { return n; }
    // A name is one RDN below the local system ("bad" cannot be encoded, "odd" is not
    // recognised).
    Asn1Value name2oi(const DataUnit& n, DataUnit& error) override {
        std::string t = hi_str(n);
        if (t == "bad") return Asn1Value();
        // The name is still encoded, so the caller receives a usable value and a filled `error`
        // together.
        if (t == "odd") error = DataUnit("odd part");
        return fake_local_name(t);
    }
    // Nests a context tag 4 around a SET, a SEQUENCE, and in that an object identifier followed by
    // a GraphicString with the text. Different texts give different bytes, so the result can serve
    // as a key.
    static Asn1Value fake_local_name(const std::string& value) {
        Asn1Value name, set, seq, type, val;
        name.start_construct(Asn1Tag(CLASS_CONT, 4), 0);
        set.start_construct(Asn1Tag(CLASS_UNIV, 17), 0);
        seq.start_construct(Asn1Tag(CLASS_UNIV, 16), 0);
        type.encode_oid(Asn1Tag(CLASS_UNIV, 6), Oid("2.9.3.2.7.9"));
        val.encode_octets(Asn1Tag(CLASS_UNIV, 25),
                          reinterpret_cast<const unsigned char*>(value.data()), value.size());
        // Built from the inside out: each part is complete before it goes into the next, and the
        // type has to precede its value.
        seq.add_component(type);
        seq.add_component(val);
        set.add_component(seq);
        name.add_component(set);
        return name;
    }

    // Names of instances: "name-<n>" and "full-<n>", counted.
    DataUnit oi2name(const Asn1Value&) override {
        // The number rises with each lookup, also between calls for the same instance. A name that
        // stays at name-1 was therefore looked up once and kept; a second lookup would show
        // name-2. Full names draw on the same counter.
        return hi_du("name-" + std::to_string(++name_lookups));
    }
    DataUnit oi2fullname(const Asn1Value&) override {
        return hi_du("full-" + std::to_string(++name_lookups));
    }

    int name_lookups = 0;
    void* raw_sap = nullptr;
    bool sap_live = false;
    int sap_deletes = 0;
};

// A syntax whose text is its type name; building one by a name listed in `fail_names`
// throws, and every build is counted.
class FakeSyntaxData : public SyntaxData {
  public:
    // Holds its own copy of the type text, independent of the caller's buffer.
    FakeSyntaxData(const Platform& p, const DataUnit& type_text)
        : SyntaxData(p), type_(type_text.copy()) {}
    // Not null, so a syntax with this body tests as true.
    operator void*() override { return this; }
    char is_list() override { return 0; }
    char is_set() override { return 0; }
    char is_sequence() override { return 0; }
    char is_choice() override { return 0; }
    char is_any() override { return 0; }
    // The argument is ignored: each form of the request gives the type text, which is how tests
    // see which syntax they got.
    DataUnit get(unsigned long) override { return type_; }

  private:
    DataUnit type_;
};

// Holds text and an encoded value side by side. Setting text fills both; set_long() changes the
// encoded value alone.
class FakeMorfData : public MorfData {
  public:
    using MorfData::MorfData;
    // Compares the encoded bytes, so the tag counts as well as the content; `elems` and the text
    // do not. The other handle must have a body, since it is dereferenced without a test.
    int operator==(const Morf& o) override {
        Asn1Value a = o.body()->get_value();
        return value_.size() == a.size() &&
               static_cast<DataUnit>(value_) == static_cast<DataUnit>(a);
    }
    // Text is held as an OCTET STRING value.
    Morf set(const DataUnit& t, unsigned long) override {
        text = t.copy();
        value_.encode_octets(Asn1Tag(CLASS_UNIV, 4), text);
        // Returns a new handle on this same body, not a copy of the value.
        return Morf(this);
    }
    Morf set_str(const DataUnit& t, unsigned long f) override { return set(t, f); }
    Morf set_long(long v) override {
        value_.encode_int(Asn1Tag(CLASS_UNIV, 2), v);
        return Morf(this);
    }
    DataUnit get(unsigned long) override { return text; }
    DataUnit get_str(unsigned long) override { return text; }
    long get_long() override {
        long v = 0;
        value_.decode_int(v);
        return v;
    }
    Asn1Value get_value() override { return value_; }
    void set_value(Asn1Value& v) override {
        value_ = v;
        DataUnit t;
        // Text follows just for a universal OCTET STRING that decodes, the form set() itself
        // produces. Any other tag changes the encoded value and leaves the text as it was.
        if (v && v.tag() == Asn1Tag(CLASS_UNIV, 4) && v.decode_octets(t)) text = t.copy();
    }
    void* has_value() override {
        // Any of the three forms is enough. A list made by fake_list() has neither text nor an
        // encoded value and counts through its elements.
        return value_.size() != 0 || text.size() != 0 || !elems.empty() ? static_cast<void*>(this) : nullptr;
    }
    // The array holds handles on the same element bodies, so setting an element through it changes
    // the list's element too. Without elements the array has size 0.
    HiArray<Morf> split_array() override {
        HiArray<Morf> out(elems.size());
        for (size_t i = 0; i < elems.size(); ++i) out[i] = elems[i];
        return out;
    }

    std::vector<Morf> elems;  // the elements of a list value

  private:
    Asn1Value value_;
};

// The factory: installs itself for its lifetime.
class FakeBodies : public HiBodyFactory {
  public:
    // One factory is installed at a time, and the destructor leaves none. Two of these objects
    // must not overlap, or the first to go takes the other's installation with it.
    FakeBodies() { hi_set_body_factory(this); }
    ~FakeBodies() override { hi_set_body_factory(nullptr); }
    PlatformData* make_platform(const DataUnit& nick) override {
        return new FakePlatformData(nick);
    }
    SyntaxData* make_syntax_by_name(const DataUnit& name, Platform& p) override {
        // Counted before the gate, so a test that sees the count rise knows a builder has arrived
        // there.
        ++named_builds;
        // Called outside the lock, so that several builders can stand at the gate together, as the
        // test of clearing during a build needs.
        if (build_gate) build_gate();
        std::string n(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)),
                      name.size());
        {
            // Builds may run on several threads, and a failure changes the list.
            std::lock_guard<std::mutex> l(lock);
            for (const std::string& f : fail_names)
                if (f == n) {
                    fail_names.clear();  // fails once
                    // Uses n and not f, because f refers into the list that was just emptied. The
                    // whole list is cleared, so after one failure the other names in it build
                    // normally too.
                    throw new InvalidX("no type for %s", n.c_str());
                }
        }
        return new FakeSyntaxData(p, hi_du("TYPE-" + n));
    }
    // Not counted, gated or made to fail; the scripting covers building by name.
    SyntaxData* make_syntax_by_type(Platform& p, const DataUnit& t) override {
        return new FakeSyntaxData(p, t);
    }
    MorfData* make_morf(Syntax& s) override { return new FakeMorfData(s); }
    // Defined further down, where the image class is complete and can be constructed.
    ImageData* make_image(const Asn1Value& oi, const Asn1Value& oc, Platform& p) override;
    AlbumData* make_album(Platform& p, const DataUnit& nickname) override;

    std::atomic<int> named_builds{0};
    std::mutex lock;
    std::vector<std::string> fail_names;
    // An ordinary pointer, so set it before starting threads that build.
    void (*build_gate)() = nullptr;
};

// A class description that counts the images it fills.
class FakeHiClassData : public HiClassData {
  public:
    using HiClassData::HiClassData;
    // Fills in nothing: the count alone shows how often the description was asked to load.
    void load_attr_info(ImageData*) override { ++loads; }
    static HiClassData* make(const DataUnit& key, Platform& p) {
        // Counts for the whole process, not for one test, so compare it with its value at the
        // start of the test.
        ++made;
        return new FakeHiClassData(key, p);
    }
    int loads = 0;
    static inline std::atomic<int> made{0};
};

// An image body that registers itself in its platform's image table, as the
// implementation's does. It records every operation that would talk to the server and
// answers as scripted: a start form completes its Waiter at once (with an error when
// `fail` is set) or returns an empty Waiter when `empty_waiter` is set.
class FakeImageData : public ImageData {
  public:
    // An image without an instance name is not entered in the platform's table. The count of
    // living images rises either way, so a test can see whether bodies were released.
    FakeImageData(const Asn1Value& oi, const Asn1Value& oc, const Platform& p)
        : ImageData(oi, oc, p), plat_(p.body()) {
        if (oi) hi_register_image(plat_, encoded_oi, this);
        ++alive;
    }
    // The table entry goes first, before the body it points to is gone.
    ~FakeImageData() override {
        if (encoded_oi.size()) hi_unregister_image(plat_, encoded_oi, this);
        --alive;
    }
    static inline std::atomic<int> alive{0};
    // Every operation of every fake image, in order: "<objname-or-id> <op>".
    static std::vector<std::string>& journal() {
        // One list for the whole process: entries of earlier tests stay in it until someone clears
        // it.
        static std::vector<std::string> j;
        return j;
    }

    char send_event(DataUnit type, DataUnit, struct tm*) override {
        return note("send_event " + hi_str(type));
    }
    char send_event(const DataUnit& type, Asn1Value&, Asn1Value&) override {
        return note("send_event " + hi_str(type));
    }
    char boot(double) override {
        // The state is set even when `fail` is on, so a test can combine a boot that reports
        // failure with an image that is up.
        if (boot_sets_state) state = UP;
        return note("boot");
    }
    Waiter start_boot(const Callback& cb) override { return answer("start_boot", cb); }
    char boot(HiDUArray a, double) override {
        if (boot_sets_state) state = UP;
        // Adds the number of attributes asked for, which tells this form apart from a plain boot
        // in the journal.
        return note("boot " + std::to_string(a.size));
    }
    Waiter start_boot(HiDUArray, const Callback& cb) override { return answer("start_boot", cb); }
    char shutdown(double) override { return note("shutdown"); }
    Waiter start_shutdown(const Callback& cb) override { return answer("start_shutdown", cb); }
    char store(double) override { return note("store"); }
    Waiter start_store(const Callback& cb) override { return answer("start_store", cb); }
    char create(Image&, double) override { return note("create"); }
    Waiter start_create(Image&, const Callback& cb) override { return answer("start_create", cb); }
    char create_within(const DataUnit&, Image&, double) override { return note("create_within"); }
    Waiter start_create_within(const DataUnit&, Image&, const Callback& cb) override {
        return answer("start_create_within", cb);
    }
    char destroy(double) override { return note("destroy"); }
    Waiter start_destroy(const Callback& cb) override { return answer("start_destroy", cb); }
    DataUnit call(const DataUnit& action, const DataUnit&, double) override {
        note("call " + hi_str(action));
        // Failure shows as an empty result here, not as an exception.
        return fail ? DataUnit() : DataUnit("done");
    }
    Morf call_raw(const DataUnit& action, Morf arg, double) override {
        note("call_raw " + hi_str(action) + " " + hi_str(arg.get_str(0)));
        // The reply is whatever the test put in call_reply; `fail` does not change it.
        return call_reply;
    }
    Waiter start(const DataUnit& action, const DataUnit&, const Callback& cb) override {
        return answer("start " + hi_str(action), cb);
    }
    Waiter start_raw(const DataUnit& action, Morf, const Callback& cb) override {
        return answer("start_raw " + hi_str(action), cb);
    }
    Syntax get_param_syntax(const DataUnit& action) override {
        Platform p = platform;
        // The action's name goes into the type text, so a test can see which action was asked
        // about. get_result_syntax() does the same with another prefix.
        return Syntax(p, hi_du("PARAM-" + hi_str(action)));
    }
    Syntax get_result_syntax(const DataUnit& action) override {
        Platform p = platform;
        return Syntax(p, hi_du("RESULT-" + hi_str(action)));
    }
    // Just recorded: the callback is dropped and will not run.
    char when(const DataUnit& e, const Callback&) override { return note("when " + hi_str(e)); }
    Syntax get_when_syntax(const DataUnit&) override { return Syntax(); }

    std::string label;  // names the image in the journal
    // Makes the char operations return 0 and the start forms complete with an error. An
    // empty_waiter setting takes precedence in the start forms.
    bool fail = false;
    bool empty_waiter = false;
    bool boot_sets_state = false;
    Morf call_reply;

  private:
    char note(const std::string& op) {
        // Static, because the journal is shared: a lock in each image would not keep two images
        // from writing at once.
        static std::mutex lock;
        {
            std::lock_guard<std::mutex> l(lock);
            journal().push_back(label + " " + op);
        }
        return fail ? 0 : 1;
    }
    Waiter answer(const std::string& op, const Callback& cb) {
        note(op);
        // The operation is already in the journal at this point, so a test sees it even though the
        // caller gets an empty Waiter.
        if (empty_waiter) return Waiter();
        Waiter w(nullptr, cb, 3600.0);
        // The error goes in before complete(), so it is already there when the Waiter completes.
        if (fail) w.clobber(new ProcessFailX("scripted failure of %s", op.c_str()));
        w.complete();
        return w;
    }

    PlatformData* plat_;
};

// A text value, and a list value of the given elements, of the fake syntaxes.
inline Morf fake_text(Platform& p, const std::string& t) {
    Syntax s(p, DataUnit("TEXT"));
    Morf m(s);
    m.set(hi_du(t), 0);
    return m;
}
inline Morf fake_list(Platform& p, std::vector<Morf> elems) {
    Syntax s(p, DataUnit("LIST"));
    Morf m(s);
    // Valid only while the installed factory makes FakeMorfData or a class derived from it. The
    // elements are put in directly, so the list's text stays empty.
    static_cast<FakeMorfData*>(m.body())->elems = std::move(elems);
    return m;
}

inline ImageData* FakeBodies::make_image(const Asn1Value& oi, const Asn1Value& oc, Platform& p) {
    return new FakeImageData(oi, oc, p);
}

// An album body that registers its nickname, as the implementation's does, records the
// membership events and offers each to an optional hook (which may change membership).
class FakeAlbumData : public AlbumData {
  public:
    FakeAlbumData(const Platform& p, const DataUnit& nick) : AlbumData(p, nick) {
        // An album without a nickname stays out of the platform's table. The destructor tests and
        // passes the same `nickname` member, so entry and removal match.
        if (nick.size()) hi_register_album(p.body(), nickname, this);
        ++alive;
    }
    ~FakeAlbumData() override {
        if (nickname.size()) hi_unregister_album(platform.body(), nickname, this);
        --alive;
    }
    static inline std::atomic<int> alive{0};

    char derive(double) override { return 1; }
    // This and the other start forms of the album return an empty Waiter: nothing is begun, and
    // the callback is not kept.
    Waiter start_derive(const Callback&) override { return Waiter(); }
    char derive(HiDUArray attrs, double) override {
        // Copied unit by unit, so attr_list does not depend on the caller's buffers.
        HiDUArray copy(attrs.size);
        for (unsigned long i = 0; i < attrs.size; ++i) copy[i] = attrs[i].copy();
        attr_list = copy;
        return 1;
    }
    Waiter start_derive(HiDUArray, const Callback&) override { return Waiter(); }
    Waiter start_m_get(HiDUArray, const Callback&) override { return Waiter(); }
    Waiter start_m_set(AttrModifierQueue&, const Callback&, const DataUnit&) override {
        return Waiter();
    }
    Waiter start_m_action(const DataUnit&, const DataUnit&, const Callback&,
                          const DataUnit&) override {
        return Waiter();
    }
    Waiter start_m_action_raw(const DataUnit&, Morf, const Callback&, const DataUnit&) override {
        return Waiter();
    }
    Waiter start_m_delete(const Callback&) override { return Waiter(); }
    char when(const DataUnit&, const Callback&) override { return 1; }
    Syntax get_when_syntax(const DataUnit&) override { return Syntax(); }
    // Holds one reference while the album is tracked, as the implementation does.
    char set_prop(const DataUnit& name, const DataUnit& value) override {
        // The mode is read before and after the base's change, so the handle is taken or dropped
        // only on a real change. Setting the same mode twice adds nothing.
        bool was = trackmode == 3;
        char r = AlbumData::set_prop(name, value);
        // A handle on itself keeps the album alive when all outside handles are gone. Leaving mode
        // 3 is what releases it, so a test that tracks an album has to end the tracking.
        if (!was && trackmode == 3) tracking = Album(this);
        // Dropping this handle can release the album, so nothing but the local r is used after it.
        if (was && trackmode != 3) tracking = Album();
        return r;
    }
    void clude_event(const DataUnit& event, Image& image) override {
        {
            // Held for the record alone and released before the hook runs. The hook may change
            // membership, which comes back into this method on the same thread and would block on
            // a mutex still held.
            std::lock_guard<std::mutex> l(events_lock);
            // Assumes the image's body is a FakeImageData or derived from it; the label names the
            // image in the record.
            events.push_back(hi_str(event) + " " +
                             static_cast<FakeImageData*>(image.body())->label);
        }
        if (on_event) on_event(this, event, image);
    }

    Album tracking;
    std::mutex events_lock;
    std::vector<std::string> events;
    std::function<void(FakeAlbumData*, const DataUnit&, Image&)> on_event;
};

inline AlbumData* FakeBodies::make_album(Platform& p, const DataUnit& nickname) {
    return new FakeAlbumData(p, nickname);
}
