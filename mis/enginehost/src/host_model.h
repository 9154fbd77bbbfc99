// The objects the engine host serves: the fixture tree (root and system) and, below the
// system, instances of the test class, whose attributes keep their values in memory.
//
//   name   the naming attribute (OCTET STRING), read from the instance's own name
//   count  INTEGER, readable and replaceable
//   tags   SET OF INTEGER, readable, replaceable, members added and removed; empty at first
//   label  OCTET STRING, readable
//   secret INTEGER, not readable by managers (only in-process requests that override
//          the attribute checks read it)
//   slow   INTEGER, readable; its fetch answers only after `slow_ms` milliseconds, so a
//          scoped get that reads it stays open long enough to be cancelled
//   bump   action: argument INTEGER n, adds n to count and replies the new count
//
// The class reports the changes an M-SET makes (attribute value change).
//
//   OamTree tree;
//   HostModel model(tree);
//   LocalMOI* a = model.add(tree.system, "a", 1);
//
// Single-threaded (the scheduler thread).
#pragma once

#include <string>
#include <unordered_map>

#include "oam_fixture.h"

extern const char* const kHostCountAttr;
extern const char* const kHostLabelAttr;
extern const char* const kHostSecretAttr;
extern const char* const kHostSlowAttr;
extern const char* const kHostTagsAttr;
extern const char* const kHostBumpAction;

class HostModel {
  public:
    // Gives the tree's test class the attributes and the action above; the destructor
    // takes them away again.
    explicit HostModel(OamTree& tree);
    ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    // A new instance named `name` under `parent`, with count `count`, label
    // "<name>-label", secret 7 and slow 0.
    LocalMOI* add(LocalMOI* parent, const std::string& name, long count);
    // The count of an instance (0 when it has none).
    long count_of(const LocalMOI* moi) const;

    // How long the slow attribute's fetch takes; 0 answers on the next scheduler pass.
    static long slow_ms;
    // Fetches of the slow attribute still waiting to answer (process-wide).
    static long slow_pending();
    // Answers every waiting fetch of the slow attribute now.
    static void answer_slow();

    OamTree& tree;

    struct Values {
        long count = 0;
        std::string label;
        Asn1Value tags;
    };

  private:
    OidAttributeInfoDict saved_attrs_;
    OidActionInfoDict saved_actions_;
    uint32_t saved_flags_ = 0;
};
