// vx_hi_test_app: an application on the high-level object API (the thread-safe library),
// driven line by line on standard input (a test and benchmark tool).
//
//   vx_hi_test_app <application type>
//
// It connects the default platform to the management information server of this host
// (on the port the environment's VX_MIS_PORT names; the login comes from the hand-off of
// the environment) and prints
// "CONNECTED <application object name>", or "ERROR <text>" and ends with status 1. Then it
// answers each command with one line; a failed command prints "ERROR <text>". Names are
// the API's object names, attribute lists are separated by commas ("-" for none).
//
//   boot <name> <attrs>            boots the image: "BOOT <state> <attr>=<value> ..."
//   loop <name> <attr> <n> <w>     n boot-and-get round trips of the attribute, w at once
//                                  over w images: the name with its "%" replaced by 0 ...
//                                  w - 1: "LOOP <n> <seconds>"
//   set <name> <attr> <value>      replaces the attribute and stores: "STORED"
//   create <name> <class> <attr>=<value>,...  creates the object: "CREATED <name>"
//   within <superior> <class> <attr>=<value>,...  creates below the superior, named by
//                                  the server: "CREATED <name>"
//   destroy <name>                 deletes the object: "DESTROYED"
//   call <name> <action> <arg>     the action: "CALLED <result>"
//   derive <album> <attrs> <derivation>  derives the album (the derivation is the rest of
//                                  the line):
//                                  "DERIVED <members> <seconds>"
//   mget <album> <attrs>           a scoped get over the album's derivation:
//                                  "MGET <replies> <seconds>"
//   allboot <album>                boots every member of the album kept under that
//                                  nickname (all_boot): "ALLBOOT <members> <seconds>";
//                                  a false result "ERROR <the album's LAST_ERROR>"
//   first <album>                  the first member of the album kept under that nickname,
//                                  its attribute names and the first one's value (as a
//                                  program that lists a member does): "FIRST <member>
//                                  <names> <name>=<value>"
//   discriminator <text>           replaces the platform's discriminator: "REPLACED"
//   classes <class>,...            narrows the discriminator to those classes: "REPLACED"
//   track <name>                   boots the image with TRACKMODE TRACK; every change
//                                  the platform reports prints "CHANGED <name> <attr>"
//   mem                            "MEM <peak resident set in kB>"
//   hold <name> <mode> <attrs>     boots the image with TRACKMODE <mode> (TRACK or SNAP)
//                                  and keeps it: "HELD <state> <existence>"; a change
//                                  it takes prints "TOOK <name> <attr>", its object's
//                                  deletion "GONE <name>"
//   keep <name>                    makes the image (no class yet) and keeps it, without a
//                                  request: "KEPT"
//   look <name> <attr>             the held image as it stands, without a request:
//                                  "LOOK <state> <existence> <value>"
//   exists <name>                  boots the image: "EXISTS <state> <existence>"
//   cancel <album> <attrs> <derivation>  starts the derivation and cancels it at once
//                                  (the server is asked to cancel the scoped M-GET):
//                                  "CANCELLED <exception>"
//   timeout <seconds>              the time-out of the blocking calls from now on (at
//                                  start 60, and 600 for a derivation or scoped get) and
//                                  the platform's DEFAULT_TIMEOUT, which bounds what
//                                  takes none: "TIMEOUT <seconds>"
//   quit                           disconnects and ends
//
// and the album commands of album_commands.h.
//
// Every event the platform delivers prints "EVENT <event type> <object name>"; the loss of
// the connection prints "DISCONNECTED" and ends the process with status 3.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pmi/Album.h"
#include "pmi/Config.h"
#include "pmi/Image.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"
#include "pmi/Waiter.h"
#include "album_commands.h"
#include "line_app.h"

namespace {

// The time-outs of the blocking calls on images and on albums (the timeout command
// changes both).
double kTimeout = 60.0;
double album_timeout = 600.0;

using lineapp::du;
using lineapp::text;

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    if (s.empty() || s == "-") return out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) out.push_back(part);
    return out;
}

HiDUArray attr_array(const std::string& list) {
    std::vector<std::string> names = split(list, ',');
    HiDUArray a;
    a.alloc(names.size());
    for (size_t i = 0; i < names.size(); ++i) a[i] = du(names[i]);
    return a;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long peak_kb() {
    std::ifstream f("/proc/self/status");
    for (std::string l; std::getline(f, l);)
        if (l.rfind("VmHWM:", 0) == 0) return std::atol(l.c_str() + 6);
    return -1;
}

Platform platform() {
    return Platform::default_platform();
}

void on_event(void*, void* arg) {
    CurrentEvent ev(arg);
    std::printf("EVENT %s %s\n", text(ev.get_eventtype()).c_str(), text(ev.get_objname()).c_str());
    std::fflush(stdout);
}

void on_change(void*, void* arg) {
    CurrentEvent ev(arg);
    std::printf("CHANGED %s %s\n", text(ev.get_objname()).c_str(), text(ev.get_name()).c_str());
    std::fflush(stdout);
}

// The attribute list "a=v,b=w" into the image's values.
void set_values(Image& ref, const std::string& list) {
    for (const std::string& item : split(list, ',')) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        ref.set_str(du(item.substr(0, eq)), du(item.substr(eq + 1)), du("REPLACE"), 0);
    }
}

std::string boot(const std::string& name, const std::string& attrs) {
    Image img(du(name), DataUnit(), platform());
    std::vector<std::string> names = split(attrs, ',');
    img.boot(attr_array(attrs), kTimeout);
    std::string out = "BOOT " + text(img.get_state());
    for (const std::string& a : names) out += " " + a + "=" + text(img.get_str(du(a), 0));
    return out;
}

// n round trips, w outstanding: each image boots again as soon as its last boot ended.
std::string loop(const std::string& name, const std::string& attr, long n, long w) {
    std::vector<Image> images;
    for (long i = 0; i < w; ++i) {
        std::string n = name;
        size_t at = n.find('%');
        if (at != std::string::npos) n.replace(at, 1, std::to_string(i));
        images.emplace_back(du(n), DataUnit(), platform());
    }
    auto t0 = std::chrono::steady_clock::now();
    long started = 0, done = 0;
    std::vector<Waiter> waiting(static_cast<size_t>(w));
    for (long i = 0; i < w && started < n; ++i, ++started)
        waiting[static_cast<size_t>(i)] = images[static_cast<size_t>(i)].start_boot(attr_array(attr), Callback());
    while (done < n) {
        for (long i = 0; i < w && done < n; ++i) {
            Waiter& wt = waiting[static_cast<size_t>(i)];
            if (!wt) continue;
            wt.wait(kTimeout);
            if (const ExceptionType* e = wt.get_except()) throw new ProcessFailX("%s", e->reason());
            images[static_cast<size_t>(i)].get_str(du(attr), 0);
            ++done;
            wt = started < n ? images[static_cast<size_t>(i)].start_boot(attr_array(attr), Callback()) : Waiter();
            if (started < n) ++started;
        }
    }
    char line[128];
    std::snprintf(line, sizeof line, "LOOP %ld %.6f", n, seconds_since(t0));
    return line;
}

// The images the "hold" commands keep, by name.
std::map<std::string, Image>& held() {
    static auto* m = new std::map<std::string, Image>();
    return *m;
}

void on_took(void*, void* arg) {
    CurrentEvent ev(arg);
    std::printf("TOOK %s %s\n", text(ev.get_objname()).c_str(), text(ev.get_name()).c_str());
    std::fflush(stdout);
}

void on_gone(void*, void* arg) {
    CurrentEvent ev(arg);
    std::printf("GONE %s\n", text(ev.get_objname()).c_str());
    std::fflush(stdout);
}

std::string yes_no(char b) {
    return b ? "YES" : "NO";
}

// The commands on held images and existence; "" when the line is none of them.
std::string image_command(const std::string& cmd, const std::vector<std::string>& a) {
    auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
    if (cmd == "hold") {
        Image img(du(arg(0)), DataUnit(), platform());
        img.set_prop(du("TRACKMODE"), du(arg(1)));
        img.when(du("ATTR_CHANGED"), Callback(on_took, nullptr));
        img.when(du("OBJECT_DESTROYED"), Callback(on_gone, nullptr));
        img.boot(attr_array(arg(2)), kTimeout);
        held()[arg(0)] = img;
        return "HELD " + text(img.get_state()) + " " + yes_no(img.exists());
    }
    if (cmd == "keep") {
        Image img(du(arg(0)), DataUnit(), platform());
        held()[arg(0)] = img;
        return "KEPT";
    }
    if (cmd == "look") {
        auto it = held().find(arg(0));
        if (it == held().end()) return "ERROR not held " + arg(0);
        Image& img = it->second;
        std::string value = img.attr_exists(du(arg(1))) ? text(img.get_str(du(arg(1)), 0)) : "-";
        return "LOOK " + text(img.get_state()) + " " + yes_no(img.exists()) + " " + value;
    }
    if (cmd == "exists") {
        Image img(du(arg(0)), DataUnit(), platform());
        img.boot(HiDUArray(), kTimeout);
        return "EXISTS " + text(img.get_state()) + " " + yes_no(img.exists());
    }
    return "";
}

std::string command(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::vector<std::string> a;
    for (std::string w; in >> w;) a.push_back(w);
    auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
    // The words from the i-th argument on, as written.
    auto rest = [&](size_t i) {
        std::istringstream r(line);
        std::string w;
        for (size_t k = 0; k <= i; ++k) r >> w;
        std::string tail;
        std::getline(r, tail);
        size_t b = tail.find_first_not_of(' ');
        return b == std::string::npos ? std::string() : tail.substr(b);
    };
    if (std::string out; albumcmd::command(cmd, a, rest, out)) return out;
    if (cmd == "boot") return boot(arg(0), arg(1));
    if (cmd == "timeout") {
        kTimeout = album_timeout = std::atof(arg(0).c_str());
        platform().set_prop(du("DEFAULT_TIMEOUT"), du(arg(0)));
        return "TIMEOUT " + arg(0);
    }
    if (cmd == "loop") return loop(arg(0), arg(1), std::atol(arg(2).c_str()), std::max(1L, std::atol(arg(3).c_str())));
    if (cmd == "set") {
        Image img(du(arg(0)), DataUnit(), platform());
        img.boot(HiDUArray(), kTimeout);
        img.set_str(du(arg(1)), du(arg(2)), du("REPLACE"), 0);
        img.store(kTimeout);
        return "STORED";
    }
    if (cmd == "create" || cmd == "within") {
        // The values travel on the image that creates; the reference image is not sent.
        Image ref;
        if (cmd == "create") {
            Image img(du(arg(0)), du(arg(1)), platform());
            set_values(img, arg(2));
            img.create(ref, kTimeout);
            return "CREATED " + text(img.get_objname());
        }
        Image img(du("NONE"), du(arg(1)), platform());
        set_values(img, arg(2));
        img.create_within(du(arg(0)), ref, kTimeout);
        return "CREATED " + text(img.get_objname());
    }
    if (cmd == "destroy") {
        Image img(du(arg(0)), DataUnit(), platform());
        img.destroy(kTimeout);
        return "DESTROYED";
    }
    if (cmd == "call") {
        Image img(du(arg(0)), DataUnit(), platform());
        return "CALLED " + text(img.call(du(arg(1)), du(arg(2)), kTimeout));
    }
    if (cmd == "derive") {
        Album album(du(arg(0)), platform());
        album.set_derivation(du(rest(2)));
        auto t0 = std::chrono::steady_clock::now();
        album.derive(attr_array(arg(1)), album_timeout);
        // Kept for the scoped operations that name it.
        static std::vector<Album> derived;
        derived.push_back(album);
        char out[128];
        std::snprintf(out, sizeof out, "DERIVED %lu %.6f", album.num_images(), seconds_since(t0));
        return out;
    }
    if (cmd == "mget") {
        Album album = Album::find_by_nickname(du(arg(0)), platform());
        if (!album) return "ERROR no album " + arg(0);
        auto t0 = std::chrono::steady_clock::now();
        Waiter w = album.start_m_get(attr_array(arg(1)), Callback());
        CurrentEvent ev = w.wait(album_timeout);
        if (const ExceptionType* e = w.get_except()) return std::string("ERROR ") + e->reason();
        char out[128];
        std::snprintf(out, sizeof out, "MGET %lu %.6f", album.num_images(), seconds_since(t0));
        return out;
    }
    if (cmd == "allboot") {
        Album album = Album::find_by_nickname(du(arg(0)), platform());
        if (!album) return "ERROR no album " + arg(0);
        auto t0 = std::chrono::steady_clock::now();
        if (!album.all_boot(album_timeout)) {
            // One line: the error's text ends with a line break of its own.
            std::string why = text(album.get_prop(du("LAST_ERROR")));
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            return "ERROR " + why;
        }
        char out[128];
        std::snprintf(out, sizeof out, "ALLBOOT %lu %.6f", album.num_images(), seconds_since(t0));
        return out;
    }
    if (cmd == "first") {
        Album album = Album::find_by_nickname(du(arg(0)), platform());
        if (!album) return "ERROR no album " + arg(0);
        AlbumImage member = album.first_image();
        if (!member) return "ERROR album " + arg(0) + " has no member";
        Image img = static_cast<Image>(member);
        HiDUArray names = img.get_attr_names(0);
        std::string out = "FIRST " + text(img.get_objname()) + " " + std::to_string(names.size);
        if (names.size > 0) out += " " + text(names[0]) + "=" + text(img.get_str(names[0], 0));
        return out;
    }
    if (cmd == "discriminator") {
        Platform p = platform();
        p.replace_discriminator(du(rest(0)));
        return "REPLACED";
    }
    if (cmd == "classes") {
        HiArray<DataUnit> classes = attr_array(arg(0));
        Platform p = platform();
        HiArray<DataUnit> types;
        p.replace_discriminator_classes(classes, types);
        return "REPLACED";
    }
    if (cmd == "track") {
        Image img(du(arg(0)), DataUnit(), platform());
        img.set_prop(du("TRACKMODE"), du("TRACK"));
        img.when(du("ATTRIBUTE_CHANGED"), Callback(on_change, nullptr));
        img.boot(HiDUArray(), kTimeout);
        return "TRACKING " + text(img.get_state());
    }
    if (cmd == "mem") return "MEM " + std::to_string(peak_kb());
    if (std::string out = image_command(cmd, a); !out.empty()) return out;
    if (cmd == "cancel") {
        Album album(du(arg(0)), platform());
        album.set_derivation(du(rest(2)));
        Waiter w = album.start_derive(attr_array(arg(1)), Callback());
        w.cancel();
        try {
            w.wait(kTimeout);
        } catch (ExceptionType* e) {
            std::string out = std::string("CANCELLED ") + e->name();
            delete e;
            return out;
        }
        return "ERROR the derivation was not cancelled";
    }
    return "ERROR unknown command " + cmd;
}

}  // namespace

int main(int argc, char** argv) {
    return lineapp::run(argc, argv, "vx_hi_test_app", command, on_event, kTimeout);
}
