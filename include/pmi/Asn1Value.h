// Asn1Value: the one representation of an ASN.1 value in the management API.
//
// A value is a tagged tree of primitive contents and constructed components,
// exactly as BER sees it; it carries no type. An Asn1Value is a handle over a
// reference-counted body (AVData): copying a handle shares the body, and edits of a
// shared body copy it first, so other handles keep the old value.
//
//   Asn1Value pdu(received);                 // decodes the outer element only
//   Asn1Value c;
//   for (pdu.first_component(c); c; pdu.next_component(c, c)) { ... }
//   DataUnit octets = pdu;                   // the BER octets (kept, not re-encoded)
//
//   Asn1Value seq, i;
//   i.encode_int(TAG_INT, 5);
//   seq.start_construct(TAG_SEQ, 0);
//   seq.add_component(i);
//
// Received octets are decoded in place: a value, its contents and its components are
// windows on the received byte string, and components are decoded when first asked
// for. Every failure is thrown as a pointer to a heap object of the exception family
// (InvalidX, ProcessFailX, ResourceLimX, NoSuchX).
//
// One value tree is used by one thread at a time: reading a value writes into its body
// (lazy decoding, cached octets, the walk cursor). Only the reference counts are safe
// to change from several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>

#include "pmi/Asn1Tag.h"
#include "pmi/DataUnit.h"
#include "pmi/GenArrays.h"

class Debug;
class DebugError;
class GenInt;
class Oid;
class AVData;
struct AVQe;

// What a body holds.
enum AVKind : int32_t {
    AV_UNDEFINED = 0,    // nothing yet (only while a body is being decoded)
    AV_BOOLEAN = 1,      // a boolean in the scalar
    AV_SIGNED = 2,       // a signed number in the scalar
    AV_UNSIGNED = 3,     // an unsigned number in the scalar
    AV_REAL = 4,         // a double in the scalar
    AV_PLUS_INF = 5,     // PLUS-INFINITY
    AV_MINUS_INF = 6,    // MINUS-INFINITY
    AV_PRIMITIVE = 7,    // primitive contents octets
    AV_CONSTRUCTED = 8,  // components
};

enum Asn1RealType {
    REAL_NOT_REAL = 0,
    REAL_NORMAL = 1,
    REAL_PLUS_INFINITY = 2,
    REAL_MINUS_INFINITY = 3,
};

// Deepest nesting of constructed values the decoder accepts from one input.
constexpr unsigned kAsn1MaxDepth = 100;

class Asn1Value {
  public:
    Asn1Value() : avd(nullptr) {}
    Asn1Value(const Asn1Value& o);
    Asn1Value(Asn1Value&& o) noexcept : avd(o.avd) { o.avd = nullptr; }
    // The value whose BER encoding is `du` (shared, not copied); the undefined value
    // when `du` has no bytes. The outer element is decoded at once, components on
    // demand. Octets after the element are not part of the value.
    Asn1Value(const DataUnit& du);
    // A value with that tag whose contents are `du` (shared); constructed when
    // `constr` is non-zero (the contents are then component octets).
    Asn1Value(const Asn1Tag& tag, char constr, const DataUnit& du);
    ~Asn1Value();

    Asn1Value& operator=(const Asn1Value& o);
    Asn1Value& operator=(Asn1Value&& o) noexcept;

    // A new body copying this one; the components stay shared.
    Asn1Value copy() const;

    operator void*() const { return avd; }
    bool operator!() const { return avd == nullptr; }
    // The BER octets, encoded on first use and then kept until the value changes.
    operator DataUnit() const;

    // Full encoded size, without encoding.
    unsigned long size() const;
    bool constructed() const;
    bool indefinite_length() const;
    const Asn1Tag& tag() const;
    // Contents length; with incl_embed false, a constructed value gives the number of
    // data octets of all its primitive leaves.
    bool contents_size(unsigned long& sz, char incl_embed) const;
    unsigned long num_comps() const;
    Asn1RealType real_type() const;
    void compute_total_size(unsigned long& total) const;

    // Typed constructors: each installs a new body (other handles keep the old one).
    bool encode_boolean(const Asn1Tag& tag, const char val);
    bool encode_int(const Asn1Tag& tag, const long val);
    bool encode_enum(const Asn1Tag& tag, const long val);
    bool encode_int(const Asn1Tag& tag, const GenInt& val);
    bool encode_enum(const Asn1Tag& tag, const GenInt& val);
    bool encode_unsigned(const Asn1Tag& tag, const unsigned long val);
    bool encode_bits(const Asn1Tag& tag, const unsigned char* val, unsigned long len);
    bool encode_bits(const Asn1Tag& tag, const DataUnit& val, unsigned long len);
    bool encode_octets(const Asn1Tag& tag, const unsigned char* val, unsigned long len);
    bool encode_octets(const Asn1Tag& tag, const DataUnit& du);
    bool encode_null(const Asn1Tag& tag);
    bool encode_oid(const Asn1Tag& tag, const Oid& oid);
    bool encode_oidstr(const unsigned char* dot_str, const Asn1Tag& tag);
    bool encode_real(const Asn1Tag& tag, double val);
    bool encode_real(const Asn1Tag& tag, long mantissa, unsigned char base, long exponent);
    bool encode_real(const Asn1Tag& tag, const GenInt& mantissa, unsigned char base,
                     const GenInt& exponent);
    bool encode_plus_infinity(const Asn1Tag& tag);
    bool encode_minus_infinity(const Asn1Tag& tag);

    // Typed readers.
    bool decode_boolean(char& val) const;
    bool decode_int(long& val) const;
    bool decode_enum(long& val) const;
    bool decode_int(GenInt& val) const;
    bool decode_unsigned(unsigned long& val) const;
    // `len` on entry: the room of `val` in bits; on return the number of bits written.
    bool decode_bits(unsigned char* val, unsigned long& len) const;
    bool decode_bits(DataUnit& du, unsigned long& len) const;
    // `len` on entry: the room of `val` in octets; on return the octets copied.
    bool decode_octets(unsigned char* val, unsigned long& len) const;
    bool decode_octets(DataUnit& du) const;
    bool decode_oid(Oid& oid) const;
    bool decode_real(double& val) const;
    bool decode_real(long& man, unsigned char& base, long& exp) const;
    bool decode_real(GenInt& mantissa, unsigned char& base, GenInt& exponent) const;

    // EXTERNAL values.
    bool encode_ext(const Asn1Tag& tag, const Oid& oid, long indir, const DataUnit& odes,
                    const Asn1Value& encoding, char indefinite);
    bool decode_ext(Oid& oid, long& indir, DataUnit& odes, Asn1Value& encoding) const;

    // Constructed values: building, walking and editing.
    bool start_construct(const Asn1Tag& tag, char indefinite);
    bool add_component(const Asn1Value& comp);
    // The same, the entry taking over the handle's hold on the component (the handle is
    // left undefined on success, unchanged on failure).
    bool add_component(Asn1Value&& comp);
    bool add_components(const Asn1ValueArray& comps);
    bool make_explicit_tagged(const Asn1Tag& tag, const Asn1Value& comp, char indefinite);
    bool first_component(Asn1Value& comp) const;
    bool next_component(const Asn1Value& prev, Asn1Value& next) const;
    bool get_components(Asn1ValueArray& comps) const;
    bool delete_component(const Asn1Value& zap, Asn1Value& next);
    bool replace_component(const Asn1Value& zap, const Asn1Value& replace);
    bool tagged_component(Asn1Value& comp) const;
    bool retag(const Asn1Tag& tag);
    bool drop_encoding();

    // The indented tag / length / contents dump. The Debug variant writes nothing (and
    // does not encode) when the category is off. The buffer variant appends to the
    // NUL-terminated text in `c`; the caller provides room for the whole dump, or gives
    // the room with the bounded variant (the dump is cut to fit).
    void print(Debug& deb, unsigned long indent) const;
    void print(FILE* f, unsigned long indent) const;
    void print(char* c, unsigned long indent) const;
    void print(char* c, unsigned long room, unsigned long indent) const;

    AVData* avd;

  private:
    void install(AVData* body);
    void make_private();
    void release();
};

// The undefined value.
extern const Asn1Value EMPTY_ASN1_VALUE;

// The OBJECT IDENTIFIER value [0] of a dotted-number text. Names are resolved through
// the resolver set with set_oid_name_resolver; an unknown name throws NoSuchX
// "OID %s not found".
Asn1Value oid_to_asn1_value(const DataUnit& name);
typedef bool (*Asn1OidNameResolver)(const DataUnit& name, Oid& oid);
void set_oid_name_resolver(Asn1OidNameResolver resolver);

// Debug categories of the values module (all off at start).
extern Debug asn_trace;
extern Debug asn_info;
extern Debug asn_debug;
extern DebugError asn_error;

// Bodies and entries come from per-thread free lists (plain heap blocks under the
// sanitizers), since a tree makes one or two of them per component.
void* asn1_pool_alloc(size_t size) noexcept;
void asn1_pool_free(void* p, size_t size) noexcept;

// Allocation from the pool above for the classes of a value tree: the sized delete gives
// the pool back the size of the class deleted.
struct Asn1PoolAllocated {
    static void* operator new(size_t n, const std::nothrow_t&) noexcept {
        return asn1_pool_alloc(n);
    }
    static void* operator new(size_t n) {
        void* p = asn1_pool_alloc(n);
        if (!p) throw std::bad_alloc();
        return p;
    }
    static void operator delete(void* p, size_t n) noexcept { asn1_pool_free(p, n); }
};

// A component entry: shares its component's body.
struct AVQe : Asn1PoolAllocated {
    AVQe() = default;
    AVQe(const AVQe&) = delete;
    AVQe& operator=(const AVQe&) = delete;
    ~AVQe();

    AVQe* next = nullptr;
    AVQe* prev = nullptr;
    Asn1Value av;
};

// The body of a value. Its fields belong to the thread that uses the value tree;
// only `refs` may change concurrently.
class AVData : public Asn1PoolAllocated {
  public:
    AVData() : refs(1) { scalar.l = 0; }
    AVData(const AVData&) = delete;
    AVData& operator=(const AVData&) = delete;

    std::atomic<uint32_t> refs;
    AVKind kind = AV_UNDEFINED;
    Asn1Tag tag;
    // Contents octets of the encoding (a decoded indefinite form counts its
    // end-of-contents octets, see eoc_in_clen).
    uint32_t clen = 0;
    union {
        char b;
        int64_t l;
        uint64_t ul;
        double d;
        AVQe* cursor;
    } scalar;
    // Kind 7: the contents octets; kind 8: the component octets not yet decoded.
    DataUnit contents;
    // Kind 8: the decoded components in order.
    AVQe* first = nullptr;
    AVQe* last = nullptr;
    uint32_t ncomps = 0;
    // The complete BER octets, or empty.
    DataUnit encoded;
    // With `encoded` set: identifier octets and identifier plus length octets.
    uint32_t idlen = 0;
    uint32_t hdrlen = 0;
    // Without `encoded`: a constructed value asks for the indefinite form.
    bool indef = false;
    // Made by decode_component: the entry in its parent lies in the same block, behind
    // the body (inner_entry), and is not freed on its own.
    bool embeds = false;
    // Decoded from the indefinite form: clen counts the end-of-contents octets (this many).
    uint32_t eoc_len = 0;
    // Size of the end-of-contents marker the last decode_component found (0: none).
    uint32_t last_eoc = 0;
    // Nesting level of a decoded component below the value decoded from the input.
    uint16_t depth = 0;

    // The values decoded from one input share one lifetime for its octets. A component
    // decoded from its parent's octets views them through the parent's lending chunk
    // (`lender`, set before the body is shared, never changed): its `encoded` and
    // `contents` hold no count, so making and freeing it touches no shared counter. The
    // lending chunk stays alive while the value it was made for lives (`held`) and while
    // any component on it outlives its parent: the entry that lets go of such a component
    // makes it hold the lender itself (keep_lender), so a component copied out of a
    // tree and passed to another thread stays valid after the tree is freed.
    DataUnit::DUChunk* lender = nullptr;
    // The lending chunk this body keeps alive (counted), or null: for a body of its own
    // octets, the one its components borrow; for a component, its lender once it
    // outlives its parent. Set once; by whichever thread first needs it.
    std::atomic<DataUnit::DUChunk*> held{nullptr};

    // BER codec. encode() writes into `encoded`, already sized exactly; encode_self()
    // sizes, allocates and encodes the value (one buffer for the whole tree).
    bool encode();
    void encode_self();
    bool decode();
    bool decode_component();
    bool decode_bit_component(unsigned char*& val, unsigned long& len, unsigned long& shift,
                              unsigned long& offset);

    void decode_all();
    // Full encoded size from the current fields (no sizing pass).
    unsigned long full_size() const;
    // Forgets the cached octets after an edit; later encodings use the definite form.
    void drop_encoded();
    // The contents octets of a primitive value (encoding it when needed).
    DataUnit primitive_contents();
    // The same octets without a handle on them (valid while the body is unchanged).
    const unsigned char* primitive_bytes(unsigned long& n);
    void append(AVQe* qe);
    void unlink(AVQe* qe);
    AVQe* find(const AVData* comp) const;

    AVQe* inner_entry() {
        return reinterpret_cast<AVQe*>(reinterpret_cast<char*>(this) + sizeof(AVData));
    }
    // Lets go of an entry unlinked from its list (and of its component).
    static void free_entry(AVQe* qe);

    static void destroy(AVData* body);
    // Makes a component that borrows its octets hold its lender itself: called before an
    // entry lets go of it while other handles may keep it.
    static void keep_lender(AVData* c);
};

inline AVQe::~AVQe() {
    if (av.avd && av.avd->lender) AVData::keep_lender(av.avd);
}

// The tag of the undefined value.
inline constexpr Asn1Tag kAsn1NoTag{};

// Read on every step of a walk: inline.
inline bool Asn1Value::constructed() const {
    return avd && avd->kind == AV_CONSTRUCTED;
}

inline const Asn1Tag& Asn1Value::tag() const {
    return avd ? avd->tag : kAsn1NoTag;
}

inline Asn1Value::Asn1Value(const Asn1Value& o) : avd(o.avd) {
    if (avd) avd->refs.fetch_add(1, std::memory_order_relaxed);
}

inline void Asn1Value::release() {
    if (avd) {
        AVData* b = avd;
        avd = nullptr;
        // A count of one is this handle's alone: nobody else can raise it meanwhile.
        if (b->refs.load(std::memory_order_acquire) == 1 ||
            b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            AVData::destroy(b);
    }
}

inline Asn1Value::~Asn1Value() {
    release();
}

inline Asn1Value& Asn1Value::operator=(const Asn1Value& o) {
    if (o.avd) o.avd->refs.fetch_add(1, std::memory_order_relaxed);
    release();
    avd = o.avd;
    return *this;
}

inline Asn1Value& Asn1Value::operator=(Asn1Value&& o) noexcept {
    if (this != &o) {
        release();
        avd = o.avd;
        o.avd = nullptr;
    }
    return *this;
}
