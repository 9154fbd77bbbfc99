// vx_demo: the demonstration's application on the high-level object API. It logs in
// through the management information server (the login hand-off in the environment:
// VX_ACCESS_USER, VX_ACCESS_COOKIE ..., and VX_MIS_PORT) and works on the ZUZ server's
// objects below its system "sys".
//
//   vx_demo work     reads the system and the server's kernel; creates, reads, changes,
//                    acts on and deletes performance test objects of both classes and
//                    nested test objects; creates, changes and deletes a domain and a
//                    user below it, and receives the object creation, attribute value
//                    change and object deletion events of those changes
//   vx_demo check    after the ZUZ server was killed and started again: the persistent
//                    objects, the test objects and the kept domain and user are there
//                    with their values, the volatile one and the deleted ones are gone
//   vx_demo read <object name>   reads the object's operationalState (in the
//                    demonstration the 3GPP test adapter's object, through the route its
//                    agent entry makes)
//   vx_demo setup <folder> [<account>]   writes the stand-in's access-control data
//                    (objects.ber: the user alice may run vx_zuz, vx_demo, the data
//                    collector vx_datad and the filter editor's demonstration
//                    vx_apptk_demo, and the account, by default the invoking one,
//                    JmiDemo too) and the password file (passwd) of vx_login, and prints
//                    alice's login cookie; root's cookie (a privileged login) goes to
//                    root.cookie
//   vx_demo hash     reads a password (one line) on standard input and prints its hash as
//                    vx_login's password file holds it (crypt(3), DES with the salt "ab");
//                    the hash is also that user's login cookie
//
// Each step prints one line; the program exits 0 when every step answered as expected,
// 1 otherwise, 2 on bad arguments.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "mis_test_support.h"
#include "pmi/Config.h"
#include "pmi/Image.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"

namespace {

const double kTimeout = 60.0;
const std::string kSys = "/systemId=name:\"sys\"";

DataUnit du(const std::string& s) {
    return DataUnit(s.c_str()).copy();
}

std::string text(const DataUnit& d) {
    const unsigned char* p = d;
    return p ? std::string(reinterpret_cast<const char*>(p), d.size()) : std::string();
}

HiDUArray names(const std::vector<std::string>& attrs) {
    HiDUArray a;
    a.alloc(attrs.size());
    for (size_t i = 0; i < attrs.size(); ++i) a[i] = du(attrs[i]);
    return a;
}

Platform platform() {
    return Platform::default_platform();
}

// --- what a step does ---------------------------------------------------------------

// Boots the object and answers "attr=value ..." for the attributes.
std::string read(const std::string& name, const std::vector<std::string>& attrs) {
    Image img(du(name), DataUnit(), platform());
    img.boot(names(attrs), kTimeout);
    std::string out;
    for (const std::string& a : attrs) out += (out.empty() ? "" : " ") + a + "=" + text(img.get_str(du(a), 0));
    return out;
}

// Creates the object of the class with the values ("attr", "value notation").
std::string create(const std::string& name, const std::string& cls,
                   const std::vector<std::pair<std::string, std::string>>& values) {
    Image img(du(name), du(cls), platform());
    for (const auto& [a, v] : values) img.set_str(du(a), du(v), du("REPLACE"), 0);
    Image ref;
    img.create(ref, kTimeout);
    return "created " + text(img.get_objname());
}

std::string change(const std::string& name, const std::string& attr, const std::string& value) {
    Image img(du(name), DataUnit(), platform());
    img.boot(HiDUArray(), kTimeout);
    img.set_str(du(attr), du(value), du("REPLACE"), 0);
    img.store(kTimeout);
    return "stored " + attr + "=" + value;
}

std::string act(const std::string& name, const std::string& action, const std::string& arg) {
    Image img(du(name), DataUnit(), platform());
    return "reply " + text(img.call(du(action), du(arg), kTimeout));
}

std::string destroy(const std::string& name) {
    Image img(du(name), DataUnit(), platform());
    img.destroy(kTimeout);
    return "deleted";
}

std::string existence(const std::string& name) {
    Image img(du(name), DataUnit(), platform());
    try {
        img.boot(HiDUArray(), kTimeout);
    } catch (ExceptionType* e) {
        delete e;
        return "absent";
    }
    return img.exists() ? "present" : "absent";
}

// --- events --------------------------------------------------------------------------

// The events the library's dispatcher hands over, as "<kind> <object name>" lines.
std::mutex events_lock;
std::condition_variable events_seen;
std::vector<std::string> events;

void on_event(void* kind, void* arg) {
    std::string name;
    try {
        CurrentEvent ev(arg);
        if (ev) name = text(ev.get_objname());
    } catch (ExceptionType* e) {
        delete e;
    }
    std::lock_guard<std::mutex> l(events_lock);
    events.push_back(std::string(static_cast<const char*>(kind)) + " " + name);
    events_seen.notify_all();
}

// Waits (bounded) for an event of the kind about the object.
std::string event(const std::string& kind, const std::string& name) {
    const std::string want = kind + " " + name;
    auto match = [&] {
        for (const std::string& e : events)
            if (e == want) return true;
        return false;
    };
    std::unique_lock<std::mutex> l(events_lock);
    if (events_seen.wait_for(l, std::chrono::seconds(20), match)) return "received " + want;
    std::string got;
    for (const std::string& e : events) got += " [" + e + "]";
    return "no " + kind + " event within 20 s; received:" + (got.empty() ? " none" : got);
}

// --- the steps ----------------------------------------------------------------------

// One step: what it says, what it does, and the start of the answer it should give.
struct Step {
    std::string what;
    std::function<std::string()> run;
    std::string expect;
};

const std::string kVol = kSys + "/vxPerfID=\"demoVolatile\"";
const std::string kPer = kSys + "/vxPerfID=\"demoPersistent\"";
const std::string kPerChild = kPer + "/vxPerfID=\"demoChild\"";
const std::string kGone = kSys + "/vxPerfID=\"demoGone\"";
const std::string kTo = kSys + "/toID=\"demoTest\"";
const std::string kToChild = kTo + "/toID=\"demoTestChild\"";
const std::string kKernel = kSys + "/subsystemId=\"VX-ZUZ\"";
const std::string kDomain = "/vxDomainID=\"demoDomain\"";
const std::string kUser = kDomain + "/vxUserID=\"demoUser\"";
const std::string kDomainGone = "/vxDomainID=\"demoDomainGone\"";
const std::string kUserGone = kDomain + "/vxUserID=\"demoUserGone\"";

std::vector<Step> work_steps() {
    return {
        {"read the system", [] { return read(kSys, {"systemId", "operationalState", "usageState"}); },
         "systemId="},
        {"create a volatile performance object",
         [] { return create(kVol, "vxPerfTestVolatile", {{"vxPerfSingleAttribute", "\"in memory\""}}); },
         "created"},
        {"create a persistent performance object",
         [] { return create(kPer, "vxPerfTestPersistent", {{"vxPerfSingleAttribute", "\"kept\""}}); }, "created"},
        {"create a persistent object below it", [] { return create(kPerChild, "vxPerfTestPersistent", {}); },
         "created"},
        {"read the persistent object", [] { return read(kPer, {"vxPerfID", "vxPerfSingleAttribute"}); },
         "vxPerfID=demoPersistent vxPerfSingleAttribute=\"kept\""},
        {"change it", [] { return change(kPer, "vxPerfSingleAttribute", "\"changed\""); }, "stored"},
        {"vxPerfAction on the volatile object (the reply is the argument)",
         [] { return act(kVol, "vxPerfAction", "\"ping\""); }, "reply \"ping\""},
        {"vxPerfAction on the persistent object", [] { return act(kPer, "vxPerfAction", "\"ITER 1\""); },
         "reply \"ITER 1\""},
        {"create and delete a third object", [] { return create(kGone, "vxPerfTestPersistent", {}); }, "created"},
        {"delete it", [] { return destroy(kGone); }, "deleted"},
        {"create a test object", [] { return create(kTo, "testObject", {{"toInteger", "5"}}); }, "created"},
        {"create a test object below it", [] { return create(kToChild, "testObject", {}); }, "created"},
        {"read the test object", [] { return read(kTo, {"toInteger", "alarmStatus"}); }, "toInteger=5"},
        {"read the kernel", [] { return read(kKernel, {"subsystemId", "vxVersion"}); },
         "subsystemId=VX-ZUZ vxVersion="},
        {"create a domain", [] { return create(kDomain, "vxDomain", {{"vxDomainTitle", "\"demo\""}}); }, "created"},
        {"  its object creation event", [] { return event("OBJECT_CREATED", kDomain); }, "received"},
        {"create a user below it", [] { return create(kUser, "vxUser", {}); }, "created"},
        {"  its object creation event", [] { return event("OBJECT_CREATED", kUser); }, "received"},
        {"change the domain's title", [] { return change(kDomain, "vxDomainTitle", "\"changed\""); }, "stored"},
        {"  its attribute value change event", [] { return event("ATTR_CHANGED", kDomain); }, "received"},
        {"read the domain", [] { return read(kDomain, {"vxDomainID", "vxDomainTitle"}); },
         "vxDomainID=demoDomain vxDomainTitle=\"changed\""},
        {"create a second user", [] { return create(kUserGone, "vxUser", {}); }, "created"},
        {"delete it", [] { return destroy(kUserGone); }, "deleted"},
        {"  its object deletion event", [] { return event("OBJECT_DESTROYED", kUserGone); }, "received"},
        {"create a second domain",
         [] { return create(kDomainGone, "vxDomain", {{"vxDomainTitle", "\"short-lived\""}}); }, "created"},
        {"delete it", [] { return destroy(kDomainGone); }, "deleted"},
        {"  its object deletion event", [] { return event("OBJECT_DESTROYED", kDomainGone); }, "received"},
    };
}

std::vector<Step> check_steps() {
    return {
        {"the persistent object keeps its change", [] { return read(kPer, {"vxPerfSingleAttribute"}); },
         "vxPerfSingleAttribute=\"changed\""},
        {"the object below it is there", [] { return existence(kPerChild); }, "present"},
        {"the volatile object is gone", [] { return existence(kVol); }, "absent"},
        {"the deleted object stays deleted", [] { return existence(kGone); }, "absent"},
        {"the test objects are there", [] { return read(kTo, {"toInteger"}); }, "toInteger=5"},
        {"and the one below", [] { return existence(kToChild); }, "present"},
        {"the domain keeps its change", [] { return read(kDomain, {"vxDomainTitle"}); },
         "vxDomainTitle=\"changed\""},
        {"the user below it is there", [] { return read(kUser, {"vxUserID"}); }, "vxUserID=demoUser"},
        {"the deleted domain and user stay deleted",
         [] { return existence(kDomainGone) + " " + existence(kUserGone); }, "absent absent"},
    };
}

int run_steps(const std::vector<Step>& steps) {
    bool ok = true;
    for (const Step& s : steps) {
        std::string got;
        try {
            got = s.run();
        } catch (ExceptionType* e) {
            got = std::string("ERROR ") + e->name() + (e->reason() ? std::string(": ") + e->reason() : "");
            delete e;
        }
        for (char& c : got)
            if (c == '\n' || c == '\r') c = ' ';
        bool good = got.rfind(s.expect, 0) == 0;
        std::printf("vx_demo: %-66s -> %s%s\n", s.what.c_str(), got.c_str(), good ? "" : "   [UNEXPECTED]");
        ok = ok && good;
    }
    return ok ? 0 : 1;
}

// Writes `text` to `path` as a file its owner alone may read, from its creation on: the
// mode is given at the open (and set again on a file that was there), never afterwards.
bool write_private(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    FILE* f = ::fchmod(fd, 0600) == 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        ::close(fd);
        return false;
    }
    bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

int setup(const std::string& dir, const char* account) {
    mistest::Fixture fx;  // the users' passwords and their hashes
    std::string why;
    // The demonstration's applications log in as alice, each under its own name (the
    // filter editor's as vx_apptk_demo, so that the stand-in's list tells it from a data
    // collector); the account (the invoking one unless named) may run the Java
    // demonstration, JmiDemo, as itself.
    std::vector<std::string> users = {"alice"};
    std::string own;
    if (account)
        own = account;
    else if (struct passwd* me = getpwuid(getuid()))
        own = me->pw_name;
    if (!own.empty() && own != "alice") users.push_back(own);
    if (!mistest::write_access_tree(dir + "/objects.ber", users,
                                    {{"ops", users, {"vx_zuz", "vx_demo", "vx_datad", "vx_apptk_demo", "JmiDemo"}}}, why)) {
        std::fprintf(stderr, "vx_demo: %s\n", why.c_str());
        return 1;
    }
    std::string t = "alice:" + fx.cookie("alice") + "\nroot:" + fx.cookie("root") + "\n";
    // Readable by their owner only, as vx_login wants its file.
    for (const auto& [name, text] : {std::pair<const char*, std::string>{"passwd", t},
                                     {"root.cookie", fx.cookie("root") + "\n"}})
        if (!write_private(dir + "/" + name, text)) {
            std::fprintf(stderr, "vx_demo: cannot write %s/%s\n", dir.c_str(), name);
            return 1;
        }
    std::printf("%s\n", fx.cookie("alice").c_str());
    return 0;
}

// Prints the hash of the password on standard input (one line, without its end), as
// vx_login's password file holds it.
int hash() {
    std::string password;
    if (!std::getline(std::cin, password) || password.empty()) {
        std::fprintf(stderr, "vx_demo: hash: no password on standard input\n");
        return 1;
    }
    std::string h = mistest::des(password, "ab");
    explicit_bzero(password.data(), password.size());
    if (h.size() != 13) {
        std::fprintf(stderr, "vx_demo: hash: crypt(3) made no DES hash\n");
        return 1;
    }
    std::printf("%s\n", h.c_str());
    return 0;
}

// Writes the document "VX Access Control" with the templates of Rec. X.741 it refers to
// (as the standard's text has them), which the ZUZ server's
// access-control sieve names its classes by.
int access_document(const std::string& documents, const std::string& standards, const std::string& out) {
    std::string why;
    std::string x741 = mistest::x741_templates(standards, why);
    std::ifstream in(documents + "/vx-access-control.gdmo");
    std::ofstream f(out);
    if (x741.empty() || !in || !f) {
        std::fprintf(stderr, "vx_demo: cannot write %s: %s\n", out.c_str(), why.c_str());
        return 1;
    }
    f << in.rdbuf() << "\n" << x741;
    return f ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "setup") == 0) return setup(argv[2], argc == 4 ? argv[3] : nullptr);
    if (argc == 2 && std::strcmp(argv[1], "hash") == 0) return hash();
    if (argc == 5 && std::strcmp(argv[1], "access-document") == 0) return access_document(argv[2], argv[3], argv[4]);
    const bool read_one = argc == 3 && std::strcmp(argv[1], "read") == 0;
    if (!read_one &&
        (argc != 2 || (std::strcmp(argv[1], "work") != 0 && std::strcmp(argv[1], "check") != 0))) {
        std::fprintf(stderr,
                     "Usage: vx_demo work|check\n       vx_demo read <object name>\n       vx_demo setup <folder> [<account>]\n"
                     "       vx_demo hash < password\n"
                     "       vx_demo access-document <documents> <standards> <file>\n");
        return 2;
    }
    if (const char* port = std::getenv("VX_MIS_PORT")) vx_config.store(strdup("VX_MIS_PORT"), strdup(port));
    Platform p(du("VX"), DataUnit());
    const bool work = std::strcmp(argv[1], "work") == 0;
    try {
        if (work)
            for (const char* kind : {"OBJECT_CREATED", "ATTR_CHANGED", "OBJECT_DESTROYED"})
                p.when(du(kind), Callback(on_event, const_cast<char*>(kind)));
        p.connect(DataUnit(), du("vx_demo"), kTimeout);
    } catch (ExceptionType* e) {
        std::fprintf(stderr, "vx_demo: cannot log in: %s %s\n", e->name(), e->reason() ? e->reason() : "");
        delete e;
        return 1;
    }
    std::printf("vx_demo: logged in as %s\n", text(p.get_prop(du("APPLICATION_OBJNAME"))).c_str());
    // Events are dispatched by the library's own thread while the steps wait for replies.
    if (work) launch_dispatch_recursive();
    const std::string object = read_one ? argv[2] : "";
    const std::vector<Step> one{{"read the object " + object,
                                 [&] { return read(object, {"operationalState"}); }, "operationalState=enabled"}};
    int rc = run_steps(read_one ? one : work ? work_steps() : check_steps());
    std::fflush(nullptr);
    // The association may still be open: leave without the library's static destructors.
    _exit(rc);
}
