// The verdicts of a benchmark's table of rows, each a figure beside the floor or the peer
// it names, measured in the same run. A row whose figure beats its floor is a fault of
// the measurement (load that fell on one side), never a figure that meets its target; and
// both figures of that row are then suspect for the whole run: every other row that is
// divided by either of them gets no verdict either, and the run as a whole is faulty.
//
//   std::vector<benchverdict::Row> rows = {
//       {"Relay 64 (rate)", {"relay 64", relay}, {"direct 64", direct}, false, 0},
//       {"Standin 64 (rate)", {"standin 64", standin}, {"direct 64", direct}, false, 0.6}};
//   std::vector<benchverdict::Judged> v = benchverdict::judge(rows);
//   print(rows, v); return benchverdict::faulty(v) ? 1 : 0;
//
// Figures are known by name: two rows that name the same figure share its fate.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace benchverdict {

struct Figure {
    std::string name;  // which measurement it is ("direct 64"): rows that share it share its fate
    double value = 0;  // <= 0: not measured
};

struct Row {
    std::string name;
    Figure got, peer;
    bool lower_better = false;  // a time (lower is better) or a rate
    double target = 0;          // the ratio got / peer to reach; 0: none
    bool floor = true;          // the peer is a floor: the row cannot beat it
    double ratio = 0;           // the row's ratio when it is not got / peer (a median); 0: got / peer
};

enum class Verdict {
    kNotMeasured,   // a figure is missing
    kBeatsFloor,    // the figure beats its floor: a fault of the measurement
    kFloorFailed,   // the floor or peer beat a floor of its own in this run
    kFigureFailed,  // the row's own figure beat a floor in this run
    kMet,
    kNotMet,
    kShown,  // beside its peer, no target
};

struct Judged {
    Verdict verdict = Verdict::kNotMeasured;
    double ratio = 0;
};

inline double ratio_of(const Row& r) {
    if (r.got.value <= 0 || r.peer.value <= 0) return 0;
    return r.ratio > 0 ? r.ratio : r.got.value / r.peer.value;
}

inline bool beats_floor(const Row& r, double ratio) {
    return r.floor && ratio > 0 && (r.lower_better ? ratio < 1 : ratio > 1);
}

// Every row's verdict, in the rows' order. A row that beats its floor condemns both its
// figures first, wherever in the table the rows that use them stand.
inline std::vector<Judged> judge(const std::vector<Row>& rows) {
    std::set<std::string> failed;
    for (const Row& r : rows)
        if (beats_floor(r, ratio_of(r))) {
            failed.insert(r.got.name);
            failed.insert(r.peer.name);
        }
    std::vector<Judged> out;
    out.reserve(rows.size());
    for (const Row& r : rows) {
        Judged j;
        j.ratio = ratio_of(r);
        if (j.ratio <= 0)
            j.verdict = Verdict::kNotMeasured;
        else if (beats_floor(r, j.ratio))
            j.verdict = Verdict::kBeatsFloor;
        else if (failed.count(r.peer.name))
            j.verdict = Verdict::kFloorFailed;
        else if (failed.count(r.got.name))
            j.verdict = Verdict::kFigureFailed;
        else if (r.target <= 0)
            j.verdict = Verdict::kShown;
        else
            j.verdict = (r.lower_better ? j.ratio <= r.target : j.ratio >= r.target) ? Verdict::kMet : Verdict::kNotMet;
        out.push_back(j);
    }
    return out;
}

// A run with a row that beat its floor, or was judged against a figure that did, proves
// nothing: its program ends non-zero.
inline bool faulty(const std::vector<Judged>& judged) {
    for (const Judged& j : judged)
        if (j.verdict == Verdict::kBeatsFloor || j.verdict == Verdict::kFloorFailed ||
            j.verdict == Verdict::kFigureFailed)
            return true;
    return false;
}

// The text printed after the row's target; empty for a row shown without a target.
inline const char* text(Verdict v, bool has_target) {
    switch (v) {
        case Verdict::kNotMeasured: return has_target ? "not measured" : "";
        case Verdict::kBeatsFloor: return "BEATS ITS FLOOR: a fault of the measurement";
        case Verdict::kFloorFailed: return "no verdict: its floor failed";
        case Verdict::kFigureFailed: return "no verdict: its figure beat a floor";
        case Verdict::kMet: return "met";
        case Verdict::kNotMet: return "not met";
        case Verdict::kShown: return "";
    }
    return "";
}

}  // namespace benchverdict
