// HiClass, AttrModifier and AttrTracker.
#include <cctype>
#include <mutex>
#include <string>
#include <unordered_map>

#include "pmi/Asn1Registry.h"
#include "pmi/HiClass.h"
#include "pmi/Image.h"

namespace {
// One body per class key. Each entry owns one reference, and the lock covers both the map and the
// taking of a new reference from it.
struct ClassTable {
    std::mutex lock;
    std::unordered_map<std::string, HiClassData*> map;
};
// Allocated on first use and not deleted, so the table outlives static objects that are destroyed
// at exit.
ClassTable& classes() {
    static ClassTable* t = new ClassTable;
    return *t;
}
// Atomic because it is set without the table's lock.
std::atomic<HiClassMaker> class_maker{nullptr};

// Tells names to be qualified from keys taken as they are: "system" passes, "2.9.3.2.3.13" fails
// at the dot.
bool plain_name(const std::string& s) {
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}
}  // namespace

void hi_set_class_maker(HiClassMaker m) {
    class_maker.store(m);
}

HiClassData::HiClassData(const DataUnit& n, Platform& p)
    : HiBody(false), platform(p), name_(n.copy()) {
    refcnt = 1;  // the table's reference
}

HiClassData::~HiClassData() {}

size_t hiclass_table_size() {
    ClassTable& t = classes();
    std::lock_guard<std::mutex> l(t.lock);
    return t.map.size();
}

void hiclass_table_clear() {
    // The entries are swapped out under the lock and released after it, so body destructors run
    // without the table locked.
    std::unordered_map<std::string, HiClassData*> old;
    {
        ClassTable& t = classes();
        std::lock_guard<std::mutex> l(t.lock);
        old.swap(t.map);
    }
    // The table lets go of its reference; handles still out keep their body.
    for (auto& e : old)
        if (e.second->hi_drop()) delete e.second;
}

// An empty name leaves the handle null. Otherwise the lock is held from search to insertion, so
// two threads asking for a new key get the same body; if the maker throws, the table is unchanged.
HiClass::HiClass(const DataUnit& cls, Platform& p) {
    if (cls.size() == 0) return;
    std::string text = hi_str(cls);
    std::string key = plain_name(text) ? hi_str(p.get_fullname(cls)) : text;
    ClassTable& t = classes();
    std::lock_guard<std::mutex> l(t.lock);
    auto it = t.map.find(key);
    if (it == t.map.end()) {
        if (p.get_plat_id() != 1) throw new InvalidX();
        HiClassMaker make = class_maker.load();
        if (!make) throw new ProcessFailX("No implementation of the high-level object API is installed");
        HiClassData* b = make(hi_du(key), p);
        it = t.map.emplace(key, b).first;
    }
    // Counted under the lock, so a clean-up on another thread cannot drop the last reference in
    // between. A new body now has two: the table's and this handle's.
    it->second->hi_take();
    body_ = it->second;
}

// The flag is tested under the image's lock and set after the load, so a load that throws is tried
// again next time.
void HiClass::load_attr_info(ImageData* image) {
    if (!body_) throw hi_exc<InvalidX>(75);
    VXMutexLock l(image->op_lock);
    if (image->attr_info_loaded) return;
    body_->load_attr_info(image);
    image->attr_info_loaded = 1;
}

DataUnit HiClass::name() const {
    return body_ ? body_->name() : DataUnit();
}

// A refused name leaves the former name in place and records the error. The registry is asked only
// whether the name is known; the identifier it finds is not kept.
char AttrModifier::set_name(const DataUnit& n) {
    Oid oid;
    if (n.size() != 0 && OidNameRegistry::find_oid_by_name(n, oid)) {
        name = n.copy();
        return 1;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    error = DataUnit::printf(hi_text(153), hi_str(n).c_str());
#pragma GCC diagnostic pop
    error_flag = 1;
    return 0;
}

char AttrModifier::set_error(const DataUnit& e) {
    if (e.size() != 0) error = e.copy();
    return 1;
}

// The match is exact, so "add" is refused and the former operator stays. The codes must agree with
// get_operator.
char AttrModifier::set_operator(const DataUnit& o) {
    if (o == duADD)
        op = 1;
    else if (o == duREPLACE)
        op = 0;
    else if (o == duREMOVE)
        op = 2;
    else if (o == duSET_TO_DEFAULT)
        op = 3;
    else
        return 0;
    return 1;
}

char AttrModifier::set_value(Morf& v) {
    if (v.get_value().size() == 0) return 0;
    value = v;
    return 1;
}

const DataUnit AttrModifier::get_operator() const {
    switch (op) {
        case 0: return duREPLACE;
        case 1: return duADD;
        case 2: return duREMOVE;
        case 3: return duSET_TO_DEFAULT;
    }
    return duEMPTY;
}

char AttrTracker::set_op(const DataUnit& o) {
    // The position in this list is the stored code, so DEFAULT gives 4; reordering would change
    // the meaning of operation.
    static const DataUnit* const ops[] = {&duIGNORE, &duREPLACE, &duINCLUDE, &duEXCLUDE,
                                          &duDEFAULT};
    for (int i = 0; i < 5; ++i)
        if (o == *ops[i]) {
            operation = i;
            return 1;
        }
    return 0;
}
