// The filter editor's questions to the platform's value coder.
#include "apptk/FilterCoder.h"

#include <cstdio>

#include "apptk/Catalogue.h"
#include "apptk/FilterMetadata.h"
#include "pmi/Platform.h"
#include "pmi/Syntax.h"

namespace {

// The quotation marks are part of the type name that filter_coder_reads hands to the coder.
constexpr char kDiscriminatorType[] = "\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":discriminatorConstruct";

// The function-local static is built on first use, so it can be set during start-up regardless of
// initialisation order. Empty means that no platform is expected.
std::function<bool(std::string&)>& platform_connect() {
    static std::function<bool(std::string&)> connect;
    return connect;
}

// A catalogue text with its "%s" replaced (the text is not used as a format).
std::string filled(int number, const char* fallback, const std::string& value) {
    std::string text = apptk_text(number, fallback);
    // Only the first "%s" is replaced, and a text without one is returned unchanged. With 8080,
    // "Nothing listens on port %s." becomes "Nothing listens on port 8080." A percent sign inside
    // the value does no harm.
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

// True needs a platform object, a body behind it and a non-negative connection descriptor, tested
// in that order. A thrown failure counts as not connected, so callers need no handler.
bool filter_coder_connected() {
    try {
        Platform platform = Platform::default_platform();
        return platform && platform.body() && platform.get_connection_fd() >= 0;
    } catch (ExceptionType* e) {
        // The exception arrives as a pointer, so the catcher has to delete it.
        delete e;
        return false;
    } catch (...) {
        return false;
    }
}

// Replaces the earlier function; passing an empty one makes filter_platform_expected false again.
void set_filter_platform_connect(std::function<bool(std::string& why)> connect) {
    platform_connect() = std::move(connect);
}

bool filter_platform_expected() { return static_cast<bool>(platform_connect()); }

bool filter_platform_ready(std::string& why) {
    // With no connect function there is nothing to wait for: the answer is true and why keeps its
    // old content.
    if (!platform_connect()) return true;
    why.clear();
    // The function is called on each request, since no earlier result is remembered here.
    if (platform_connect()(why)) return true;
    // A false result thus carries a non-empty reason, even if the connect function gave none.
    if (why.empty()) why = "connect";
    return false;
}

std::string item_unchecked_text(const std::string& why) {
    return filled(909, "The item could not be checked: %s", why);
}

std::string repository_unreachable_text(const std::string& why) {
    return filled(910, "The metadata repository could not be asked: %s", why);
}

std::string nothing_listens_text(unsigned short port) {
    return filled(911, "Nothing listens on port %s.", std::to_string(port));
}

std::string repository_port_empty_text(unsigned short port) {
    return filled(912, "Nothing listens on the metadata repository's port %s.", std::to_string(port));
}

std::string login_daemon_away_text(int port) {
    return filled(913, "No login daemon answers on port %s.", std::to_string(port));
}

// Tries the text by setting it as the value of a discriminator holder. The holder is local, so
// only the verdict outlives the call.
bool filter_coder_reads(const char* text) {
    try {
        Platform platform = Platform::default_platform();
        Morf holder(DataUnit(kDiscriminatorType), platform);
        if (!holder) return false;
        Morf set = holder.set_str(DataUnit(text), 65536);
        // Both must hold: the set call gave a usable result and the holder now has a value.
        return set && holder.has_value();
    } catch (ExceptionType* e) {
        // The API's failures come as thrown objects of its own.
        delete e;
        return false;
    } catch (...) {
        return false;
    }
}

std::string repository_silent_text() {
    char seconds[32];
    // "%g" drops trailing zeros, so a bound of 30.0 reads "30" and 2.5 reads "2.5".
    std::snprintf(seconds, sizeof seconds, "%g", metadata_query_bound());
    return filled(906, "The metadata repository did not answer within %s seconds.", seconds);
}
