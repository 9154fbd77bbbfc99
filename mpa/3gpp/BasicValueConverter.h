// Converts the values of one attribute between the ASN.1 value the server side carries
// and the value-notation text the adapter's CORBA side uses, by the attribute's type as
// the management API resolves it (the ANY DEFINED BY resolvers for "attributeValue"
// defined by "attributeId"; in a connected API, the repository server's answer).
//
//   BasicValueConverter* c = new BasicValueConverter(attr_oid);   // lives for good
//   RWCString text;
//   if (c->asn1_to_str(value, text)) ...
//
// A converter attaches itself to its identifier's translation record (made when there is
// none), where the adapter finds it through OidTranslationInfo::translator; the last one
// built for an identifier wins. Derived classes may replace either conversion.
//
// Results: false, with the output untouched, when the type does not resolve or the
// printer cannot print the value; a text that does not parse or holds a NUL raises
// InvalidX, and a printed text longer than 1023 characters raises InvalidX "Buffer
// overflow", however long it is.
//
// Threads: a conversion changes no state and takes no lock; it relies on the API's type
// look-up and printer being thread-safe. Construct converters before the adapter's
// threads start: the constructor changes the shared translation record (and destroy them
// only once the threads no longer convert: the destructor clears that record's
// translator).
#pragma once

#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"
#include "rw/cstring.h"

class BasicValueConverter {
  public:
    explicit BasicValueConverter(const Oid& attr_oid);
    // Detaches the converter from every translation record that names it.
    virtual ~BasicValueConverter();
    BasicValueConverter(const BasicValueConverter&) = delete;
    BasicValueConverter& operator=(const BasicValueConverter&) = delete;

    virtual bool str_to_asn1(const RWCString& text, Asn1Value& value);
    virtual bool asn1_to_str(const Asn1Value& value, RWCString& text);

    // Room of the printed text, its NUL included.
    static constexpr unsigned long kTextRoom = 1024;
    // The printer's options: OID names, one line, ANY without its type, soft blanks.
    static constexpr unsigned long kFormatFlags = FMT_OID_NAMES | FMT_ONE_LINE | FMT_OMIT_ANY_TYPE | FMT_SOFT_SPACES;

  protected:
    // The attribute's type, looked up anew on every call; empty when nothing resolves it.
    Asn1Type attribute_type() const;

    Oid attr_oid;
    Asn1Value attr_id_value;
};
