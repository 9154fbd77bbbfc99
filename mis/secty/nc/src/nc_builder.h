// The miniger-definition builder: turns a minigerImplementationInfo value into the
// engine's Rurivav and MinigerDef (states, statements, condition parsers).
//
//   minigerImplementationInfo  constructed, one component per state
//   state        { INTEGER id, [0] INTEGER interval OPTIONAL, [1] value OPTIONAL,
//                  [2] poll-rate name OPTIONAL, transitions (constructed) }
//   transition   [1] { [1] condition OPTIONAL, [2] action OPTIONAL,
//                      [3] INTEGER target id OPTIONAL }
//   condition    PrintableString text | [1] { attribute identifier, OCTET STRING text }
//
// defaultPollInterval (an octet string) names the poll rate of every state that names
// none. A build succeeds only when every state and transition decodes, every target
// names a state of the definition and the engine accepts the definition; then the new
// pair replaces the one held (which is let go of: requests made from it keep it alive).
// A failed build keeps the pair held before, leaves the reason as the current error and
// has printed its message (473 to 476). Peer values never throw out of here.
#pragma once

#include "nce/Nce.h"
#include "pmi/Asn1Value.h"

class NCConditionParser;

class MinigerBuilder {
  public:
    MinigerBuilder() = default;
    ~MinigerBuilder();
    MinigerBuilder(const MinigerBuilder&) = delete;
    MinigerBuilder& operator=(const MinigerBuilder&) = delete;

    bool create_miniger_impl(const Asn1Value& info, const Asn1Value& poll_interval);

    // The built pair; null until a build succeeded.
    Rurivav* miniger() const { return miniger_; }
    MinigerDef* definition() const { return definition_; }
    bool built() const { return miniger_ != nullptr; }

    // One state of `def`: its NCState (added to `def`) and its transitions, or null.
    static NCState* create_state(MinigerDef& def, const Asn1Value& state, Asn1Value& transitions,
                                 const Asn1Value& poll_interval);
    // One transition of `state`: true when its statement was added.
    static bool create_stmt_impl(MinigerDef& def, const Asn1Value& transition, NCState& state);
    // A condition (or action) value: a new parser in `out`, or false.
    static bool create_cond(const Asn1Value& cond, NCConditionParser*& out);

  private:
    Rurivav* miniger_ = nullptr;
    MinigerDef* definition_ = nullptr;
};
