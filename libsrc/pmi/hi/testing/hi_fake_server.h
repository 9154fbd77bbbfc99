// A fake server behind the fake bodies: images and albums whose reads, writes, creations
// and deletions go to an in-memory object tree, values parsed from a light value
// notation, and the events a server would raise (OBJECT_CREATED, OBJECT_DESTROYED,
// ATTR_CHANGED on the object's image and on the albums above it; IMAGE_INCLUDED and
// IMAGE_EXCLUDED from album membership). Install FakeServerBodies instead of FakeBodies.
//
// Values: a text beginning with "{" is a list; its elements are split at the commas
// outside quotes and braces, a leading identifier ("user \"a\"") is dropped and a quoted
// element reads without its quotes. Lists are the attributes named in list_attrs.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hi_fakes.h"

namespace fakesrv {

// Strips spaces, tabs and newlines at both ends. Text made of nothing else gives "", which
// split_list relies on to tell an empty list from one with elements.
inline std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\n");
    return s.substr(b, e - b + 1);
}

// The elements of "{...}"; false when the text is no well-formed list.
inline bool split_list(const std::string& text, std::vector<std::string>& out) {
    std::string t = trim(text);
    // The size check keeps a lone "{" or "}" from passing as both ends of a list.
    if (t.size() < 2 || t.front() != '{' || t.back() != '}') return false;
    std::string inner = t.substr(1, t.size() - 2);
    int depth = 0;
    bool quoted = false;
    std::string cur;
    // Cuts at commas that stand at depth 0 outside quotes. For {user "a,b", {x,y}} the comma in
    // "a,b" is skipped as quoted and the one in {x,y} at depth 1, so the elements are user "a,b"
    // and {x,y}, quotes and braces kept.
    for (char c : inner) {
        // Inside quotes just the next quote character matters. Braces and commas are plain text
        // there, and a backslash does not escape a quote.
        if (quoted) {
            if (c == '"') quoted = false;
            cur += c;
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '{') ++depth;
        // A brace that closes more than was opened, as in {a}b}, makes the text no list. Elements
        // already pushed stay in `out`, so callers pass a fresh vector and should not count on its
        // contents after false.
        if (c == '}' && --depth < 0) return false;
        if (c == ',' && depth == 0) {
            out.push_back(trim(cur));
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (quoted || depth != 0) return false;
    // {} gives no elements at all, whereas {a,} gives "a" and an empty one, because an earlier
    // element shows that the comma separated something.
    if (!trim(cur).empty() || !out.empty()) out.push_back(trim(cur));
    return true;
}

// An element's value: without a leading identifier, and without its quotes.
inline std::string element_value(const std::string& e) {
    std::string t = trim(e);
    // Only an element that starts with a letter can lose its first word. A quoted one starts with
    // the quote, so "big cat" keeps both words.
    if (!t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])))) {
        size_t sp = t.find(' ');
        if (sp != std::string::npos) {
            std::string id = t.substr(0, sp);
            bool ident = true;
            for (char c : id)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') ident = false;
            std::string rest = trim(t.substr(sp + 1));
            // The identifier goes if it holds just letters, digits and hyphens and something
            // follows it: user "a" becomes "a" in quotes, and the last step then takes the quotes
            // off. An unquoted pair such as read write likewise becomes write.
            if (ident && !rest.empty()) t = rest;
        }
    }
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
    return t;
}

}  // namespace fakesrv

// Differs from the plain fake in the list flag alone. The flag is fixed when the syntax is built,
// so a syntax the cache already holds does not notice a later change of list_attrs.
class FakeServerSyntaxData : public FakeSyntaxData {
  public:
    FakeServerSyntaxData(const Platform& p, const DataUnit& t, bool list)
        : FakeSyntaxData(p, t), list_(list) {}
    char is_list() override { return list_; }

  private:
    bool list_;
};

// Keeps a list in two forms: the whole text, held by the base, which create and store write to the
// tree, and `elems`, which split_array() hands out.
class FakeServerMorfData : public FakeMorfData {
  public:
    using FakeMorfData::FakeMorfData;
    Morf set(const DataUnit& t, unsigned long f) override {
        FakeMorfData::set(t, f);
        // Dropped first, so that plain text set after a list leaves no old elements behind.
        elems.clear();
        std::vector<std::string> parts;
        if (fakesrv::split_list(hi_str(t), parts)) {
            Platform p = syntax.get_platform();
            for (const std::string& e : parts) {
                // Made directly, not through the cache or the factory, so elements neither count
                // as builds nor take up cache entries.
                Syntax s(new FakeServerSyntaxData(p, DataUnit("ELEM"), false));
                Morf m(new FakeServerMorfData(s));
                std::vector<std::string> sub;
                // The split is just a test here; `sub` is thrown away. A nested list gets its full
                // text and splits itself in its own set(): for {{a,b},c} the first element has the
                // text {a,b} and two elements of its own.
                if (fakesrv::split_list(e, sub))
                    m.set(hi_du(e), 0);
                else
                    m.set(hi_du(fakesrv::element_value(e)), 0);
                elems.push_back(m);
            }
        }
        return Morf(this);
    }
    Morf set_str(const DataUnit& t, unsigned long f) override { return set(t, f); }
};

class FakeServerAlbumData;
class FakeServerImageData;

// The object tree, the log of what reached it and the scripted failures.
struct FakeServer {
    struct Object {
        std::string cls;
        std::map<std::string, std::string> attrs;  // by attribute name as the image holds it
    };
    // Keyed by distinguished name. The map's order is also the order in which an album's derive()
    // includes its members.
    std::map<std::string, Object> objects;
    // "boot <dn>", "create <dn> <attr> <text>", "store <dn> <attr> <OP> <text>", "destroy <dn>".
    std::vector<std::string> log;
    // "<op> <dn>" (op: boot, create, store, destroy, when) and "derive <derivation>" fail.
    std::set<std::string> fail;
    // Plain pointers without a reference: an album body adds itself when built and removes itself
    // when destroyed, so an entry stays valid exactly as long as it is in the set.
    std::set<FakeServerAlbumData*> albums;

    // Seeds the tree directly: nothing is logged and no event is raised. An object already there
    // is replaced with all its attributes.
    void put(const std::string& dn, const std::string& cls,
             std::map<std::string, std::string> attrs = {}) {
        objects[dn] = Object{cls, std::move(attrs)};
    }
    bool has(const std::string& dn) const { return objects.count(dn) != 0; }
    // A missing object and a missing attribute both read as "". Use has() where the difference
    // matters.
    std::string attr(const std::string& dn, const std::string& a) const {
        auto o = objects.find(dn);
        if (o == objects.end()) return "";
        auto v = o->second.attrs.find(a);
        return v == o->second.attrs.end() ? "" : v->second;
    }
    // Log entries that begin with the text.
    std::vector<std::string> logged(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : log)
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }
    // Called at the start of an operation, before it touches the log, the tree or the membership,
    // so a scripted failure leaves them as they were. The entry stays in `fail`, so the operation
    // goes on failing until the test removes it. Exceptions are thrown as pointers, as elsewhere
    // in this API.
    void check(const std::string& op, const std::string& dn) {
        if (!fail.count(op + " " + dn)) return;
        if (op == "boot") throw new ProcessFailX("scripted boot failure");
        if (op == "create") throw new ProcessFailX("scripted create failure");
        if (op == "store") throw new ProcessFailX("scripted store failure");
        if (op == "destroy") throw new ProcessFailX("scripted destroy failure");
        if (op == "derive") throw new ProcessFailX("scripted derive failure");
        throw new ProcessFailX("scripted failure");
    }
    // Cuts at the last slash outside quotes: for sys/id="a/b" the slash in the quotes is passed
    // over and the result is sys. A name without such a slash has the superior "".
    static std::string parent(const std::string& dn) {
        bool quoted = false;
        size_t last = std::string::npos;
        for (size_t i = 0; i < dn.size(); ++i) {
            if (dn[i] == '"') quoted = !quoted;
            if (dn[i] == '/' && !quoted) last = i;
        }
        return last == std::string::npos ? "" : dn.substr(0, last);
    }
    // The albums based at the object's superior follow its creation and deletion.
    inline void created(const std::string& dn, Image& image);
    inline void deleted(const std::string& dn, Image& image);
};

// A platform that remembers the names it encoded, so that images know their names.
class FakeServerPlatformData : public FakePlatformData {
  public:
    using FakePlatformData::FakePlatformData;
    // The encoded bytes serve as the key, so the same name encoded again finds its entry. An empty
    // result, the answer for "bad", is not remembered.
    Asn1Value name2oi(const DataUnit& n, DataUnit& error) override {
        Asn1Value oi = FakePlatformData::name2oi(n, error);
        if (oi) names[hi_str(static_cast<DataUnit>(oi))] = hi_str(n);
        return oi;
    }
    // An instance this platform did not encode itself falls back to the base's counted names.
    DataUnit oi2name(const Asn1Value& oi) override {
        auto it = names.find(hi_str(static_cast<DataUnit>(oi)));
        return it == names.end() ? FakePlatformData::oi2name(oi) : hi_du(it->second);
    }
    std::map<std::string, std::string> names;
};

// Delivers one event to a callback, as the implementation does: the event's body with
// the object's name.
inline void fake_fire(const Callback& cb, const std::string& objname) {
    if (!cb) return;
    auto* b = new CurrentEventData(nullptr, nullptr);
    // Keeps a handle on the event body for the whole call, so handles the callback takes and drops
    // do not end it early.
    CurrentEvent hold(b);
    b->set_objname(hi_du(objname));
    cb.exec(b);
}

// Boot, create, store and destroy work on the server's tree, and when() keeps real handlers. The
// start_ forms, shutdown and the action calls are still the base's: they write to the journal and
// leave the tree alone.
class FakeServerImageData : public FakeImageData {
  public:
    FakeServerImageData(FakeServer& s, const Asn1Value& oi, const Asn1Value& oc, const Platform& p)
        : FakeImageData(oi, oc, p), server(s) {
        attr_info_loaded = 1;  // the tree knows the attributes
    }

    std::string dn() { return hi_str(get_objname()); }
    // Booting an object that is not in the tree succeeds as well: load() then marks the image as
    // not existing.
    char boot(double) override {
        server.check("boot", dn());
        server.log.push_back("boot " + dn());
        load();
        return 1;
    }
    // The attribute list is ignored; all attributes in the tree are loaded.
    char boot(HiDUArray, double t) override { return boot(t); }
    // Writes the pending values to the tree, reads them back, then tells the albums and last the
    // image's own handler. The Image argument is not used.
    char create(Image&, double) override {
        std::string n = dn();
        server.check("create", n);
        if (server.has(n)) throw new ProcessFailX("duplicate managed object instance");
        FakeServer::Object o;
        o.cls = hi_str(objclass);
        for (AttrTracker* a = attrs.fiq(); a; a = attrs.niq(a))
            if (a->operation != 0) {
                // The tree keeps the attribute name as the image holds it, for load() to find it
                // again, while the log uses the bare name, which is easier to compare in tests.
                o.attrs[hi_str(a->name)] = hi_str(a->pending.get_str(0));
                server.log.push_back("create " + n + " " + bare(a->name) + " " +
                                     hi_str(a->pending.get_str(0)));
            }
        // An object without attributes still leaves one entry, so each successful create can be
        // seen in the log.
        if (o.attrs.empty()) server.log.push_back("create " + n);
        server.objects[n] = o;
        // Reading back also resets each stored attribute's operation to 0, so the next store()
        // does not send it again.
        load();
        Image self(this);
        server.created(n, self);
        fire("OBJECT_CREATED");
        return 1;
    }
    // Applies the pending changes one attribute at a time, then reloads the image from the tree,
    // so a value after INCLUDE shows the whole merged list and not just the added part.
    char store(double) override {
        std::string n = dn();
        server.check("store", n);
        if (!server.has(n)) throw new NoSuchX("No such object instance");
        static const char* ops[] = {"IGNORE", "REPLACE", "INCLUDE", "EXCLUDE", "DEFAULT"};
        bool changed = false;
        for (AttrTracker* a = attrs.fiq(); a; a = attrs.niq(a)) {
            // Only operations 1 to 3 reach the log and the tree. They also index `ops`, so this
            // test must stay ahead of the lookup.
            if (a->operation < 1 || a->operation > 3) continue;
            std::string text = hi_str(a->pending.get_str(0));
            server.log.push_back("store " + n + " " + bare(a->name) + " " + ops[a->operation] +
                                 " " + text);
            // An attribute the object lacks is created here as empty text, and apply() then starts
            // from no elements.
            apply(server.objects[n].attrs[hi_str(a->name)], a->operation, text);
            changed = true;
        }
        load();
        // A store that changed nothing raises no event.
        if (changed) fire("ATTR_CHANGED");
        return 1;
    }
    // The object leaves the tree before any event goes out, so a handler that looks it up no
    // longer finds it. The image's own handler runs first and the albums follow, the reverse of
    // create().
    char destroy(double) override {
        std::string n = dn();
        server.check("destroy", n);
        if (!server.has(n)) throw new NoSuchX("No such object instance");
        server.objects.erase(n);
        server.log.push_back("destroy " + n);
        existence = NO;
        // Keeps this body alive until the end: a handler or an album that excludes the image may
        // drop the last other handle.
        Image self(this);
        fire("OBJECT_DESTROYED");
        server.deleted(n, self);
        return 1;
    }
    // One handler per event name: a later one replaces the earlier, and an empty callback removes
    // it.
    char when(const DataUnit& e, const Callback& cb) override {
        server.check("when", dn());
        if (cb)
            handlers[hi_str(e)] = cb;
        else
            handlers.erase(hi_str(e));
        return 1;
    }
    void fire(const std::string& event) {
        auto it = handlers.find(event);
        // Runs a copy of the callback, because the handler may call when() and so replace or erase
        // the map entry it was started from.
        if (it != handlers.end()) fake_fire(Callback(it->second), dn());
    }
    // Reads the object's values from the tree (absent: the image knows it as absent).
    void load() {
        state = UP;
        auto o = server.objects.find(dn());
        if (o == server.objects.end()) {
            existence = NO;
            return;
        }
        existence = YES;
        for (auto& [name, text] : o->second.attrs) {
            AttrTracker* a = find_attr(hi_du(name), 1);
            // The new value takes the syntax the attribute already has, so a list attribute stays
            // one after loading.
            Syntax s = a->value.get_syntax();
            Morf m(s);
            m.set_str(hi_du(text), 0);
            a->value = m;
            // The pending value is reset along with the current one, so a change not yet stored is
            // lost for each attribute the tree holds. Attributes missing from the tree are not
            // touched here.
            a->pending = m;
            a->existence = YES;
            a->operation = 0;
        }
    }
    // Takes off the prefix that the fake platform's get_fullname() puts on: full.owner becomes
    // owner.
    static std::string bare(const DataUnit& n) {
        std::string s = hi_str(n);
        return s.compare(0, 5, "full.") == 0 ? s.substr(5) : s;
    }
    // A modification applied to a value text.
    static void apply(std::string& value, int op, const std::string& text) {
        if (op == 1) {
            value = text;
            return;
        }
        // The current value {a,b} with INCLUDE {b,c} gives {a,b,c}: b is already there and c is
        // appended. EXCLUDE {b,c} on {a,b} gives {a}, and the absent c is passed over. Elements
        // compare as written, so one in quotes differs from the same word without them.
        std::vector<std::string> have, change;
        fakesrv::split_list(value, have);
        fakesrv::split_list(text, change);
        for (const std::string& c : change) {
            auto it = std::find(have.begin(), have.end(), c);
            if (op == 2 && it == have.end()) have.push_back(c);
            if (op == 3 && it != have.end()) have.erase(it);
        }
        std::string out = "{";
        for (size_t i = 0; i < have.size(); ++i) out += (i ? "," : "") + have[i];
        value = out + "}";
    }

    FakeServer& server;
    std::map<std::string, Callback> handlers;
};

class FakeServerAlbumData : public FakeAlbumData {
  public:
    FakeServerAlbumData(FakeServer& s, const Platform& p, const DataUnit& nick)
        : FakeAlbumData(p, nick), server(s) {
        server.albums.insert(this);
    }
    ~FakeServerAlbumData() override { server.albums.erase(this); }

    // The part of the derivation before the level marker, or all of it when there is none:
    // sys/LV(1) and what follows it give sys.
    std::string base() {
        std::string d = hi_str(derivation);
        size_t lv = d.find("/LV(1)");
        return lv == std::string::npos ? d : d.substr(0, lv);
    }
    // Takes the text between the key and the next closing brace: {objectClass,disk} gives disk.
    // Without the key the result is "", which selects() takes as no restriction.
    std::string class_filter() {
        std::string d = hi_str(derivation);
        const std::string key = "{objectClass,";
        size_t f = d.find(key);
        if (f == std::string::npos) return "";
        size_t e = d.find('}', f);
        return d.substr(f + key.size(), e - f - key.size());
    }
    // The superior must equal the base exactly, so objects two levels below are not selected: an
    // album based at a takes a/b but not a/b/c.
    bool selects(const std::string& dn, const std::string& cls) {
        std::string cf = class_filter();
        return FakeServer::parent(dn) == base() && (cf.empty() || cf == cls);
    }
    char derive(double) override {
        server.check("derive", hi_str(derivation));
        mark_excludemaybe();
        // The names are collected before any image is included. An inclusion can run a test's
        // handler, and one that creates or destroys objects would upset a loop running over the
        // tree itself.
        std::vector<std::pair<std::string, std::string>> members;
        for (auto& [dn, o] : server.objects)
            if (selects(dn, o.cls)) members.emplace_back(dn, o.cls);
        for (auto& [dn, cls] : members) {
            Image img(hi_du(dn), hi_du(cls), platform);
            include(img);
        }
        // Must come after the inclusions and pairs with the marking above: between the two calls
        // the members the tree holds now are included.
        check_excludemaybe();
        return 1;
    }
    // Unlike the base, it does not keep the attribute list; membership is derived as without one.
    char derive(HiDUArray, double t) override { return derive(t); }
    char when(const DataUnit& e, const Callback& cb) override {
        if (cb)
            handlers[hi_str(e)] = cb;
        else
            handlers.erase(hi_str(e));
        return 1;
    }
    // The base goes first: the event is in `events` and its hook has run by the time the handler
    // set with when() is called.
    void clude_event(const DataUnit& event, Image& image) override {
        FakeAlbumData::clude_event(event, image);
        fire(hi_str(event), hi_str(image.get_objname()));
    }
    void fire(const std::string& event, const std::string& objname) {
        auto it = handlers.find(event);
        if (it != handlers.end()) fake_fire(Callback(it->second), objname);
    }

    FakeServer& server;
    std::map<std::string, Callback> handlers;
};

// Works from a snapshot, since an inclusion or a handler can build or destroy albums and so change
// the set during the loop.
inline void FakeServer::created(const std::string& dn, Image& image) {
    std::vector<FakeServerAlbumData*> now(albums.begin(), albums.end());
    for (FakeServerAlbumData* a : now) {
        // Membership in the live set is tested first, because an album destroyed by an earlier
        // handler must not be dereferenced. Albums with autoimage off are passed over.
        if (!albums.count(a) || !a->autoimage || !a->selects(dn, objects[dn].cls)) continue;
        Album hold(a);
        // Included before the event, so the OBJECT_CREATED handler already finds the image in the
        // album.
        a->include(image);
        a->fire("OBJECT_CREATED", dn);
    }
}

inline void FakeServer::deleted(const std::string& dn, Image& image) {
    std::vector<FakeServerAlbumData*> now(albums.begin(), albums.end());
    for (FakeServerAlbumData* a : now) {
        // Neither autoimage nor the class filter counts here: each album based at the superior
        // hears of the deletion.
        if (!albums.count(a) || FakeServer::parent(dn) != a->base()) continue;
        Album hold(a);
        // Fired ahead of the exclusion, so the handler can still find the image in an album that
        // held it.
        a->fire("OBJECT_DESTROYED", dn);
        a->exclude(image);
    }
}

// Replaces the plain fakes with the ones tied to `server`. Building a syntax by name does not go
// through the base here, so named_builds, build_gate and fail_names have no effect on it. Building
// by type text is still the base's and gives a syntax that is no list.
class FakeServerBodies : public FakeBodies {
  public:
    PlatformData* make_platform(const DataUnit& nick) override {
        return new FakeServerPlatformData(nick);
    }
    SyntaxData* make_syntax_by_name(const DataUnit& name, Platform& p) override {
        std::string n = hi_str(name);
        // Reduces the name to what list_attrs holds: full.mod:targetsList loses the prefix and
        // then all up to the last colon, leaving targetsList. The type text keeps the name as
        // given.
        std::string b = n.compare(0, 5, "full.") == 0 ? n.substr(5) : n;
        size_t colon = b.rfind(':');
        if (colon != std::string::npos) b = b.substr(colon + 1);
        return new FakeServerSyntaxData(p, hi_du("TYPE-" + n), list_attrs.count(b) != 0);
    }
    MorfData* make_morf(Syntax& s) override { return new FakeServerMorfData(s); }
    ImageData* make_image(const Asn1Value& oi, const Asn1Value& oc, Platform& p) override {
        return new FakeServerImageData(server, oi, oc, p);
    }
    AlbumData* make_album(Platform& p, const DataUnit& nickname) override {
        return new FakeServerAlbumData(server, p, nickname);
    }

    // Images and albums keep a reference to this tree, so the factory has to outlive each body it
    // made.
    FakeServer server;
    std::set<std::string> list_attrs = {"accessUserListSet",  "superUserList",
                                        "groupMemberList",    "applicationAndFeatureList",
                                        "accessControlList",  "defaultAccess",
                                        "trustedHostList",    "initiatorsList",
                                        "targetsList",        "vxDbObjectTableList",
                                        "vxDbObjectAccessList"};
};
