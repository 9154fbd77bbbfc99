// The access-control tests' fixture: a connected platform on the fake server, with the
// access-control container tree, and a recorder of change callbacks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hi_fake_server.h"
#include "pmi/accallback.h"
#include "pmi/acglobal.h"

namespace actest {

inline std::string s(const RWCString& r) {
    return std::string(r.data(), r.length());
}

template <class L>
std::vector<std::string> v(const L& list) {
    std::vector<std::string> out;
    for (const RWCString& e : list) out.push_back(s(e));
    return out;
}

struct Fixture : ::testing::Test {
    FakeServerBodies bodies;
    FakeServer& srv = bodies.server;
    Platform p{duVX, DataUnit("p")};
    void SetUp() override {
        p.connect(DataUnit("hostA"), DataUnit("app"), 5);
        srv.put(s(ACGlobal::ACCESS_CONTROL_CONTAINER_NAME), "vxAccessControlContainer");
        srv.put(s(ACGlobal::AC_APPLICATION_CONTAINER_NAME), "applicationContainer");
        srv.put(s(ACGlobal::AC_GROUP_CONTAINER_NAME), "groupContainer");
    }
    void TearDown() override { Platform::cleanup_def_platform(); }
    // How often the server's log holds exactly this entry.
    size_t times(const std::string& entry) const {
        size_t n = 0;
        for (const std::string& l : srv.log) n += l == entry;
        return n;
    }
    // The server's log without the reads.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const std::string& l : srv.log)
            if (l.compare(0, 5, "boot ") != 0) out.push_back(l);
        return out;
    }
};

// Records the short names its callbacks receive, as "<tag> <name>".
struct Recorder {
    std::vector<std::string> seen;
    std::string tag;
    static void note(void* self, void* data) {
        auto* r = static_cast<Recorder*>(self);
        r->seen.push_back(r->tag + " " + s(*static_cast<RWCString*>(data)));
    }
    ACCallback cb(ACCallbackType t) { return ACCallback(&Recorder::note, this, t); }
};

}  // namespace actest
