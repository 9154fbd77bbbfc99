// The "act" debug command.
#include "mis/ActDebug.h"

#include <cstdio>

#include "mis/Activity.h"
#include "mis/DebugLines.h"
#include "mis/InitConf.h"
#include "pmi/DebugCommand.h"
#include "pmi/DebugPort.h"
#include "pmi/PMIException.h"

namespace {

// Answers the "act" command of the debug port with text dumps of the live activities and their
// descriptors. The handler picks one of three reports by the word after the command; each walks a
// registry queue in place and sends its answer piece by piece. The two tabular reports read the
// replaceable clock once, before their loop, so all ages in one answer are measured against the
// same instant. The command answers only after init has registered the handler, which the start-up
// step at the end of the code arranges.
void system_clock(struct timeval* now) {
    gettimeofday(now, nullptr);
}

using dbglines::fmt;
using dbglines::send;

// A null passed to %s is undefined behaviour, so a missing name prints as an empty string.
const char* safe(const char* s) {
    return s ? s : "";
}

void print_queue(DbgProtoArgv& args, ActXactDescQueue& q, const std::string& p2, const char* title);

// Recurses with print_queue, one more tab per level. Finished descriptors (sub.done) are not
// listed, nor are members of an atomic group, which finish_perform takes out of sub.perform.
void print_tree(DbgProtoArgv& args, ActXactDesc* d, const std::string& p) {
    std::string p2 = p + "\t";
    print_queue(args, d->sub.start, p2, "Start Queue");
    print_queue(args, d->sub.perform, p2, "Perform Queue");
}

void print_queue(DbgProtoArgv& args, ActXactDescQueue& q, const std::string& p2,
                 const char* title) {
    // An empty queue prints no title either, so a leaf adds nothing below its own lines.
    if (!q.fiq()) return;
    send(args, fmt("%s%s:\n", p2.c_str(), title));
    for (ActXactDesc* d = q.fiq(); d; d = q.niq(d)) {
        send(args, fmt("%s[%u]\t'%s'\n", p2.c_str(), d->number, safe(d->name())) +
                       fmt("%s\tmarked %s, state %s\n", p2.c_str(), d->marked ? "TRUE" : "FALSE",
                           desc_state_text(d->state)) +
                       fmt("%s\tbond %s\n", p2.c_str(), bond_text(d->bond)));
        print_tree(args, d, p2);
    }
}

void all_act(DbgProtoArgv& args) {
    ActivityHandleQueue& q = activity_queue();
    for (PobjHandle* h = q.fiq(); h; h = q.niq(h)) {
        // Taken from the handle, not the activity, so the error line below can still tell which
        // entry has no activity.
        uint32_t n = Activity::number_of(h->puid());
        Activity* a = activity_of(h);
        if (!a) {
            send(args, fmt("[%u]\t'%s'\n", n, "ERROR: activity ptr is NULL!"));
            continue;
        }
        std::string head = fmt("[%u]\t'%s'\n", n, safe(a->name()));
        // A top-level activity is its own master; the line appears for sub-activities only.
        if (a->master && a->master != a)
            head += fmt("\tMaster id %u\n", Activity::number_of(a->master->puid()));
        head += fmt("\tstate %s\n", activity_state_text(a->state));
        send(args, head);
        // The root descriptor gets no entry of its own: its subordinates start one tab in, right
        // under the activity.
        print_tree(args, &a->desc, "");
    }
}

void act_stat(DbgProtoArgv& args) {
    send(args, fmt("%-8.8s %-5.5s %-14.14s %-7.7s %-4.4s %-25.25s\n", "ID", "STATE", "TIME",
                   "MASTER", "SUBS", "NAME"));
    struct timeval now;
    ActDebug::clock(&now);
    ActivityHandleQueue& q = activity_queue();
    for (PobjHandle* h = q.fiq(); h; h = q.niq(h)) {
        Activity* a = activity_of(h);
        if (!a) continue;
        uint32_t n = Activity::number_of(a->puid());
        uint32_t m = a->master ? Activity::number_of(a->master->puid()) : n;
        // Text columns have equal width and precision, so long names are cut; numbers are only
        // padded, and one wider than its column shifts the rest of the row.
        send(args,
             fmt("%-8u %-5.5s %-14.14s %-7u %-7d %-25.25s\n", n, activity_state_text(a->state),
                 ActDebug::print_time(now, a->created).c_str(), m, a->subs.nmq(), safe(a->name())));
    }
}

void desc_stat(DbgProtoArgv& args) {
    send(args, fmt("%-8.8s %-2.2s %-1.1s %-11.11s %-7.7s %-7.7s %-4.4s %-4.4s %-4.4s %-4.4s "
                   "%-18.18s\n",
                   "ID", "ST", "Q", "TIME", "ACT", "SUP", "BOND", "STRT", "PERF", "DONE", "NAME"));
    struct timeval now;
    ActDebug::clock(&now);
    ActXactDescRefQueue& q = activitydesc_queue();
    for (ActXactDescRef* r = q.fiq(); r; r = q.niq(r)) {
        ActXactDesc* d = r->desc;
        // Ended descriptors leave TIME blank. This also tells an aborted one from an active one,
        // since desc_state_text gives "A" for both.
        bool ended = d->state == ActXactDesc::STATE_COMMIT ||
                     d->state == ActXactDesc::STATE_ABORT || d->state == ActXactDesc::STATE_ERROR;
        std::string age = ended ? "" : ActDebug::print_time(now, d->created);
        // A descriptor without a superior shows its own number under SUP.
        send(args, fmt("%-8u %-2.2s %-1.1s %-11.11s %-7u %-7u %-4.4s %-4d %-4d %-4d %-18.18s\n",
                       d->number, desc_state_text(d->state), desc_table_text(d->table), age.c_str(),
                       Activity::number_of(d->act->puid()), d->sup ? d->sup->number : d->number,
                       bond_text(d->bond), d->sub.start.nmq(), d->sub.perform.nmq(),
                       d->sub.done.nmq(), safe(d->name())));
    }
}

char actdebug_step(void*) {
    return ActDebug::init() ? 1 : 0;
}

}  // namespace

// Called without a null check, so a replacement must be a real function.
void (*ActDebug::clock)(struct timeval* now) = &system_clock;

// Splits the difference into days, hours, minutes, seconds and hundredths: 93784.56 s is 1 day, 2
// h, 3 min and 4.56 s, printed " 1+ 2:03:04.56".
std::string ActDebug::print_time(const struct timeval& now, const struct timeval& start) {
    long sec = now.tv_sec - start.tv_sec;
    long usec = now.tv_usec - start.tv_usec;
    // Borrows a second: from 0.9 to 1.1 gives 1 s and -800000 us, which becomes 0 s and 200000 us,
    // printed ".20".
    if (usec < 0) {
        usec += 1000000;
        --sec;
    }
    // A start later than now, as after the clock was set back, prints ".00" instead of negative
    // parts.
    if (sec < 0) sec = 0, usec = 0;
    int days = static_cast<int>(sec / 86400);
    int hours = static_cast<int>(sec % 86400 / 3600);
    int mins = static_cast<int>(sec % 3600 / 60);
    int secs = static_cast<int>(sec % 60);
    std::string out;
    // Once a larger unit is printed, the smaller ones follow even when zero: 3605 s gives "
    // 1:00:05.00", but 0.2 s just ".20".
    bool shown = false;
    if (days) {
        out += fmt("%2d+", days);
        shown = true;
    }
    if (hours || shown) {
        out += fmt("%2d:", hours);
        shown = true;
    }
    if (mins || shown) {
        out += fmt("%-2.2d:", mins);
        shown = true;
    }
    if (secs || shown) out += fmt("%-2.2d", secs);
    // Cuts rather than rounds, so 999999 us gives ".99" and never carries into the seconds already
    // written.
    out += fmt(".%-2.2d", static_cast<int>(usec / 10000));
    return out;
}

void ActDebug::usage(DbgProtoArgv& args) {
    // The error framing of the port adds the line end.
    DbgProto::respond(args, DataUnit("Usage incorrect"), DbgProto::Error);
}

void ActDebug::handler(void*, void* a) {
    DbgProtoArgv& args = *static_cast<DbgProtoArgv*>(a);
    // Stays null for a bare "act", which then ends in the usage error. The comparisons below are
    // case-sensitive, and further words are ignored.
    const char* word = args.argc > 1 ? args.words[1] : nullptr;
    if (word && std::string(word) == "all_act")
        all_act(args);
    else if (word && std::string(word) == "act_stat")
        act_stat(args);
    else if (word && std::string(word) == "desc_stat")
        desc_stat(args);
    else
        usage(args);
    // Reached from each branch, the usage error included; an early return above would leave the
    // connection unreleased.
    DbgConnection::release(args.connid);
}

// Returns false with an error in the current frame when registration fails, as a second call does
// because the name is taken.
bool ActDebug::init() {
    DbgProtoNode* node = nullptr;
    bool ok = false;
    try {
        ok = DbgProtoNode::new_node(&ActDebug::handler, DataUnit("act"), node) != 0;
    } catch (ExceptionType* e) {
        // Exceptions are thrown as pointers here, so the catcher has to delete them.
        delete e;
        ok = false;
    }
    if (!ok || !node) {
        PMIException* top = PMIException::top();
        // Raises the general error only if the frame is still clean, keeping a more precise one
        // already recorded there.
        if (static_cast<ExceptionValue>(*top) == NoException)
            top->set(
                new InvalidX("Failed \"DbgProtoNode::new_node((CallbackHandler)ActDebug::handler, "
                             "DataUnit((const char *)\\\"act\\\"), node)\" in %s line %d",
                             "xact/actdebug", __LINE__));
        return false;
    }
    return true;
}

InitConf ActDebugInit(&actdebug_step, nullptr, "Activity Debug", 2, INIT_KEY_ACTIVITY_DEBUG);
