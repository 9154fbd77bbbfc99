// SEQUENCE OF and SET OF types: one element type repeated. SET OF values are multisets,
// with the algebra (intersection, subset, add, remove, duplicates) that set-valued
// attributes use; members are the same when the element type finds them equivalent.
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "asn1type_seq.h"

using namespace asn1t;

namespace {

// These are the two kinds an ATDataE body may have. Methods here test it before they use the body,
// and Asn1TypeE::elem tests it before casting atd, so a new kind must be added here as well as in
// the branches that tell the two apart.
bool is_e(Asn1Kind k) {
    return k == AK_SEQUENCE_OF || k == AK_SET_OF;
}

// Marked noreturn so that callers such as add_tags and equivalent can end on it without a return
// value.
[[noreturn]] void bad_seqof_kind(Asn1Kind k) {
    cat_invalid(329, asn1_kind_name(k));
}

// The set operations load their operands through this, so one whose members can't be listed counts
// as a failure. ATDataE::equivalent handles the same failure for SEQUENCE OF by answering false.
void seqof_members(const Asn1Value& v, Asn1ValueArray& out) {
    AT_STEP_PROCFAIL(v.get_components(out), "Can't find first component");
}

// A comparison answered false while an error is pending in the current frame.
bool pending_error() {
    // Element comparison gives false both for unequal members and for a comparison that failed.
    // The pairwise walks ask this after a false answer, because taking a failure for a mismatch
    // would, for example, make set_add_members add a member that may already be there.
    return cur_except != NoException;
}

// Members of INTEGER and ENUMERATED element types are equivalent exactly when their numbers
// are equal, so the algebra can work on canonical keys instead of comparing every pair;
// the results are those of the pairwise walks. False (use the walks) for other element
// types and for members that do not decode.
bool number_keys(const Asn1Type& elem, const Asn1ValueArray& m, std::vector<std::string>& keys) {
    // This tests the element's own kind, not its base kind, so an element type that reaches
    // INTEGER through another kind uses the pairwise walks.
    if (elem.kind() != AK_INTEGER && elem.kind() != AK_ENUMERATED) return false;
    keys.resize(m.size);
    for (unsigned long i = 0; i < m.size; ++i) {
        GenInt g;
        if (!step([&] { return m[i].decode_int(g); })) return false;
        const unsigned char* p = g.du;
        // Leading zero octets are skipped so that one number has one key: 00 05 and 05 both become
        // '+' followed by 05. If nothing is left the key is "0" whatever the sign. The sign
        // character keeps 5 and -5 apart.
        unsigned long n = g.du.size(), j = 0;
        while (j < n && p[j] == 0) ++j;
        std::string& k = keys[i];
        k.assign(1, j == n ? '0' : (g.negative() ? '-' : '+'));
        k.append(reinterpret_cast<const char*>(p) + j, n - j);
    }
    return true;
}

typedef std::unordered_map<std::string, unsigned long> KeyCounts;

// Keeps multiplicity, which the multiset operations need: members 3, 3, 7 give the counts 3:2 and
// 7:1.
KeyCounts count_keys(const std::vector<std::string>& keys) {
    KeyCounts c;
    c.reserve(keys.size());
    for (const std::string& k : keys) ++c[k];
    return c;
}

}  // namespace

ATData* asn1t::read_repeated(Asn1Kind k, const Asn1Value& tv) {
    // With nothrow a failed allocation comes back as null and is reported through reslim, while
    // errors raised by the constructor on a malformed type value still reach the caller.
    ATData* b = new (std::nothrow) ATDataE(k, tv);
    if (!b) reslim();
    return b;
}

// Reads the body from a type value that must hold exactly one component, the element type. A
// missing component, one that gives no type, and a second component are all refused.
ATDataE::ATDataE(Asn1Kind k, const Asn1Value& tv) : ATData(k) {
    Asn1Value c, extra;
    AT_STEP_PROCFAIL(tv.first_component(c), "Can't find first component");
    if (!c) AT_PROCFAIL("Invalid component");
    elem = Asn1Type(c);
    if (!elem) AT_PROCFAIL("Invalid component");
    AT_STEP_PROCFAIL(tv.next_component(c, extra), "Can't find next component");
    if (extra) AT_INVALID("Unexpected value at end of sequence");
}

ATDataE::operator Asn1Value() const {
    if (!is_e(kind)) bad_seqof_kind(kind);
    Asn1Value inner = elem;
    if (!inner) return Asn1Value();
    Asn1Value tv;
    // The element's own type value is wrapped in context tag 6 for SEQUENCE OF or 8 for SET OF.
    // The wrapped value is what the reading constructor expects as its first component, so the two
    // must change together.
    AT_STEP_INVALID(tv.make_explicit_tagged(TAG_CONT(kind == AK_SEQUENCE_OF ? 6 : 8), inner, 0),
                    "Can't make explicit tagged");
    return tv;
}

bool ATDataE::format_type(char*& buffer, unsigned long& room, unsigned long indent,
                          Asn1Tagging default_tagging, const DataUnit module,
                          unsigned long flags) const {
    if (!is_e(kind)) return false;
    Out o{buffer, room};
    o.put(kind == AK_SEQUENCE_OF ? "SEQUENCE OF" : "SET OF");
    o.ch((flags & FMT_SOFT_SPACES) ? static_cast<char>(SOFT_SPACE) : ' ');
    // The keyword has already been written by now, so a false result can leave partial text
    // behind. The element type follows on the same line at the caller's indent.
    if (!elem) return false;
    return elem.atd->format_type(buffer, room, indent, default_tagging, module, flags);
}

bool ATDataE::format_value(const Asn1Value& value, char*& buffer, unsigned long& room,
                           unsigned long indent, Asn1Tagging default_tagging, const DataUnit module,
                           unsigned long flags) const {
    if (!is_e(kind) || !elem) return false;
    Asn1ValueArray m;
    if (!value.constructed() || !step([&] { return value.get_components(m); })) return false;
    Out o{buffer, room};
    // With FMT_ONE_LINE the integers 1 and 2 come out as "{ 1, 2 }" and an empty value as "{ }".
    // Otherwise members stand on lines of their own, four columns deeper than the closing brace,
    // and the comma is left out after the last one.
    const bool multi = !(flags & FMT_ONE_LINE), soft = flags & FMT_SOFT_SPACES;
    const char gap = soft ? static_cast<char>(SOFT_SPACE) : ' ';
    o.ch('{');
    if (multi) o.ch('\n');
    for (unsigned long i = 0; i < m.size; ++i) {
        if (multi)
            o.blanks(indent + 4);
        else
            o.ch(gap);
        if (!elem.format_value(m[i], buffer, room, indent + 4, default_tagging, module, flags))
            return false;
        if (i + 1 < m.size) o.ch(',');
        if (multi) o.ch('\n');
    }
    if (multi)
        o.blanks(indent);
    else
        o.ch(gap);
    o.ch('}');
    return true;
}

Asn1Value ATDataE::add_tags(const Asn1Value& value, bool) const {
    if (kind == AK_SEQUENCE_OF) return retagged(value, TAG_SEQ, "SEQ");
    if (kind == AK_SET_OF) return retagged(value, TAG_SET, "SET");
    bad_seqof_kind(kind);
}

bool ATDataE::validate_tag(const Asn1Value& value) const {
    if (kind == AK_SEQUENCE_OF) return value.tag() == TAG_SEQ;
    if (kind == AK_SET_OF) return value.tag() == TAG_SET;
    return false;
}

bool ATDataE::validate(const Asn1Value& value, bool ignore_tag) const {
    if (!is_e(kind)) cat_invalid(304, asn1_kind_name(kind));
    if (!ignore_tag) {
        if (kind == AK_SEQUENCE_OF && value.tag() != TAG_SEQ)
            AT_INVALID("!ignore_tag && av.tag() != TAG_SEQ");
        if (kind == AK_SET_OF && value.tag() != TAG_SET)
            AT_INVALID("!ignore_tag && av.tag() != TAG_SET");
    }
    if (!value.constructed()) AT_INVALID("!av.constructed()");
    Asn1ValueArray m;
    if (!step([&] { return value.get_components(m); })) throw new InvalidX();
    // Whatever ignore_tag says about the outer value, members are checked with their tags, since a
    // member has to carry the tag of its element type.
    for (const Asn1Value& c : m)
        if (!elem.validate(c, false)) AT_INVALID("Can't validate");
    return true;
}

bool ATDataE::equivalent(const Asn1Type&, const Asn1Value& a, const Asn1Value& b) const {
    // Two SET OF values are equal when one is a subset of the other and the sizes match, so order
    // is ignored but repeats count: 1, 1, 2 and 1, 2, 2 differ. SEQUENCE OF members are compared
    // position by position below.
    if (kind == AK_SET_OF) return set_is_subset(a, b, true);
    if (kind != AK_SEQUENCE_OF) bad_seqof_kind(kind);
    Asn1ValueArray x, y;
    if (!step([&] { return a.get_components(x) && b.get_components(y); })) return false;
    if (x.size != y.size) return false;
    for (unsigned long i = 0; i < x.size; ++i)
        if (!elem.equivalent(x[i], y[i])) return false;
    return true;
}

Asn1Value ATDataE::determine_real_val(const Asn1Value& parsed, bool flag, unsigned long nf) const {
    // Forms shared with other types are settled here first. The switch sees just what common_form
    // left undecided.
    if (auto r = common_form(*this, parsed, flag, nf)) return *r;
    switch (parsed.tag().value) {
        case PV_DEFINED:
            return find_defined_value(parsed, false).of_kind(kind);
        case PV_STRUCTURED: {
            Asn1Value out;
            AT_STEP_PROCFAIL(out.start_construct(kind == AK_SET_OF ? TAG_SET : TAG_SEQ, flag),
                             "Can't start construct");
            Asn1ValueArray items;
            AT_STEP_INVALID(parsed.get_components(items), "Can't find first component");
            // The element type resolves the items in their written order, with the same flags, and
            // the results are collected in a new value. One unresolved item fails the whole
            // conversion, so a shortened list is not returned.
            for (const Asn1Value& item : items) {
                Asn1Value v = elem.determine_real_val(item, flag, nf);
                if (!v) AT_INVALID("Can't determine real value");
                AT_STEP_INVALID(out.add_component(v), "Can't add component");
            }
            return out;
        }
        default:
            refuse_form(kind, parsed);
    }
}

// Here a component name is a decimal position counted from 1, and 0 asks for the number of
// members. For a value with three members, "0" gives the INTEGER 3, "3" gives m[2] and "4" is
// reported as not found. component_type is set to match what is returned.
Asn1Value ATDataE::find_component(const DataUnit& name, const Asn1Value& value,
                                  Asn1Type& component_type, bool) const {
    if (!is_e(kind)) bad_seqof_kind(kind);
    std::string text = str(name);
    unsigned long n = 0;
    for (char ch : text) {
        // A number past the range of an unsigned long counts as invalid, not wrapped.
        if (ch < '0' || ch > '9' || n > (~0ul - (ch - '0')) / 10) cat_invalid(330, text.c_str());
        n = n * 10 + (ch - '0');
    }
    Asn1ValueArray m;
    if (!value.constructed() || !step([&] { return value.get_components(m); })) cat_invalid(332);
    if (n == 0) {
        Asn1Value count;
        AT_STEP_PROCFAIL(count.encode_unsigned(TAG_INT, m.size), "Can't encode unsigned");
        component_type = asn1_plain_integer_type();
        return count;
    }
    if (n > m.size) cat_nosuch(331, text.c_str());
    component_type = elem;
    return m[n - 1];
}

// ---------------------------------------------------------------------------
// SET OF algebra

bool ATDataE::set_intersects_with(const Asn1Value& a, const Asn1Value& b) const {
    if (kind != AK_SET_OF) AT_INVALID("kind != AK_SET_OF");
    Asn1ValueArray x, y;
    seqof_members(a, x);
    seqof_members(b, y);
    std::vector<std::string> kx, ky;
    if (number_keys(elem, x, kx) && number_keys(elem, y, ky)) {
        // Intersection needs one common member, so a plain set is enough and repeats don't matter.
        // If either value is empty the answer is false.
        std::unordered_set<std::string> in_b(ky.begin(), ky.end());
        for (const std::string& k : kx)
            if (in_b.count(k)) return true;
        return false;
    }
    for (const Asn1Value& p : x)
        for (const Asn1Value& q : y) {
            if (elem.equivalent(p, q)) return true;
            if (pending_error()) return false;
        }
    return false;
}

bool ATDataE::set_is_subset(const Asn1Value& a, const Asn1Value& b, bool same_size) const {
    if (kind != AK_SET_OF) AT_INVALID("kind != AK_SET_OF");
    Asn1ValueArray x, y;
    seqof_members(a, x);
    seqof_members(b, y);
    // A larger multiset can't be contained in a smaller one, so this settles the answer before any
    // member is compared.
    if (x.size > y.size || (same_size && x.size < y.size)) return false;
    std::vector<std::string> kx, ky;
    if (number_keys(elem, x, kx) && number_keys(elem, y, ky)) {
        // Each member of a uses up one equal member of b. For a = 3, 3 and b = 3, 7 the second 3
        // finds its count at 0 and the answer is false.
        KeyCounts left = count_keys(ky);
        for (const std::string& k : kx) {
            auto it = left.find(k);
            if (it == left.end() || it->second == 0) return false;
            --it->second;
        }
        return true;
    }
    // used does the work of the counts above: a member of y that has been matched can't be matched
    // again. Taking the first free match relies on equivalence being transitive, as otherwise a
    // later member might need the one already taken.
    std::vector<char> used(y.size, 0);
    for (const Asn1Value& p : x) {
        unsigned long j = 0;
        for (; j < y.size; ++j) {
            if (used[j]) continue;
            if (elem.equivalent(p, y[j])) break;
            if (pending_error()) return false;
        }
        if (j == y.size) return false;
        used[j] = 1;
    }
    return true;
}

bool ATDataE::set_add_members(const Asn1Value& from, Asn1Value& to) const {
    if (kind != AK_SET_OF) AT_INVALID("kind != AK_SET_OF");
    // Members are compared with what the target held at the start, not with what this call adds.
    // Adding 2, 2 to a target of 1 therefore gives 1, 2, 2, while adding 1, 1 changes nothing.
    Asn1ValueArray x, snap;
    seqof_members(from, x);
    seqof_members(to, snap);
    std::vector<std::string> kx, ks;
    if (number_keys(elem, x, kx) && number_keys(elem, snap, ks)) {
        std::unordered_set<std::string> present(ks.begin(), ks.end());
        for (unsigned long i = 0; i < x.size; ++i)
            if (!present.count(kx[i]))
                AT_STEP_PROCFAIL(to.add_component(x[i]), "Can't add component");
        return true;
    }
    for (const Asn1Value& p : x) {
        bool found = false;
        for (const Asn1Value& q : snap) {
            if (elem.equivalent(p, q)) {
                found = true;
                break;
            }
            if (pending_error()) return false;
        }
        if (!found) AT_STEP_PROCFAIL(to.add_component(p), "Can't add component");
    }
    return true;
}

bool ATDataE::set_remove_members(const Asn1Value& which, Asn1Value& from) const {
    // A wrong kind gives false here and in set_remove_dup_members, while the other three set
    // operations refuse it with AT_INVALID.
    if (kind != AK_SET_OF) return false;
    Asn1ValueArray w, f;
    seqof_members(which, w);
    seqof_members(from, f);
    std::vector<std::string> kw, kf;
    if (number_keys(elem, w, kw) && number_keys(elem, f, kf)) {
        // One member of which removes at most one member of from, the earliest equal one: taking 5
        // from 5, 5, 6 leaves 5, 6. Members of which that find no partner are ignored, and the
        // loop ends once all have been used.
        KeyCounts left = count_keys(kw);
        unsigned long unused = w.size;
        for (unsigned long i = 0; i < f.size && unused; ++i) {
            auto it = left.find(kf[i]);
            if (it == left.end() || it->second == 0) continue;
            Asn1Value next;
            AT_STEP_PROCFAIL(from.delete_component(f[i], next), "Can't delete component");
            --it->second;
            --unused;
        }
        return true;
    }
    std::vector<char> used(w.size, 0);
    unsigned long left = w.size;
    for (unsigned long i = 0; i < f.size && left; ++i) {
        for (unsigned long j = 0; j < w.size; ++j) {
            if (used[j]) continue;
            if (elem.equivalent(f[i], w[j])) {
                Asn1Value next;
                AT_STEP_PROCFAIL(from.delete_component(f[i], next), "Can't delete component");
                used[j] = 1;
                --left;
                break;
            }
            if (pending_error()) return false;
        }
    }
    return true;
}

bool ATDataE::set_remove_dup_members(Asn1Value& value) const {
    if (kind != AK_SET_OF) return false;
    Asn1ValueArray m;
    seqof_members(value, m);
    std::vector<std::string> km;
    if (number_keys(elem, m, km)) {
        // A member goes when an equivalent one follows it.
        KeyCounts after = count_keys(km);
        // The count drops to what still lies ahead, so the last of a group of equals stays. For 4,
        // 9, 4 the first 4 still has one to follow and is deleted, which leaves 9, 4.
        for (unsigned long i = 0; i < m.size; ++i) {
            if (--after[km[i]] == 0) continue;
            Asn1Value next;
            AT_STEP_PROCFAIL(value.delete_component(m[i], next), "Can't delete component");
        }
        return true;
    }
    for (unsigned long i = 0; i < m.size; ++i) {
        for (unsigned long j = i + 1; j < m.size; ++j) {
            if (elem.equivalent(m[i], m[j])) {
                Asn1Value next;
                AT_STEP_PROCFAIL(value.delete_component(m[i], next), "Can't delete component");
                break;
            }
        }
    }
    return true;
}

// The SET OF body behind a type (its base type, held in `keep`).
static const ATDataE* set_of_body(const Asn1Type& t, Asn1Type& keep) {
    if (!t) AT_INVALID("Undefined type used");
    keep = t.base_type();
    if (!keep) AT_INVALID("Undefined basetype used");
    if (keep.kind() != AK_SET_OF) AT_INVALID("kind != AK_SET_OF");
    // The cast is sound because the base kind was just checked. The pointer refers to the body
    // that keep holds, so the caller must let keep live as long as it uses the result.
    return static_cast<const ATDataE*>(keep.atd);
}

bool Asn1Type::set_intersects_with(const Asn1Value& a, const Asn1Value& b) const {
    // Must stay in scope for the whole call below, as it holds the body that set_of_body returns.
    // The other wrappers follow the same pattern.
    Asn1Type keep;
    return set_of_body(*this, keep)->set_intersects_with(a, b);
}

bool Asn1Type::set_is_subset(const Asn1Value& a, const Asn1Value& b, bool same_size) const {
    Asn1Type keep;
    return set_of_body(*this, keep)->set_is_subset(a, b, same_size);
}

bool Asn1Type::set_add_members(const Asn1Value& from, Asn1Value& to) const {
    Asn1Type keep;
    return set_of_body(*this, keep)->set_add_members(from, to);
}

bool Asn1Type::set_remove_members(const Asn1Value& which, Asn1Value& from) const {
    Asn1Type keep;
    return set_of_body(*this, keep)->set_remove_members(which, from);
}

bool Asn1Type::set_remove_dup_members(Asn1Value& value) const {
    Asn1Type keep;
    return set_of_body(*this, keep)->set_remove_dup_members(value);
}

// ---------------------------------------------------------------------------
// View

Asn1TypeE::Asn1TypeE(Asn1Kind kind, const Asn1Type& elem) {
    // Checked before the body is built, so that no ATDataE comes into being with a kind its
    // methods would refuse.
    if (!is_e(kind)) throw new InvalidX("Asn1TypeE of kind %s", asn1_kind_name(kind));
    ATData* b = new (std::nothrow) ATDataE(kind, elem);
    if (!b) reslim();
    *static_cast<Asn1Type*>(this) = Asn1Type::adopt(b);
}

// An empty type is accepted and gives an empty view. A type of another kind is refused, since
// elem() would have no element to give for it.
Asn1TypeE::Asn1TypeE(const Asn1Type& t) : Asn1Type(t) {
    if (t && !is_e(t.kind()))
        throw new InvalidX("Asn1TypeE view of a type of kind %s", asn1_kind_name(t.kind()));
}

// Gives the shared empty type when the view isn't a repeated type. Otherwise the reference points
// into the body, so it must not outlive that body.
const Asn1Type& Asn1TypeE::elem() const {
    return is_e(kind()) ? static_cast<const ATDataE*>(atd)->elem : EMPTY_ASN1_TYPE;
}
