// The filter editor's questions to the metadata repository: the object classes of every
// document or of one, and the attributes of a class, as lists of strings for the item
// dialogs. Each asks the repository's object metaName="MDR" on the default platform
// through the management API (the management information server relays it to the
// repository server) and blocks, the API dispatching meanwhile, until the answer or the
// bound of metadata_query_bound (a silent repository must not hold the editor for the
// API's default hour). While a MetadataDeadline lives, all questions share its deadline.
//
//   RWTPtrSlist<RWCString> classes;                 // the caller owns the strings
//   Error why;
//   if (!get_document_classes(classes, "", &why)) ... why.get_error_string()
//   get_attributes(classes.first()->data(), attrs, "state");
//
// A query only appends to the list, never removes or reorders. A failure (the repository
// object not loaded, a text that does not convert, a failed action, no answer in time)
// appends nothing for that question, gives 0 and leaves the API's error in `why` when one
// is given; no answer in time leaves the type TimeoutXValue there.
// GUI thread only.
#pragma once

#include "pmi/PMIException.h"
#include "pmi/Syntax.h"
#include "rw/cstring.h"
#include "rw/tpslist.h"

// The bound of one repository question, in seconds: the number in the environment's
// VX_FILTER_REPOSITORY_TIMEOUT when it is a positive one, else 10; set_metadata_query_bound
// puts another in place (0 or less goes back to the environment's). The platform's own
// look-ups on the question's behalf (types of the action) get the same bound.
double metadata_query_bound();
void set_metadata_query_bound(double seconds);

// One user action's questions (a search over many classes) share one deadline, the bound
// from the making of the outermost MetadataDeadline: a question asked after it passed
// fails at once, sending nothing. passed() tells the action to say so.
//
//   MetadataDeadline d;  ... get_attributes(...) for each class ...
//   if (d.passed()) show "the repository did not answer"
class MetadataDeadline {
  public:
    MetadataDeadline();
    ~MetadataDeadline();
    MetadataDeadline(const MetadataDeadline&) = delete;
    MetadataDeadline& operator=(const MetadataDeadline&) = delete;
    // True once a question went unanswered for want of time.
    bool passed() const;
};

// The repository object's name, relative to the system.
inline constexpr char kMetadataRepositoryName[] = "metaName=\"MDR\"";

// Appends the classes of every document, document by document in the repository's order
// (see get_object_classes). `filter`: null or empty keeps all.
int get_document_classes(RWTPtrSlist<RWCString>& list, const char* filter, Error* why = nullptr);

// Appends the classes of `document` as "\"<document>\":<label>", the form get_attributes
// takes; with a non-empty `filter` only those containing it (letter case ignored), each
// kept one printed as "class is <text>".
int get_object_classes(const char* document, RWTPtrSlist<RWCString>& list, const char* filter,
                       Error* why = nullptr);

// Appends the attribute identifiers of the class, each once and not again when the list
// holds it already, in the repository's order; with a non-empty `filter` only those
// containing it (letter case ignored). A null class asks nothing.
int get_attributes(const char* object_class, RWTPtrSlist<RWCString>& list, const char* filter,
                   Error* why = nullptr);

// Appends the texts found `depth` levels of lists down: at depth 1 the `index`-th element
// (from 1) of a list value, when it is not a list itself; deeper, the same in every
// element.
void morf_split(Morf& value, RWTPtrSlist<RWCString>& list, int depth, int index);
