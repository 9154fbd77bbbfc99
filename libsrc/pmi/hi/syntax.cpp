// Syntax, the syntax cache, Coder, IpAddressCoderData and Morf.
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "pmi/Asn1Tag.h"
#include "pmi/Syntax.h"

// ---------------------------------------------------------------------------
// Body factory

namespace {
// Stands in until a real factory is installed, so that creating a body fails with a clear
// exception instead of a call through a null pointer.
class NoFactory : public HiBodyFactory {
    // Being marked noreturn lets the overrides below, which have pointer results, call it without
    // a return statement. The exception is thrown as a pointer, so whoever catches it has to
    // delete it.
    [[noreturn]] static void none() {
        throw new ProcessFailX("No implementation of the high-level object API is installed");
    }
    PlatformData* make_platform(const DataUnit&) override { none(); }
    SyntaxData* make_syntax_by_name(const DataUnit&, Platform&) override { none(); }
    SyntaxData* make_syntax_by_type(Platform&, const DataUnit&) override { none(); }
    MorfData* make_morf(Syntax&) override { none(); }
};
NoFactory no_factory;
// Never null: it starts at no_factory, and hi_set_body_factory turns a null argument into
// no_factory again. hi_body_factory can therefore dereference it unchecked. The factory is not
// owned or deleted here.
std::atomic<HiBodyFactory*> body_factory{&no_factory};

std::string str(const DataUnit& d) {
    return hi_str(d);
}
}  // namespace

// Images and albums have a throwing default in the base class, so a factory that offers only
// platforms, syntaxes and morfs need not define them.
ImageData* HiBodyFactory::make_image(const Asn1Value&, const Asn1Value&, Platform&) {
    throw new ProcessFailX("No implementation of the high-level object API is installed");
}

AlbumData* HiBodyFactory::make_album(Platform&, const DataUnit&) {
    throw new ProcessFailX("No implementation of the high-level object API is installed");
}

void hi_set_body_factory(HiBodyFactory* f) {
    body_factory.store(f ? f : &no_factory);
}
HiBodyFactory& hi_body_factory() {
    return *body_factory.load();
}

// ---------------------------------------------------------------------------
// Syntax cache

Syntax DUSyntax_cache::fetch(const DataUnit& name, char reserve) {
    Syntax s;
    // With reserve set, a miss leaves the name reserved for the caller, who must end that with
    // store or invalidate because other threads may be waiting for it. A miss returns an empty
    // Syntax.
    return cache_.fetch(str(name), reserve != 0, s) ? s : Syntax();
}

void DUSyntax_cache::store(const DataUnit& name, const Syntax& s) {
    cache_.store(str(name), s);
}

void DUSyntax_cache::invalidate(const DataUnit& name) {
    cache_.invalidate(str(name));
}

// Threads waiting for a reservation that is dropped here build the syntax themselves.
void DUSyntax_cache::clear() {
    cache_.clear();
}

size_t DUSyntax_cache::size() {
    return cache_.size();
}

// Allocated and never deleted, so the cache can still be used by destructors that run at process
// exit.
DUSyntax_cache& syntax_cache = *new DUSyntax_cache;

// ---------------------------------------------------------------------------
// Syntax

static void check_platform(const Platform& p) {
    // An empty platform handle has id 0, so this rejects it together with platforms of another
    // kind.
    if (p.get_plat_id() != 1) throw new InvalidX();
}

// A syntax made from its type text bypasses the cache; only the constructor that takes a name
// shares bodies.
Syntax::Syntax(Platform& p, DataUnit type_name) {
    check_platform(p);
    SyntaxData* b = hi_body_factory().make_syntax_by_type(p, type_name);
    b->hi_take();
    body_ = b;
    b->cache_coder();
}

Syntax::Syntax(const DataUnit& name, Platform& p) {
    check_platform(p);
    // Either a finished syntax comes back and its body is shared, or this thread now holds the
    // reservation and has to build the syntax itself.
    Syntax cached = syntax_cache.fetch(name, 1);
    if (cached) {
        *this = cached;
        return;
    }
    SyntaxData* b;
    try {
        b = hi_body_factory().make_syntax_by_name(name, p);
    } catch (...) {
        // Gives the reservation up before passing the exception on. Without it, threads waiting
        // for this name would go on waiting for a syntax that never comes.
        syntax_cache.invalidate(name);
        throw;
    }
    b->hi_take();
    body_ = b;
    // The name must be set before cache_coder, which looks for a coder under the name first. The
    // store comes last, so that other threads get a body that is already complete.
    b->name = name.copy();
    b->cache_coder();
    syntax_cache.store(name, *this);
}

Syntax::Syntax(Morf& m) {
    Syntax s = m.get_syntax();
    Platform p = s.get_platform();
    check_platform(p);
    // Builds a fresh body from the full type text of the morf's syntax, so the new Syntax does not
    // share the morf's body.
    SyntaxData* b = hi_body_factory().make_syntax_by_type(p, s.get(0));
    b->hi_take();
    body_ = b;
    b->cache_coder();
}

Platform Syntax::get_platform() const {
    return need()->platform;
}
char Syntax::is_list() const {
    return need()->is_list();
}
char Syntax::is_choice() const {
    return need()->is_choice();
}

DataUnit Syntax::get(unsigned long max) {
    SyntaxData* b = need();
    // Only the full text, asked for with max 0, is kept in the body. A limited request goes to the
    // implementation each time, so a shortened text never ends up in the stored copy.
    if (max) return b->get(max);
    if (b->text.size() == 0) b->text = b->get(0);
    return b->text;
}

Coder Syntax::get_coder() {
    SyntaxData* b = need();
    if (b->coder_gen != coder_generation.load()) b->cache_coder();
    return b->coder;
}

void Syntax::set_coder(Coder c) {
    // Raising the generation makes the coders remembered by other syntaxes and morfs stale, so
    // they look theirs up again on next use. The new coder is registered under the full type text,
    // not under the syntax's name.
    ++coder_generation;
    SyntaxData* b = need();
    if (b->text.size() == 0) b->text = b->get(0);
    b->platform.set_attr_coder(b->text, c);
    b->cache_coder();
}

// Looks for a coder from the most specific key to the least: the name, the full type text, then
// the last word of a one-line text. For "SEQUENCE OF Name" the last blank is at 11, so the final
// try is "Name". A miss is remembered as well, as an empty coder with the current generation.
void SyntaxData::cache_coder() {
    // Read before the look-ups, so that a change of generation during them leaves this body stale
    // and it is looked up again.
    coder_gen = coder_generation.load();
    if (name.size()) {
        coder = platform.get_attr_coder(name);
        if (coder) return;
    }
    if (text.size() == 0) text = get(0);
    coder = platform.get_attr_coder(text);
    if (coder) return;
    std::string t = str(text);
    size_t blank = t.rfind(' ');
    if (t.find('\n') == std::string::npos && blank != std::string::npos)
        coder = platform.get_attr_coder(hi_du(t.substr(blank + 1)));
}

// ---------------------------------------------------------------------------
// Coder

DataUnit Coder::get_str(Morf& v, unsigned long max) {
    return need()->get_str(v, max);
}
Morf Coder::set_str(Morf& v, const DataUnit& text, unsigned long flags) {
    return need()->set_str(v, text, flags);
}

DataUnit IpAddressCoderData::get_str(Morf& v, unsigned long) {
    Asn1Value a = v.get_value();
    DataUnit octets;
    if (a.size() == 0 || !a.decode_octets(octets)) return DataUnit("");
    if (octets.size() != 4) {
        // A value that is not four octets long is shown as plain text, cut to 15 characters, the
        // length of the longest dotted address.
        unsigned long n = octets.size() > 15 ? 15 : octets.size();
        return hi_du(str(octets).substr(0, n));
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    return hi_du(buf);
}

Morf& IpAddressCoderData::set_str(Morf& v, const DataUnit& text, unsigned long) {
    std::string t = str(text);
    unsigned char oct[4];
    const char* p = t.c_str();
    for (int i = 0; i < 4; ++i) {
        // A part needs at least one digit, so "1..2.3" is refused. On a refusal the morf is
        // emptied before the throw, so the previous address does not survive a failed set.
        if (*p < '0' || *p > '9') {
            Asn1Value empty;
            v.set_value(empty);
            throw new InvalidX("Not an IP address: %s", t.c_str());
        }
        // The digit loop stops once n exceeds 255, so n is at most 2559 and cannot overflow
        // however long the input is. "1000" runs through 1, 10, 100, 1000 and is then refused.
        unsigned long n = 0;
        while (*p >= '0' && *p <= '9' && n <= 255) n = n * 10 + static_cast<unsigned>(*p++ - '0');
        bool last = i == 3;
        // The first three parts must be followed by a dot and the fourth by the end of the text,
        // so "1.2.3.4.5" and a trailing blank are both refused.
        if (n > 255 || (last ? *p != '\0' : *p != '.')) {
            Asn1Value empty;
            v.set_value(empty);
            throw new InvalidX("Not an IP address: %s", t.c_str());
        }
        if (!last) ++p;
        oct[i] = static_cast<unsigned char>(n);
    }
    Asn1Value a;
    a.encode_octets(Asn1Tag(CLASS_APPL, 0), oct, 4);
    v.set_value(a);
    return v;
}

// ---------------------------------------------------------------------------
// Morf

Morf::Morf(void* token, char keep) {
    body_ = hi_from_token<MorfData>(token, keep, 74, 0);
}

Morf::Morf(Syntax& s) {
    check_platform(s.get_platform());
    MorfData* b = hi_body_factory().make_morf(s);
    b->hi_take();
    body_ = b;
}

Morf::Morf(const DataUnit& syntax_name, Platform& p) {
    // The Syntax constructor checks the platform and uses the cache, so neither is repeated here.
    Syntax s(syntax_name, p);
    MorfData* b = hi_body_factory().make_morf(s);
    b->hi_take();
    body_ = b;
}

Morf::operator void*() const {
    // A morf that has a body but no syntax tests false, just like an empty handle.
    return body_ && body_->syntax ? body_ : nullptr;
}

void* Morf::ref() {
    MorfData* b = need();
    {
        // The token counts as a reference of its own, so the body outlives this handle. Both
        // counters change under one lock to stay consistent with each other.
        VXMutexLock l(b->count_mutex);
        ++b->refcnt;
        ++b->tokens;
    }
    // The token is the body's address plus one. Bodies are aligned, so the odd value cannot be
    // mistaken for a plain body pointer.
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(b) + 1);
}

Syntax Morf::get_syntax() const {
    return need()->syntax;
}

void MorfData::cache_coder() {
    coder_gen = coder_generation.load();
    coder = syntax ? syntax.get_coder() : Coder();
}

DataUnit Morf::get_str(unsigned long max) {
    if (!body_) return DataUnit();
    if (body_->coder_gen != coder_generation.load()) body_->cache_coder();
    if (body_->coder) {
        // The call runs on a copy of the coder handle, so it does not depend on the body's coder
        // staying the same while it runs.
        Coder c = body_->coder;
        return c.get_str(*this, max);
    }
    return body_->get_str(max);
}

Morf Morf::set_str(const DataUnit& text, unsigned long flags) {
    MorfData* b = need();
    if (b->coder_gen != coder_generation.load()) b->cache_coder();
    if (b->coder) {
        Coder c = b->coder;
        return c.set_str(*this, text, flags);
    }
    return b->set_str(text, flags);
}

DataUnit Morf::get(unsigned long max) {
    return body_ ? body_->get(max) : DataUnit();
}
long Morf::get_long() {
    return body_ ? body_->get_long() : 0;
}
Morf Morf::set_long(long v) {
    return need()->set_long(v);
}
Asn1Value Morf::get_value() {
    return body_ ? body_->get_value() : Asn1Value();
}
void Morf::set_value(Asn1Value& v) {
    // Setting a value on an empty handle is silently ignored, unlike set_long and its relatives,
    // which go through need().
    if (body_) body_->set_value(v);
}
int Morf::operator==(const Morf& o) const {
    // Also covers two empty handles, which are equal. If just one is empty they differ, and only
    // two separate bodies are compared by value.
    if (body_ == o.body_) return 1;
    if (!body_ || !o.body_) return 0;
    return (*body_) == Morf(o.body_);
}

void* Morf::has_value() {
    return body_ ? body_->has_value() : nullptr;
}
GenInt Morf::get_gint() {
    return body_ ? body_->get_gint() : GenInt();
}
Morf Morf::set_gint(const GenInt& v) {
    return need()->set_gint(v);
}
double Morf::get_dbl() {
    return body_ ? body_->get_dbl() : 0.0;
}
Morf Morf::set_dbl(double v) {
    return need()->set_dbl(v);
}

void* MorfData::has_value() {
    return get_value().size() != 0 ? static_cast<void*>(this) : nullptr;
}
GenInt MorfData::get_gint() {
    GenInt g;
    Asn1Value v = get_value();
    // A value that does not decode as an integer falls back to get_long, which limits the result
    // to the range of a long.
    if (v && v.decode_int(g)) return g;
    return GenInt(get_long());
}
Morf MorfData::set_gint(const GenInt& v) {
    char buf[512];
    v.format(buf, sizeof buf);
    return set(DataUnit(buf), 0);
}
double MorfData::get_dbl() {
    std::string t = hi_str(get(0));
    // Without text the number comes from get_long. Otherwise strtod reads the leading number, and
    // text that does not start with one gives 0.
    return t.empty() ? static_cast<double>(get_long()) : std::strtod(t.c_str(), nullptr);
}
Morf MorfData::set_dbl(double v) {
    // Seventeen significant digits are enough for a double to survive the trip through text: 0.1
    // is written as 0.10000000000000001 and reads back as the same value.
    return set(DataUnit::printf("%.17g", v), 0);
}
Morf Morf::set(const DataUnit& text, unsigned long flags) {
    return need()->set(text, flags);
}
HiArray<Morf> Morf::split_array() {
    return need()->split_array();
}
HiArray<Morf> MorfData::split_array() {
    return HiArray<Morf>();
}
