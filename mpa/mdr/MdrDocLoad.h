// Whole-document loads and the rule for templates loaded twice.
//
// A requester opens a document's load with setDocument { document, TRUE } and ends it
// with setDocument { document, FALSE }. The templates it sends for that document in between are held as pending, in
// memory only, and answered at once; nothing of them is visible to queries. At the end
// of the load they are filed together, their references resolved, and the whole load is
// written as one load journal file ("ML" file) and synced once; a template or a
// reference that fails refuses the whole load, and the repository stays as it was. A
// server killed before the end keeps nothing of the load, so a new load of the document
// starts clean. Templates sent outside an open load (and
// after setDocument with the document alone) are journaled one by one as before.
//
// A template whose (kind, document, label) is already filed is a duplicate: the first
// definition stays as it is. The same definition again (byte for byte the same action
// information) is accepted and changes nothing; another definition under that name is
// refused as a duplicate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pmi/Asn1Value.h"

// The requester of the action being dispatched (its source address); empty in-process.
void mdr_set_requester(std::string who);

// Runs the load handler of slot 1 to 9 with the duplicate rule; false with the reason in
// the current error frame.
bool mdr_apply_template(int slot, const Asn1Value& info, Asn1Value& rv);

// When the journaled action of `slot` belongs to a whole-document load (it opens one,
// falls into an open one, or ends one), handles it, puts the reply into rv and returns
// true; false leaves the action to the one-by-one journal.
bool mdr_docload_route(int slot, const Asn1Value& info, Asn1Value& rv);

// One action of a load, as held and as journaled.
struct MdrLoadRecord {
    int slot = 0;
    std::string body;  // the BER of the action information
};

// Files the records of one load in the current process: every record, then the check of
// the references. On any failure everything is taken back and `failures` lists each
// cause ("KIND \"doc\":label: cause"); true when all were filed. `open`, when given,
// gets the references checked that stay open (into a document or a module the server
// does not hold), in the same form.
bool mdr_file_records(const std::vector<MdrLoadRecord>& records, bool check_refs,
                      std::vector<std::string>& failures, std::vector<std::string>* open = nullptr);

// The references of everything the store holds that name a document it does not hold,
// sorted ("KIND \"doc\":label: kind \"document\":label in a document not held").
std::vector<std::string> mdr_open_references();

// The load journal file: writes the records as one committed file of the system folder
// and syncs it (the file, then the folder); false with nothing left behind.
bool mdr_write_load_journal(const std::vector<MdrLoadRecord>& records, std::string& path);
// Reads a load journal file; false (with `why`) when it is torn, of another version or
// does not check.
bool mdr_read_load_journal(const std::string& bytes, std::vector<MdrLoadRecord>& records,
                           std::string& why);
// "MLD" and eight upper-case hexadecimal digits: the journal number.
bool mdr_load_journal_number(const char* name, int32_t& number);

// The other names of documents (GDMO.Document and GDMO.Alias names that setDocument
// { document, TRUE, [0] { name ... } } gives): kept with the document's load and used to
// name it in every later template. False (with why) when the name already stands for
// another document.
bool mdr_add_alias(const std::string& alias, const std::string& doc, std::string& why);
// The document a name stands for: itself when it is no other name.
const std::string& mdr_canonical_document(const std::string& name);

// Crash points of the load path, for the crash tests: the process kills itself with
// SIGKILL at the point named by VX_MDR_CRASH_AT ("point" or "point:n", the n-th pass).
void mdr_crash_point(const char* point);

// Bounds of what requesters can make the server hold for loads in progress.
constexpr size_t MDR_MAX_OPEN_LOADS = 16;
constexpr size_t MDR_MAX_LOAD_BYTES = 32u << 20;
constexpr size_t MDR_MAX_HELD_BYTES = 64u << 20;  // all loads in progress together
constexpr size_t MDR_MAX_LOAD_RECORDS = 200000;
