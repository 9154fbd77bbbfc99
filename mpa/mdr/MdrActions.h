// The action table of the metaMgr object, the handlers of the ten journaled load actions
// and the journaled set transaction with its start-up recovery.
//
// An M-ACTION's type selects one of 42 handler slots. Slots 0 to 9 load GDMO templates
// into the repository inside a set transaction: the argument is written to a journal
// file in the system metadata folder before the handler runs, the file is marked
// committed (mode 0444) when the handler succeeds and removed when it fails; a failed
// load also takes back everything its handler changed in memory, so that the server
// always holds what a restart rebuilds. Loads within a whole-document load are held and
// journaled together at its end instead (MdrDocLoad.h). The other slots run directly.
#pragma once

#include <span>

#include <sys/stat.h>

#include <string>

#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"

// A handler: reads the action information, fills the reply (empty on entry); false with
// the reason in the current error frame.
typedef bool (*MdrActionHandler)(const Asn1Value& info, Asn1Value& rv);

class MdrSetActions {
  public:
    static constexpr int NACTIONS = 42;
    // The number of journaled slots (0 to 9).
    static constexpr int NSETACTIONS = 10;

    static bool set_doc(const Asn1Value& info, Asn1Value& rv);
    static bool set_oc(const Asn1Value& info, Asn1Value& rv);
    static bool set_package(const Asn1Value& info, Asn1Value& rv);
    static bool set_parameter(const Asn1Value& info, Asn1Value& rv);
    static bool set_nb(const Asn1Value& info, Asn1Value& rv);
    static bool set_attr(const Asn1Value& info, Asn1Value& rv);
    static bool set_attrgroup(const Asn1Value& info, Asn1Value& rv);
    static bool set_behaviour(const Asn1Value& info, Asn1Value& rv);
    static bool set_action(const Asn1Value& info, Asn1Value& rv);
    static bool set_notification(const Asn1Value& info, Asn1Value& rv);
    // Slot 37: refuses every request.
    static bool set_oid(const Asn1Value& info, Asn1Value& rv);

    // The document-load event to the first requester; true when handed to the SAP or when
    // no request has come yet.
    static bool make_mdr_document_load_notification(const Asn1Value& info);
};

class Repository;
class OIDRepository;
class OCRepository;
class PackageRepository;
class AttributeRepository;
class AttributeInfoRepository;
struct MdrDocLabel;

// The handlers of the queries and dumps (slots 10 to 36 and 38), their argument decoders
// and their result encoders. A handler that fails records its reason in the current
// error frame; the dispatch then answers [0] IMPLICIT INTEGER 1.
class MdrGetActions {
  public:
    // How a query named its definition.
    enum TransType { TRANS_BY_OID = 0, TRANS_BY_LABEL = 1 };

    // Arguments: OBJECT IDENTIFIER, or SEQUENCE { PrintableString document, label }.
    static bool decode_template_id(const Asn1Value& av, std::string& doc, std::string& label,
                                   Oid& oid, TransType& trans, int& type);
    // getOid: [0] { ENUMERATED kind, [0] { document, label } | [1] OID | [2] label },
    // or [1] label.
    static bool decode_oid(const Asn1Value& av, std::string& doc, std::string& label, Oid& oid,
                           TransType& trans, int& type);
    // PrintableString name, OBJECT IDENTIFIER, or GraphicString dotted OID text.
    static bool decode_oidname(const Asn1Value& av, Oid& oid, std::string& name,
                               TransType& trans);
    // Dumps: [1] OID contents, [2] { document, label }, anything else empty.
    static bool decode_rep_req(const Asn1Value& av, Oid& oid, MdrDocLabel& dl);

    // SEQUENCE OF SEQUENCE { [0] document, [1] label }, one per name of the entry.
    static bool encode_doclabel(Repository& r, Asn1Value& out);
    // Appends PrintableString document and [1] label per name to a started value.
    static bool encode_doc_n_label(Repository& r, Asn1Value& out);
    // SEQUENCE { OBJECT IDENTIFIER, PrintableString name }.
    static bool encode_oidname(const Oid& oid, const std::string& name, Asn1Value& out);
    // SEQUENCE { [0] dotted OID text, label list }.
    static bool encode_oid(OIDRepository& r, Asn1Value& out);
    static bool encode_attr(AttributeRepository* arp, Asn1Value& out);
    static bool encode_attrsyntax(AttributeRepository* arp, Asn1Value& out);
    static bool encode_package_attr(AttributeInfoRepository* air, AttributeRepository* arp,
                                    Asn1Value& out);
    static bool encode_package_attrsyntax(AttributeRepository* arp, Asn1Value& syntax,
                                          Asn1Value& types);
    static bool encode_oc(OCRepository& r, Asn1Value& out);
    static bool encode_oc_values(OCRepository& r, const Asn1Value& lookups, Asn1Value& out);
    static bool encode_package(PackageRepository& r, Asn1Value& out);
    // The behaviour look-ups over a text: SEQUENCE OF { string, capture, found }.
    static bool behaviour_lookups(const char* text, const Asn1Value& lookups, Asn1Value& out);

    static bool encode_oc_rep(const Oid& oid, Asn1Value& rv);
    static bool encode_pack_rep(const Oid& oid, const MdrDocLabel& dl, Asn1Value& rv);
    static bool encode_nb_rep(const Oid& oid, Asn1Value& rv);
    static bool encode_attr_rep(const Oid& oid, Asn1Value& rv);
    static bool encode_action_rep(const Oid& oid, Asn1Value& rv);
    static bool encode_notif_rep(const Oid& oid, Asn1Value& rv);
    static bool encode_nb_info(const Oid& oid, Asn1Value& rv);

    // Placeholders without a slot: always fail.
    static bool get_attrsecty(const Asn1Value& info, Asn1Value& rv);
    static bool get_actionsecty(const Asn1Value& info, Asn1Value& rv);

    static bool get_oc(const Asn1Value& info, Asn1Value& rv);
    static bool get_package(const Asn1Value& info, Asn1Value& rv);
    static bool get_parameter(const Asn1Value& info, Asn1Value& rv);
    static bool get_nb(const Asn1Value& info, Asn1Value& rv);
    static bool get_sup_nb(const Asn1Value& info, Asn1Value& rv);
    static bool get_name_bindings(const Asn1Value& info, Asn1Value& rv);
    static bool get_attr(const Asn1Value& info, Asn1Value& rv);
    static bool get_nb_values(const Asn1Value& info, Asn1Value& rv);
    static bool get_behaviour(const Asn1Value& info, Asn1Value& rv);
    static bool get_action(const Asn1Value& info, Asn1Value& rv);
    static bool get_notification(const Asn1Value& info, Asn1Value& rv);
    static bool get_oid(const Asn1Value& info, Asn1Value& rv);
    static bool get_oc_values(const Asn1Value& info, Asn1Value& rv);
    static bool get_module(const Asn1Value& info, Asn1Value& rv);
    static bool get_oidname(const Asn1Value& info, Asn1Value& rv);
    static bool get_anytype(const Asn1Value& info, Asn1Value& rv);
    static bool get_all_documents(const Asn1Value& info, Asn1Value& rv);
    static bool get_document(const Asn1Value& info, Asn1Value& rv);
    static bool get_notifs_by_oc(const Asn1Value& info, Asn1Value& rv);
    static bool get_notification_attributes(const Asn1Value& info, Asn1Value& rv);
    static bool get_packages_by_oc(const Asn1Value& info, Asn1Value& rv);
    static bool get_oc_rep(const Asn1Value& info, Asn1Value& rv);
    static bool get_pack_rep(const Asn1Value& info, Asn1Value& rv);
    static bool get_nb_rep(const Asn1Value& info, Asn1Value& rv);
    static bool get_attr_rep(const Asn1Value& info, Asn1Value& rv);
    static bool get_action_rep(const Asn1Value& info, Asn1Value& rv);
    static bool get_notif_rep(const Asn1Value& info, Asn1Value& rv);
    static bool get_nb_info(const Asn1Value& info, Asn1Value& rv);
};

// The handler of each slot; slots 39 to 41 are empty (null).
extern const MdrActionHandler PerformDispatch[MdrSetActions::NACTIONS];

// Fills the map from action type to slot (once, at start-up); always true.
// The action types in slot order (three slots share one type).
std::span<const Oid* const> mdr_action_types();
bool init_actions_map();
// The slot of an action type; false when the map does not hold it.
bool mdr_action_slot(const Oid& action_type, int& slot);

// One journaled action: its journal file from precommit to commit or abort, and the
// record of what its handler changed in memory.
class MdrSetTransaction {
  public:
    MdrSetTransaction(unsigned long slot, const Asn1Value& info);
    ~MdrSetTransaction();
    MdrSetTransaction(const MdrSetTransaction&) = delete;
    MdrSetTransaction& operator=(const MdrSetTransaction&) = delete;

    // Writes the journal file (mode 0000) and makes it durable.
    bool precommit();
    // Marks the file committed (mode 0444) and makes the mark durable.
    bool commit();
    // Removes the file and takes back what the handler changed in memory.
    bool abort();

    // Runs one action; the reply in rv. False (NoSuchX) only for an action type that the
    // table does not serve.
    static bool perform_mdr_action(Oid action_type, Asn1Value info, Asn1Value& rv);

    // Start-up recovery: the user folder, then the system folder (created 0755 when
    // missing); always true.
    static bool recover();
    // Replays one journal file or loads one document file; always true.
    static bool recover_MA(const char* path, const struct stat& st);
    static bool recover_doc(const char* path, const struct stat& st);
    // Replays one load journal file: the whole load or, when a part fails, nothing.
    static bool recover_load(const char* path);

    // The journal counter: the number the next journal file tries first.
    static int id;
    // The path of the journal file (empty before precommit).
    const std::string& path() const { return path_; }

  private:
    unsigned long slot_;
    Asn1Value info_;
    int fd_ = -1;
    std::string path_;
    size_t undo_mark_;
    bool active_ = true;
};

// True while start-up recovery replays the journal and document files.
bool mdr_recovering();

// Loads the server's own description document.
void metaobj_init();

// Largest action information a journal file takes.
constexpr unsigned long MDR_MAX_JOURNAL_BODY = 65536;
