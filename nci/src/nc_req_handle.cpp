// Writing and reading request handles.
#include "nci/NcReqHandle.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "nci/NcEnv.h"
#include "nci_helpers.h"

// The number the next handle will open with. It is raised only once a handle has passed its
// checks, so a refused one uses up no number.
int NCReqHandle::req_counter = 1;

namespace {

// What DataUnit::printf can hold.
constexpr size_t kMaxText = 65535;

using ncihelp::text;

}  // namespace

// The plus sign separates the fields of a handle, so one inside a field would shift those after
// it. Null passes because the constructor writes it as an empty field.
bool NCReqHandle::field_ok(const char* t) {
    return !t || std::strchr(t, '+') == nullptr;
}

DataUnit NCReqHandle::platform_mis_name() {
    if (!NCEnv::getNCEnvPlatform()) {
        // No start has given the library a platform yet.
        NCException refused(nci_not_initialised("NCReqHandle").c_str());
        nci_error_reason = ncihelp::du(refused.what());
        throw refused;
    }
    DataUnit objname = NCEnv::getNCEnvPlatform().get_prop(duPLATFORM_OBJNAME);
    std::string fdn = text(objname);
    // /systemId=name:"<name>": the name starts past the colon and the opening quote and
    // ends before the closing quote.
    size_t colon = fdn.find(':');
    // For /systemId=name:"x" the colon is at 14 and the size is 18, so the name starts at 16 and
    // has 17 - 16 = 1 character. The npos test comes first, which also keeps an empty text away
    // from size() - 1.
    if (colon == std::string::npos || colon + 2 > fdn.size() - 1) {
        nci_error_reason = DataUnit::printf("Corrupt mis_fdn %.60000s.", fdn.c_str());
        throw NCException(nci_error_reason.chp());
    }
    std::string name = fdn.substr(colon + 2, fdn.size() - 1 - (colon + 2));
    return DataUnit(name.size(), reinterpret_cast<const unsigned char*>(name.data())).copy();
}

NCReqHandle::NCReqHandle(const char* templ, const char* mis, unsigned long topo_id,
                         const char* tag, unsigned long invoke_id) {
    if (!field_ok(tag) || !field_ok(templ)) throw NCException("Invalid arguments.");
    // A null or empty MIS stands for the platform's own, so this line can raise when no platform
    // is set.
    std::string m = mis && *mis ? std::string(mis) : text(platform_mis_name());
    // The same text as "%d+%s+%u+%s+%s+%u+%ld" with 32-bit numbers.
    std::string h = std::to_string(req_counter) + "+" + (tag ? tag : "") + "+" +
                    std::to_string(topo_id) + "+" + (templ ? templ : "") + "+" + m + "+" +
                    std::to_string(invoke_id) + "+" + std::to_string(static_cast<long>(getpid()));
    if (h.size() > kMaxText) throw NCException("Invalid arguments.");
    ++req_counter;
    handle_ = DataUnit(h.size(), reinterpret_cast<const unsigned char*>(h.data())).copy();
}

NCParsedReqHandle::NCParsedReqHandle(const DataUnit& handle) {
    parse_req_handle(handle);
}

// Splits at each plus sign and stops after the invoke id. In "1+t+0+t+m+1+1" field 0 is skipped,
// then come tag t, topology id 0, template t, MIS m and invoke id 1; the last field is not read.
void NCParsedReqHandle::parse_req_handle(const DataUnit& handle) {
    const std::string h = text(handle);
    size_t start = 0;
    for (int field = 0;; ++field) {
        size_t plus = h.find('+', start);
        // Parsing ends only at a non-empty invoke id followed by "+".
        if (plus == std::string::npos)
            throw NCException("Invalid request handle was passed to parse\n");
        // An empty field leaves its member as it was but still counts, since continue goes through
        // ++field. That keeps later fields in place when the tag is empty.
        if (plus == start) {
            start = plus + 1;
            continue;
        }
        std::string f = h.substr(start, plus - start);
        start = plus + 1;
        switch (field) {
            case 0:
                break;
            case 1:
                tag_ = f;
                break;
            case 2:
                // Base 0 also takes hexadecimal and octal, so "0x10" gives 16 and "010" gives 8.
                topo_id_ = std::strtoul(f.c_str(), nullptr, 0);
                break;
            case 3:
                template_ = f;
                break;
            case 4:
                mis_ = f;
                break;
            case 5:
                invoke_id_ = std::strtoul(f.c_str(), nullptr, 0);
                return;
            // Reached when the invoke id is empty and a later field is not, as in
            // "1+t+0+t+m++77+", where 77 arrives as field 6.
            default:
                throw NCException(
                    "Fatal request handle parse error. This is a possible class-library bug!");
        }
    }
}

// Reports failure by 0 and nci_error_reason instead of raising. Both outputs are assigned after
// the parse, so a handle that does not parse leaves them unchanged.
char nci_parse_handle(const DataUnit& handle, DataUnit& template_name, DataUnit& topo_id) {
    if (handle.size() == 0) {
        nci_error_reason = DataUnit("Invalid request handle.").copy();
        return 0;
    }
    try {
        NCParsedReqHandle p(handle);
        const std::string& t = p.get_template_name();
        template_name = DataUnit(t.size(), reinterpret_cast<const unsigned char*>(t.data())).copy();
        topo_id = DataUnit::printf("%lu", p.get_topo_id());
        return 1;
    } catch (...) {
        nci_error_reason = ncihelp::du(nci_current_text());
        return 0;
    }
}
