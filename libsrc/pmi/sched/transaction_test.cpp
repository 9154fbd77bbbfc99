// Tests of Transaction: the last to-do deletes it, the watchdog's timeout, and destruction
// with to-dos outstanding.
#include "pmi/Transaction.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Counted : public Transaction {
  public:
    Counted(XactRegistry& r, unsigned long ttl, std::vector<int>* log, int id, bool die = false)
        : Transaction(r, ttl), log_(log), id_(id), die_(die) {}
    ~Counted() override { log_->push_back(-id_); }
    void timeout() override {
        log_->push_back(id_);
        if (die_) delete this;
    }

  private:
    std::vector<int>* log_;
    int id_;
    bool die_;
};

TEST(Transaction, LastToDoDeletesTheTransaction) {
    XactRegistry reg;
    std::vector<int> log;
    Transaction* t = new Counted(reg, 5, &log, 1);
    ToDo* a = new ToDo(*t);
    ToDo* b = new ToDo(*t);
    EXPECT_EQ(t->num_todo, 2);
    delete a;
    EXPECT_EQ(reg.size(), 1);
    EXPECT_TRUE(log.empty());
    delete b;
    EXPECT_EQ(reg.size(), 0);
    EXPECT_EQ(log, std::vector<int>{-1});
}

TEST(Transaction, WatchdogTimesOutAfterTimeToLivePlusOnePasses) {
    XactRegistry reg;
    XactRegistry::watchdog(&reg, nullptr);  // empty registry: nothing happens
    std::vector<int> log;
    // 1 deletes itself in its timeout; the pass goes on with 2 and 3.
    Counted t1(reg, 0, &log, 1), t3(reg, 2, &log, 3);
    new Counted(reg, 0, &log, 2, true);
    XactRegistry::watchdog(&reg, nullptr);
    EXPECT_EQ(log, (std::vector<int>{1, 2, -2}));
    XactRegistry::watchdog(&reg, nullptr);
    XactRegistry::watchdog(&reg, nullptr);
    EXPECT_EQ(log, (std::vector<int>{1, 2, -2, 1, 1, 3}));
}

TEST(Transaction, DestroyingWithOutstandingToDosDetachesThem) {
    XactRegistry reg;
    std::vector<int> log;
    Counted* t = new Counted(reg, 1, &log, 4);
    ToDo* left = new ToDo(*t);
    delete t;
    EXPECT_EQ(left->xact, nullptr);
    delete left;  // touches the gone transaction no more
    EXPECT_EQ(reg.size(), 0);
}

}  // namespace
