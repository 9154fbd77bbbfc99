// Filters evaluated on local instances: the attribute types come from the attribute
// templates, the values from the instance's class (its fetch function, which may answer
// later, then its read function).
//
//   LocalMOIFilter f(filter_value, moi, xact);
//   f.done = Callback(on_result, ctx);     // on_result(ctx, LocalMOIFilterData*)
//   f.start_filter();
//
// AccLocalMOIFilter answers one question of the access-control engine about the object
// a distinguished name designates. A filter may be destroyed while a fetch is still
// out: the late answer is then ignored.
//
// Single-threaded.
#pragma once

#include <memory>

#include "mis/OamMoi.h"
#include "pmi/Filter.h"

class Activity;
class AttributeInfo;

struct LocalMOIFilterData {
    FilterResult result;
    void* xact;
};

struct AccLocalMOIFilterData {
    FilterResult result;
    Activity* activity;
};

// The attribute of a global-form identifier ([0] OBJECT IDENTIFIER); false otherwise.
bool global_attr_id(const Asn1Value& attr_id, Oid& out);

class LocalMOIFilterBase : public Filter {
  public:
    ~LocalMOIFilterBase() override;

  protected:
    LocalMOIFilterBase(const Asn1Value& filter, const char* what);
    bool need_type(const Asn1Value& attr_id) override;
    // The value of attr_id on moi, through the class's functions.
    bool value_of(LocalMOI* moi, const Asn1Value& attr_id);
    // A manager's filter sees only the attributes managers may read: an item on any
    // other evaluates as for an absent attribute.
    bool readable_only_ = false;

  private:
    struct Token {
        LocalMOIFilterBase* filter;
    };
    static void fetch_cb(void* token, void* arg);
    void fetched();
    const char* what_;
    LocalMOI* moi_ = nullptr;
    Asn1Value pending_id_;
    const AttributeInfo* pending_ = nullptr;
    Token* token_ = nullptr;  // the fetch still out, if any
};

class LocalMOIFilter : public LocalMOIFilterBase {
  public:
    // `xact` is the owning request transaction, handed back in the result;
    // `readable_only` for a manager's filter (see readable_only_).
    LocalMOIFilter(const Asn1Value& filter, LocalMOI& moi, void* xact = nullptr,
                   bool readable_only = false);
    Callback done;

  protected:
    bool need_value(const Asn1Value& attr_id) override;
    void end_filter(FilterResult result) override;

  private:
    LocalMOI& moi_;
    void* xact_;
};

class AccLocalMOIFilter : public LocalMOIFilterBase {
  public:
    AccLocalMOIFilter(const Asn1Value& filter, Activity* act, const Asn1Value& dn,
                      const Callback& done);
    // The instance the name designates, or null (the filter is then not started).
    LocalMOI* base() const { return moi_; }

  protected:
    bool need_value(const Asn1Value& attr_id) override;
    void end_filter(FilterResult result) override;

  private:
    Callback done_;
    Activity* act_;
    LocalMOI* moi_;
};

// Evaluates `filter` on `moi` at once, from values the instance's secretaries answer
// without waiting (values in memory, or read from the stores inside the call): FR_TRUE or
// FR_FALSE, or FR_PROCESS when a value would have to be waited for or anything failed
// (nothing is reported then; the caller evaluates the filter the normal way, which
// reports it). `readable_only` as for LocalMOIFilter.
FilterResult filter_at_once(const Asn1Value& filter, LocalMOI& moi, bool readable_only);

// The local instance a distinguished name designates, from the look-up cache or a
// look-up that answers at once; null otherwise.
LocalMOI* myLookupBase(Activity* act, const Asn1Value& dn);
// The class of that instance as an OBJECT IDENTIFIER value, or an empty value.
Asn1Value acc_determine_class(Activity* act, const Asn1Value& dn);
