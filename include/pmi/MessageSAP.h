// Service access points for CMIS messages.
//
// A MessageSAP passes Messages to a peer and receives requests and replies from it.
// Requests that arrive are queued on the SAP and announced through its request
// callback (run with the user data and the SAP as argument). A confirmed request sent
// with a reply callback records a pending entry under the message id; every reply for
// it is queued on that entry and the callback runs with the entry's ResponseHandle as
// argument, after which receive_response takes the reply. The last reply (one that is
// not linked) releases the entry once it has been taken; its handle then answers false.
// A reply that matches no pending entry is deleted (and traced on cmip_info).
//
// Ownership: a message handed to send belongs to the receiving side when send returns
// true; when send returns false or throws, it still belongs to the sender. A message
// taken with receive_request or receive_response belongs to the caller.
//
// Callbacks that a SAP posts to the scheduler never run after the SAP is deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pmi/Callback.h"
#include "pmi/Message.h"
#include "pmi/VXMutex.h"

// Opaque handle of a pending request, given to the reply callback as its call argument.
// It is only ever looked up in the SAP's pending table, so a stale one is harmless.
typedef void* ResponseHandle;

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
    // Hands a request to the peer and records a pending entry (message id, callback,
    // request flags); the callback runs with the entry's ResponseHandle for every reply.
    // Throws InvalidX for a message that is not a request, ResourceLimX when memory runs
    // out and NoSuchX when there is no peer.
    virtual bool send(Message* m, const Callback& reply_cb, long block = NO_BLOCK_LIMIT) = 0;
    // Takes the oldest queued request; false when there is none.
    virtual bool receive_request(Message*& m) = 0;
    // Takes the next reply queued on the pending entry of `h`; false when there is
    // none or the handle is unknown or stale.
    virtual bool receive_response(ResponseHandle h, Message*& m) = 0;
    // Clears the callback of the pending entry with message id `id` and deletes its
    // queued replies; later replies for it are deleted as they arrive, and its final
    // reply removes the entry.
    virtual void cancel_callback(long id) = 0;
    // Removes every pending entry whose callback equals `cb`, with its queued replies.
    virtual void cancel_callback(const Callback& cb) = 0;

    // Run with this SAP as call argument after requests have been queued; not run
    // while it has no function.
    Callback request_cb;
    // Run with this SAP as call argument when the peer goes away.
    Callback detach_cb;

  protected:
    VXMutex id_lock_;

  private:
    uint32_t addr_;
    int32_t next_id_;
};

class LocalSapState;

// In-process SAP, one half of a pair made by create_kern_sap_pair. A request sent by
// one half is queued on the other (at the front with ReqMess::DELIVER_FIRST); the
// other's request callback runs at once with DELIVER_NOW or DELIVER_FIRST and is posted
// to the scheduler otherwise. A reply goes to the pending entry with the reply's id,
// whose callback runs at once. Deleting one half unhooks the other and runs the other's
// detach callback; from then on the other's send throws NoSuchX.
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
    void cancel_callback(long id) override;
    void cancel_callback(const Callback& cb) override;

    // True while the SAP has a peer.
    bool connected() const;

  protected:
    // How the SAP runs its callbacks and what its deletion does to the peer.
    enum Kind { KERNEL, APPL };
    explicit KernelMessageSAP(Kind kind);

    // Connects a and b (either may be null to only disconnect the other). Former peers
    // are unhooked silently.
    static void link(KernelMessageSAP* a, KernelMessageSAP* b);

  private:
    friend class LocalSapState;
    friend bool create_kern_sap_pair(MessageSAP** a, MessageSAP** b);
    std::unique_ptr<LocalSapState> st_;
};

// Makes two connected in-process SAPs; false (and both null) when one cannot be
// allocated. Each is freed with delete.
bool create_kern_sap_pair(MessageSAP** a, MessageSAP** b);

// The application's SAP, linked to its peer with set_peer. It queues requests and keeps
// pending entries as the kernel SAP does, but: the request callback runs at once for
// ReqMess::DELIVER_NOW, DELIVER_FIRST or REPLY_NOW and is posted otherwise; a reply
// callback runs at once when the pending request carried REPLY_NOW and is posted
// otherwise; deleting it unhooks the peer without running any callback. The detach
// callback is run by the association code when the association to the server is
// aborted. Queues and the pending table are guarded by the SAP's mutex; callbacks run
// without it held.
class ApplMessageSAP : public KernelMessageSAP {
  public:
    ApplMessageSAP();
    // Links this SAP and `peer` both ways; null unlinks this SAP and its peer.
    void set_peer(ApplMessageSAP* peer);
};

// The application SAP of the thread-safe library. When one is deleted, the name
// look-up service is told through `on_delete` (which that service installs), so that it
// can forget the SAP if it is the one it recorded.
class TDApplMessageSAP : public ApplMessageSAP {
  public:
    TDApplMessageSAP() = default;
    ~TDApplMessageSAP() override;

    typedef void (*DeleteHook)(MessageSAP* sap);
    static std::atomic<DeleteHook> on_delete;
};
