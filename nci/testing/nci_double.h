// An in-process double of the management API's bodies for the nerve-center library's
// unit tables: a platform whose object names are kept as they are written, a small tree
// of managed objects (name, class, attribute texts), images that boot, create, store
// and delete against that tree, and albums that derive "<base>/LV(1)" from it and raise
// their inclusion and exclusion events to the callbacks registered with `when`.
// Failures are scripted per object name or per step.
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hi_fakes.h"
#include "nci/NcEnv.h"

namespace ncitest {

inline std::string str(const DataUnit& d) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}
inline DataUnit du(const std::string& s) {
    return DataUnit(s.size(), reinterpret_cast<const unsigned char*>(s.data())).copy();
}

// A value as the API hands it over (a value that does not decode gives an empty Morf, as
// the API's own decoder would keep it out).
inline Morf raw_morf(Platform& p, const Asn1Value& v) {
    if (!v) return Morf();
    Syntax s(p, DataUnit("RAW"));
    Morf m(s);
    Asn1Value copy = v;
    try {
        m.set_value(copy);
    } catch (ExceptionType* e) {
        delete e;
        return Morf();
    }
    return m;
}

struct DoubleObject {
    std::string cls;
    std::map<std::string, std::string> attrs;  // text and integer values
    std::map<std::string, Morf> raws;          // constructed values
};

// The managed objects and the scripted failures.
struct DoubleServer {
    std::map<std::string, DoubleObject> objects;
    std::set<std::string> refuse_boot;        // names whose boot fails
    std::set<std::string> refuse_store;       // names whose store fails
    std::set<std::string> refuse_create;      // classes whose create fails
    std::set<std::string> refuse_derive;      // derivations whose derive fails
    std::set<std::string> refuse_album_prop;  // album properties refused ("TRACKMODE"...)
    std::set<std::string> refuse_set;         // attributes a set refuses
    bool hang_start_derive = false;           // start_derive never completes
    // Runs as a step begins ("boot", "get", "store", "create", "destroy",
    // "derive", "start_derive") with the object's name or the derivation: a
    // test throws the API's own error from here, as the real API throws it.
    std::function<void(const std::string& step, const std::string& name)> fault;
    void step(const char* s, const std::string& name) {
        if (fault) fault(s, name);
    }
    std::function<void()> on_create;          // runs as a create begins
    int creates = 0, stores = 0, destroys = 0;
    double create_timeout = 0;  // the time-out the last create was given

    static DoubleServer*& current() {
        static DoubleServer* s = nullptr;
        return s;
    }
    // The direct members of base.
    std::vector<std::string> below(const std::string& base) const {
        std::vector<std::string> out;
        for (const auto& [name, o] : objects) {
            if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 ||
                name[base.size()] != '/')
                continue;
            bool quoted = false, deeper = false;
            for (size_t i = base.size() + 1; i < name.size(); ++i) {
                if (name[i] == '"') quoted = !quoted;
                if (name[i] == '/' && !quoted) deeper = true;
            }
            if (!deeper) out.push_back(name);
        }
        return out;
    }
};

class DoublePlatformData : public FakePlatformData {
  public:
    using FakePlatformData::FakePlatformData;
    Asn1Value name2oi(const DataUnit& n, DataUnit&) override {
        Asn1Value oi = fake_local_name(str(n));
        names_[str(static_cast<DataUnit>(oi))] = str(n);
        return oi;
    }
    DataUnit oi2name(const Asn1Value& oi) override {
        auto it = names_.find(str(static_cast<DataUnit>(oi)));
        return it == names_.end() ? DataUnit() : du(it->second);
    }
    DataUnit oi2fullname(const Asn1Value& oi) override { return oi2name(oi); }
    char when(const DataUnit& ev, const Callback& cb) override {
        events[str(ev)] = cb;
        return 1;
    }
    std::map<std::string, Callback> events;

  private:
    std::map<std::string, std::string> names_;
};

// An image of the tree: reads answer the object's current values, sets are pending
// until store or create_within, which the tree takes or refuses as scripted.
class DoubleImageData : public FakeImageData {
  public:
    using FakeImageData::FakeImageData;
    DoubleServer& srv() { return *DoubleServer::current(); }
    std::string me() { return str(get_objname()); }
    DoubleObject* obj() {
        auto it = srv().objects.find(me());
        return it == srv().objects.end() ? nullptr : &it->second;
    }
    DoubleObject& readable() {
        srv().step("get", me());
        DoubleObject* o = obj();
        if (!o || existence != YES) throw new NoSuchX("No such object %s", me().c_str());
        return *o;
    }
    char boot(double) override {
        srv().step("boot", me());
        if (srv().refuse_boot.count(me())) return 0;
        existence = obj() ? YES : NO;
        state = UP;
        return 1;
    }
    DataUnit get(const DataUnit& a, unsigned long f) override { return get_str(a, f); }
    DataUnit get_str(const DataUnit& a, unsigned long) override {
        DoubleObject& o = readable();
        auto it = o.attrs.find(str(a));
        return it == o.attrs.end() ? DataUnit() : du(it->second);
    }
    GenInt get_gint(const DataUnit& a) override { return GenInt(std::atol(get_str(a, 0).chp())); }
    Morf get_raw(const DataUnit& a) override {
        DoubleObject& o = readable();
        auto it = o.raws.find(str(a));
        return it == o.raws.end() ? Morf() : it->second;
    }
    DataUnit get_set_str(const DataUnit& a, unsigned long f) override {
        auto it = pending.find(str(a));
        if (it != pending.end()) return du(it->second);
        return obj() ? get_str(a, f) : DataUnit();
    }
    DataUnit get_set(const DataUnit& a, unsigned long f) override { return get_set_str(a, f); }
    GenInt get_set_gint(const DataUnit& a) override {
        return GenInt(std::atol(get_set_str(a, 0).chp()));
    }
    char set_str(const DataUnit& a, const DataUnit& v, const DataUnit&, unsigned long) override {
        if (srv().refuse_set.count(str(a))) return 0;
        pending[str(a)] = str(v);
        return 1;
    }
    char set_gint(const DataUnit& a, GenInt& v, const DataUnit&) override {
        if (srv().refuse_set.count(str(a))) return 0;
        pending[str(a)] = std::to_string(static_cast<long>(v));
        return 1;
    }
    char set_raw(const DataUnit& a, Morf& v, const DataUnit&) override {
        if (srv().refuse_set.count(str(a))) return 0;
        pending_raw[str(a)] = v;
        return 1;
    }
    char revert() override {
        pending.clear();
        pending_raw.clear();
        return 1;
    }
    void take_pending(DoubleObject& o) {
        for (auto& [k, v] : pending) o.attrs[k] = v;
        for (auto& [k, v] : pending_raw) o.raws[k] = v;
        pending.clear();
        pending_raw.clear();
    }
    char store(double) override {
        srv().step("store", me());
        ++srv().stores;
        errors.clear();
        DoubleObject* o = obj();
        if (!o || srv().refuse_store.count(me())) {
            for (auto& [k, v] : pending) errors[k] = "refused by the server";
            for (auto& [k, v] : pending_raw) errors[k] = "refused by the server";
            last_error = DataUnit("store refused");
            return 0;
        }
        take_pending(*o);
        return 1;
    }
    // Names the new object by the naming attribute of its class.
    char create_within(const DataUnit& superior, Image&, double timeout) override {
        ++srv().creates;
        srv().create_timeout = timeout;
        srv().step("create", str(superior));
        if (srv().on_create) srv().on_create();
        std::string cls = str(objclass);
        if (srv().refuse_create.count(cls)) {
            last_error = DataUnit("create refused");
            return 0;
        }
        std::string naming;
        for (const char* n :
             {"conditionName", "pollRateName", "severityName", "actionTemplateName",
             "minigerDefName"})
            if (pending.count(n)) naming = n;
        if (naming.empty()) {
            last_error = DataUnit("no naming attribute");
            return 0;
        }
        std::string name = str(superior) + "/" + naming + "=\"" + pending[naming] + "\"";
        if (srv().objects.count(name)) {
            last_error = DataUnit("duplicate");
            return 0;
        }
        DoubleObject& o = srv().objects[name];
        o.cls = cls;
        take_pending(o);
        DataUnit e;
        Asn1Value oi = platform.body()->name2oi(du(name), e);
        encoded_oi = static_cast<DataUnit>(oi).copy();
        objname = du(name);
        hi_register_image(platform.body(), encoded_oi, this);
        existence = YES;
        state = UP;
        return 1;
    }
    char destroy(double) override {
        srv().step("destroy", me());
        ++srv().destroys;
        if (!srv().objects.erase(me())) {
            last_error = DataUnit("no such object");
            return 0;
        }
        existence = NO;
        return 1;
    }
    HiDUArray get_attr_names(char) override {
        HiDUArray out(errors.size());
        unsigned long k = 0;
        for (auto& [n, e] : errors) out[k++] = du(n);
        return out;
    }
    DataUnit get_attr_last_error(const DataUnit& a) override {
        auto it = errors.find(str(a));
        return it == errors.end() ? DataUnit() : du(it->second);
    }
    unsigned long get_attr_numerrors() override { return errors.size(); }

    std::map<std::string, std::string> pending;
    std::map<std::string, Morf> pending_raw;
    std::map<std::string, std::string> errors;
};

// Values of the fake syntaxes; "INTEGER" takes only digits in value notation.
class DoubleMorfData : public FakeMorfData {
  public:
    DoubleMorfData(Syntax& s) : FakeMorfData(s), type_(str(s.get(0))) {}
    Morf set(const DataUnit& t, unsigned long f) override {
        std::string v = str(t);
        if (type_ == "INTEGER" &&
            (v.empty() || v.find_first_not_of("-0123456789") != std::string::npos))
            return Morf();
        return FakeMorfData::set(t, f);
    }

  private:
    std::string type_;
};

class DoubleAlbumData : public FakeAlbumData {
  public:
    using FakeAlbumData::FakeAlbumData;
    DoubleServer& srv() { return *DoubleServer::current(); }
    char when(const DataUnit& ev, const Callback& cb) override {
        whens[str(ev)] = cb;
        return 1;
    }
    char set_prop(const DataUnit& name, const DataUnit& value) override {
        if (srv().refuse_album_prop.count(str(name))) return 0;
        return FakeAlbumData::set_prop(name, value);
    }
    // "<base>/LV(1)": every direct member of base enters the album.
    char derive(double) override {
        std::string d = str(get_derivation());
        srv().step("derive", d);
        if (srv().refuse_derive.count(d)) return 0;
        const std::string lv = "/LV(1)";
        if (d.size() < lv.size() || d.compare(d.size() - lv.size(), lv.size(), lv) != 0) return 0;
        std::string base = d.substr(0, d.size() - lv.size());
        if (!srv().objects.count(base)) return 0;
        Album self(this);
        for (const std::string& n : srv().below(base)) {
            Image i(du(n), du(srv().objects[n].cls), platform);
            i.boot(0);
            self.include(i);
        }
        return 1;
    }
    Waiter start_derive(const Callback& cb) override {
        srv().step("start_derive", str(get_derivation()));
        Waiter w(nullptr, cb, 3600.0);
        if (srv().hang_start_derive) return w;
        derive(0);
        w.body()->event = CurrentEvent(new CurrentEventData(nullptr, nullptr));
        w.complete();
        return w;
    }
    void clude_event(const DataUnit& event, Image& image) override {
        auto it = whens.find(str(event));
        if (it == whens.end()) return;
        CurrentEvent ev(new CurrentEventData(nullptr, nullptr));
        ev.set_eventtype(event);
        ev.set_image(image);
        it->second.exec(ev.body());
    }
    std::map<std::string, Callback> whens;
};

class DoubleBodies : public FakeBodies {
  public:
    PlatformData* make_platform(const DataUnit& nick) override {
        return new DoublePlatformData(nick);
    }
    ImageData* make_image(const Asn1Value& oi, const Asn1Value& oc, Platform& p) override {
        return new DoubleImageData(oi, oc, p);
    }
    AlbumData* make_album(Platform& p, const DataUnit& nickname) override {
        return new DoubleAlbumData(p, nickname);
    }
    MorfData* make_morf(Syntax& s) override { return new DoubleMorfData(s); }
};

// The double installed, a connected platform as the library's, and the local MIS
// "/systemId=name:\"sys\"" with the nerve-center containers.
struct DoubleWorld {
    static constexpr const char* kMis = "/systemId=name:\"sys\"";
    DoubleBodies bodies;
    DoubleServer server;
    Platform p;

    DoubleWorld() {
        DoubleServer::current() = &server;
        hi_set_class_maker(&FakeHiClassData::make);
        p = Platform(duVX, DataUnit("nci"));
        p.connect(DataUnit("host"), DataUnit("ZevodOdediv"), 5);
        p.body()->platform_objname = DataUnit(kMis);
        NCEnv::itsPlatform = p;
    }
    ~DoubleWorld() {
        NCEnv::itsPlatform = Platform();
        p = Platform();
        Platform::cleanup_def_platform();
        hi_set_class_maker(nullptr);
        DoubleServer::current() = nullptr;
    }
    static std::string container(const char* rdn) { return std::string(kMis) + "/" + rdn; }
    void add(const std::string& name, const std::string& cls,
             std::map<std::string, std::string> attrs = {}) {
        server.objects[name] = DoubleObject{cls, std::move(attrs), {}};
    }
    // The MIS object, the application object and the seven container objects.
    void add_containers() {
        add(kMis, "system");
        add(std::string(kMis) + "/vxApplicationType=\"ZevodOdediv\"", "vxApplication");
        add(std::string(kMis) + "/subsystemId=\"VX-ZUZ\"", "subsystem");
        for (const char* rdn :
             {NCDefines::NC_COND_FDN, NCDefines::NC_DEF_FDN, NCDefines::NC_ACTION_FDN,
              NCDefines::NC_ALARM_FDN, NCDefines::NC_POLL_RATE_FDN, NCDefines::NC_SEVERITY_FDN,
              NCDefines::NC_ATMPL_FDN})
            add(container(rdn), "container");
    }
    static DoubleAlbumData* album_of(NC_GenericAlbum& c) {
        return static_cast<DoubleAlbumData*>(c.album().body());
    }
    // Takes an object away and raises its exclusion from every album that holds it.
    void remove(const std::string& name) {
        server.objects.erase(name);
        Image i = Image::find_by_objname(du(name), p);
        if (!i) return;
        std::vector<Album> albums;
        for (AlbumImage a = i.first_album(); a; a = a.next_album()) albums.push_back(a);
        for (Album& a : albums) a.exclude(i);
    }
};

}  // namespace ncitest
