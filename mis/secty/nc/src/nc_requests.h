// The nerve-center requests of one miniger implementation: the requests kept (the
// attribute requestInfoList), the running ones by handle, the batches of creations and
// deletions with their statuses, the restart of stored requests and the four actions.
//
//   request   a constructed value { handle, request information }
//   status    SEQUENCE { handle, BOOLEAN success, GraphicString text } (text empty on
//             success); status lists and requestInfoList are SETs
//
// Two handles are the same request when their BER encodings are equal; running requests
// are found by those bytes. The owner provides storing the list, sending the batch
// events and deleting its own instance (Hooks); a batch stores the list before its
// event. Every action answers exactly once: status 2 with the reply, or status 3 with
// BOOLEAN FALSE (a processing failure). An argument is checked whole before anything is
// made or deleted. Single-threaded; requests start from the dispatch loop.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

#include "nc_builder.h"
#include "pmi/Asn1Value.h"

class MinigerRequests {
  public:
    struct Hooks {
        // Stores requestInfoList; false when it could not be stored.
        std::function<bool(const Asn1Value& list)> store;
        // Sends ncRequestsCreation (creation true) or ncRequestsDeletion.
        std::function<void(bool creation, const Asn1Value& statuses)> event;
        // Deletes the instance (its last request was deleted).
        std::function<void()> delete_self;
    };
    using Answer = std::function<void(int status, const Asn1Value& reply)>;

    // Most requests kept by one instance.
    static constexpr size_t kMaxRequests = 100000;

    MinigerRequests(const MinigerBuilder& builder, Hooks hooks);
    // Stops every running request.
    ~MinigerRequests();
    MinigerRequests(const MinigerRequests&) = delete;
    MinigerRequests& operator=(const MinigerRequests&) = delete;

    // The kept requests as requestInfoList (a SET, in the order they were added).
    Asn1Value request_info_list() const;
    // Takes a stored requestInfoList (read through after a restart); false, keeping
    // nothing, when it is not a SET of requests.
    bool set_request_info_list(const Asn1Value& list);
    size_t kept() const { return order_.size(); }

    // Starts every kept request that does not run, once in the instance's life: later
    // calls do nothing. Each start is posted to the dispatch loop.
    void restart_mosis();
    bool restarted() const { return restarted_; }

    // One request or handle; both record a status (deletion: only when the handle ran).
    bool create_mosi(const Asn1Value& request);
    bool delete_mosi(const Asn1Value& handle);
    Asn1Value process_mosi_creations_done();
    Asn1Value process_mosi_deletions_done();

    Asn1Value get_nc_request_list() const;
    Asn1Value get_nc_request_runtime_info(const Asn1Value& handle) const;
    Mosi* get_mosi_p(const Asn1Value& handle) const;
    size_t running() const { return running_.size(); }
    static Asn1Value build_req_status(const Asn1Value& handle, bool success, const char* text);

    // The actions by index: 0 createNCRequests, 1 deleteNCRequests, 2 getNCRequestList,
    // 3 getNCRequestsRuntimeInfo; any other index answers a processing failure.
    void action(long index, const Asn1Value& arg, const Answer& answer);

  private:
    struct Kept {
        Asn1Value request;
        Asn1Value handle;
    };
    bool start(const std::string& key, const Asn1Value& handle, const Asn1Value& info);
    void add_status(Asn1Value& list, const Asn1Value& handle, bool ok, const char* text);
    bool store_list(int failure_message);

    bool create_nc_requests(const Asn1Value& arg, const Answer& answer);
    bool delete_nc_requests(const Asn1Value& arg, const Answer& answer);
    bool get_nc_requests_runtime_info(const Asn1Value& arg, const Answer& answer);

    const MinigerBuilder& builder_;
    Hooks hooks_;
    std::list<Kept> order_;
    std::unordered_map<std::string, std::list<Kept>::iterator> kept_;
    std::unordered_map<std::string, Mosi*> running_;
    Asn1Value creations_;
    Asn1Value deletions_;
    bool restarted_ = false;
};

// The BER bytes of a value (empty when it cannot be encoded).
std::string nc_key(const Asn1Value& v);
