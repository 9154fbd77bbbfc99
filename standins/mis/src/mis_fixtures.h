// Objects of services outside the platform that the stand-in plays from a fixture file:
// the topology service's database object `topoNodeDBId=NULL` (its node query action and
// the nodes below it) and an alarm log (its get and clear actions).
//
// The file (VX_MIS_FIXTURES) holds one item per line; blank lines and lines starting
// with '#' are ignored; values are BER in hex:
//   topology <id> <hex>          the node query's reply for node <id>: a constructed value
//                                whose entries are constructed, of two components at least,
//                                the second an object instance
//   topology <id> failure        node <id> is answered with a processing failure
//   topology <id> <hex> linked   the reply comes as a linked reply, then an empty final one
//   topology <id> <hex> raw      the reply as it is, whatever its form (a peer's bad reply)
//   log <hex>                    the alarm log's object instance
//   alarms <hex>                 the log's reply to the get action
//   node-attributes <id> <set>   the identifiers of the nodes' naming attribute and of
//                                their set of managed objects (dotted)
//   node <hex name> <hex set>    a node: its naming value and its set of managed objects
// Each topology reply with entries names the log by its last entry's second component:
// the file is refused unless every one names the log given.
#pragma once

#include <map>
#include <string>

#include "mis_names.h"
#include "mis_store.h"
#include "pmi/Message.h"

namespace mis {

class Fixtures {
  public:
    // Reads the file; false with `why` (nothing kept then).
    bool load(const std::string& path, const System& sys, std::string& why);
    bool parse(const std::string& text, const System& sys, std::string& why);
    bool empty() const { return topology_.empty() && !log_oi_ && nodes_.empty(); }
    // Routes the topology database (and the nodes below it) and the log to own.
    void add_routes(Routes& r) const;
    // Serves a request on a fixture object: true when it names one (its replies in out).
    bool serve(const Message& req, const Name& name, Outcome& out);

    // What the fixture objects were asked: counts and the last action information (hex).
    struct Seen {
        long count = 0;
        std::string info;
        std::string access;  // the access-control value the request carried
    };
    Seen topology_seen, get_seen, clear_seen;
    // One line per kind: "topology <count> <info> <access>", "get ...", "clear ..." ("-"
    // for none).
    std::string describe() const;

  private:
    struct Answer {
        enum Kind { value, failure, linked, raw } kind = value;
        Asn1Value reply;
    };
    std::map<unsigned long, Answer> topology_;
    Asn1Value log_oi_;
    Name log_;
    Asn1Value alarms_;
    Oid node_attr_, node_set_attr_;
    bool node_attrs_ = false;
    std::map<std::string, Asn1Value> nodes_;  // by the BER of the naming value
};

}  // namespace mis
