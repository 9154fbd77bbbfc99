// Fake bodies of the high-level object API for tests: a platform that records what it
// is asked, syntaxes named by their type text, and values holding one Asn1Value.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "pmi/Asn1Tag.h"
#include "pmi/HiClass.h"
#include "pmi/Image.h"
#include "pmi/Syntax.h"

class FakePlatformData : public PlatformData {
  public:
    using PlatformData::PlatformData;
    char connect(const DataUnit& host, const DataUnit& app, const double) override {
        location = host.copy();
        application_type = app.copy();
        state = 2;
        sap_live = true;
        return 1;
    }
    Waiter start_connect(const DataUnit& host, const DataUnit& app, const Callback& cb) override {
        connect(host, app, 0);
        Waiter w(nullptr, cb, default_timeout);
        w.complete();
        return w;
    }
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
    void delete_raw_sap() override {
        sap_live = false;
        ++sap_deletes;
    }
    DataUnit get_fullname(const DataUnit& n) override {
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
        if (t == "odd") error = DataUnit("odd part");
        return fake_local_name(t);
    }
    static Asn1Value fake_local_name(const std::string& value) {
        Asn1Value name, set, seq, type, val;
        name.start_construct(Asn1Tag(CLASS_CONT, 4), 0);
        set.start_construct(Asn1Tag(CLASS_UNIV, 17), 0);
        seq.start_construct(Asn1Tag(CLASS_UNIV, 16), 0);
        type.encode_oid(Asn1Tag(CLASS_UNIV, 6), Oid("2.9.3.2.7.9"));
        val.encode_octets(Asn1Tag(CLASS_UNIV, 25),
                          reinterpret_cast<const unsigned char*>(value.data()), value.size());
        seq.add_component(type);
        seq.add_component(val);
        set.add_component(seq);
        name.add_component(set);
        return name;
    }

    void* raw_sap = nullptr;
    bool sap_live = false;
    int sap_deletes = 0;
};

// A syntax whose text is its type name; building one by a name listed in `fail_names`
// throws, and every build is counted.
class FakeSyntaxData : public SyntaxData {
  public:
    FakeSyntaxData(const Platform& p, const DataUnit& type_text)
        : SyntaxData(p), type_(type_text.copy()) {}
    operator void*() override { return this; }
    char is_list() override { return 0; }
    char is_set() override { return 0; }
    char is_sequence() override { return 0; }
    char is_choice() override { return 0; }
    char is_any() override { return 0; }
    DataUnit get(unsigned long) override { return type_; }

  private:
    DataUnit type_;
};

class FakeMorfData : public MorfData {
  public:
    using MorfData::MorfData;
    int operator==(const Morf& o) override {
        Asn1Value a = o.body()->get_value();
        return value_.size() == a.size();
    }
    Morf set(const DataUnit& t, unsigned long) override {
        text = t.copy();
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
    void set_value(Asn1Value& v) override { value_ = v; }

  private:
    Asn1Value value_;
};

// The factory: installs itself for its lifetime.
class FakeBodies : public HiBodyFactory {
  public:
    FakeBodies() { hi_set_body_factory(this); }
    ~FakeBodies() override { hi_set_body_factory(nullptr); }
    PlatformData* make_platform(const DataUnit& nick) override {
        return new FakePlatformData(nick);
    }
    SyntaxData* make_syntax_by_name(const DataUnit& name, Platform& p) override {
        ++named_builds;
        if (build_gate) build_gate();
        std::string n(reinterpret_cast<const char*>(static_cast<const unsigned char*>(name)),
                      name.size());
        {
            std::lock_guard<std::mutex> l(lock);
            for (const std::string& f : fail_names)
                if (f == n) {
                    fail_names.clear();  // fails once
                    throw new InvalidX("no type for %s", n.c_str());
                }
        }
        return new FakeSyntaxData(p, hi_du("TYPE-" + n));
    }
    SyntaxData* make_syntax_by_type(Platform& p, const DataUnit& t) override {
        return new FakeSyntaxData(p, t);
    }
    MorfData* make_morf(Syntax& s) override { return new FakeMorfData(s); }
    ImageData* make_image(const Asn1Value& oi, const Asn1Value& oc, Platform& p) override;

    std::atomic<int> named_builds{0};
    std::mutex lock;
    std::vector<std::string> fail_names;
    void (*build_gate)() = nullptr;
};

// A class description that counts the images it fills.
class FakeHiClassData : public HiClassData {
  public:
    using HiClassData::HiClassData;
    void load_attr_info(ImageData*) override { ++loads; }
    static HiClassData* make(const DataUnit& key, Platform& p) {
        ++made;
        return new FakeHiClassData(key, p);
    }
    int loads = 0;
    static inline std::atomic<int> made{0};
};

// An image body that registers itself in its platform's image table, as the
// implementation's does.
class FakeImageData : public ImageData {
  public:
    FakeImageData(const Asn1Value& oi, const Asn1Value& oc, const Platform& p)
        : ImageData(oi, oc, p), plat_(p.body()) {
        if (oi) hi_register_image(plat_, encoded_oi, this);
        ++alive;
    }
    ~FakeImageData() override {
        if (encoded_oi.size()) hi_unregister_image(plat_, encoded_oi, this);
        --alive;
    }
    static inline std::atomic<int> alive{0};

  private:
    PlatformData* plat_;
};

inline ImageData* FakeBodies::make_image(const Asn1Value& oi, const Asn1Value& oc, Platform& p) {
    return new FakeImageData(oi, oc, p);
}
