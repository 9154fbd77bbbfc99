// Arbitrary bytes as the request handles and object names that the nerve-center library
// reads: handles back from the server and the application, names of reporting objects.
// The parser, the two forms of names and the client's form of a handle must end on any
// input (their loops take at least one character each pass) and never read past it.
//
// Input: [1 byte: where the second text starts][the bytes: a handle, then a source name]
#include <cstddef>
#include <cstdint>
#include <string>

#include "nci/NcApi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t cut = size > 1 ? data[0] % size : 0;
    std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    if (cut > all.size()) cut = all.size();
    // Copies, so that a read past the end is a read past an allocation.
    DataUnit handle(cut, reinterpret_cast<unsigned char*>(all.data()));
    DataUnit source(all.size() - cut, reinterpret_cast<unsigned char*>(all.data() + cut));
    try {
        NCParsedReqHandle p(handle);
        (void)p.get_topo_id();
    } catch (const NCException&) {
    }
    DataUnit templ, topo;
    (void)nci_parse_handle(handle, templ, topo);
    DataUnit stripped = strip_nc_obj(source);
    DataUnit hierarchy = get_conn_hierarchy(source);
    // What the hierarchy takes and what remains add up to the name.
    if (stripped.size() + hierarchy.size() != source.size()) __builtin_trap();
    DataUnit client = set_req_hndl_str(source, handle);
    (void)client;
    DataUnit mis;
    unsigned long id = 0;
    try {
        parse_mis_topo(handle, mis, id);
        if (id > 0xFFFFFFFFUL) __builtin_trap();
    } catch (const NCException&) {
    }
    return 0;
}
