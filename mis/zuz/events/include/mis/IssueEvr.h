// Where the event reports of the server's own objects go: issue_evr offers a report to
// the server's active event sieves and then sends it to vx_mis on raw_sap
// (mis/RawSap.h). On success the report belongs to the service access point; on failure
// it answers false with the reason in the current error frame, and the caller keeps the
// report.
//
// Tests and hosts without a connection to vx_mis install another road: the recorder keeps
// each numbered report in a bounded store (the oldest report leaves when it is full).
//
//   IssueEvrFunc old = set_issue_evr(issue_evr_record);
//   EvrRecorder::instance().clear();
//   ... run a request ...
//   ASSERT_EQ(EvrRecorder::instance().size(), 1u);
//   auto* e = static_cast<const EventReq*>(EvrRecorder::instance().at(0));
//   set_issue_evr([](Message*) { return false; });  // refuse all
//   set_issue_evr(old);
//
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "pmi/Message.h"

bool issue_evr(Message* m);

using IssueEvrFunc = bool (*)(Message* m);
// Installs `f` (null: the default) and returns the one installed before.
IssueEvrFunc set_issue_evr(IssueEvrFunc f);
// The default: numbers the report from raw_sap, offers it to the active sieves and sends
// it. False ("sap") while raw_sap is null, without running any sieve; false with NoSuchX
// when the send is refused.
bool issue_evr_default(Message* m);
// The recorder: numbers the report, records it, traces it on oamnot_debug. Refuses
// (false) anything but an event-report request.
bool issue_evr_record(Message* m);

class EvrRecorder {
  public:
    static constexpr size_t kDefaultCapacity = 1024;
    static EvrRecorder& instance();

    ~EvrRecorder();
    // Takes `m` over, dropping the oldest report when full.
    void record(Message* m);
    size_t size() const { return reports_.size(); }
    const Message* at(size_t i) const { return reports_.at(i).get(); }
    // Takes the oldest report out (null when none).
    MessagePtr take();
    void clear();
    void set_capacity(size_t n);
    size_t capacity() const { return capacity_; }
    // Reports numbered since start and reports dropped because the recorder was full.
    uint64_t numbered() const { return numbered_; }
    uint64_t dropped() const { return dropped_; }
    // The identifier the next report gets (1 after INT32_MAX).
    int32_t next_id();

  private:
    std::deque<MessagePtr> reports_;
    size_t capacity_ = kDefaultCapacity;
    uint64_t numbered_ = 0;
    uint64_t dropped_ = 0;
    int32_t last_id_ = 0;
};
