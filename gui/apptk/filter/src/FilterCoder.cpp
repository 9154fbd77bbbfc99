// The filter editor's questions to the platform's value coder.
#include "apptk/FilterCoder.h"

#include <cstdio>

#include "apptk/Catalogue.h"
#include "apptk/FilterMetadata.h"
#include "pmi/Platform.h"
#include "pmi/Syntax.h"

namespace {

constexpr char kDiscriminatorType[] = "\"Rec. X.721 | ISO/IEC 10165-2 : 1992\":discriminatorConstruct";

}  // namespace

bool filter_coder_connected() {
    try {
        Platform platform = Platform::default_platform();
        return platform && platform.body() && platform.get_connection_fd() >= 0;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    } catch (...) {
        return false;
    }
}

bool filter_coder_reads(const char* text) {
    try {
        Platform platform = Platform::default_platform();
        Morf holder(DataUnit(kDiscriminatorType), platform);
        if (!holder) return false;
        Morf set = holder.set_str(DataUnit(text), 65536);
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
    std::string text = apptk_text(906, "The metadata repository did not answer within %s seconds.");
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", metadata_query_bound());
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, seconds);
    return text;
}
