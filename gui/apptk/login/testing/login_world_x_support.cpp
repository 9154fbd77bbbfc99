// The X side of the login world test, kept apart from the world's headers (Xt's Object
// and the server's would clash in one file).
#include "login_world_x_support.h"

#include "apptk/XvfbSession.h"

namespace loginworld {

namespace {
apptk_testing::Xvfb* server = nullptr;
}

bool start_xvfb() {
    server = new apptk_testing::Xvfb("800x600x24");
    return server->ok();
}

void stop_xvfb() {
    delete server;
    server = nullptr;
}

std::string display() { return server ? server->display() : ""; }

int xdotool(const std::vector<std::string>& args, std::string* out) {
    auto r = apptk_testing::xdotool(display(), args);
    if (out) *out = r.out;
    return r.status;
}

std::string screenshot(const std::string& name) { return apptk_testing::screenshot(display(), name); }

}  // namespace loginworld
