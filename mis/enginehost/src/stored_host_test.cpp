// The engine with its objects on page files, end to end: the engine host serves the
// performance module's classes (-stored) as a child process and this process is its
// manager over loopback. Replies are held to their exact text; the host is then killed
// with SIGKILL, at chosen and at random points, and started again on the same files:
// what the manager was told is what it finds, and the stores are whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "host_process.h"
#include "mis/VxPerf.h"
#include "stored_name_lengths.h"

namespace {

using hosttest::Manager;
using Path = std::vector<std::string>;

const char* const kHost = VX_TEST_BIN_DIR "/vx_engine_host";
const uint32_t kSystemNumber = 2;  // the fixture's system

// The reply to a create of a persistent object at `path` whose single attribute is
// `single`: every attribute, the class and the binding read from the new object.
std::string created(const std::string& path, const std::string& single) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return "create response sys/" + path + " vxPerfID=" + name + " single=" + single + " multi={}" +
           " nameBinding=" + (slash == std::string::npos ? kPerfSystemBinding : kPerfBaseBinding) +
           " objectClass=" + kPerfPersistentClass;
}

// The rows of a dump, and the checks that hold for any state the stores are left in.
struct Stores {
    struct Obj {
        uint32_t parent = 0;
        std::string name;
    };
    std::map<uint32_t, Obj> objects;
    std::map<std::pair<uint32_t, std::string>, uint32_t> children;  // (parent, name) -> key
    std::map<uint32_t, std::string> values;                         // number -> "id|single"
    std::map<uint32_t, std::string> listed;                         // parent -> "version=1"
    std::vector<std::string> bad;

    explicit Stores(const std::string& dump) {
        std::istringstream in(dump);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::string kind, a, b, c;
            l >> kind >> a >> b >> c;
            if (kind == "OBJ" && b.rfind("parent=", 0) == 0 && c.rfind("name=", 0) == 0)
                objects[std::stoul(a)] = {uint32_t(std::stoul(b.substr(7))), c.substr(5)};
            else if (kind == "CHILD" && b.rfind("name=", 0) == 0 && c.rfind("key=", 0) == 0)
                children[{uint32_t(std::stoul(a)), b.substr(5)}] = std::stoul(c.substr(4));
            else if (kind == "VAL" && b == "[1]")
                values[std::stoul(a)] = c;
            else if (kind == "LIST" && b.rfind("version=", 0) == 0 && c.empty())
                listed[std::stoul(a)] = b;
            else
                bad.push_back(line);
        }
    }

    // Every object below another has its children row and the reverse, below the system
    // too once its listing is marked; every object has its values and no values are left
    // without an object.
    std::string whole() const {
        std::string faults;
        for (const std::string& l : bad) faults += "undecoded row: " + l + "\n";
        for (const auto& [p, v] : listed)
            if (p != kSystemNumber || v != "version=1")
                faults += "listing mark " + std::to_string(p) + " " + v + "\n";
        for (const auto& [n, o] : objects) {
            if (o.parent != kSystemNumber || listed.count(kSystemNumber)) {
                auto c = children.find({o.parent, o.name});
                if (c == children.end() || c->second != n)
                    faults += "object " + std::to_string(n) + " has no children row\n";
            }
            if (o.parent != kSystemNumber && !objects.count(o.parent))
                faults += "object " + std::to_string(n) + " has lost its parent\n";
            if (!values.count(n)) faults += "object " + std::to_string(n) + " has no values\n";
        }
        for (const auto& [k, key] : children) {
            auto o = objects.find(key);
            if (o == objects.end() || o->second.parent != k.first || o->second.name != k.second)
                faults +=
                    "children row " + std::to_string(k.first) + "/" + k.second + " has no object\n";
        }
        for (const auto& [n, v] : values)
            if (!objects.count(n)) faults += "values of " + std::to_string(n) + " without object\n";
        return faults;
    }
};

// The seed of a random test: VX_TEST_SEED when set (to run a failure again), else a
// fresh one.
unsigned test_seed() {
    const char* fixed = std::getenv("VX_TEST_SEED");
    return fixed ? unsigned(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
}

class StoredHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("VX_ACE_PERMIT_ALL", "TRUE", 1);
        setenv("VX_ASN1_MODULE_DIR", VX_TEST_STANDARDS, 1);
    }
    void SetUp() override { ASSERT_TRUE(Manager::get().ok()) << "no CMIS port for the manager"; }
    std::string run(Message* request) {
        Manager::Exchange x = Manager::get().exchange(host.address(), request);
        EXPECT_TRUE(x.final_seen);
        EXPECT_TRUE(x.ids_match);
        return hosttest::joined(x.replies);
    }
    // Kills the host and starts it again on its files.
    bool restart() {
        host.kill_now();
        return host.start(kHost, {"-stored"});
    }
    Stores stores() {
        bool ok = false;
        std::string text = host.dump(kHost, ok);
        EXPECT_TRUE(ok) << "the dump failed: " << text;
        return Stores(text);
    }
    hosttest::HostProcess host;
};

TEST_F(StoredHost, RequestsAndTheirRepliesOutliveTheServer) {
    static const std::string long_name(150, 'q');
    const char* kLong = long_name.c_str();
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    EXPECT_EQ(host.stored, 0);
    struct Case {
        const char* what;
        Message* request;
        std::string want;
    } cases[] = {
        {"create named", hosttest::perf_create({"p1"}, "one"), created("p1", "one")},
        {"create named by the class", hosttest::perf_create({}, "auto", true),
         created("AUTOG_00000000", "auto")},
        {"again, the attribute left to its default", hosttest::perf_create({}, nullptr, true),
         created("AUTOG_00000001", "")},
        {"below a stored object", hosttest::perf_create({"p1", "c1"}, "kid"),
         created("p1/c1", "kid")},
        {"named by the class below a stored object", hosttest::perf_create({"p1"}, "kid2", true),
         created("p1/AUTOG_00000002", "kid2")},
        // A record longer than a short BER length (read back by its bytes at start-up).
        {"a long name below the system", hosttest::perf_create({kLong}, "long"),
         created(kLong, "long")},
        {"a name that is taken", hosttest::perf_create({"p1"}, "dup"),
         "duplicate_managed_oi sys/p1"},
        {"get", hosttest::perf_get({"p1"}), "get response sys/p1 single=one"},
        {"set", hosttest::perf_set({"p1"}, "two"), "set response sys/p1 single=two"},
        {"action", hosttest::perf_action({"p1"}, "ping"), "action response sys/p1 reply=ping"},
        {"scoped get: children first", hosttest::perf_get({"p1"}, MessScope(ALL_LEVELS, 0)),
         "get response L sys/p1/c1 single=kid | get response L sys/p1/AUTOG_00000002 "
         "single=kid2 | get response L sys/p1 single=two | get response"},
        {"delete a leaf", hosttest::perf_delete({"p1", "AUTOG_00000002"}),
         "delete response sys/p1/AUTOG_00000002"},
        {"get the deleted", hosttest::perf_get({"p1", "AUTOG_00000002"}),
         "no_such_obj_instance sys/p1/AUTOG_00000002"},
        {"delete one with a child", hosttest::perf_delete({"p1"}), "processing_failure sys/p1"},
        {"delete below the system", hosttest::perf_delete({"AUTOG_00000001"}),
         "delete response sys/AUTOG_00000001"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.request), c.want);
    }
    GetReq* all = hosttest::perf_get({"p1"});
    all->attr_id_list = Asn1Value();
    // Top's conditional packages too: the registered packages the object has
    // (vxPerfTestPackage, packagesPackage) and no allomorphic class.
    EXPECT_EQ(run(all), "get response sys/p1 vxPerfID=p1 single=two multi={} allomorphs={} nameBinding=" +
                            std::string(kPerfSystemBinding) + " objectClass=" +
                            kPerfPersistentClass + " packages={" + VX_PERF_ARC +
                            ".4.1,2.9.3.2.4.16}");

    // The stores are read by another process once the host is gone (while it lives, the
    // folder is its own).
    host.kill_now();
    Stores before = stores();
    EXPECT_EQ(before.whole(), "");
    EXPECT_EQ(before.objects.size(), 4u);

    EXPECT_EQ(before.listed.count(kSystemNumber), 1u);

    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    EXPECT_EQ(host.stored, 3) << "p1, the long name and AUTOG_00000000 below the system";
    EXPECT_EQ(host.stored_from, "listed");
    const Case after[] = {
        {"every object with its values", hosttest::perf_get({}, MessScope(ALL_LEVELS, 0)),
         // The system itself has no single attribute; its children come back in the order
         // of their children rows.
         "get response L sys/p1/c1 single=kid | get response L sys/AUTOG_00000000 "
         "single=auto | get response L sys/" +
             long_name +
             " single=long | get response L sys/p1 single=two | get_list_error L sys "
             "E5:single | get response"},
        {"the long name", hosttest::perf_get({kLong}),
         "get response sys/" + long_name + " single=long"},
        {"deleted objects stay deleted", hosttest::perf_get({"p1", "AUTOG_00000002"}),
         "no_such_obj_instance sys/p1/AUTOG_00000002"},
        {"the sequence of names goes on", hosttest::perf_create({}, nullptr, true),
         created("AUTOG_00000003", "")},
        {"a set after the restart", hosttest::perf_set({"p1", "c1"}, "kid3"),
         "set response sys/p1/c1 single=kid3"},
    };
    for (const Case& c : after) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.request), c.want);
    }
    // New objects take numbers the stores never held.
    host.kill_now();
    Stores now = stores();
    EXPECT_EQ(now.whole(), "");
    for (const auto& [n, o] : now.objects)
        if (!before.objects.count(n)) {
            EXPECT_GT(n, before.objects.rbegin()->first) << o.name;
        }
}

// A reply with every long name in it cut to "<n octets of c>": a failure shows what
// differs, not a megabyte of name.
std::string shortened(std::string reply) {
    for (size_t at = 0; at < reply.size();) {
        size_t end = at;
        while (end < reply.size() && reply[end] == reply[at]) ++end;
        if (end - at > 32) {
            std::string mark = "<" + std::to_string(end - at) + " octets of " + reply[at] + ">";
            reply.replace(at, end - at, mark);
            at += mark.size();
        } else {
            at = end;
        }
    }
    return reply;
}

// Objects below the system named by RDN values of every length, on both sides of the
// point where the name's length takes two octets (a value of 215 octets) and up to a
// megabyte. The page files keep a relative name of at most about 236 encoded octets (a
// key of 240): a longer one is refused at the create with an error and leaves nothing
// behind, never answered with a result and lost. What is answered is read back, after
// an orderly stop and a start, and after a SIGKILL and a start; objects created after a
// start (then killed) too.
TEST_F(StoredHost, EveryNameTheCreateTakesOutlivesTheServer) {
    using storedtest::Made;
    std::vector<Made> made;
    auto create = [&](char c, const char* single) {
        for (const storedtest::NameLength& l : storedtest::kNameLengths) {
            SCOPED_TRACE(std::to_string(l.octets) + " octets of " + c);
            std::string name(l.octets, c);
            std::string reply = run(hosttest::perf_create({name}, single));
            EXPECT_EQ(shortened(reply),
                      shortened(l.kept ? created(name, single) : "processing_failure"));
            if (reply.rfind("create response", 0) == 0) made.push_back({name, single, true});
            // Refused: the name stays free.
            if (!l.kept) made.push_back({name, single, false});
        }
    };
    auto read_back = [&](const char* when) {
        for (const Made& m : made) {
            SCOPED_TRACE(std::string(when) + ": " + std::to_string(m.name.size()) + " octets of " +
                         m.name[0]);
            std::string want = m.kept ? "get response sys/" + m.name + " single=" + m.single
                                      : "no_such_obj_instance sys/" + m.name;
            EXPECT_EQ(shortened(run(hosttest::perf_get({m.name}))), shortened(want));
        }
    };
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    create('a', "first");
    read_back("created");
    host.stop(true);
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    EXPECT_EQ(host.stored_from, "listed");
    read_back("after an orderly stop");
    create('b', "second");
    read_back("created after the start");
    ASSERT_TRUE(restart());
    read_back("after a SIGKILL");
    EXPECT_EQ(host.stored, std::count_if(made.begin(), made.end(), [](const Made& m) { return m.kept; }));
    host.kill_now();
    EXPECT_EQ(stores().whole(), "");
}

// The class a request names for a stored object: its own class and actualClass reach
// it; the registered class it derives from and another class the server has are in
// conflict with the instance (the object has no allomorphs); a class the server does not
// know is no such class. The same by a fresh walk, by the name cache and after a restart
// renewed the object from the stores.
TEST_F(StoredHost, TheClassARequestNamesIsCheckedAgainstTheStoredObject) {
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    ASSERT_EQ(run(hosttest::perf_create({"p1"}, "one")), created("p1", "one"));
    const std::string base = std::string(VX_PERF_ARC) + ".3.7";  // vxPerfTestBase
    const struct {
        const char* what;
        std::string cls;
        std::string want;
    } cases[] = {
        {"its own class", kPerfPersistentClass, "get response sys/p1 single=one"},
        {"actualClass", "2.9.3.4.3.42", "get response sys/p1 single=one"},
        {"the registered superclass", base, "class_instance_conflict sys/p1"},
        {"another class of the server", kPerfVolatileClass, "class_instance_conflict sys/p1"},
        {"top", "2.9.3.2.3.14", "class_instance_conflict sys/p1"},
        {"an unknown class", "1.3.6.1.4.1.32473.88.1", "no_such_obj_class"},
    };
    for (const char* pass : {"walked", "cached", "after a restart"}) {
        if (std::string(pass) == "after a restart") {
            ASSERT_TRUE(restart());
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(pass) + ": " + c.what);
            GetReq* g = hosttest::perf_get({"p1"});
            g->oc = hosttest::oid_value(TAG_CONT(0), c.cls.c_str());
            EXPECT_EQ(run(g), c.want);
        }
    }
}

// Creates named by the class, several in flight at once below different superiors (so
// that no lock orders them): each gets a name of its own, and no name is handed out
// again, by later creates or after a restart.
TEST_F(StoredHost, ConcurrentAutomaticNamesAreDistinct) {
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    const Path superiors[] = {{}, {"p1"}, {"p2"}, {"p3"}};
    for (const char* p : {"p1", "p2", "p3"})
        ASSERT_EQ(run(hosttest::perf_create({p}, p)), created(p, p));
    std::set<std::string> names;
    // The name an answer gives the object made below `sup`, or "" (with a failure).
    auto name_in = [&](const Manager::Exchange& x, const Path& sup) -> std::string {
        std::string got = hosttest::joined(x.replies);
        std::string at;
        for (const std::string& n : sup) at += n + "/";
        std::string prefix = "create response sys/" + at + "AUTOG_";
        EXPECT_TRUE(x.final_seen && x.ids_match);
        EXPECT_EQ(got.rfind(prefix, 0), 0u) << got;
        if (got.rfind(prefix, 0) != 0) return "";
        std::string name = got.substr(prefix.size() - 6, 14);
        EXPECT_EQ(got, created(at + name, "x"));
        EXPECT_TRUE(names.insert(name).second) << name << " handed out twice";
        return name;
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Manager::Exchange*> flying;
        for (const Path& sup : superiors)
            flying.push_back(Manager::get().send(host.address(),
                                                 hosttest::perf_create(sup, "x", true)));
        for (size_t i = 0; i < flying.size(); ++i) {
            ASSERT_TRUE(Manager::wait_final(*flying[i])) << "no reply to create " << i;
            name_in(*flying[i], superiors[i]);
        }
    }
    EXPECT_EQ(names.size(), 16u);
    ASSERT_TRUE(restart());
    Manager::Exchange x = Manager::get().exchange(host.address(), hosttest::perf_create({}, "x", true));
    name_in(x, {});
    EXPECT_EQ(names.size(), 17u);
    host.kill_now();  // the stores are read by one process at a time
    EXPECT_EQ(stores().whole(), "");
}

// The objects of a dump by their path below the system ("p1/c1"), with their values.
std::map<std::string, std::string> by_path(const Stores& st) {
    std::map<std::string, std::string> out;
    for (const auto& [n, o] : st.objects) {
        std::string path = o.name;
        uint32_t up = o.parent;
        for (int depth = 0; up != kSystemNumber && depth < 64; ++depth) {
            auto p = st.objects.find(up);
            if (p == st.objects.end()) break;
            path = p->second.name + "/" + path;
            up = p->second.parent;
        }
        auto v = st.values.find(n);
        std::string single = v == st.values.end() ? "?" : v->second;
        // The row: vxPerfID|vxPerfSingleAttribute|vxPerfMultiAttribute.
        size_t bar = single.find('|');
        std::string rest = bar == std::string::npos ? "?" : single.substr(bar + 1);
        out[path] = rest.substr(0, rest.find('|'));
    }
    return out;
}

Path split(const std::string& path) {
    Path p;
    std::istringstream in(path);
    for (std::string n; std::getline(in, n, '/');) p.push_back(n);
    return p;
}

// While the host serves, a second process on its stores (here a dump) is refused with a
// message naming the folder and the host, and does not touch them: everything the host
// committed before and after is there.
TEST_F(StoredHost, ASecondProcessOnTheStoresIsRefused) {
    host.log_errors = true;
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    EXPECT_EQ(run(hosttest::perf_create({"p1"}, "one")), created("p1", "one"));
    bool ok = true;
    std::string text = host.dump(kHost, ok);
    EXPECT_FALSE(ok) << "the dump ran beside the host: " << text;
    EXPECT_NE(host.errors().find("is in use by another process (" + std::to_string(host.pid()) +
                                 ")"),
              std::string::npos)
        << host.errors();
    EXPECT_EQ(run(hosttest::perf_create({"p2"}, "two")), created("p2", "two"));
    EXPECT_EQ(run(hosttest::perf_set({"p1"}, "uno")), "set response sys/p1 single=uno");
    host.kill_now();
    Stores st = stores();
    EXPECT_EQ(st.whole(), "");
    EXPECT_EQ(by_path(st), (std::map<std::string, std::string>{{"p1", "uno"}, {"p2", "two"}}));
}

// A stored object whose instance record is damaged (a flipped byte) is reported on the
// host's error log at start-up; its name stays taken: requests naming it are answered
// processingFailure and a create does not give the name to a new object. The other
// objects are served.
TEST_F(StoredHost, ADamagedObjectKeepsItsNameAndIsReported) {
    host.log_errors = true;
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    EXPECT_EQ(run(hosttest::perf_create({"px1"}, "one")), created("px1", "one"));
    EXPECT_EQ(run(hosttest::perf_create({"p2"}, "two")), created("p2", "two"));
    EXPECT_EQ(run(hosttest::perf_create({"p2", "cx2"}, "kid")), created("p2/cx2", "kid"));
    // The page files take the commits from the folder's log when the stores open again.
    ASSERT_TRUE(restart());
    host.kill_now();
    // A byte of the records of px1 (below the system) and of cx2 (below a stored object).
    for (const char* name : {"px1", "cx2"}) {
        std::string pag = host.dir() + "/DBM/vx_object.pag";
        std::fstream f(pag, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t at = bytes.find(name);
        ASSERT_NE(at, std::string::npos) << "no record names " << name;
        ASSERT_EQ(bytes.find(name, at + 1), std::string::npos) << name << " is named twice";
        f.seekp(static_cast<std::streamoff>(at + 1));
        f.put('7');  // "p71", "c72"
    }
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    EXPECT_EQ(host.stored, 1) << "p2";
    EXPECT_NE(host.errors().find("damaged record (checksum)"), std::string::npos)
        << host.errors();
    struct Case {
        const char* what;
        Message* request;
        std::string want;
    } cases[] = {
        {"get", hosttest::perf_get({"px1"}), "processing_failure sys/px1"},
        {"set", hosttest::perf_set({"px1"}, "x"), "processing_failure sys/px1"},
        {"delete", hosttest::perf_delete({"px1"}), "processing_failure sys/px1"},
        {"create", hosttest::perf_create({"px1"}, "new"), "processing_failure sys/px1"},
        {"get below a stored object", hosttest::perf_get({"p2", "cx2"}),
         "processing_failure sys/p2/cx2"},
        {"create below a stored object", hosttest::perf_create({"p2", "cx2"}, "new"),
         "processing_failure sys/p2/cx2"},
        {"another object", hosttest::perf_get({"p2"}), "get response sys/p2 single=two"},
        {"a name never used", hosttest::perf_create({"p71"}, "seven"), created("p71", "seven")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.request), c.want);
    }
    std::string log = host.errors();
    EXPECT_NE(log.find("(px1) is damaged"), std::string::npos) << log;
    host.kill_now();
    Stores st = stores();
    EXPECT_EQ(by_path(st), (std::map<std::string, std::string>{{"p2", "two"}, {"p71", "seven"}}));
    ASSERT_EQ(st.bad.size(), 2u);
    for (const std::string& b : st.bad) EXPECT_EQ(b.rfind("BAD vx_object ", 0), 0u) << b;
}

// Stores made before the system's children were listed hold no children rows for the
// system and no listing mark (here: the children store of a folder whose objects all lie
// directly below the system, taken away). The host finds the objects from every instance
// record, writes their rows and the mark, and the next start reads the rows alone; creates
// and deletes keep the rows after that.
TEST_F(StoredHost, StoresMadeBeforeTheListingAreListedOnce) {
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    for (const char* n : {"p1", "p2", "p3"})
        ASSERT_EQ(run(hosttest::perf_create({n}, n)), created(n, n));
    // The page files take the commits from the folder's log when the stores open again.
    ASSERT_TRUE(restart());
    EXPECT_EQ(host.stored_from, "listed");
    host.kill_now();
    int removed = 0;
    for (const auto& f : std::filesystem::directory_iterator(host.dir() + "/DBM"))
        if (f.path().filename().string().rfind("avx_children.", 0) == 0)
            removed += std::filesystem::remove(f.path()) ? 1 : 0;
    ASSERT_GE(removed, 2);
    Stores old = stores();
    EXPECT_TRUE(old.listed.empty());
    EXPECT_TRUE(old.children.empty());
    EXPECT_EQ(old.whole(), "");

    struct Start {
        const char* what;
        const char* from;
    } starts[] = {{"the first start walks and lists", "walked"},
                  {"the next reads the rows", "listed"}};
    for (const Start& st : starts) {
        SCOPED_TRACE(st.what);
        ASSERT_TRUE(host.start(kHost, {"-stored"}));
        EXPECT_EQ(host.stored, 3);
        EXPECT_EQ(host.stored_from, st.from);
        EXPECT_EQ(run(hosttest::perf_get({"p2"})), "get response sys/p2 single=p2");
        host.kill_now();
        Stores now = stores();
        EXPECT_EQ(now.whole(), "");
        EXPECT_EQ(now.listed.count(kSystemNumber), 1u);
        EXPECT_EQ(now.children.size(), 3u);
    }
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    EXPECT_EQ(run(hosttest::perf_delete({"p1"})), "delete response sys/p1");
    EXPECT_EQ(run(hosttest::perf_create({"p4"}, "p4")), created("p4", "p4"));
    ASSERT_TRUE(restart());
    EXPECT_EQ(host.stored, 3);
    EXPECT_EQ(host.stored_from, "listed");
    EXPECT_EQ(run(hosttest::perf_get({"p1"})), "no_such_obj_instance sys/p1");
    EXPECT_EQ(run(hosttest::perf_get({"p4"})), "get response sys/p4 single=p4");
    host.kill_now();
    Stores last = stores();
    EXPECT_EQ(last.whole(), "");
    EXPECT_EQ(by_path(last),
              (std::map<std::string, std::string>{{"p2", "p2"}, {"p3", "p3"}, {"p4", "p4"}}));
}

// With a range of 4 identities per epoch (a setting read when the stores are made), the
// host takes epoch after epoch as creates and deletes use them up, without a restart;
// no number is given twice, across restarts too.
TEST_F(StoredHost, IdentitiesGoOnAcrossEpochs) {
    setenv("VX_MOI_IDENTITY_BITS", "2", 1);
    bool started = host.start(kHost, {"-stored"});
    unsetenv("VX_MOI_IDENTITY_BITS");
    ASSERT_TRUE(started);
    auto create_kept = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            std::string n = "e" + std::to_string(i);
            ASSERT_EQ(run(hosttest::perf_create({n}, "v")), created(n, "v"));
        }
    };
    create_kept(0, 6);
    for (int i = 0; i < 9; ++i) {
        std::string n = "t" + std::to_string(i);
        ASSERT_EQ(run(hosttest::perf_create({n}, "v")), created(n, "v"));
        ASSERT_EQ(run(hosttest::perf_delete({n})), "delete response sys/" + n);
    }
    create_kept(6, 10);
    host.kill_now();
    Stores first = stores();
    ASSERT_EQ(first.objects.size(), 10u);
    std::set<uint32_t> epochs;
    for (const auto& [n, o] : first.objects) epochs.insert(n >> 2);
    // 19 identities at least: five epochs or more, each holding at most 4 of them.
    EXPECT_GE(*epochs.rbegin() - *epochs.begin(), 4u);

    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    create_kept(10, 16);
    host.kill_now();
    Stores again = stores();
    ASSERT_EQ(again.objects.size(), 16u);
    for (const auto& [n, o] : again.objects)
        if (!first.objects.count(n)) {
            EXPECT_GT(n, first.objects.rbegin()->first) << o.name;
        }
    EXPECT_EQ(again.whole(), "");
}

// A stream of creates (named and named by the class, below the system and below stored
// objects), sets, actions and deletes; the host is killed with SIGKILL while one request
// is on its way, at a random point, and started again, several times. What a reply
// confirmed is there afterwards (or gone, for a delete); the request in flight took
// effect wholly or not at all; the stores are whole after every kill; numbers and
// automatic names are never given twice.
TEST_F(StoredHost, KilledAtRandomPointsKeepsWhatWasAnswered) {
    const unsigned seed = test_seed();
    SCOPED_TRACE("VX_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) {
        return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng));
    };
    ASSERT_TRUE(host.start(kHost, {"-stored"}));

    std::map<std::string, std::string> model;  // confirmed objects: path -> single
    std::set<std::string> deleted;             // confirmed deletes (names are not reused)
    std::set<std::string> auto_names;          // every automatic name handed out
    std::set<uint32_t> numbers;                // every instance number the stores held
    const int kRounds = 4, kStream = 24;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int kill_at = int(pick(kStream));
        // The request in flight at the kill: its kind, object and value.
        enum Kind { CREATE, CREATE_AUTO, SET, ACTION, DELETE } kind = ACTION;
        std::string target, value;
        bool answered = false;
        for (int i = 0; i <= kill_at; ++i) {
            std::vector<std::string> paths;
            for (const auto& [p, v] : model) paths.push_back(p);
            std::string tag = std::to_string(round) + "_" + std::to_string(i);
            size_t r = pick(10);
            Message* rq = nullptr;
            if (paths.empty() || r < 3) {
                kind = CREATE;
                target = "o" + tag;
                if (!paths.empty() && r == 2) target = paths[pick(paths.size())] + "/c" + tag;
                value = "v" + tag;
                rq = hosttest::perf_create(split(target), value.c_str());
            } else if (r < 5) {
                kind = CREATE_AUTO;
                target = r == 4 ? paths[pick(paths.size())] : "";
                value = "a" + tag;
                rq = hosttest::perf_create(split(target), value.c_str(), true);
            } else if (r < 8) {
                kind = SET;
                target = paths[pick(paths.size())];
                value = "s" + tag;
                rq = hosttest::perf_set(split(target), value);
            } else if (r < 9) {
                kind = ACTION;
                target = paths[pick(paths.size())];
                rq = hosttest::perf_action(split(target), "x" + tag);
            } else {
                // A leaf: deleting an object with children is refused.
                std::vector<std::string> leaves;
                for (const std::string& p : paths)
                    if (model.lower_bound(p + "/") == model.end() ||
                        model.lower_bound(p + "/")->first.rfind(p + "/", 0) != 0)
                        leaves.push_back(p);
                kind = DELETE;
                target = leaves[pick(leaves.size())];
                rq = hosttest::perf_delete(split(target));
            }
            Manager::Exchange* x = Manager::get().send(host.address(), rq);
            if (i == kill_at) {
                // Somewhere between the request leaving and its reply arriving, or
                // shortly after.
                auto bound = std::chrono::microseconds(pick(4000));
                stacktest::dispatch_until(
                    [&] { return false; },
                    std::chrono::duration_cast<std::chrono::milliseconds>(bound));
                answered = x->final_seen;
                host.kill_now();
            } else {
                ASSERT_TRUE(Manager::wait_final(*x)) << "no reply to request " << i;
                answered = true;
            }
            if (!answered) break;
            std::string got = hosttest::joined(x->replies);
            switch (kind) {
                case CREATE:
                    ASSERT_EQ(got, created(target, value));
                    model[target] = value;
                    break;
                case CREATE_AUTO: {
                    std::string prefix =
                        "create response sys/" + (target.empty() ? "" : target + "/");
                    ASSERT_EQ(got.rfind(prefix + "AUTOG_", 0), 0u) << got;
                    std::string name = got.substr(prefix.size(), 14);
                    ASSERT_TRUE(auto_names.insert(name).second) << name << " handed out twice";
                    std::string path = (target.empty() ? "" : target + "/") + name;
                    ASSERT_EQ(got, created(path, value));
                    model[path] = value;
                    break;
                }
                case SET:
                    ASSERT_EQ(got, "set response sys/" + target + " single=" + value);
                    model[target] = value;
                    break;
                case ACTION:
                    ASSERT_EQ(got, "action response sys/" + target + " reply=x" + tag);
                    break;
                case DELETE:
                    ASSERT_EQ(got, "delete response sys/" + target);
                    model.erase(target);
                    deleted.insert(target);
                    break;
            }
        }
        ::testing::ScopedTrace in_flight(__FILE__, __LINE__,
                                         answered ? std::string("killed after the last reply")
                                                  : "killed before the reply to request " +
                                                        std::to_string(kind) + " on " +
                                                        (target.empty() ? "the system" : target));
        if (host.pid() > 0) host.kill_now();

        // The stores as the kill left them (after the back end's recovery).
        Stores st = stores();
        ASSERT_EQ(st.whole(), "");
        // Identities go on rising across restarts: an object the stores did not hold
        // before has a number above every number they ever held.
        for (const auto& [n, o] : st.objects)
            if (!numbers.empty() && !numbers.count(n)) {
                EXPECT_GT(n, *numbers.rbegin()) << o.name;
            }
        for (const auto& [n, o] : st.objects) numbers.insert(n);
        std::map<std::string, std::string> found = by_path(st);
        // Settle the request in flight by what the stores hold.
        if (!answered) {
            switch (kind) {
                case CREATE:
                    if (found.count(target)) {
                        EXPECT_EQ(found[target], value);
                        model[target] = value;
                    }
                    break;
                case CREATE_AUTO:
                    for (const auto& [p, v] : found) {
                        if (model.count(p)) continue;
                        std::string name = split(p).back();
                        EXPECT_EQ(name.rfind("AUTOG_", 0), 0u) << p;
                        EXPECT_TRUE(auto_names.insert(name).second) << name << " handed out twice";
                        EXPECT_EQ(v, value);
                        model[p] = v;
                    }
                    break;
                case SET:
                    if (found.count(target) && found[target] == value) model[target] = value;
                    break;
                case DELETE:
                    if (!found.count(target)) {
                        model.erase(target);
                        deleted.insert(target);
                    }
                    break;
                case ACTION:
                    break;
            }
        }
        EXPECT_EQ(found, model) << "the stores differ from the confirmed replies";
        for (const std::string& d : deleted) EXPECT_FALSE(found.count(d)) << d;

        // Started again, the server answers from the stores.
        ASSERT_TRUE(restart());
        for (const auto& [p, v] : model)
            EXPECT_EQ(run(hosttest::perf_get(split(p))), "get response sys/" + p + " single=" + v);
        for (const std::string& d : deleted)
            EXPECT_EQ(run(hosttest::perf_get(split(d))), "no_such_obj_instance sys/" + d);
        if (HasFatalFailure()) return;
    }
}

// Many associations commit at once (creates and sets in flight on each, their commits
// waiting for the disk together), and the host is killed at a random moment among their
// replies: every reply that arrived is in the stores after the restart; each request
// still in flight took effect wholly or not at all; the stores are whole.
TEST_F(StoredHost, KilledWhileManyAssociationsCommitKeepsWhatWasAnswered) {
    const unsigned seed = test_seed();
    SCOPED_TRACE("VX_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    ASSERT_TRUE(host.start(kHost, {"-stored"}));
    const int kAssociations = 8, kInFlight = 32, kRounds = 3;
    std::map<std::string, std::string> model;  // confirmed objects: path -> single
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        struct Sent {
            Manager::Exchange* x;
            bool create;
            std::string path, value, before;
        };
        std::vector<Sent> flight;
        std::vector<std::string> existing;
        for (const auto& [p, v] : model) existing.push_back(p);
        for (int i = 0; i < kInFlight; ++i) {
            Sent s;
            s.create = existing.empty() || i % 2 == 0;
            s.value = "w" + std::to_string(round) + "_" + std::to_string(i);
            if (s.create) {
                s.path = "m" + std::to_string(round) + "_" + std::to_string(i);
            } else {
                s.path = existing[size_t(i / 2) % existing.size()];
                if (std::count_if(flight.begin(), flight.end(),
                                  [&](const Sent& o) { return o.path == s.path; }))
                    continue;  // one request per object: its outcome is then unambiguous
                s.before = model[s.path];
            }
            Message* rq = s.create
                              ? static_cast<Message*>(
                                    hosttest::perf_create(split(s.path), s.value.c_str()))
                              : static_cast<Message*>(hosttest::perf_set(split(s.path), s.value));
            s.x = Manager::get().send(host.address(1 + i % kAssociations), rq);
            flight.push_back(std::move(s));
        }
        // Killed once a random number of the replies came.
        const size_t kill_after = std::uniform_int_distribution<size_t>(0, flight.size())(rng);
        auto answered = [&] {
            return size_t(std::count_if(flight.begin(), flight.end(),
                                        [](const Sent& s) { return s.x->final_seen; }));
        };
        stacktest::dispatch_until([&] { return answered() >= kill_after; },
                                  std::chrono::seconds(20));
        host.kill_now();

        Stores st = stores();
        ASSERT_EQ(st.whole(), "");
        std::map<std::string, std::string> found = by_path(st);
        for (const Sent& s : flight) {
            SCOPED_TRACE(s.path);
            if (s.x->final_seen) {
                std::string got = hosttest::joined(s.x->replies);
                EXPECT_EQ(got, s.create ? created(s.path, s.value)
                                        : "set response sys/" + s.path + " single=" + s.value);
                EXPECT_EQ(found[s.path], s.value) << "an answered commit was lost";
                model[s.path] = s.value;
            } else if (s.create) {
                if (found.count(s.path)) {
                    EXPECT_EQ(found[s.path], s.value);
                    model[s.path] = s.value;
                }
            } else {
                EXPECT_TRUE(found[s.path] == s.before || found[s.path] == s.value)
                    << found[s.path];
                model[s.path] = found[s.path];
            }
        }
        EXPECT_EQ(found, model) << "the stores differ from the confirmed replies";
        ASSERT_TRUE(restart());
        if (HasFatalFailure()) return;
    }
}

}  // namespace
