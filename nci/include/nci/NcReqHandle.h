// The request handle: the text that names one running nerve-center request, seven
// fields joined by "+":
//
//   <counter>+<tag>+<topology id>+<template>+<MIS>+<invoke id>+<process id>
//
// for example 1++12+t+host1+0+4711. NCReqHandle writes it, NCParsedReqHandle reads it
// back (the counter and the process id are not kept).
#pragma once

#include <string>

#include "pmi/DataUnit.h"

class NCReqHandle {
  public:
    // An empty or null MIS is the library platform's MIS. Raises NCException
    // "Invalid arguments." when the tag or the template holds "+" (every later field
    // would shift) or the text would not fit a DataUnit::printf text; "Corrupt mis_fdn
    // %s." when the platform's MIS name cannot be cut out of its object name.
    NCReqHandle(const char* templ, const char* mis, unsigned long topo_id, const char* tag,
                unsigned long invoke_id);
    ~NCReqHandle() = default;

    const DataUnit& get_req_handle() const { return handle_; }

    // True when the text may stand in a field: no "+".
    static bool field_ok(const char* text);
    // The MIS name in the platform's MIS object name /systemId=name:"<name>".
    static DataUnit platform_mis_name();

    // The next counter value; 1 for the first handle of the process.
    static int req_counter;

  private:
    DataUnit handle_;
};

class NCParsedReqHandle {
  public:
    // Raises NCException for a handle that is not well formed.
    explicit NCParsedReqHandle(const DataUnit& handle);

    unsigned long get_topo_id() const { return topo_id_; }
    unsigned long get_invoke_id() const { return invoke_id_; }
    const std::string& get_template_name() const { return template_; }
    const std::string& get_mis_name() const { return mis_; }
    const std::string& get_tag() const { return tag_; }

  private:
    void parse_req_handle(const DataUnit& handle);

    unsigned long topo_id_ = 0;
    std::string template_;
    std::string mis_;
    unsigned long invoke_id_ = 0;
    std::string tag_;
};

// The template name and the topology id ("%u") of a handle; 0 with nci_error_reason
// set when the handle is empty or malformed (the outputs are then left alone).
char nci_parse_handle(const DataUnit& handle, DataUnit& template_name, DataUnit& topo_id);
