// Helpers shared by the sources of the metadata repository.
#pragma once

#include <new>
#include <string>

#include "mis/MdrError.h"
#include "mis/Repository.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Oid.h"

// Raises X with the reason "Failed \"<expr>\" in <file> line <n>" unless an error is
// pending; expr is a string literal, file the translation unit's MDR_FILE
// (a macro each source defines and ends, as its library compiles several sources as one unit).
#define MDR_FAILED(X, expr) \
    mdr_raise(new X("Failed \"" expr "\" in %s line %d", MDR_FILE, __LINE__))

namespace mdr {

// An error of kind X whose reason is text exactly (reasons built from a format shorten
// and mark every inserted text).
template <class X>
X* exact(const std::string& text) {
    std::string format;
    for (char c : text) {
        if (c == '%') format += '%';
        format += c;
    }
    return new X(format.c_str());
}

// A private copy of the identifier (an Oid may wrap bytes its maker keeps).
inline Oid own_oid(const Oid& oid) {
    Oid copy;
    if (oid.size()) Oid::copy_oid(oid, copy);
    return copy;
}

// Deletes every element of a queue of heap elements.
template <class Q>
void drain(Q& q) {
    while (auto* e = q.deq()) delete e;
}

// SET OF SEQUENCE { <first(oid)>, PrintableString "\"doc\":label" }, one per document
// whose OID names hold the label, in the order of the document table.
template <class First>
Asn1Value oid_name_list(const char* label, First first) {
    Asn1Value set;
    set.start_construct(TAG_SET, 0);
    if (!label) return set;
    MdrTable<DocRepository>& docs = DocRepository::_hash();
    for (size_t i = 0; i < docs.entries(); ++i) {
        DocRepository* dp = docs.at(i);
        LabelRepositoryElem* le = dp->labels(LK_OID).fetch(label);
        if (!le || !le->get_meta()) continue;
        Asn1Value seq, text;
        seq.start_construct(TAG_SEQ, 0);
        std::string name = std::string("\"") + dp->doc_name() + "\":" + label;
        text.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>(name.data()),
                           name.size());
        seq.add_component(first(le->get_meta()->oid_value()));
        seq.add_component(text);
        set.add_component(seq);
    }
    return set;
}

// A text for printing: "" for null.
inline const char* s(const char* p) {
    return p ? p : "";
}

}  // namespace mdr
