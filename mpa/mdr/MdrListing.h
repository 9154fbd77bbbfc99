// A canonical listing of what the definition store holds: one line per document, per
// name and per definition, sorted, so that two stores with the same contents list the
// same bytes whatever order they were built in.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> mdr_listing();
// The listing as one text, a line feed after each line.
std::string mdr_listing_text();

// Rebuilds the store from the runtime folder as start-up does (the ASN.1 module folders,
// the action table, the journal and document files), without opening a port and without
// creating or removing any file.
void mdr_rebuild_from(const std::string& runtime);
// Recovery that neither creates nor removes files.
void mdr_recovery_read_only(bool on);
