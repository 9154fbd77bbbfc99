// The album commands of vx_hi_test_app: albums kept by nickname, scoped operations over
// their derivations (a scoped M-GET may stay outstanding and be cancelled), the
// platform's invoke identifiers and the scheduler's descriptor hand-over.
//
//   album <nick> <mode> <derivation>  a new album kept under its nickname, TRACKMODE
//                                  <mode>, derived (the derivation is the rest of the
//                                  line) with no attribute: "ALBUM <n> <member> ..."
//   members <nick>                 "MEMBERS <n> <member> ..."
//   mstart <nick> <tag> <attrs>    starts a scoped M-GET: "MSTARTED <tag> <invoke id>";
//                                  each object's reply prints "NOTE REPLY <tag> <object>",
//                                  the end "NOTE DONE <tag> <replies> OK" or
//                                  "NOTE DONE <tag> <replies> ERROR <error>: <reason>"
//   mcancel <tag>                  cancels it: "MCANCELLED <tag> <replies so far>"
//   mset <nick> <attr> <class> <value>  scoped M-SET (REPLACE) of the attribute to the
//                                  value as the class writes it: "MSET <n> <object> ..."
//   mact <nick> <action> <arg>     scoped M-ACTION: "MACT <n> <object>=<reply> ..."
//   mdel <nick>                    scoped M-DELETE: "MDEL <n> <object> ..."
//   ids <n>                        the platform's next invoke identifier becomes n (not
//                                  below the current one): "IDS <n>"
//   fds                            pmi_sched_get_fds (its pause between discriminator
//                                  changes skipped): "FDS <read descriptors below 32>
//                                  <SYNCED|UNSYNCED>"
//
// Members and objects are the API's object names, sorted; a scoped operation that fails
// answers "ERROR <error>: <reason>". An album's membership changes print
// "NOTE INCLUDED <nick> <object>" and "NOTE EXCLUDED <nick> <object>".
#pragma once

#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "line_app.h"
#include "pmi/Album.h"
#include "pmi/HiClass.h"
#include "pmi/HiFlush.h"
#include "pmi/MessageSAP.h"
#include "pmi/PMIException.h"
#include "pmi/Platform.h"
#include "pmi/Scheduler.h"
#include "pmi/Waiter.h"

namespace albumcmd {

using lineapp::du;
using lineapp::text;

const double kWait = 60.0;

inline std::map<std::string, Album>& albums() {
    static auto* m = new std::map<std::string, Album>;
    return *m;
}

inline std::string joined(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    std::string out = std::to_string(v.size());
    for (const std::string& s : v) out += " " + s;
    return out;
}

// A note is one line, whatever the texts in it hold (an error's reason may end in a line
// break): a stray empty line would be read as the answer to the next command.
inline void note(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::printf("NOTE %s\n", line.c_str());
    std::fflush(stdout);
}

// The callbacks of the membership events carry the album's nickname.
inline void on_included(void* nick, void* arg) {
    CurrentEvent ev(arg);
    note("INCLUDED " + *static_cast<std::string*>(nick) + " " + text(ev.get_objname()));
}
inline void on_excluded(void* nick, void* arg) {
    CurrentEvent ev(arg);
    note("EXCLUDED " + *static_cast<std::string*>(nick) + " " + text(ev.get_objname()));
}

inline std::vector<std::string> member_names(Album& a) {
    std::vector<std::string> names;
    for (AlbumImage c = a.first_image(); c; c = c.next_image()) names.push_back(text(Image(c).get_objname()));
    return names;
}

inline std::string error_text(const ExceptionType* e) {
    return std::string(e->name()) + ": " + (e->reason() ? e->reason() : "");
}

// One scoped operation: the objects of its per-object events, and its end.
struct Scoped {
    std::string tag;
    Waiter waiter;
    std::mutex lock;  // callbacks may run on the library's threads
    std::vector<std::string> objects;
    std::atomic<bool> done{false};
    bool print = false;  // an outstanding M-GET prints its replies and its end
    size_t replies() {
        std::lock_guard<std::mutex> l(lock);
        return objects.size();
    }
    std::string list() {
        std::lock_guard<std::mutex> l(lock);
        return joined(objects);
    }
};

inline std::map<std::string, std::unique_ptr<Scoped>>& outstanding() {
    static auto* m = new std::map<std::string, std::unique_ptr<Scoped>>;
    return *m;
}

inline void on_reply(void* data, void* arg) {
    auto* s = static_cast<Scoped*>(data);
    CurrentEvent ev(arg);
    std::string obj = text(ev.get_objname());
    if (s->tag.rfind("mact", 0) == 0) obj += "=" + text(ev.get_info());
    {
        std::lock_guard<std::mutex> l(s->lock);
        s->objects.push_back(obj);
    }
    if (s->print) note("REPLY " + s->tag + " " + obj);
}

inline void on_done(void* data, void*) {
    auto* s = static_cast<Scoped*>(data);
    if (s->done.exchange(true) || !s->print) return;
    const ExceptionType* e = s->waiter.get_except();
    note("DONE " + s->tag + " " + std::to_string(s->replies()) + (e ? " ERROR " + error_text(e) : " OK"));
}

inline Album find(const std::string& nick) {
    auto it = albums().find(nick);
    if (it == albums().end()) throw new InvalidX("no album %s", nick.c_str());
    return it->second;
}

// Runs a blocking scoped operation that `start` begins. Its record stays (a reply that
// comes after a time-out still finds it).
template <class Start>
std::string scoped(const char* answer, Start start) {
    static long serial = 0;
    auto owned = std::make_unique<Scoped>();
    Scoped& s = *owned;
    s.tag = answer;
    for (char& c : s.tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    outstanding()[s.tag + "-" + std::to_string(++serial)] = std::move(owned);
    s.waiter = start(Callback(on_done, &s));
    s.waiter.when_resp(Callback(on_reply, &s));
    s.waiter.wait(kWait);
    if (const ExceptionType* e = s.waiter.get_except()) return "ERROR " + error_text(e);
    // The end's callback was posted after every per-object event.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s.done && std::chrono::steady_clock::now() < deadline) dispatch_recursive(1);
    dispatch_recursive(0);
    return std::string(answer) + " " + s.list();
}

inline HiDUArray names(const std::string& list) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : list + ",") {
        if (c == ',') {
            if (!part.empty() && part != "-") parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    HiDUArray a;
    a.alloc(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) a[i] = du(parts[i]);
    return a;
}

inline void no_pause(unsigned) {}

// True when `cmd` is one of these commands; `out` is its answer. `rest(i)`: the line
// from the i-th argument on.
template <class Rest>
bool command(const std::string& cmd, const std::vector<std::string>& a, Rest rest, std::string& out) {
    auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
    Platform p = Platform::default_platform();
    if (cmd == "album") {
        Album album(du(arg(0)), p);
        album.set_prop(du("TRACKMODE"), du(arg(1)));
        album.set_derivation(du(rest(2)));
        auto* nick = new std::string(arg(0));  // lives as the album's callbacks do
        album.when(du("IMAGE_INCLUDED"), Callback(on_included, nick));
        album.when(du("IMAGE_EXCLUDED"), Callback(on_excluded, nick));
        HiDUArray none(1);
        none[0] = du("");
        album.derive(none, kWait);
        albums()[arg(0)] = album;
        out = "ALBUM " + joined(member_names(album));
        return true;
    }
    if (cmd == "members") {
        Album album = find(arg(0));
        out = "MEMBERS " + joined(member_names(album));
        return true;
    }
    if (cmd == "mstart") {
        Album album = find(arg(0));
        auto s = std::make_unique<Scoped>();
        s->tag = arg(1);
        s->print = true;
        Scoped* sp = s.get();
        outstanding()[arg(1)] = std::move(s);
        sp->waiter = album.start_m_get(names(arg(2)), Callback(on_done, sp));
        sp->waiter.when_resp(Callback(on_reply, sp));
        // The request took the identifier before the one the SAP hands out next.
        auto* sap = static_cast<MessageSAP*>(p.get_raw_sap());
        long next = sap->new_id();
        out = "MSTARTED " + arg(1) + " " + std::to_string(next - 1);
        return true;
    }
    if (cmd == "mcancel") {
        auto it = outstanding().find(arg(0));
        if (it == outstanding().end()) throw new InvalidX("no scoped get %s", arg(0).c_str());
        Scoped* s = it->second.get();
        s->waiter.cancel();
        out = "MCANCELLED " + s->tag + " " + std::to_string(s->replies());
        return true;
    }
    if (cmd == "mset") {
        Album album = find(arg(0));
        // The value as an image of the class holds it.
        Image ref(du("NONE"), du(arg(2)), p);
        ref.set_str(du(arg(1)), du(rest(3)), du("REPLACE"), 0);
        Morf value = ref.get_set_raw(du(arg(1)));
        AttrModifierQueue mods;
        auto* mod = new AttrModifier;
        mod->set_name(du(arg(1)));
        mod->set_value(value);
        mods.enq(mod);
        try {
            out = scoped("MSET", [&](const Callback& cb) { return album.start_m_set(mods, cb, DataUnit()); });
        } catch (...) {
            while (AttrModifier* m = mods.deq()) delete m;
            throw;
        }
        while (AttrModifier* m = mods.deq()) delete m;
        return true;
    }
    if (cmd == "mact") {
        Album album = find(arg(0));
        out = scoped("MACT", [&](const Callback& cb) {
            return album.start_m_action(du(arg(1)), du(rest(2)), cb, DataUnit());
        });
        return true;
    }
    if (cmd == "mdel") {
        Album album = find(arg(0));
        out = scoped("MDEL", [&](const Callback& cb) { return album.start_m_delete(cb); });
        return true;
    }
    if (cmd == "ids") {
        auto* sap = static_cast<MessageSAP*>(p.get_raw_sap());
        long want = std::atol(arg(0).c_str());
        long got = sap->new_id();
        while (got < want - 1) got = sap->new_id();
        if (got != want - 1) throw new InvalidX("identifier %ld already handed out", want);
        out = "IDS " + std::to_string(want);
        return true;
    }
    if (cmd == "fds") {
        hi_set_eds_pause(&no_pause);
        fd_set rd, wr, ex;
        pmi_sched_get_fds(rd, wr, ex);
        int below = 0;
        for (int fd = 0; fd < 32; ++fd) below += FD_ISSET(fd, &rd) ? 1 : 0;
        out = "FDS " + std::to_string(below) + (hi_eds_sync_pending() ? " UNSYNCED" : " SYNCED");
        return true;
    }
    return false;
}

}  // namespace albumcmd
