// Filters over the attribute list of a create request.
#include "mis/SpFilter.h"

#include <string>

#include "mis/Registry.h"
#include "pmi/PMIException.h"

namespace {

// The explicit length keeps zero bytes inside an encoding, so comparing two results compares every
// byte; a null value gives an empty string.
std::string encoding(const Asn1Value& v) {
    if (!v) return std::string();
    DataUnit d = v;
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

}  // namespace

SpFilter::SpFilter(const Asn1Value& filter, const Asn1Value& attr_list, FilterResult* result)
    : Filter(filter), result_(result), attr_list_(attr_list) {}

// Accepts only a primitive [0] identifier whose non-empty OID has a registered attribute template;
// anything else, a thrown failure included, ends with InvalidX current and false.
bool SpFilter::need_type(const Asn1Value& id) {
    Oid oid;
    try {
        if (id && id.tag() == TAG_CONT(0) && !id.constructed() && id.decode_oid(oid) &&
            oid.size() > 0) {
            if (const AttributeTmpl* t = AttributeTmpl::find_attribute(oid)) {
                char set_valued = t->syntax.base_kind() == AK_SET_OF ? 1 : 0;
                return provide_type(id, t->syntax, set_valued, t->match_flags);
            }
        }
    } catch (ExceptionType* e) {
        // Exceptions are caught by pointer, so this handler must free the object; control then
        // falls through to the InvalidX below.
        delete e;
    }
    PMIException::top()->set(new InvalidX());
    return false;
}

// Matches identifiers by their whole encoding, so the tag counts as well as the OID; the first
// matching attribute wins.
bool SpFilter::need_value(const Asn1Value& id) {
    std::string want = encoding(id);
    if (attr_list_ && attr_list_.constructed()) {
        Asn1Value attr;
        for (attr_list_.first_component(attr); attr; attr_list_.next_component(attr, attr)) {
            Asn1Value aid, val;
            if (!attr.constructed() || !attr.first_component(aid) || !aid) continue;
            if (encoding(aid) != want) continue;
            attr.next_component(aid, val);
            return provide_value(id, val);
        }
    }
    // An absent attribute is answered with a null value, not raised as an error.
    return provide_value(id, Asn1Value());
}

void SpFilter::end_filter(FilterResult r) {
    if (result_) *result_ = r;
}

// The result stays FR_INVALID unless end_filter overwrites it through the pointer before
// start_filter returns.
FilterResult acc_check_create_filter(const Asn1Value& filter, const Asn1Value& attr_list) {
    FilterResult r = FR_INVALID;
    SpFilter f(filter, attr_list, &r);
    f.start_filter();
    return r;
}

FilterResult acc_check_create_filter(const Asn1Value& filter, const CreateReq* req) {
    if (!req) return FR_INVALID;
    return acc_check_create_filter(filter, req->attr_list);
}
