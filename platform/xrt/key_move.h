// The row a key moves a list's cursor to, shared by the table and the outliner.
#pragma once

#include <algorithm>
#include <string>

namespace xrt_keys {

// The row that `to` (Up, Down, PageUp, PageDown, First, Last; the argument of the widgets'
// move actions) leads to from row `at` among `rows` rows, a page being `page` rows; from no
// row (`at` < 0) Last leads to the last row and every other key to `start`. Within
// 0..rows-1; rows > 0.
inline long key_move(const std::string& to, long at, long rows, long page, long start) {
    long row = at;
    if (at < 0)
        row = to == "Last" ? rows - 1 : start;
    else if (to == "Up")
        row = at - 1;
    else if (to == "Down")
        row = at + 1;
    else if (to == "PageUp")
        row = at - page;
    else if (to == "PageDown")
        row = at + page;
    else if (to == "First")
        row = 0;
    else if (to == "Last")
        row = rows - 1;
    return std::clamp<long>(row, 0, rows - 1);
}

// The action's one argument, or "".
inline std::string action_argument(char** params, unsigned* count) {
    return count && *count > 0 && params && params[0] ? params[0] : "";
}

}  // namespace xrt_keys
