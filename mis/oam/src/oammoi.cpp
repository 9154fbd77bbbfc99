// Managed-object instances, their handles, the base-object look-up and the start-up
// step that opens the platform's stores.
#include "mis/AvaKey.h"
#include "mis/OamMoi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "mis/ChildSet.h"
#include "mis/Counter.h"
#include "mis/InitConf.h"
#include "mis/Registry.h"
#include "mis/mis_cat.h"
#include "pmi/PMIException.h"

Debug oam_debug("oam_debug", 0, stderr);
Debug oam_info("oam_info", 0, stderr);
Debug oam_trace("oam_trace", 0, stdout);
DebugError oam_error("oam_error", 1, stderr);

ManagedObjectInstance* ManagedObjectInstance::root = nullptr;
ManagedObjectInstance* ManagedObjectInstance::systemMOI = nullptr;

namespace {
// A bound on the superiors walked to build a name (a guard against a damaged chain).
constexpr size_t kMaxBuiltDepth = size_t(1) << 20;
}  // namespace

namespace {

enum MoiCounter : unsigned long {
    T_MOI,
    T_MOIH,
    T_LOOKCTXT,
    A_MOI,
    A_MOIH,
    A_LOOKCTXT,
    C_LOOKROOT,
    C_LOOKSYS,
    C_LOOKBASE,
    C_LOOKCHILDREN,
    C_REGISTER,
    C_UNREGISTER,
    C_CHILDCALL,
    C_LOCALCALL,
    C_REMOTECALL,
    C_ERRORCALL,
    C_CONFCALL,
    C_UNKNOWNCALL,
    LK_UNKNOWN,
    LK_TAG,
    LK_NONSPEC,
    LK_BADMOI,
    LK_RESOURCELIMX,
    LK_INVALIDX,
    LK_NOSUCHX,
    LK_CATCHALL,
    CC_LOCAL,
    CC_REMOTE,
    CC_FORWARD,
    CC_ERROR,
    CC_CONFLICT,
    CC_UNKNOWN,
    CC_RESOURCELIMX,
    CC_INVALIDX,
    CC_NOSUCHX,
    CC_CATCHALL,
    LC_BADMOI,
    MOI_NCOUNTERS
};

const PstatTmpl kMoiTmpl[] = {
    {"t_moi", "Total MOIs", T_MOI},
    {"t_moih", "Total MOI handles", T_MOIH},
    {"t_lookctxt", "Total LookupContext", T_LOOKCTXT},
    {"a_moi", "Active MOIs", A_MOI},
    {"a_moih", "Active MOI handles", A_MOIH},
    {"a_lookctxt", "Active LookupContext", A_LOOKCTXT},
    {"c_lookroot", "Calls to lookup_root()", C_LOOKROOT},
    {"c_looksys", "Calls to lookup_system()", C_LOOKSYS},
    {"c_lookbase", "Calls to lookup_base()", C_LOOKBASE},
    {"c_lookchildren", "Calls to lookup_children_s()", C_LOOKCHILDREN},
    {"c_register", "Calls to register_self()", C_REGISTER},
    {"c_unregister", "Calls to unregister_self()", C_UNREGISTER},
    {"c_childcall", "Calls to child_callback()", C_CHILDCALL},
    {"c_localcall", "Calls to local_callback()", C_LOCALCALL},
    {"c_remotecall", "Child answers: remote or forward", C_REMOTECALL},
    {"c_errorcall", "Child answers: error", C_ERRORCALL},
    {"c_confcall", "Child answers: conflict", C_CONFCALL},
    {"c_unknowncall", "Child answers: none or unknown", C_UNKNOWNCALL},
    {"lk_unknown", "Lookup unknown error", LK_UNKNOWN},
    {"lk_tag", "Lookup tag error", LK_TAG},
    {"lk_nonspec", "Lookup non spec error", LK_NONSPEC},
    {"lk_badmoi", "Lookup bad moi", LK_BADMOI},
    {"lk_resourcelimx", "Lookup resource limit", LK_RESOURCELIMX},
    {"lk_invalidx", "Lookup invalid", LK_INVALIDX},
    {"lk_nosuchx", "Lookup no such", LK_NOSUCHX},
    {"lk_catchall", "Lookup catchall", LK_CATCHALL},
    {"cc_local", "Child call LOCAL", CC_LOCAL},
    {"cc_remote", "Child call REMOTE", CC_REMOTE},
    {"cc_forward", "Child call FORWARD", CC_FORWARD},
    {"cc_error", "Child call ERROR", CC_ERROR},
    {"cc_conflict", "Child call CONFLICT", CC_CONFLICT},
    {"cc_unknown", "Child call UNKNOWN", CC_UNKNOWN},
    {"cc_resourcelimx", "Child call resource limit", CC_RESOURCELIMX},
    {"cc_invalidx", "Child call invalid", CC_INVALIDX},
    {"cc_nosuchx", "Child call no such", CC_NOSUCHX},
    {"cc_catchall", "Child call catchall", CC_CATCHALL},
    {"lc_badmoi", "Local callback bad moi", LC_BADMOI},
};
static_assert(sizeof kMoiTmpl / sizeof kMoiTmpl[0] == MOI_NCOUNTERS);

void moi_count(unsigned long c) {
    ++oam_moi_stats().counter(c);
}
void moi_uncount(unsigned long c) {
    --oam_moi_stats().counter(c);
}

bool is_local(ManagedObjectInstance* m) {
    return m && m->puid().type() == POBJ_TYPE_MOI;
}

std::string& dbm_dir() {
    static auto* d = new std::string();
    return *d;
}

}  // namespace

Pstatistic& oam_moi_stats() {
    static auto* s = new Pstatistic("OamMoiStats", "OAM MOI statistics", kMoiTmpl, MOI_NCOUNTERS);
    return *s;
}

const Oid& actual_class() {
    static const Oid* o = new Oid("2.9.3.4.3.42");
    return *o;
}

// No class and actualClass take any instance. A class is known when the server
// implements it or has it registered (a superclass of a class it implements, whose
// instances are of their own class): an unknown one is no such class, a known one other
// than the instance's own conflicts with it. The server's objects have no allomorphs, so
// no other class answers for an instance.
MessType class_check(const Oid& asked, const ManagedObjectInstance& instance) {
    if (asked.size() == 0 || asked == actual_class() || asked == instance.object_class())
        return MessType(0);
    if (!ManagedObjectClass::find_class(asked) && !OCRegistry::retrieve(asked))
        return MessType::NoSuchOC;
    return MessType::ClassInstConfl;
}

// ---------------------------------------------------------------------------
// Handles

MOIHandle::MOIHandle() : moi_(nullptr) {
    moi_count(T_MOIH);
    moi_count(A_MOIH);
}

MOIHandle::MOIHandle(const Puid& p) : PobjHandleImpl(p), moi_(nullptr) {
    moi_count(T_MOIH);
    moi_count(A_MOIH);
}

MOIHandle::MOIHandle(ManagedObjectInstance& m) : PobjHandleImpl(m), moi_(&m) {
    moi_count(T_MOIH);
    moi_count(A_MOIH);
}

MOIHandle::MOIHandle(const MOIHandle& o) : PobjHandleImpl(o), moi_(o.moi_) {
    moi_count(T_MOIH);
    moi_count(A_MOIH);
}

MOIHandle::~MOIHandle() {
    moi_uncount(A_MOIH);
}

MOIHandle& MOIHandle::operator=(const MOIHandle& o) {
    if (this != &o) {
        PobjHandleImpl::operator=(static_cast<const PobjHandle&>(o));
        moi_ = o.moi_;
    }
    return *this;
}

PobjHandle& MOIHandle::operator=(const PobjHandle& o) {
    if (auto* m = dynamic_cast<const MOIHandle*>(&o)) return *this = *m;
    PobjHandleImpl::operator=(static_cast<const PobjHandle&>(o));
    moi_ = nullptr;
    return *this;
}

ManagedObjectInstance* MOIHandle::oi() {
    if (!moi_) moi_ = dynamic_cast<ManagedObjectInstance*>(obj());
    return moi_;
}

// ---------------------------------------------------------------------------
// Instances

namespace {

// The value with octets of its own: a name decoded from a request would otherwise keep
// the request's whole received octets alive for as long as the instance lives.
Asn1Value own_octets(const Asn1Value& v) {
    if (!v) return v;
    return Asn1Value(DataUnit(v).copy());
}

// The encoding of a value in a block of its own (see above); empty for the undefined value.
DataUnit own_encoding(const Asn1Value& v) {
    if (!v) return DataUnit();
    return DataUnit(v).copy();
}

// The keys that are not the instance number's, by instance.
std::mutex& kept_keys_mutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<const ManagedObjectInstance*, DataUnit>& kept_keys() {
    static auto* t = new std::unordered_map<const ManagedObjectInstance*, DataUnit>;
    return *t;
}

}  // namespace

ManagedObjectInstance::ManagedObjectInstance(const Asn1Value& fdn, const Asn1Value& ava,
                                             const Puid& parent, const Oid& nb)
    : PobjectImpl(POBJ_TYPE_MOI), ava_(own_encoding(ava)), parent_(parent), nb_(nb) {
    moi_count(T_MOI);
    moi_count(A_MOI);
    // The name is built from the superior's when that gives the same octets; any other
    // name (the root's, the system's, one the superior cannot give) is kept as it is.
    // The octets are compared without building the name where the encodings allow it.
    if (!fdn) {
        fdn_ = own_octets(fdn);
        return;
    }
    const DataUnit given(fdn);
    if (is_built_name(given)) {
        built_name_ = true;
        return;
    }
    Asn1Value built = built_fdn();
    if (built && DataUnit(built) == given)
        built_name_ = true;
    else
        fdn_ = own_octets(fdn);
}

struct ManagedObjectInstance::NameSteps {
    // The first few in place (a name is rarely deeper), the rest on the heap.
    static constexpr size_t kNear = 16;
    const ManagedObjectInstance* near[kNear];
    std::vector<const ManagedObjectInstance*> far;
    size_t depth = 0;
    const ManagedObjectInstance* at(size_t i) const { return i < kNear ? near[i] : far[i - kNear]; }
};

const ManagedObjectInstance* ManagedObjectInstance::name_steps(NameSteps& steps) const {
    if (!ava_.size()) return nullptr;
    const ManagedObjectInstance* m = this;
    while (m && (m == this || m->built_name_)) {
        if (!m->ava_.size() || steps.depth > kMaxBuiltDepth) return nullptr;
        if (steps.depth < NameSteps::kNear)
            steps.near[steps.depth] = m;
        else
            steps.far.push_back(m);
        ++steps.depth;
        MOIHandle h(m->parent_);
        m = h.oi();
    }
    return m && m->fdn_ ? m : nullptr;
}

Asn1Value ManagedObjectInstance::built_fdn() const {
    NameSteps steps;
    const ManagedObjectInstance* kept = name_steps(steps);
    if (!kept) return Asn1Value();
    Asn1Value full = kept->fdn_.copy();
    try {
        for (size_t i = steps.depth; i-- > 0;) {
            Asn1Value rdn;
            if (!rdn.start_construct(TAG_SET, 0) || !rdn.add_component(steps.at(i)->ava()) ||
                !full.add_component(rdn))
                return Asn1Value();
        }
    } catch (ExceptionType* e) {
        delete e;
        return Asn1Value();
    }
    return full;
}

namespace {

// The octets of a definite length field for contents of n octets, as the encoder writes
// it (the fewest octets).
size_t length_octets(size_t n, unsigned char* out) {
    if (n < 0x80) {
        out[0] = static_cast<unsigned char>(n);
        return 1;
    }
    size_t k = 0;
    for (size_t v = n; v; v >>= 8) ++k;
    out[0] = static_cast<unsigned char>(0x80 | k);
    for (size_t i = 0; i < k; ++i) out[k - i] = static_cast<unsigned char>(n >> (8 * i));
    return k + 1;
}

// The header of the value at v[0, size): its size and its contents' length, where the
// value has an identifier of one octet (not an end-of-contents) and a definite length of
// the fewest octets, and fits in `size`; false for any other.
bool canonical_header(const unsigned char* v, size_t size, size_t& header, size_t& contents) {
    if (size < 2 || v[0] == 0x00 || (v[0] & 0x1F) == 0x1F) return false;
    if (v[1] < 0x80) {
        header = 2;
        contents = v[1];
    } else {
        const size_t k = v[1] & 0x7F;
        if (k == 0 || k > 4 || size < 2 + k) return false;  // 0x80: indefinite
        contents = 0;
        for (size_t i = 0; i < k; ++i) contents = (contents << 8) | v[2 + i];
        unsigned char fewest[16];
        if (length_octets(contents, fewest) != k + 1) return false;
        header = 2 + k;
    }
    return contents <= size - header;
}

// Whether v[0, size) is a series of values of canonical headers (above), exactly filling
// it, and so are the contents of each constructed one, down to `levels` levels.
bool canonical_values(const unsigned char* v, size_t size, int levels) {
    if (levels <= 0) return false;
    size_t pos = 0;
    while (pos < size) {
        size_t header = 0, contents = 0;
        if (!canonical_header(v + pos, size - pos, header, contents)) return false;
        if ((v[pos] & 0x20) && !canonical_values(v + pos + header, contents, levels - 1))
            return false;
        pos += header + contents;
    }
    return true;
}

}  // namespace

// built_fdn() copies the kept name (its identifier octet and, the components being
// copied as they stand, its contents), adds for each step a SET holding the step's AVA
// octets as they stand, and writes every length it writes in definite form of the fewest
// octets. `name` has those octets when its identifier is the kept name's, its length is
// written so, and its contents are the kept name's followed by each step's SET. Told here
// only where every value the build decodes (the kept name, its components, the AVAs) has
// a one-octet identifier and a definite length of the fewest octets, so that the build
// cannot fail on them; any other name is built to be compared.
bool ManagedObjectInstance::is_built_name(const DataUnit& name) const {
    NameSteps steps;
    const ManagedObjectInstance* kept = name_steps(steps);
    if (!kept) return false;
    const DataUnit sup(kept->fdn_);
    const unsigned char* s = sup;
    size_t s_header = 0, s_contents = 0;
    if (!s || !canonical_header(s, sup.size(), s_header, s_contents) || !(s[0] & 0x20) ||
        s_header + s_contents != sup.size() || !canonical_values(s + s_header, s_contents, 16))
        return false;
    // The contents' length of the built name.
    size_t contents = s_contents;
    unsigned char len[16];
    for (size_t i = 0; i < steps.depth; ++i) {
        const DataUnit& ava = steps.at(i)->ava_;
        size_t h = 0, c = 0;
        if (!canonical_header(ava, ava.size(), h, c) || h + c != ava.size()) return false;
        contents += 1 + length_octets(ava.size(), len) + ava.size();
    }
    const unsigned char* n = name;
    const size_t header = 1 + length_octets(contents, len);
    if (!n || name.size() != header + contents || n[0] != s[0] ||
        std::memcmp(n + 1, len, header - 1) != 0 ||
        std::memcmp(n + header, s + s_header, s_contents) != 0)
        return false;
    size_t pos = header + s_contents;
    for (size_t i = steps.depth; i-- > 0;) {
        const DataUnit& ava = steps.at(i)->ava_;
        const size_t h = length_octets(ava.size(), len + 1);
        len[0] = 0x31;  // SET, constructed
        if (std::memcmp(n + pos, len, h + 1) != 0) return false;
        pos += h + 1;
        if (std::memcmp(n + pos, static_cast<const unsigned char*>(ava), ava.size()) != 0)
            return false;
        pos += ava.size();
    }
    return pos == name.size();
}

Asn1Value ManagedObjectInstance::fdn() const {
    return built_name_ ? built_fdn() : fdn_;
}

uint32_t ManagedObjectInstance::generation_ = 1;

void ManagedObjectInstance::next_generation() {
    if (++generation_ == 0) {
        generation_ = 1;
        ChildSet::forget_all_instances();
    }
}

bool ManagedObjectInstance::unpublish() {
    next_generation();
    return PobjectImpl::unpublish();
}

ManagedObjectInstance::~ManagedObjectInstance() {
    next_generation();
    if (key_kind_ == KEY_KEPT) {
        std::lock_guard<std::mutex> lock(kept_keys_mutex());
        kept_keys().erase(this);
    }
    if (root == this) root = nullptr;
    if (systemMOI == this) systemMOI = nullptr;
    moi_uncount(A_MOI);
}

Asn1Value ManagedObjectInstance::number_key() const {
    Asn1Value k;
    const DataUnit& id = puid().value();
    if (id.size() != 8) return k;
    uint32_t n = LocalMOIUnid(id).number;
    unsigned char b[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                          static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    k.encode_octets(TAG_OCTSTR, b, sizeof b);
    return k;
}

Asn1Value ManagedObjectInstance::key() const {
    if (key_kind_ == KEY_NUMBER) return number_key();
    if (key_kind_ != KEY_KEPT) return Asn1Value();
    std::lock_guard<std::mutex> lock(kept_keys_mutex());
    auto it = kept_keys().find(this);
    return it == kept_keys().end() ? Asn1Value() : Asn1Value(it->second);
}

void ManagedObjectInstance::set_key(const Asn1Value& key) {
    // The identity never changes once given, so a key built from it reads back the same.
    Asn1Value built = key ? number_key() : Asn1Value();
    const bool by_number = built && DataUnit(built) == DataUnit(key);
    {
        std::lock_guard<std::mutex> lock(kept_keys_mutex());
        if (key_kind_ == KEY_KEPT) kept_keys().erase(this);
        if (key && !by_number) kept_keys()[this] = own_encoding(key);
    }
    key_kind_ = !key ? KEY_NONE : by_number ? KEY_NUMBER : KEY_KEPT;
}

Oid ManagedObjectInstance::naming_attribute_oid() const {
    Oid id;
    if (!ava_.size()) return id;
    try {
        Asn1Value name = ava(), aid;
        if (name.first_component(aid) && aid) aid.decode_oid(id);
    } catch (ExceptionType* e) {
        delete e;
        return Oid();
    }
    return id;
}

void ManagedObjectInstance::init_moh(MOIHandle& h) {
    MOIHandle fresh(puid());
    fresh.moi_ = this;
    h = fresh;
}

void ManagedObjectInstance::register_self(LookupData& data) {
    moi_count(C_REGISTER);
    MOIHandle h(parent_);
    if (ManagedObjectInstance* p = h.oi()) p->add_child(ava(), nb_, data);
}

void ManagedObjectInstance::unregister_self() {
    moi_count(C_UNREGISTER);
    MOIHandle h(parent_);
    if (ManagedObjectInstance* p = h.oi()) {
        MOIHandle me;
        init_moh(me);
        p->delete_child(ava(), me);
    }
}

MOIHandle ManagedObjectInstance::lookup_root(const Puid&) {
    moi_count(C_LOOKROOT);
    MOIHandle h;
    if (root) root->init_moh(h);
    return h;
}

MOIHandle ManagedObjectInstance::lookup_system(const Puid&) {
    moi_count(C_LOOKSYS);
    MOIHandle h;
    if (systemMOI) systemMOI->init_moh(h);
    return h;
}

void ManagedObjectInstance::lookup_children_s(const Puid& requester, const Puid& parent,
                                              const Callback& cont) {
    moi_count(C_LOOKCHILDREN);
    MOIHandle h(parent);
    if (ManagedObjectInstance* p = h.oi()) {
        p->lookup_children(requester, cont);
        return;
    }
    pobj_raise(new InvalidX("Failed \"h.obj()\" in %s line %d", __FILE__, __LINE__));
}

// ---------------------------------------------------------------------------
// Base-object look-up

namespace {

class LookupContext {
  public:
    LookupContext(const Puid& requester, const Oid& cls, const Asn1Value& oi, const Callback& cont,
                  CheckedAvas* checked)
        : requester_(requester), cls_(cls), oi_(oi), cont_(cont), checked_(checked) {
        moi_count(T_LOOKCTXT);
        moi_count(A_LOOKCTXT);
    }
    ~LookupContext() { moi_uncount(A_LOOKCTXT); }

    // Runs the look-up up to the first child question; answers and deletes itself.
    void start();

  private:
    static void child_callback(void* self, void* arg);
    void local_callback(LookupData& ld);
    // Answers with this record and deletes the context; inside the asking loop the
    // answer waits until the question that brought it has returned (unless it refers
    // to a page-in record of the answering frame).
    void answer(LookupData& ld) {
        if (asking_ && !ld.pagein) {
            final_ = ld;
            have_final_ = true;
            return;
        }
        Callback c = cont_;
        delete this;
        c.exec(&ld);
    }
    void error(MessType e) {
        LookupData ld;
        ld.type = LOOKUP_ERROR;
        ld.error = e;
        answer(ld);
    }
    // The class check of an instance found; answers in every case.
    void found(LookupData& ld);
    // Checks one RDN; the AVA when it names exactly one, else false (`several` tells
    // whether it held more than one).
    bool rdn_ava(const Asn1Value& rdn, Asn1Value& ava, bool& several);
    // Asks `moi` for the child named by `ava`. A child found at once (in memory, or
    // renewed from the stores) asks the next level from the loop here, not from inside
    // the answer: a long name costs no stack per level.
    void ask(ManagedObjectInstance* moi, const Asn1Value& ava) {
        next_moi_ = moi;
        next_ava_ = ava;
        if (asking_) return;
        asking_ = true;
        while (next_moi_ && !have_final_) {
            ManagedObjectInstance* m = next_moi_;
            Asn1Value a = next_ava_;
            next_moi_ = nullptr;
            m->lookup_child(requester_, a, Callback(&LookupContext::child_callback, this));
        }
        asking_ = false;
        if (have_final_) {
            LookupData ld = final_;
            answer(ld);
        }
    }

    PuidImpl requester_;
    Oid cls_;
    Asn1Value oi_;
    Callback cont_;
    CheckedAvas* checked_;  // the AVAs the caller's request found valid, or null
    Asn1Value rdn_;
    bool asking_ = false;
    ManagedObjectInstance* next_moi_ = nullptr;
    Asn1Value next_ava_;
    bool have_final_ = false;
    LookupData final_;
};

bool LookupContext::rdn_ava(const Asn1Value& rdn, Asn1Value& ava, bool& several) {
    several = false;
    if (!rdn || !(rdn.tag() == TAG_SET) || !rdn.constructed()) return false;
    if (!rdn.first_component(ava) || !ava) return false;
    Oid id;
    Asn1Value val;
    {
        // A malformed name from a request is an invalid name, whatever the step that
        // found it out.
        PMIException frame;
        if (!validate_ava(ava, id, val, checked_)) {
            std::string why = frame.get() ? frame.get()->reason() : "";
            while (!why.empty() && why.back() == '\n') why.pop_back();
            frame.set(nullptr);
            pobj_raise(new InvalidX("%s", why.c_str()));
            return false;
        }
    }
    Asn1Value more;
    if (rdn.next_component(ava, more) && more) {
        several = true;
        return false;
    }
    return true;
}

void LookupContext::found(LookupData& ld) {
    if (MessType e = class_check(cls_, *ld.local.oi()); e != MessType(0)) return error(e);
    answer(ld);
}

void LookupContext::start() {
    MessType err = MessType(0);
    Asn1Value ava;
    ManagedObjectInstance* from = nullptr;
    MOIHandle start;
    PMIException frame;
    try {
        if (oi_ && oi_.tag() == TAG_CONT(2)) {
            if (!ManagedObjectInstance::root) {
                err = MessType::ProcessFailure;
            } else {
                start = ManagedObjectInstance::lookup_root(requester_);
            }
        } else if (oi_ && oi_.tag() == TAG_CONT(4)) {
            if (!ManagedObjectInstance::systemMOI) {
                err = MessType::ProcessFailure;
            } else {
                start = ManagedObjectInstance::lookup_system(requester_);
            }
        } else {
            moi_count(LK_NONSPEC);
            err = MessType::InvalidOI;
        }
        if (err == MessType(0)) {
            if (!oi_.constructed()) {
                moi_count(LK_TAG);
                err = MessType::InvalidOI;
            } else if (!oi_.first_component(rdn_) || !rdn_) {
                // No RDN: the starting instance itself.
                ManagedObjectInstance* m = start.oi();
                if (!is_local(m)) {
                    moi_count(LK_BADMOI);
                    err = MessType::InvalidOI;
                } else {
                    LookupData ld;
                    ld.type = LOOKUP_LOCAL;
                    ld.local = start;
                    return found(ld);
                }
            } else {
                bool several = false;
                if (!rdn_ava(rdn_, ava, several)) {
                    pobj_raise(new InvalidX());
                } else {
                    from = start.oi();
                    if (!is_local(from)) {
                        moi_count(LK_BADMOI);
                        err = MessType::InvalidOI;
                    }
                }
            }
        }
    } catch (ExceptionType* e) {
        frame.set(e);
    }
    if (static_cast<ExceptionValue>(frame) != NoException) {
        const ExceptionType* e = frame.get();
        // Only a reason of the exception's own is worth a line.
        const char* why = e->reason();
        if (why && std::strcmp(why, "(no reason provided)") == 0) why = nullptr;
        switch (static_cast<ExceptionValue>(frame)) {
            case ResourceLimXValue:
                moi_count(LK_RESOURCELIMX);
                oam_error.print("%s", vx_mis_cat_text(363));
                err = MessType::ResourceLimit;
                break;
            case InvalidXValue:
                moi_count(LK_INVALIDX);
                if (why) oam_error.print(vx_mis_cat_text(364), why);
                err = MessType::InvalidOI;
                break;
            case NoSuchXValue:
                moi_count(LK_NOSUCHX);
                if (why) oam_error.print(vx_mis_cat_text(365), why);
                err = MessType::InvalidOI;
                break;
            default:
                moi_count(LK_CATCHALL);
                oam_error.print("%s", vx_mis_cat_text(366));
                err = MessType::ProcessFailure;
                break;
        }
        frame.set(nullptr);
    }
    if (err != MessType(0)) return error(err);
    ask(from, ava);  // may answer (and delete this) before it returns
}

void LookupContext::child_callback(void* self, void* arg) {
    auto* ctx = static_cast<LookupContext*>(self);
    auto* ld = static_cast<LookupData*>(arg);
    moi_count(C_CHILDCALL);
    if (!ld) {
        moi_count(CC_UNKNOWN);
        moi_count(C_UNKNOWNCALL);
        return ctx->error(MessType::ProcessFailure);
    }
    switch (ld->type) {
        case LOOKUP_LOCAL:
            moi_count(CC_LOCAL);
            return ctx->local_callback(*ld);
        case LOOKUP_REMOTE:
        case LOOKUP_FORWARD:
            moi_count(ld->type == LOOKUP_REMOTE ? CC_REMOTE : CC_FORWARD);
            moi_count(C_REMOTECALL);
            return ctx->answer(*ld);
        case LOOKUP_ERROR:
            moi_count(CC_ERROR);
            moi_count(C_ERRORCALL);
            return ctx->answer(*ld);
        case LOOKUP_CONFLICT:
            // A child set never answers so; a processing failure rather than a stop.
            moi_count(CC_CONFLICT);
            moi_count(C_CONFCALL);
            return ctx->error(MessType::ProcessFailure);
        default:
            moi_count(CC_UNKNOWN);
            moi_count(C_UNKNOWNCALL);
            return ctx->error(MessType::ProcessFailure);
    }
}

void LookupContext::local_callback(LookupData& ld) {
    moi_count(C_LOCALCALL);
    MessType err = MessType(0);
    Asn1Value ava;
    ManagedObjectInstance* child = ld.local.oi();
    PMIException frame;
    try {
        if (!is_local(child)) {
            moi_count(LC_BADMOI);
            err = MessType::InvalidOI;
        } else {
            Asn1Value next;
            if (!oi_.next_component(rdn_, next)) {
                err = MessType::InvalidOI;
            } else if (!next) {
                LookupData copy = ld;
                return found(copy);
            } else {
                rdn_ = next;
                Asn1Value first;
                if (!(rdn_.tag() == TAG_SET) || !rdn_.constructed() ||
                    !rdn_.first_component(first) || !first) {
                    err = MessType::InvalidOI;
                } else {
                    bool several = false;
                    if (!rdn_ava(rdn_, ava, several)) {
                        if (several) {
                            err = MessType::ProcessFailure;
                        } else {
                            pobj_raise(new InvalidX(
                                "Failed \"validate_ava(ava, attr_id, tmp, TAG_OID) == OK\" in %s "
                                "line %d",
                                __FILE__, __LINE__));
                            err = MessType::InvalidOI;
                        }
                    }
                }
            }
        }
    } catch (ExceptionType* e) {
        delete e;
        err = MessType::InvalidOI;
    }
    if (static_cast<ExceptionValue>(frame) != NoException) frame.set(nullptr);
    if (err != MessType(0)) return error(err);
    ask(child, ava);
}

}  // namespace

void ManagedObjectInstance::lookup_base(const Puid& requester, const Oid& cls, const Asn1Value& oi,
                                        const Callback& cont, CheckedAvas* checked) {
    moi_count(C_LOOKBASE);
    auto* ctx = new (std::nothrow) LookupContext(requester, cls, oi, cont, checked);
    if (!ctx) {
        pobj_raise(new ResourceLimX());
        return;
    }
    ctx->start();
}

// ---------------------------------------------------------------------------
// Start-up: the page-file directory and the platform stores

void set_sys_dbm_dir(const char* dir) {
    dbm_dir() = dir ? dir : "";
}
const char* sys_dbm_dir() {
    return dbm_dir().c_str();
}

bool oam_open_platform_stores() {
    const std::string& dir = dbm_dir();
    // Only the server's user and group reach the objects and identity counters.
    if (mkdir(dir.c_str(), 0750) < 0) {
        if (errno != EEXIST) {
            pobj_raise(
                new InvalidX("Failed \"errno == EEXIST\" in %s line %d", __FILE__, __LINE__));
            return false;
        }
        struct stat sbuf {};
        if (stat(dir.c_str(), &sbuf) < 0) {
            pobj_raise(
                new InvalidX("Failed \"stat(buf, &sbuf) >= 0\" in %s line %d", __FILE__, __LINE__));
            return false;
        }
        if (!S_ISDIR(sbuf.st_mode)) {
            pobj_raise(
                new InvalidX("Failed \"S_ISDIR(sbuf.st_mode)\" in %s line %d", __FILE__, __LINE__));
            return false;
        }
    }
    if (chown(dir.c_str(), getuid(), getgid()) < 0)
        oam_error.print("chown %s: %s\n", dir.c_str(), std::strerror(errno));
    std::string counter = dir + "/PCounter";
    std::string data = dir + "/PData";
    if (!PlatformCounter) {
        PMIException frame;
        auto* c = new (std::nothrow) U32Counter(counter.c_str(), O_RDWR | O_CREAT, 0640, 0);
        if (!c) pobj_raise(new ResourceLimX());
        if (static_cast<ExceptionValue>(frame) != NoException) {
            delete c;
            pobj_reraise(frame);
            return false;
        }
        PlatformCounter = c;
    }
    if (!PlatformData) {
        PlatformData = OidDBMHandle::new_handle(data.c_str(), O_RDWR | O_CREAT, 0640, 0);
        if (!PlatformData) {
            pobj_raise(new InvalidX("Failed \"PlatformData\" in %s line %d", __FILE__, __LINE__));
            return false;
        }
    }
    return true;
}

namespace {
char oam_init(void*) {
    return oam_open_platform_stores() ? 1 : 0;
}
InitConf oam_step(oam_init, nullptr, "Object Access Module", 2, INIT_KEY_OBJECT_ACCESS_MODULE);
}  // namespace
