// The platform body and the body factory of this implementation.
#include <string>

#include "pmi/Debug.h"
#include "pmi/hi_d3.h"

D3PlatformData::D3PlatformData(const DataUnit& nick) : PlatformData(nick) {
    type = duVX;
}

D3PlatformData::~D3PlatformData() {}

char D3PlatformData::connect(const DataUnit&, const DataUnit&, const double) {
    if (state == 2) throw hi_exc<InvalidX>(105, "libsrc/pmi/hi_d3", __LINE__);
    throw new ProcessFailX("NOT IMPLEMENTED");
}

Waiter D3PlatformData::start_connect(const DataUnit& location, const DataUnit& application_type,
                                     const Callback& cb) {
    connect(location, application_type, -12345.0);
    Waiter w(this, cb, 3600.0);
    w.complete();
    return w;
}

char D3PlatformData::disconnect(const double) {
    return 1;
}

Waiter D3PlatformData::start_disconnect(const Callback&) {
    state = 0;
    throw new ProcessFailX("NOT IMPLEMENTED");
}

char D3PlatformData::when(const DataUnit& event, const Callback& cb) {
    when_list.when(event, cb);
    return 1;
}

Syntax D3PlatformData::get_when_syntax(const DataUnit& event) {
    Platform p(this);
    return WhenList::syntax(event, p);
}

void* D3PlatformData::get_raw_sap() {
    return raw_sap_.load();
}

void D3PlatformData::delete_raw_sap() {
    // The SAP goes with the association; the body never hands it out again.
    ApplMessageSAP* sap = raw_sap_.exchange(nullptr);
    if (!sap) return;
    d3_sap_live(sap, false);
    delete sap;
}

void hi_d3_hash_cleanup() {
    syntax_cache.clear();
    when_list_vars_cleanup();
}

// ---------------------------------------------------------------------------
// Body factory

namespace {

class D3Factory : public HiBodyFactory {
  public:
    PlatformData* make_platform(const DataUnit& nickname) override {
        return new D3PlatformData(nickname);
    }
    SyntaxData* make_syntax_by_name(const DataUnit& name, Platform& p) override {
        return new D3SyntaxData(name, p);
    }
    SyntaxData* make_syntax_by_type(Platform& p, const DataUnit& type_name) override {
        return new D3SyntaxData(p, type_name);
    }
    MorfData* make_morf(Syntax& s) override { return new D3MorfData(s); }
};

D3Factory factory;
const bool installed = (hi_set_body_factory(&factory), true);

}  // namespace

void hi_d3_install() {
    (void)installed;
    hi_set_body_factory(&factory);
}
