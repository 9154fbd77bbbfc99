// Generated arrays: fixed-size vectors that own their elements.
//
// Two patterns:
//   ObjectArray<T>  class elements (DataUnit, Oid, Asn1Value ...), default-
//                   constructed and destroyed element by element;
//   PlainArray<T>   plain elements (char, flags, numbers, pointers): raw,
//                   uninitialised storage for `size` elements.
//
// Copying an array moves it: the constructor and the assignment from another
// array take over its storage and leave it empty. There is no deep copy.
// Callers read the element count from the public field `size`.
//
// An array class for a new element type is declared next to that type with
//     VX_DECLARE_OBJ_ARRAY(FooArray, Foo);   or   VX_DECLARE_PLAIN_ARRAY(BarArray, Bar);
// The element type may be incomplete where the class is declared; it must be
// complete where the array is built, resized or destroyed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

#include "pmi/DataUnit.h"
#include "pmi/VXAssert.h"

namespace vx_arrays {
// Largest element count: `size` is a 32-bit field.
constexpr unsigned long kMaxElems = 0xFFFFFFFFul;

// Result of alloc(0): not null (the call succeeded) but no storage.
template <class T>
T* zero_token() {
    alignas(T) static unsigned char token[sizeof(T)];
    return reinterpret_cast<T*>(token);
}

template <class T, bool Plain>
struct Storage;

template <class T>
struct Storage<T, false> {
    static T* make(unsigned long n) { return new (std::nothrow) T[n]; }
    static void release(T* p) { delete[] p; }
};

template <class T>
struct Storage<T, true> {
    static T* make(unsigned long n) { return static_cast<T*>(std::malloc(n * sizeof(T))); }
    static void release(T* p) { std::free(p); }
};
}  // namespace vx_arrays

template <class T, bool Plain>
class GenArray {
  public:
    GenArray() : elems_(nullptr), size(0) {}

    explicit GenArray(unsigned long n) : elems_(nullptr), size(0) {
        if (n == 0) return;
        if (n > vx_arrays::kMaxElems) throw std::bad_array_new_length();
        elems_ = vx_arrays::Storage<T, Plain>::make(n);
        if (!elems_) throw std::bad_alloc();
        size = static_cast<uint32_t>(n);
    }

    // Taking from another array moves its elements here.
    GenArray(GenArray& other) : elems_(other.elems_), size(other.size) {
        other.elems_ = nullptr;
        other.size = 0;
    }
    GenArray(GenArray&& other) : GenArray(other) {}

    GenArray& operator=(GenArray& other) {
        if (&other != this) {
            release();
            elems_ = other.elems_;
            size = other.size;
            other.elems_ = nullptr;
            other.size = 0;
        }
        return *this;
    }
    GenArray& operator=(GenArray&& other) { return *this = other; }

    ~GenArray() { release(); }

    // Releases the current elements and provides n new ones. Returns the
    // storage, a non-null token for n 0, or null (and no elements) when no
    // storage could be obtained.
    T* alloc(unsigned long n) {
        release();
        if (n == 0) return vx_arrays::zero_token<T>();
        if (n > vx_arrays::kMaxElems) return nullptr;
        elems_ = vx_arrays::Storage<T, Plain>::make(n);
        if (!elems_) return nullptr;
        size = static_cast<uint32_t>(n);
        return elems_;
    }

    T& operator[](unsigned long subscript) const {
        VX_ASSERT(subscript < size);
        return elems_[subscript];
    }

    operator void*() const { return elems_; }

    T* begin() const { return elems_; }
    T* end() const { return elems_ + size; }

  private:
    void release() {
        if (elems_) vx_arrays::Storage<T, Plain>::release(elems_);
        elems_ = nullptr;
        size = 0;
    }

    T* elems_;

  public:
    uint32_t size;
};

template <class T>
using ObjectArray = GenArray<T, false>;
template <class T>
using PlainArray = GenArray<T, true>;

// The implicit copy and move members of the generated class forward to the
// moving ones of GenArray; like the destructor, they are only compiled where
// they are used, so the element type may still be incomplete here.
#define VX_DECLARE_ARRAY_(Name, T, Plain)    \
    class Name : public GenArray<T, Plain> { \
      public:                                \
        using GenArray<T, Plain>::GenArray;  \
        Name() = default;                    \
    }
#define VX_DECLARE_OBJ_ARRAY(Name, T) VX_DECLARE_ARRAY_(Name, T, false)
#define VX_DECLARE_PLAIN_ARRAY(Name, T) VX_DECLARE_ARRAY_(Name, T, true)

class DataUnit;
class Oid;
class Asn1Value;
class Asn1Type;
class Asn1Element;
class Asn1ChoiceElement;
class Asn1NamedNumber;
class Asn1SubTypeSpec;
class Asn1SubTypeInner;
class Asn1Import;
class PerfDelta;

VX_DECLARE_OBJ_ARRAY(DataUnitArray, DataUnit);
VX_DECLARE_OBJ_ARRAY(OidArray, Oid);
VX_DECLARE_OBJ_ARRAY(Asn1ValueArray, Asn1Value);
VX_DECLARE_OBJ_ARRAY(Asn1TypeArray, Asn1Type);
VX_DECLARE_OBJ_ARRAY(Asn1ElementArray, Asn1Element);
VX_DECLARE_OBJ_ARRAY(Asn1ChoiceElementArray, Asn1ChoiceElement);
VX_DECLARE_OBJ_ARRAY(Asn1NamedNumberArray, Asn1NamedNumber);
VX_DECLARE_OBJ_ARRAY(Asn1SubTypeSpecArray, Asn1SubTypeSpec);
VX_DECLARE_OBJ_ARRAY(Asn1SubTypeInnerArray, Asn1SubTypeInner);
VX_DECLARE_OBJ_ARRAY(Asn1ImportArray, Asn1Import);

VX_DECLARE_PLAIN_ARRAY(BooleanArray, bool);
VX_DECLARE_PLAIN_ARRAY(U32Array, uint32_t);
VX_DECLARE_PLAIN_ARRAY(charArray, char);
VX_DECLARE_PLAIN_ARRAY(DbgProtoArgArray, char*);
VX_DECLARE_PLAIN_ARRAY(PerfDeltaPtrArray, PerfDelta*);
