// An in-process double of the management API's bodies for the nerve-center library's
// unit tables: a platform whose object names are kept as they are written, a small tree
// of managed objects (name, class, attribute texts), images that boot, create, store
// and delete against that tree, and albums that derive "<base>/LV(1)" from it and raise
// their inclusion and exclusion events to the callbacks registered with `when`.
// Failures are scripted per object name or per step.
#pragma once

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

struct DoubleObject {
    std::string cls;
    std::map<std::string, std::string> attrs;
};

// The managed objects and the scripted failures.
struct DoubleServer {
    std::map<std::string, DoubleObject> objects;
    std::set<std::string> refuse_boot;        // names whose boot fails
    std::set<std::string> refuse_store;       // names whose store fails
    std::set<std::string> refuse_create;      // classes whose create fails
    std::set<std::string> refuse_derive;      // derivations whose derive fails
    std::set<std::string> refuse_album_prop;  // album properties refused ("TRACKMODE"...)
    bool hang_start_derive = false;           // start_derive never completes
    int creates = 0, stores = 0, destroys = 0;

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

class DoubleImageData : public FakeImageData {
  public:
    using FakeImageData::FakeImageData;
    DoubleServer& srv() { return *DoubleServer::current(); }
    std::string me() { return str(get_objname()); }
    char boot(double) override {
        if (srv().refuse_boot.count(me())) return 0;
        auto it = srv().objects.find(me());
        existence = it == srv().objects.end() ? NO : YES;
        state = UP;
        return 1;
    }
    char store(double) override {
        ++srv().stores;
        auto it = srv().objects.find(me());
        if (srv().refuse_store.count(me()) || it == srv().objects.end()) {
            last_error = DataUnit("store refused");
            return 0;
        }
        return 1;
    }
    char destroy(double) override {
        ++srv().destroys;
        return srv().objects.erase(me()) ? 1 : 0;
    }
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
        server.objects[name] = DoubleObject{cls, std::move(attrs)};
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
