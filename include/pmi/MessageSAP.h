// Service access points for CMIS messages.
//
// A MessageSAP passes Messages to a peer and receives requests and replies from it.
// Requests that arrive are queued on the SAP and announced through its request
// callback (run with the user data and the SAP as argument). A confirmed request sent
// with a reply callback records a pending entry under the message id; every reply for
// it is queued on that entry and the callback runs with the entry's ResponseHandle as
// argument, after which receive_response takes the reply. The last reply (one that is
// not linked) releases the entry; its handle then answers false.
//
// Ownership: a message handed to send belongs to the receiving side when send returns
// true; a message taken with receive_request or receive_response belongs to the caller.
#pragma once

#include <cstdint>
#include <memory>

#include "pmi/Callback.h"
#include "pmi/Message.h"
#include "pmi/VXMutex.h"

// Opaque handle of a pending request, given to the reply callback as its argument.
class ResponseHandle {
  public:
    ResponseHandle() : h(nullptr) {}
    ResponseHandle(void* p) : h(p) {}
    operator void*() const { return h; }
    void* h;
};

class MessageSAP {
  public:
    static constexpr long NO_BLOCK_LIMIT = 2147483647;

    MessageSAP();
    virtual ~MessageSAP();
    MessageSAP(const MessageSAP&) = delete;
    MessageSAP& operator=(const MessageSAP&) = delete;

    // The next message id (post-increment): 1, 2, ... 0x7FFFFFFF, then 1 again.
    long new_id();
    // Identifier of this SAP, unique among live SAPs.
    uint32_t addr() const { return addr_; }

    // Hands any message (request or reply) to the peer; true when it was taken.
    // Throws NoSuchX when there is no peer. The long is not used.
    virtual bool send(Message* m, long block = NO_BLOCK_LIMIT) = 0;
    // Hands a request to the peer and records a pending entry (message id, callback);
    // the callback runs with the entry's ResponseHandle for every reply. Throws
    // InvalidX for a message that is not a request, ResourceLimX when memory runs out
    // and NoSuchX when there is no peer.
    virtual bool send(Message* m, const Callback& reply_cb, long block = NO_BLOCK_LIMIT) = 0;
    // Takes the oldest queued request; false when there is none.
    virtual bool receive_request(Message*& m) = 0;
    // Takes the next reply queued on the pending entry of `h`; false when there is
    // none or the handle is stale. A null handle takes a reply that matched no
    // pending entry.
    virtual bool receive_response(ResponseHandle h, Message*& m) = 0;
    // Clears the callback of the pending entry with message id `id` and deletes its
    // queued replies; later replies for it are dropped. False when there is none.
    virtual bool cancel_callback(long id) = 0;
    // The same for every pending entry whose callback equals `cb`.
    virtual bool cancel_callback(const Callback& cb) = 0;

    // Run with (user data, this SAP) when requests are waiting; not run when unset.
    Callback request_cb;
    // Run with (user data, this SAP) when the peer goes away.
    Callback detach_cb;

  protected:
    VXMutex id_lock_;

  private:
    uint32_t addr_;
    int32_t next_id_;
};

class LocalSapState;

// In-process SAP, one of a connected pair. A request sent to it is queued on it (at
// the front with ReqMess::DELIVER_FIRST) and its request callback is posted to the
// scheduler, or run at once with DELIVER_NOW or DELIVER_FIRST. A reply goes to the
// pending entry with the reply's id; the entry's callback is posted, or run at once
// when the request carried ReqMess::REPLY_NOW. A reply that matches no entry waits on
// the orphan queue (receive_response with a null handle). Deleting one half unhooks
// the other, runs the other's detach callback, and from then on the other's send
// throws NoSuchX. Callbacks posted by a SAP never run after it is deleted.
class KernelMessageSAP : public MessageSAP {
  public:
    KernelMessageSAP();
    ~KernelMessageSAP() override;

    using MessageSAP::cancel_callback;
    using MessageSAP::send;
    bool send(Message* m, long block = NO_BLOCK_LIMIT) override;
    bool send(Message* m, const Callback& reply_cb, long block = NO_BLOCK_LIMIT) override;
    bool receive_request(Message*& m) override;
    bool receive_response(ResponseHandle h, Message*& m) override;
    bool cancel_callback(long id) override;
    bool cancel_callback(const Callback& cb) override;

    // True while the SAP has a peer.
    bool connected() const;

  protected:
    // Connects a and b (either may be null to only disconnect the other). A SAP that
    // loses its former peer this way gets its detach callback.
    static void link(KernelMessageSAP* a, KernelMessageSAP* b);

  private:
    friend class LocalSapState;
    friend bool create_kern_sap_pair(MessageSAP** a, MessageSAP** b);
    std::unique_ptr<LocalSapState> st_;
};

// Makes two connected in-process SAPs; false (and both null) when one cannot be
// allocated. Each is freed with delete.
bool create_kern_sap_pair(MessageSAP** a, MessageSAP** b);

// In-process application SAP: behaves as a kernel SAP; set_peer links two of them.
class ApplMessageSAP : public KernelMessageSAP {
  public:
    ApplMessageSAP() = default;
    // Links this SAP and `peer` both ways (null unlinks this one). Former peers are
    // unhooked and get their detach callbacks.
    void set_peer(ApplMessageSAP* peer);
};
