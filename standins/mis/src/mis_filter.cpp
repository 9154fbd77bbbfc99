// Evaluating a CMIS filter at once against values at hand (mis_filter.h): an object's
// attributes or the fields of an event report.
#include "mis_filter.h"

#include <string>

#include "mis_names.h"
#include "pmi/Asn1Module.h"
#include "pmi/PMIException.h"

namespace mis {

namespace {

// Runs a CMIS filter from start to verdict inside one call. The base class asks for types and
// values through need_type and need_value, which answer on the spot from the caller's two
// callbacks, and end_filter keeps the verdict for evaluate_filter to read. The callbacks are held
// by reference, so they must outlive the filter object. known_attribute_type has the signature of
// the type callback and can be passed as one.
class NowFilter : public Filter {
  public:
    NowFilter(const Asn1Value& f, const ValueOf& v, const TypeOf& t)
        : Filter(f), value_of_(v), type_of_(t) {}
    FilterResult result = FR_PROCESS;

  protected:
    bool need_type(const Asn1Value& id) override {
        Oid o;
        bool is_set = false;
        Asn1Type t;
        if (global_oid(id, o)) t = type_of_(o, is_set);
        // An unknown type permits no matching rule at all; a set-valued one gets the two set rules
        // on top of the three common ones.
        unsigned long rules = t ? F_EQUALITY | F_ORDERING | F_SUBSTRINGS : 0;
        if (t && is_set) rules |= F_SET_COMPARISON | F_SET_INTERSECTION;
        return provide_type(id, t, is_set ? 1 : 0, rules);
    }
    bool need_value(const Asn1Value& id) override {
        Oid o;
        Asn1Value v;
        if (global_oid(id, o)) v = value_of_(o);
        return provide_value(id, v);
    }
    void end_filter(FilterResult r) override { result = r; }

  private:
    const ValueOf& value_of_;
    const TypeOf& type_of_;
};

Asn1Type module_type(const char* module, const char* type) {
    Asn1Module m = Asn1Module::find_module_by_name(DataUnit(module));
    return m ? m.find_type(DataUnit(type)) : Asn1Type();
}

}  // namespace

FilterResult evaluate_filter(const Asn1Value& filter, const ValueOf& value_of,
                             const TypeOf& type_of) {
    if (!filter) return FR_TRUE;
    PMIException frame;
    try {
        NowFilter f(filter, value_of, type_of);
        // FR_PROCESS is also the initial result, so a caller reads it as "no verdict", whether the
        // filter failed to start, did not complete or threw.
        if (!f.start_filter()) return FR_PROCESS;
        // Every answer is given at once: the evaluation has ended.
        return f.state() == Filter::FS_COMPLETED ? f.result : FR_PROCESS;
    } catch (ExceptionType* e) {
        // The library throws by pointer, so the handler has to free the exception.
        delete e;
        return FR_PROCESS;
    }
}

Asn1Type known_attribute_type(const Oid& id, bool& is_set) {
    is_set = false;
    struct Known {
        const char* oid;
        const char* module;
        const char* type;
        bool set;
    };
    static const Known known[] = {
        {"2.9.3.2.7.60", "CMIP-1", "ObjectClass", false},       // managedObjectClass
        {"2.9.3.2.7.61", "CMIP-1", "ObjectInstance", false},    // managedObjectInstance
        {"2.9.3.2.7.14", "CMIP-1", "EventTypeId", false},       // eventType
        {"2.9.3.2.7.13", "Attribute-ASN1Module", "EventTime", false},  // eventTime
        {"2.9.3.2.7.65", "CMIP-1", "ObjectClass", false},       // objectClass
        {"2.9.3.2.7.31", "Attribute-ASN1Module", "AdministrativeState", false},
        {"2.9.3.2.7.4", "Attribute-ASN1Module", "SystemId", false},
    };
    // The table goes before the registry: for an identifier listed here the registry is not asked,
    // even if the module turns out not to be loaded and the type comes back empty.
    std::string text = oid_text(id);
    for (const Known& k : known)
        if (text == k.oid) {
            is_set = k.set;
            return module_type(k.module, k.type);
        }
    try {
        Asn1Value idv = oid_value(TAG_OID, id);
        Asn1Type t = Asn1Type::lookup_type(DataUnit("attributeValue"), DataUnit("attributeId"), idv);
        if (t) is_set = t.base_kind() == AK_SET_OF;
        return t;
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Type();
    }
}

}  // namespace mis
