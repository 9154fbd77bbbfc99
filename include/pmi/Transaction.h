// Transactions: work that completes in several asynchronous pieces.
//
// A Transaction counts its outstanding pieces, each a ToDo; when the last ToDo goes,
// last_todo() runs (by default it deletes the transaction). An XactRegistry keeps the
// live transactions; its watchdog, meant to run periodically (for example from a
// Timer), lowers each transaction's time to live and calls timeout() on those whose
// time has run out.
#pragma once

#include "pmi/Queue.h"

class Transaction;
class XactRegistry;

class ToDo : public QueueElem {
  public:
    explicit ToDo(Transaction& t);
    // The last ToDo of a transaction calls its last_todo().
    virtual ~ToDo();

    ToDo(const ToDo&) = delete;
    ToDo& operator=(const ToDo&) = delete;

    Transaction* xact;  // null once the transaction has gone
};
VX_DECLARE_QUEUE(ToDo);

// A transaction's place in its registry.
struct TransactionLink : QueueElem {
    Transaction* self;
};
VX_DECLARE_QUEUE(TransactionLink);
typedef TransactionLinkQueue TransactionQueue;

class Transaction {
  public:
    Transaction(XactRegistry& registry, unsigned long time_to_live);
    // Leaves the registry. ToDos still outstanding are detached: their destruction
    // then touches the transaction no more.
    virtual ~Transaction();

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Called when the last ToDo goes; deletes the transaction.
    virtual void last_todo();
    // Called by the watchdog when the time to live has run out; reports only.
    virtual void timeout();

    int num_todo;
    unsigned long time_to_live;  // watchdog ticks left (read as a signed 32-bit number)

  private:
    friend class ToDo;
    friend class XactRegistry;

    TransactionLink link;
    XactRegistry* registry;
    ToDoQueue todos;
};

class XactRegistry {
  public:
    XactRegistry() = default;
    XactRegistry(const XactRegistry&) = delete;
    XactRegistry& operator=(const XactRegistry&) = delete;

    // The aging pass, a Callback handler: data is the registry.
    static void watchdog(void* registry, void* unused);

    int size() const { return count; }

  private:
    friend class Transaction;
    TransactionQueue queue;
    int count = 0;
};
