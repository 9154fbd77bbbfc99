// Test support of the comments mail: the temporary files of the pattern the mail's
// message is written to ("/tmp/vx_" and six characters). Other programs of the suite (the
// print jobs') make and remove files of that pattern meanwhile, so a new one is the
// mail's only when it holds the comment.
//
//   auto before = apptk_testing::mail_temporaries();
//   ... send "The comment." ...
//   for (const auto& t : apptk_testing::new_temporaries_holding(before, "The comment."))
//       ADD_FAILURE() << t << " was left in /tmp";
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace apptk_testing {

inline std::set<std::string> mail_temporaries() {
    std::set<std::string> out;
    static const std::regex pattern("vx_[A-Za-z0-9]{6}");
    for (auto& e : std::filesystem::directory_iterator("/tmp"))
        if (std::regex_match(e.path().filename().string(), pattern)) out.insert(e.path().string());
    return out;
}

// The files of the pattern not in `before` that hold `text` (one removed meanwhile is
// not).
inline std::vector<std::string> new_temporaries_holding(const std::set<std::string>& before,
                                                        const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& t : mail_temporaries()) {
        if (before.count(t)) continue;
        std::ifstream f(t);
        const std::string held((std::istreambuf_iterator<char>(f)), {});
        if (held.find(text) != std::string::npos) out.push_back(t);
    }
    return out;
}

}  // namespace apptk_testing
