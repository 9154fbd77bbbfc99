// The filter editor's metadata queries: one M-ACTION each on the repository object, the
// reply's strings appended to the caller's list.
#include "apptk/FilterMetadata.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "pmi/Image.h"
#include "pmi/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDefaultBoundSeconds = 10.0;
double bound_override = 0.0;  // 0: the environment's or the default

// The deadline of the outermost MetadataDeadline (GUI thread only), and whether a
// question ran out of time under it.
int deadline_depth = 0;
Clock::time_point shared_deadline;
bool deadline_passed = false;

Clock::time_point deadline_of_question() {
    if (deadline_depth > 0) return shared_deadline;
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(metadata_query_bound()));
}

double seconds_until(Clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// While it lives, the platform's default timeout (which the API's own look-ups for the
// question wait) is no longer than the question's time left.
class PlatformWaitBound {
  public:
    PlatformWaitBound(Platform& p, double seconds) : platform_(p) {
        if (!platform_ || !platform_.body()) return;
        kept_ = platform_.body()->default_timeout;
        if (kept_ <= 0 || kept_ > seconds) platform_.body()->default_timeout = seconds;
        set_ = true;
    }
    ~PlatformWaitBound() {
        if (set_) platform_.body()->default_timeout = kept_;
    }
    PlatformWaitBound(const PlatformWaitBound&) = delete;
    PlatformWaitBound& operator=(const PlatformWaitBound&) = delete;

  private:
    Platform& platform_;
    double kept_ = 0;
    bool set_ = false;
};

void keep_timeout(Error* why, double bound) {
    deadline_passed = true;
    if (why)
    {
        char text[96];
        std::snprintf(text, sizeof text, "the metadata repository did not answer within %g s", bound);
        why->set_error(TimeoutXValue, text);
    }
}

std::string text_of(const DataUnit& d) {
    return d.size()
               ? std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                             d.size())
               : std::string();
}

void keep_error(Error* why, Error& from) {
    if (why) why->set_error(from.get_error_type(), from.get_error_string());
}

void keep_error(Error* why, ExceptionType* e) {
    if (why) why->set_error(1, e->reason());
    delete e;
}

bool kept_by(const RWCString& text, const char* filter) {
    return !filter || !*filter || text.contains(filter, RWCString::ignoreCase);
}

enum class Notation { User, Value };

// The reply of `action` on the repository object with the argument converted from
// `argument` (as user text, or as value notation), or an empty value. `boot_required`:
// the object must load first. `argument_refused`: a text that does not convert ends the
// question with that message instead of being sent as it came out.
Morf ask(const char* action, const std::string& argument, Notation notation, bool boot_required,
         const char* argument_refused, Error* why) {
    const Clock::time_point deadline = deadline_of_question();
    const double bound = metadata_query_bound();
    // Time left, or the time-out recorded; a failure after the deadline is that time-out.
    auto left = [&]() { return seconds_until(deadline); };
    auto ran_out = [&]() {
        if (left() > 0) return false;
        keep_timeout(why, bound);
        return true;
    };
    if (ran_out()) return Morf();
    try {
        Platform platform = Platform::default_platform();
        PlatformWaitBound wait_bound(platform, left());
        Image mdr(DataUnit(kMetadataRepositoryName), duEMPTY, platform);
        if (!mdr.boot(left()) && boot_required) {
            if (ran_out()) return Morf();
            std::printf("mdr.boot fail \n");
            keep_error(why, mdr);
            return Morf();
        }
        if (ran_out()) return Morf();
        Syntax param = mdr.get_param_syntax(DataUnit(action));
        (void)mdr.get_result_syntax(DataUnit(action));
        Morf arg(param);
        bool converted = false;
        try {
            const DataUnit text(argument.c_str());
            Morf set = notation == Notation::Value ? arg.set(text, 0) : arg.set_str(text, 0);
            converted = !!set && arg.get_error_type() == 0;
            if (!converted) keep_error(why, arg.get_error_type() ? static_cast<Error&>(arg) : set);
        } catch (ExceptionType* e) {
            keep_error(why, e);
        }
        if (!converted && argument_refused) {
            std::printf(argument_refused, argument.c_str());
            return Morf();
        }
        if (ran_out()) return Morf();
        Morf reply = mdr.call_raw(DataUnit(action), arg, left());
        if (!reply && !ran_out()) keep_error(why, mdr);
        return reply;
    } catch (ExceptionType* e) {
        if (e->type() == TimeoutXValue || left() <= 0) {
            delete e;
            keep_timeout(why, bound);
        } else {
            keep_error(why, e);
        }
        return Morf();
    }
}

// The text of the first member of a reply's element; empty when there is none.
std::string first_text(Morf& element) {
    HiArray<Morf> members = element.split_array();
    if (members.size < 1) return "";
    return text_of(members[0].get_str(0));
}

}  // namespace

double metadata_query_bound() {
    if (bound_override > 0) return bound_override;
    if (const char* v = std::getenv("VX_FILTER_REPOSITORY_TIMEOUT")) {
        char* end = nullptr;
        const double seconds = std::strtod(v, &end);
        if (end != v && *end == '\0' && seconds > 0 && std::isfinite(seconds)) return seconds;
    }
    return kDefaultBoundSeconds;
}

void set_metadata_query_bound(double seconds) { bound_override = seconds > 0 ? seconds : 0.0; }

MetadataDeadline::MetadataDeadline() {
    if (deadline_depth++ > 0) return;
    shared_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(metadata_query_bound()));
    deadline_passed = false;
}

MetadataDeadline::~MetadataDeadline() { --deadline_depth; }

bool MetadataDeadline::passed() const { return deadline_passed; }

int get_object_classes(const char* document, RWTPtrSlist<RWCString>& list, const char* filter,
                       Error* why) {
    if (!document) return 0;
    const std::string quoted = std::string("\"") + document + "\"";
    // The quoted name is the value notation of the name.
    Morf reply = ask("getDocument", quoted, Notation::Value, true, nullptr, why);
    if (!reply) return 0;
    try {
        HiArray<Morf> elements = reply.split_array();
        for (unsigned long i = 0; i < elements.size; ++i) {
            const std::string label = first_text(elements[i]);
            if (label.empty()) continue;
            if (filter && *filter) {
                if (!RWCString(label).contains(filter, RWCString::ignoreCase)) continue;
                std::printf("class is %s\n", label.c_str());
            }
            list.append(new RWCString(quoted + ":" + label));
        }
    } catch (ExceptionType* e) {
        keep_error(why, e);
        return 0;
    }
    return 1;
}

int get_document_classes(RWTPtrSlist<RWCString>& list, const char* filter, Error* why) {
    // The repository does not read this argument.
    Morf reply = ask("getAllDocuments", "getAllDocuments", Notation::User, false, nullptr, why);
    if (!reply) return 0;
    int ok = 1;
    try {
        HiArray<Morf> elements = reply.split_array();
        for (unsigned long i = 0; i < elements.size; ++i) {
            const std::string document = first_text(elements[i]);
            if (!document.empty() && !get_object_classes(document.c_str(), list, filter, why))
                ok = 0;
        }
    } catch (ExceptionType* e) {
        keep_error(why, e);
        return 0;
    }
    return ok;
}

int get_attributes(const char* object_class, RWTPtrSlist<RWCString>& list, const char* filter,
                   Error* why) {
    if (!object_class) return 0;
    Morf reply = ask("getObjectClass", object_class, Notation::User, true,
                     "Can't construct morf for object class %s\n", why);
    if (!reply) return 0;
    try {
        HiArray<Morf> parts = reply.split_array();
        if (parts.size < 3) return 1;
        HiArray<Morf> attributes = parts[2].split_array();
        // What the list holds already and what was appended, for one look-up each
        // instead of a walk of the list per attribute.
        std::unordered_set<std::string> seen;
        for (const RWCString* s : list)
            if (s) seen.insert(s->std());
        for (unsigned long i = 0; i < attributes.size; ++i) {
            RWCString id(first_text(attributes[i]));
            if (id.length() == 0 || !kept_by(id, filter)) continue;
            if (!seen.insert(id.std()).second) continue;
            list.append(new RWCString(id));
        }
    } catch (ExceptionType* e) {
        keep_error(why, e);
        return 0;
    }
    return 1;
}

void morf_split(Morf& value, RWTPtrSlist<RWCString>& list, int depth, int index) {
    if (depth <= 0 || !value) return;
    HiArray<Morf> elements = value.split_array();
    if (depth == 1) {
        if (!value.get_syntax().is_list()) return;
        if (index < 1 || static_cast<unsigned long>(index) > elements.size) return;
        Morf& e = elements[static_cast<unsigned long>(index - 1)];
        if (e.get_syntax().is_list()) return;
        list.append(new RWCString(text_of(e.get_str(0))));
        return;
    }
    for (unsigned long i = 0; i < elements.size; ++i)
        morf_split(elements[i], list, depth - 1, index);
}
