// The Xvfb, xdotool and screenshots of the login world test, without X headers.
#pragma once

#include <string>
#include <vector>

namespace loginworld {

bool start_xvfb();
void stop_xvfb();
std::string display();
// xdotool with the arguments against the display: its exit status (-1: it failed or
// timed out), its output in *out.
int xdotool(const std::vector<std::string>& args, std::string* out = nullptr);
// A picture of the screen kept in the artefact folder; its path, or "".
std::string screenshot(const std::string& name);

}  // namespace loginworld
