// Shared by the asynchronous start's sources.
#pragma once

#include <exception>
#include <string>

#include "nci/NcAsyncReq.h"

// A failure whose text is its entries' reason as it stands.
struct NCAsyncReason {
    std::string why;
};

// The reason a failure gives its entries: the library's "<name> : <message>", the
// API's as nci_api_text tells it, an NCAsyncReason's text, or "Unexpected exception caught.".
std::string nci_async_what(std::exception_ptr p);

// Held around a step that may block (and so run the dispatch loop): the start's
// retirement waits until the step is done.
struct NCAsyncBusy {
    explicit NCAsyncBusy(NCAsyncReqData* r);
    ~NCAsyncBusy();
    NCAsyncReqData* rec;
};

// A creation failure reported to the start `invoke_id`: ignored unless the handle
// carries that id and the start holds it.
void nci_async_failure_report(unsigned long invoke_id, const DataUnit& handle,
                              const std::string& why);

// True for a failure text in which the relay says the server behind it is gone: its
// processing failure for an unreachable server or a lost association.
bool nci_async_server_gone(const std::string& why);
