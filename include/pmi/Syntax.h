// Typed values of the high-level object API: Syntax (an ASN.1 type), Morf (a value of
// it), Coder (user text to and from a value) and the process-wide syntax cache.
#pragma once

#include <pthread.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "pmi/Asn1Value.h"
#include "pmi/ReservingCache.h"
#include "pmi/GenInt.h"
#include "pmi/Platform.h"
#include "pmi/Queue.h"

class SyntaxData;
class MorfData;
class ImageData;
class AlbumData;
class Morf;

class Coder : public HiHandle<CoderData> {
  public:
    Coder() {}
    explicit Coder(CoderData* b) : HiHandle(b) {}
    DataUnit get_str(Morf& value, unsigned long max);
    Morf set_str(Morf& value, const DataUnit& text, unsigned long flags);
};

class CoderData : public HiBody {
  public:
    explicit CoderData(const Platform& p) : HiBody(false), platform(p) {}
    virtual DataUnit get_str(Morf& value, unsigned long max) = 0;
    virtual Morf& set_str(Morf& value, const DataUnit& text, unsigned long flags) = 0;
    operator Coder() { return Coder(this); }
    Platform platform;
};

// Dotted IPv4 addresses as the IpAddress type of RFC 1155 ([APPLICATION 0] OCTET STRING).
class IpAddressCoderData : public CoderData {
  public:
    using CoderData::CoderData;
    // Four octets as "a.b.c.d"; other lengths as their octets, at most 15 of them.
    DataUnit get_str(Morf& value, unsigned long max) override;
    // Text that is not four numbers 0 to 255 separated by "." is refused with InvalidX
    // and leaves the value empty.
    Morf& set_str(Morf& value, const DataUnit& text, unsigned long flags) override;
};

class Syntax : public HiHandle<SyntaxData> {
  public:
    Syntax() {}
    explicit Syntax(SyntaxData* b) : HiHandle(b) {}
    // A new, uncached body for the named ASN.1 type.
    Syntax(Platform& p, DataUnit type_name);
    // The syntax of an attribute or action name, shared through the syntax cache.
    Syntax(const DataUnit& name, Platform& p);
    // The type of the value's contents, uncached.
    explicit Syntax(Morf& m);

    Platform get_platform() const;
    char is_list() const;
    char is_choice() const;
    DataUnit get(unsigned long max);
    Coder get_coder();
    void set_coder(Coder coder);
};

class SyntaxData : public HiBody {
  public:
    explicit SyntaxData(const Platform& p) : HiBody(true), platform(p) {}
    virtual operator void*() = 0;
    virtual char is_list() = 0;
    virtual char is_set() = 0;
    virtual char is_sequence() = 0;
    virtual char is_choice() = 0;
    virtual char is_any() = 0;
    virtual DataUnit get(unsigned long max) = 0;

    void cache_coder();
    operator Syntax() { return Syntax(this); }

    Platform platform;
    DataUnit member_name;
    DataUnit text;
    DataUnit name;
    Coder coder;
    unsigned long coder_gen = 0;
};

// The process-wide cache of named syntaxes. A thread that finds no entry reserves the
// name and builds the syntax without any lock held; other threads asking for the same
// name wait for it (or build it themselves when the build failed).
class DUSyntax_cache {
  public:
    // A copy of the cached handle (empty when none; the caller builds and stores).
    Syntax fetch(const DataUnit& name, char reserve);
    void store(const DataUnit& name, const Syntax& s);
    // Marks a reservation failed and wakes the threads waiting for it.
    void invalidate(const DataUnit& name);
    void clear();
    size_t size();

  private:
    ReservingCache<std::string, Syntax> cache_;
};
extern DUSyntax_cache& syntax_cache;

class Morf : public HiHandle<MorfData> {
  public:
    Morf() {}
    explicit Morf(MorfData* b) : HiHandle(b) {}
    Morf(void* token, char keep);
    // A new body of the syntax holding no value.
    explicit Morf(Syntax& s);
    Morf(const DataUnit& syntax_name, Platform& p);

    operator void*() const;
    bool operator!() const { return operator void*() == nullptr; }
    void* ref();
    Syntax get_syntax() const;
    DataUnit get_str(unsigned long max);
    Morf set_str(const DataUnit& text, unsigned long flags);
    DataUnit get(unsigned long max);
    long get_long();
    Morf set_long(long v);
    Asn1Value get_value();
    void set_value(Asn1Value& v);
    int operator==(const Morf& o) const;
    // Whether a value is held (false for an empty handle).
    void* has_value();
    Morf set(const DataUnit& text, unsigned long flags);
    // The elements of a list value, in order (empty for any other value).
    HiArray<Morf> split_array();
    GenInt get_gint();
    Morf set_gint(const GenInt& v);
    double get_dbl();
    Morf set_dbl(double v);
};

class MorfData : public HiBody {
  public:
    explicit MorfData(const Syntax& s) : HiBody(true), syntax(s) {}
    virtual int operator==(const Morf& o) = 0;
    virtual Morf set(const DataUnit& text, unsigned long flags) = 0;
    virtual Morf set_str(const DataUnit& text, unsigned long flags) = 0;
    virtual Morf set_long(long v) = 0;
    virtual DataUnit get(unsigned long max) = 0;
    virtual DataUnit get_str(unsigned long max) = 0;
    virtual long get_long() = 0;
    virtual Asn1Value get_value() = 0;
    virtual void set_value(Asn1Value& v) = 0;
    // Defaults built on the operations above: a value is held when its encoding is not
    // empty; numbers go through the INTEGER encoding or the value text.
    virtual void* has_value();
    virtual HiArray<Morf> split_array();
    virtual GenInt get_gint();
    virtual Morf set_gint(const GenInt& v);
    virtual double get_dbl();
    virtual Morf set_dbl(double v);

    void cache_coder();
    operator Morf() { return Morf(this); }

    unsigned long tokens = 0;
    Syntax syntax;
    DataUnit text;
    Syntax second_syntax;
    Coder coder;
    unsigned long coder_gen = 0;
};

typedef HiArray<Morf> MorfArray;

// One value in a queue of values (the elements of a list value being built).
class MorfElem : public QueueElem {
  public:
    explicit MorfElem(const Morf& m) : morf(m) {}
    Morf morf;
};
VX_DECLARE_QUEUE(MorfElem);
typedef HiArray<Syntax> SyntaxArray;

// The bodies come from the implementation; it installs this factory. Without one every
// constructor that needs a new body throws ProcessFailX.
class HiBodyFactory {
  public:
    virtual ~HiBodyFactory() {}
    virtual PlatformData* make_platform(const DataUnit& nickname) = 0;
    virtual SyntaxData* make_syntax_by_name(const DataUnit& name, Platform& p) = 0;
    virtual SyntaxData* make_syntax_by_type(Platform& p, const DataUnit& type_name) = 0;
    virtual MorfData* make_morf(Syntax& s) = 0;
    virtual ImageData* make_image(const Asn1Value& oi, const Asn1Value& oc, Platform& p);
    // A new album body; under a non-empty nickname it registers itself on the platform.
    virtual AlbumData* make_album(Platform& p, const DataUnit& nickname);
};
void hi_set_body_factory(HiBodyFactory* f);
HiBodyFactory& hi_body_factory();
