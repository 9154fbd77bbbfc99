// A small containment tree for tests and the engine's test host: the root instance and,
// under it, the X.721 system object (class 2.9.3.2.3.13, named by systemId 2.9.3.2.7.4,
// a GraphicString of the SystemId choice), made through LocalMOC with attribute
// functions that keep values in memory. Until the object-class modules make these two,
// this fixture stands in for them. The system carries the mandatory attributes of its
// X.721 class: systemId, systemTitle (nothing), operationalState (enabled), usageState
// (active), nameBinding (kSystemRootBinding) and objectClass.
//
//   OamTree tree;                         // root and system exist
//   LocalMOI* a = tree.add(tree.system, tree.name_ava("a"));   // a child of the system
//   Asn1Value dn = tree.dn({"a"});        // [2] { {systemId}, {name "a"} }
//
// Names under the system use the test attribute kTestNameAttr (an OCTET STRING syntax),
// whose template lets equivalent encodings compare equal.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mis/ChildSet.h"
#include "mis/LocalMOC.h"
#include "mis/OamAct.h"
#include "mis/Registry.h"

extern const char* const kSystemClass;   // 2.9.3.2.3.13
extern const char* const kSystemIdAttr;  // 2.9.3.2.7.4
extern const char* const kRootClass;     // the stand-in class of the root
extern const char* const kTestClass;     // the class of the test children
extern const char* const kTestNameAttr;  // their naming attribute
extern const char* const kSystemRootBinding;  // the system's binding below the root

// Runs the scheduler's pending work (bounded, so a test that loops fails instead of hanging).
void drain();
// The entries of `v` separated by single spaces.
std::string joined(const std::vector<std::string>& v);

// An activity that records each message it is given as a line of `describe` (by default
// the message type's number) in `sent`, then frees it, or keeps it in `kept` when that
// is set. It cancels nothing.
class ReplyRecorder : public OamActivity {
  public:
    using OamActivity::OamActivity;
    void process(Message* m) override;
    bool cancel(long, bool (*)(OamActivity*, OamActivity*), const Callback&) override {
        return false;
    }
    virtual std::string describe(Message* m);
    // Gives the activity its object request transaction (bond commit) and starts it: the
    // replies come into `sent` as the scheduler runs. The activity frees itself when done.
    void start();
    // Starts `act` recording into a list of its own and runs the scheduler until it is
    // done: the replies joined by " | ".
    static std::string run(ReplyRecorder* act);

    std::vector<std::string>* sent = nullptr;
    std::vector<MessagePtr>* kept = nullptr;
};

// "<type>[L] elem ...": a get or set reply (L: linked), each attribute by `name` of its
// identifier (with "!" under [1]), each attribute error as "E<status>[/<operator>]:<name>".
std::string describe_attr_reply(Message* m, std::string (*name)(const Asn1Value& id));

// What the request engine still holds: activities, descriptors, transactions, look-ups,
// object registrations ("counter <n>=<live> ...") and locks ("locks=<n>"); empty when
// nothing.
std::string request_engine_leftovers();

// Replies as ReplyRecorder lists them, joined by " | ".
std::string joined_replies(const std::vector<std::string>& v);

// Registers the attribute syntaxes of the fixture's names (once per process).
void oam_register_test_syntaxes();

// Another encoding of the same value: every length in the long form (0x81 n, 0x82 n n).
// Single-octet tags only.
Asn1Value with_long_lengths(const Asn1Value& v);

class OamTree {
  public:
    // `system_id` is the system's name (systemId, the GraphicString choice).
    explicit OamTree(const std::string& system_id = "sys");
    ~OamTree();

    // An AVA {kTestNameAttr, OCTET STRING text}.
    static Asn1Value name_ava(const std::string& text);
    // The RDN (a SET holding the AVAs) and a distinguished name [2] of the system's
    // name followed by test names; local names [4] start below the system.
    static Asn1Value rdn(std::initializer_list<Asn1Value> avas);
    Asn1Value dn(const std::vector<std::string>& below_system) const;
    static Asn1Value local_dn(const std::vector<std::string>& below_system);

    // A new instance of the test class under `parent`, entered in its children; with
    // `puid` empty it takes a new identity from the counters; `nb` is its name binding.
    LocalMOI* add(LocalMOI* parent, const Asn1Value& ava, const Puid& puid = PuidImpl(),
                  const Oid& nb = Oid());

    LocalMOC* root_class;
    LocalMOC* system_class;
    LocalMOC* test_class;
    LocalMOI* root;
    LocalMOI* system;
    Asn1Value system_ava;

  private:
    std::vector<std::unique_ptr<LocalMOI>> owned_;
    uint32_t next_number_ = 1;
};
