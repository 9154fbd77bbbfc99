// Arbitrary BER as the values the server sends about running requests: runtime
// information decoded into a request (NC_MosiImpl::update), and creation and deletion
// statuses walked by a container. Nothing may crash or leak; a container holds exactly
// the requests its statuses added and did not remove.
//
// Input: [1 byte: which value, bit 0 runtime information, bit 1 statuses][BER]
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "hi_d3_fixture.h"
#include "nci/NcApi.h"
#include "nci/NcMosi.h"

namespace {

Syntax syntax_of(const char* type) {
    static bool loaded = [] {
        d3test::install();
        std::ifstream f(VX_NC_ASN1_MODULE);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string text = ss.str(), err;
        asn1_parse_modules(text.c_str(), text.size(), d3test::add_module, nullptr, err);
        return true;
    }();
    (void)loaded;
    return d3test::syntax(type);
}

Morf value_of(const char* type, const DataUnit& ber) {
    Syntax s = syntax_of(type);
    Asn1Value v(ber);
    if (!v) return Morf();
    try {
        return Morf(new D3MorfData(s, v));
    } catch (ExceptionType* e) {
        delete e;
        return Morf();
    }
}

int count_cb = 0;
void on_request(void*, void* arg) {
    NC_Mosi m(arg);  // adopts the call's reference
    ++count_cb;
}
void on_failed(void*, void* arg) {
    if (arg) Morf m(arg, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    DataUnit ber(size - 1, const_cast<unsigned char*>(data + 1));
    try {
        if (data[0] & 1) {
            Morf info = value_of("VX-NC-ASN1.RuntimeInfo", ber);
            NC_Mosi m(DataUnit("1++0+t+m+0+1"));
            try {
                if (info) m.impl()->update(info);
            } catch (const NCException&) {
            }
        }
        if (data[0] & 2) {
            Morf list = value_of("VX-NC-ASN1.RequestStatusList", ber);
            if (list && list.has_value()) {
                MorfArray statuses = list.split_array();
                NC_MosiContainer c;
                c.add_nc_requests(statuses, DataUnit("/systemId=name:\"m\""));
                Callback cb(&on_request, nullptr), fcb(&on_failed, nullptr);
                c.add_callback(cb, nullptr);
                c.add_request_creation_failed_callback(fcb);
                c.add_nc_requests(statuses, DataUnit("/systemId=name:\"m\""));
                c.delete_nc_requests(statuses, DataUnit("/systemId=name:\"m\""));
                // Every stored request was removed by the same statuses.
                if (c.num_nc_requests() != 0) __builtin_trap();
            }
        }
    } catch (ExceptionType* e) {
        delete e;
    }
    return 0;
}
