// The ZUZ server killed with SIGKILL at random points of a stream of create, set and
// delete requests on persistent objects, and started again on the same stores, several
// times: every object whose creation was answered is there with its values, every
// answered deletion holds, an unanswered request took effect whole or not at all, and the
// names the server gave never repeat. The seed is printed; VX_KILL_SEED repeats a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "stored_name_lengths.h"
#include "zuz_classes_test_support.h"

// This file's cases and helpers, apart from the other files built with it.
namespace vx_zuz_kill_e2e_test_cases {

namespace {

using namespace zuzclasses;

int T(MessType t) {
    return static_cast<int>(t);
}

// What the manager knows of one object: its values when it exists, and whether the last
// request on it is still unanswered (then either outcome may be found, never a mix).
struct Known {
    bool exists = false;
    std::string single;                 // bytes of vxPerfSingleAttribute
    std::string multi;                  // bytes of vxPerfMultiAttribute
    bool open = false;                  // the last request got no reply
    bool open_exists = false;           // ... and what it would leave
    std::string open_single, open_multi;
};

Known known(bool exists, const std::string& single, const std::string& multi) {
    Known k;
    k.exists = exists;
    k.single = single;
    k.multi = multi;
    return k;
}

std::string sorted_members(const Asn1Value& set) {
    std::vector<std::string> out;
    Asn1Value c;
    for (bool more = set && set.first_component(c); more && c; more = set.next_component(c, c))
        out.push_back(bytes(c));
    std::sort(out.begin(), out.end());
    std::string s;
    for (const std::string& m : out) s += m + "|";
    return s;
}

TEST(ZuzKill, RandomKillsKeepEveryAnsweredRequest) {
    World& w = world();
    ASSERT_TRUE(w.ok) << w.why;
    unsigned seed = static_cast<unsigned>(std::random_device()());
    if (const char* s = std::getenv("VX_KILL_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    std::printf("seed %u (VX_KILL_SEED=%u repeats this run)\n", seed, seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    w.kill_zuz();
    std::filesystem::remove_all(w.runtime + "/data/DBM");
    w.write_config();
    std::map<std::string, Known> model;
    std::set<std::string> auto_names;  // names the server gave, ever
    std::vector<Known> pending_auto;    // unanswered creations named by the server
    int made = 0;
    const int kRounds = 4, kStream = 24;

    for (int round = 0; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(w.start()) << w.errors();

        // What the stores hold now, object by object.
        for (auto& [name, k] : model) {
            SCOPED_TRACE(name);
            auto* x = w.ask(get_req(kPersistentClass, perf({name}), {kPerfSingle, kPerfMulti}));
            ASSERT_TRUE(x->final_seen);
            bool there = x->type() == T(MessType::GetRes);
            if (!there) {
                ASSERT_EQ(x->type(), T(MessType::NoSuchOI)) << "neither there nor gone";
            }
            std::string single = there ? bytes(value_in(x->last(), kPerfSingle)) : "";
            std::string multi = there ? sorted_members(value_in(x->last(), kPerfMulti)) : "";
            bool as_known = there == k.exists && (!there || (single == k.single && multi == k.multi));
            bool as_open = k.open && there == k.open_exists &&
                           (!there || (single == k.open_single && multi == k.open_multi));
            EXPECT_TRUE(as_known || as_open)
                << (there ? "there" : "gone") << (k.open ? " after an unanswered request" : "");
            k = known(there, single, multi);
        }
        // Nothing else below the system.
        {
            auto* x = w.ask(get_req("2.9.3.2.3.13", {}, {kPerfId}, MessScope(NTH_LEVEL, 1)));
            ASSERT_TRUE(x->final_seen);
            std::vector<std::string> unknown;
            for (const MessagePtr& r : x->messages) {
                std::string n = last_name(r.get());
                if (n.empty() || n == "sys") continue;
                // The platform's own instances (the kernel) have no performance name.
                if (!value_in(r.get(), kPerfId)) continue;
                auto it = model.find(n);
                if (it == model.end())
                    unknown.push_back(n);
                else
                    EXPECT_TRUE(it->second.exists) << "deleted object there: " << n;
            }
            // An unanswered creation named by the server may have taken effect: whole,
            // under a name never given before.
            for (const std::string& n : unknown) {
                SCOPED_TRACE(n);
                EXPECT_TRUE(auto_names.insert(n).second) << "name given twice";
                auto* g = w.ask(get_req(kPersistentClass, perf({n}), {kPerfSingle, kPerfMulti}));
                ASSERT_EQ(g->type(), T(MessType::GetRes));
                Known found = known(true, bytes(value_in(g->last(), kPerfSingle)),
                                    sorted_members(value_in(g->last(), kPerfMulti)));
                auto match = std::find_if(pending_auto.begin(), pending_auto.end(), [&](const Known& k) {
                    return k.single == found.single && k.multi == found.multi;
                });
                EXPECT_TRUE(match != pending_auto.end()) << "an object no request made";
                if (match != pending_auto.end()) pending_auto.erase(match);
                model[n] = found;
            }
            pending_auto.clear();
        }
        if (round == kRounds) break;

        // The stream: each object touched once, requests sent without waiting; the server
        // is killed once a random number of replies has come.
        struct Sent {
            std::string name;  // empty for a creation named by the server
            Manager::Exchange* x;
            Known after;
        };
        std::vector<Sent> sent;
        std::vector<std::string> existing;
        for (auto& [name, k] : model)
            if (k.exists) existing.push_back(name);
        std::shuffle(existing.begin(), existing.end(), rng);
        for (int i = 0; i < kStream; ++i) {
            int kind = static_cast<int>(rng() % 4);
            if ((kind == 1 || kind == 2) && existing.empty()) kind = 0;
            Sent s;
            if (kind == 0 || kind == 3) {
                std::string single = "v" + std::to_string(rng() % 1000);
                std::string m1 = "m" + std::to_string(rng() % 100), m2 = "n" + std::to_string(rng() % 100);
                std::vector<Attr> attrs = {{kPerfSingle, text(single)}, {kPerfMulti, set_of({text(m1), text(m2)})}};
                s.after = known(true, bytes(text(single)), sorted_members(set_of({text(m1), text(m2)})));
                if (kind == 0) {
                    s.name = "o" + std::to_string(++made);
                    s.x = Manager::get().send(w.zuz_port, create_req(kPersistentClass, perf({s.name}), attrs));
                } else {
                    s.x = Manager::get().send(w.zuz_port, create_req(kPersistentClass, {}, attrs, true));
                }
            } else {
                s.name = existing.back();
                existing.pop_back();
                Known k = model[s.name];
                if (kind == 1) {
                    std::string single = "s" + std::to_string(rng() % 1000);
                    k.single = bytes(text(single));
                    s.x = Manager::get().send(w.zuz_port,
                                              set_req(kPersistentClass, perf({s.name}), {{kPerfSingle, text(single)}}));
                } else {
                    k = Known{};
                    s.x = Manager::get().send(w.zuz_port, delete_req(kPersistentClass, perf({s.name})));
                }
                s.after = k;
            }
            sent.push_back(s);
        }
        size_t kill_after = rng() % (sent.size() + 1);
        stacktest::dispatch_until(
            [&] {
                size_t answered = 0;
                for (const Sent& s : sent) answered += s.x->final_seen;
                return answered >= kill_after;
            },
            std::chrono::seconds(30));
        w.kill_zuz();
        std::printf("round %d: killed after %zu of %zu replies\n", round, kill_after, sent.size());

        for (Sent& s : sent) {
            bool answered = s.x->final_seen && !s.x->messages.empty();
            if (s.name.empty()) {
                // Named by the server: known only by its reply.
                if (!answered) {
                    pending_auto.push_back(s.after);
                    continue;
                }
                ASSERT_EQ(s.x->type(), T(MessType::CreateRes));
                s.name = last_name(s.x->last());
                EXPECT_TRUE(auto_names.insert(s.name).second) << "name given twice: " << s.name;
                model[s.name] = s.after;
                continue;
            }
            Known& k = model[s.name];
            if (answered) {
                int want = s.after.exists ? (k.exists ? T(MessType::SetRes) : T(MessType::CreateRes))
                                          : T(MessType::DeleteRes);
                ASSERT_EQ(s.x->type(), want) << s.name;
                k = s.after;
            } else {
                k.open = true;
                k.open_exists = s.after.exists;
                k.open_single = s.after.single;
                k.open_multi = s.after.multi;
            }
        }
    }
    EXPECT_FALSE(HasFailure()) << "seed " << seed;
}

// Objects below the system named by RDN values of every length, on both sides of the
// point where the name's length takes two octets (215 octets of value) and up to a
// megabyte. The page files keep a relative name of at most about 236 encoded octets: a
// longer one is refused at the create with an error and leaves nothing behind. What is
// answered is read back, after an orderly stop (SIGTERM) and a start, and after a
// SIGKILL and a start; objects created after a start (then killed) too.
TEST(ZuzKill, EveryNameTheCreateTakesOutlivesTheServer) {
    World& w = world();
    ASSERT_TRUE(w.ok) << w.why;
    w.kill_zuz();
    std::filesystem::remove_all(w.runtime + "/data/DBM");
    w.write_config();
    using storedtest::Made;
    std::vector<Made> made;
    auto create = [&](char c, const std::string& single) {
        for (const storedtest::NameLength& l : storedtest::kNameLengths) {
            SCOPED_TRACE(std::to_string(l.octets) + " octets of " + c);
            std::string name(l.octets, c);
            auto* x = w.ask(create_req(kPersistentClass, perf({name}), {{kPerfSingle, text(single)}}),
                            std::chrono::seconds(60));
            ASSERT_TRUE(x->final_seen);
            EXPECT_EQ(show(x->last()), l.kept ? "create response" : "processing_failure");
            if (x->type() == T(MessType::CreateRes)) made.push_back({name, single, true});
            if (!l.kept) made.push_back({name, single, false});  // the name stays free
        }
    };
    auto read_back = [&](const char* when) {
        for (const Made& m : made) {
            SCOPED_TRACE(std::string(when) + ": " + std::to_string(m.name.size()) + " octets of " + m.name[0]);
            auto* x = w.ask(get_req(kPersistentClass, perf({m.name}), {kPerfSingle}), std::chrono::seconds(60));
            ASSERT_TRUE(x->final_seen);
            if (m.kept) {
                ASSERT_EQ(show(x->last()), "get response");
                EXPECT_EQ(last_name(x->last()), m.name);
                EXPECT_EQ(bytes(value_in(x->last(), kPerfSingle)), bytes(text(m.single)));
            } else {
                EXPECT_EQ(show(x->last()), "no_such_obj_instance");
            }
        }
    };
    ASSERT_TRUE(w.start()) << w.errors();
    create('a', "first");
    read_back("created");
    EXPECT_EQ(status_of(w.zuz.stop(SIGTERM)), 0) << w.errors();
    ASSERT_TRUE(w.start()) << w.errors();
    read_back("after an orderly stop");
    create('b', "second");
    read_back("created after the start");
    w.kill_zuz();
    ASSERT_TRUE(w.start()) << w.errors();
    read_back("after a SIGKILL");
}

}  // namespace

}  // namespace vx_zuz_kill_e2e_test_cases
