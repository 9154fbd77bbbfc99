// Any bytes as the texts the daemon takes from the server: request times, object names
// and classes of report rows, value texts, and the older manager's names through the
// three conversions; no crash, no read beyond a text, and the results within bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apptk/QlmNames.h"
#include "datad_text.h"

namespace {

long no_rpc(const char*) {
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string all(reinterpret_cast<const char*>(data), size);
    // Three texts, split at the first two NUL bytes.
    std::string part[3];
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        size_t nul = all.find('\0', at);
        part[i] = all.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
        at = nul == std::string::npos ? all.size() : nul + 1;
    }
    time_t t;
    if (dc_parse_time(part[0].c_str(), t) && part[0].size() != 14) abort();
    DatadAgent a = dc_agent_of(part[0].c_str(), part[1].c_str(), no_rpc);
    if (a.host.size() > part[0].size()) abort();
    RWCString v = cvt_vxdata2qlm(part[2].c_str());
    if (v.length() > part[2].size()) abort();
    DatadReportAttr attr;
    attr.name = part[1].c_str();
    attr.value = part[2].c_str();
    attr.kind = size ? data[0] % 20 : -1;
    DatadReportAttr table;
    table.table = true;
    table.rows = {{{part[0].c_str(), part[2].c_str(), kKindUnknown}, {part[1].c_str(), "", kKindInteger}}};
    (void)dc_report_row(a.host.c_str(), part[1].c_str(), {attr, table});
    (void)dc_datalog_text(part[1].c_str(), part[0].c_str(), {{part[1].c_str(), part[2].c_str()}}, size ? data[0] : 0);

    if (const char* e = cvt_qlmname2vx(part[0].c_str(), part[1].empty() ? nullptr : part[1].c_str(), size & 1)) {
        if (std::strlen(e) >= 512) abort();
        std::string escaped = e;
        if (const char* back = cvt_vxname2qlm(escaped.c_str()))
            if (std::strlen(back) >= 256) abort();
    }
    if (const char* s = cvt_module2schema(part[2].c_str()))
        if (std::strlen(s) >= 256) abort();
    return 0;
}
