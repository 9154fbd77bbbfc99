// The resumable filter evaluator over a table of attributes, answered at once or later.
#include "pmi/Filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "pmi/Asn1Views.h"
#include "pmi/Oid.h"
#include "pmi/PMIException.h"

namespace {

// --- building filter values -----------------------------------------------------------

Asn1Value cons(unsigned long tag, std::initializer_list<Asn1Value> comps) {
    Asn1Value v;
    v.start_construct(TAG_CONT(tag), 0);
    for (const Asn1Value& c : comps) v.add_component(c);
    return v;
}
Asn1Value id(unsigned long arc) {
    Asn1Value v;
    v.encode_oid(TAG_CONT(0), Oid(("2.9.9." + std::to_string(arc)).c_str()));
    return v;
}
Asn1Value local_id(long n) {
    Asn1Value v;
    v.encode_int(TAG_CONT(1), n);
    return v;
}
Asn1Value num(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, n);
    return v;
}
Asn1Value str(const char* s) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(s), strlen(s));
    return v;
}
Asn1Value set_of(std::initializer_list<Asn1Value> members) {
    Asn1Value v;
    v.start_construct(TAG_SET, 0);
    for (const Asn1Value& m : members) v.add_component(m);
    return v;
}

enum Item { EQ = 0, SUBSTR = 1, GE = 2, LE = 3, PRESENT = 4, SUBSET = 5, SUPERSET = 6, INTER = 7 };
Asn1Value item(Item k, const Asn1Value& attr, const Asn1Value& asserted) {
    return cons(8, {cons(k, {attr, asserted})});
}
Asn1Value present(const Asn1Value& attr) {
    return cons(8, {cons(PRESENT, {attr})});
}
// Substring elements: 'i' initial, 'a' any, 'f' final.
Asn1Value substrings(const Asn1Value& attr, std::vector<std::pair<char, const char*>> elems) {
    Asn1Value s;
    s.start_construct(TAG_CONT(SUBSTR), 0);
    for (auto& e : elems)
        s.add_component(cons(e.first == 'i' ? 0 : e.first == 'a' ? 1 : 2, {attr, str(e.second)}));
    return cons(8, {s});
}
Asn1Value and_(std::initializer_list<Asn1Value> f) {
    return cons(9, f);
}
Asn1Value or_(std::initializer_list<Asn1Value> f) {
    return cons(10, f);
}
Asn1Value not_(std::initializer_list<Asn1Value> f) {
    return cons(11, f);
}

// --- the object the filters are evaluated against -------------------------------------

enum Fault {
    NONE,
    FALSE_NO_ERROR,
    FALSE_RESOURCE,
    FALSE_PROCFAIL,
    TRUE_PROCFAIL,  // takes the question but records an error
    THROW_INVALID,
    THROW_RESOURCE,
    THROW_OTHER
};

struct Attr {
    Asn1Type type;
    bool is_set;
    unsigned long rules;
    Asn1Value value;  // empty: the object has no value
    Fault type_fault = NONE;
    Fault value_fault = NONE;
};

enum : unsigned long {
    COUNT = 1,      // INTEGER 5
    NAME,           // OCTET STRING "abxyz"
    NUMBERS,        // SET OF INTEGER {1, 2, 3}
    WORDS,          // SET OF OCTET STRING {"foo", "barbaz"}
    ABSENT,         // INTEGER, no value
    UNKNOWN,        // no type known
    NO_RULES,       // INTEGER 5 without matching rules
    BAD_VALUE_R,    // need_value fails with ResourceLimX
    BAD_VALUE_P,    // need_value fails with ProcessFailX
    BAD_TYPE,       // need_type fails without a reason
    THROWS_X,       // need_value throws InvalidX
    THROWS_STD,     // need_value throws a foreign exception
    TYPE_THROWS,    // need_type throws ResourceLimX
    TYPE_THROWS_X,  // need_type throws InvalidX
    RECORDS,        // need_value returns true with ProcessFailX recorded
    FAKE_SET,       // INTEGER 5 claiming the set matching rules
};

std::map<unsigned long, Attr> object() {
    Asn1Type integer = asn1_plain_integer_type();
    Asn1Type octets(AK_OCTET_STRING);
    unsigned long all =
        F_EQUALITY | F_ORDERING | F_SUBSTRINGS | F_SET_COMPARISON | F_SET_INTERSECTION;
    std::map<unsigned long, Attr> o;
    o[COUNT] = {integer, false, F_EQUALITY | F_ORDERING, num(5)};
    o[NAME] = {octets, false, F_EQUALITY | F_SUBSTRINGS, str("abxyz")};
    o[NUMBERS] = {Asn1TypeE(AK_SET_OF, integer), true, all, set_of({num(1), num(2), num(3)})};
    o[WORDS] = {Asn1TypeE(AK_SET_OF, octets), true, all, set_of({str("foo"), str("barbaz")})};
    o[ABSENT] = {integer, false, F_EQUALITY, Asn1Value()};
    o[UNKNOWN] = {Asn1Type(), false, 0, num(5)};
    o[NO_RULES] = {integer, false, 0, num(5)};
    o[BAD_VALUE_R] = {integer, false, F_EQUALITY, num(5), NONE, FALSE_RESOURCE};
    o[BAD_VALUE_P] = {integer, false, F_EQUALITY, num(5), NONE, FALSE_PROCFAIL};
    o[BAD_TYPE] = {integer, false, F_EQUALITY, num(5), FALSE_NO_ERROR, NONE};
    o[THROWS_X] = {integer, false, F_EQUALITY, num(5), NONE, THROW_INVALID};
    o[THROWS_STD] = {integer, false, F_EQUALITY, num(5), NONE, THROW_OTHER};
    o[TYPE_THROWS] = {integer, false, F_EQUALITY, num(5), THROW_RESOURCE, NONE};
    o[TYPE_THROWS_X] = {integer, false, F_EQUALITY, num(5), THROW_INVALID, NONE};
    o[RECORDS] = {integer, false, F_EQUALITY, num(5), NONE, TRUE_PROCFAIL};
    o[FAKE_SET] = {integer, true, all, num(5)};
    return o;
}

// Answers from the object, either inside need_type/need_value or when told to.
class ObjectFilter : public Filter {
  public:
    ObjectFilter(const Asn1Value& f, bool later) : Filter(f), later_(later), attrs_(object()) {}

    // Answers the open question; false when there is none.
    bool answer_one() {
        if (!open_) return false;
        open_ = false;
        Asn1Value q = question_;
        return asked_type_ ? answer_type(q) : answer_value(q);
    }

    int ends = 0;
    FilterResult result = FR_PROCESS;
    std::vector<std::string> asked;

  protected:
    bool need_type(const Asn1Value& attr) override { return ask(attr, true); }
    bool need_value(const Asn1Value& attr) override { return ask(attr, false); }
    void end_filter(FilterResult r) override {
        ++ends;
        result = r;
    }

  private:
    Attr* find(const Asn1Value& attr) {
        for (auto& a : attrs_)
            if (static_cast<DataUnit>(id(a.first)) == static_cast<DataUnit>(attr)) return &a.second;
        return nullptr;
    }
    bool ask(const Asn1Value& attr, bool type) {
        asked.push_back(std::string(type ? "T" : "V"));
        Attr* a = find(attr);
        Fault f = a ? (type ? a->type_fault : a->value_fault) : NONE;
        switch (f) {
            case FALSE_NO_ERROR:
                return false;
            case FALSE_RESOURCE:
                PMIException::top()->set(new ResourceLimX);
                return false;
            case FALSE_PROCFAIL:
                PMIException::top()->set(new ProcessFailX("fetch failed"));
                return false;
            case TRUE_PROCFAIL:
                PMIException::top()->set(new ProcessFailX("half answered"));
                return true;
            case THROW_INVALID:
                throw new InvalidX("bad attribute");
            case THROW_RESOURCE:
                throw new ResourceLimX;
            case THROW_OTHER:
                throw std::runtime_error("foreign");
            case NONE:
                break;
        }
        if (later_) {
            open_ = true;
            asked_type_ = type;
            question_ = attr;
            return true;
        }
        return type ? answer_type(attr) : answer_value(attr);
    }
    bool answer_type(const Asn1Value& attr) {
        Attr* a = find(attr);
        if (!a) return provide_type(attr, Asn1Type(), 0, 0);
        return provide_type(attr, a->type, a->is_set, a->rules);
    }
    bool answer_value(const Asn1Value& attr) {
        Attr* a = find(attr);
        return provide_value(attr, a ? a->value : Asn1Value());
    }

    bool later_;
    std::map<unsigned long, Attr> attrs_;
    bool open_ = false;
    bool asked_type_ = false;
    Asn1Value question_;
};

struct Case {
    const char* name;
    Asn1Value filter;
    FilterResult expect;
};

std::vector<Case> cases() {
    return {
        {"no filter", Asn1Value(), FR_TRUE},
        {"equality", item(EQ, id(COUNT), num(5)), FR_TRUE},
        {"equality differs", item(EQ, id(COUNT), num(6)), FR_FALSE},
        {"equality on a set", item(EQ, id(NUMBERS), set_of({num(3), num(1), num(2)})), FR_TRUE},
        {"asserted value of the wrong type", item(EQ, id(COUNT), str("5")), FR_INVALID},
        {"no equality rule", item(EQ, id(NO_RULES), num(5)), FR_INVALID},
        {"unknown attribute", item(EQ, id(UNKNOWN), num(5)), FR_INVALID},
        {"greaterOrEqual: asserted >= value", item(GE, id(COUNT), num(5)), FR_TRUE},
        {"greaterOrEqual fails", item(GE, id(COUNT), num(4)), FR_FALSE},
        {"lessOrEqual: asserted <= value", item(LE, id(COUNT), num(4)), FR_TRUE},
        {"lessOrEqual fails", item(LE, id(COUNT), num(6)), FR_FALSE},
        {"ordering on members", item(GE, id(NUMBERS), num(1)), FR_TRUE},
        {"ordering on no member", item(LE, id(NUMBERS), num(4)), FR_FALSE},
        {"ordering without the rule", item(GE, id(NAME), str("a")), FR_INVALID},
        {"present", present(id(COUNT)), FR_TRUE},
        {"present, absent attribute", present(id(ABSENT)), FR_FALSE},
        {"present, a local-form id has no special meaning", present(local_id(257)), FR_FALSE},
        {"subsetOf", item(SUBSET, id(NUMBERS), set_of({num(1), num(3)})), FR_TRUE},
        {"subsetOf fails", item(SUBSET, id(NUMBERS), set_of({num(1), num(4)})), FR_FALSE},
        {"supersetOf", item(SUPERSET, id(NUMBERS), set_of({num(1), num(2), num(3), num(4)})),
         FR_TRUE},
        {"supersetOf fails", item(SUPERSET, id(NUMBERS), set_of({num(1)})), FR_FALSE},
        {"intersection", item(INTER, id(NUMBERS), set_of({num(9), num(2)})), FR_TRUE},
        {"intersection empty", item(INTER, id(NUMBERS), set_of({num(9)})), FR_FALSE},
        {"set item on a single value", item(SUBSET, id(COUNT), set_of({num(5)})), FR_INVALID},
        {"substrings initial+final", substrings(id(NAME), {{'i', "ab"}, {'f', "yz"}}), FR_TRUE},
        {"substrings any", substrings(id(NAME), {{'a', "bx"}, {'a', "yz"}}), FR_TRUE},
        {"substrings any out of order", substrings(id(NAME), {{'a', "yz"}, {'a', "bx"}}), FR_FALSE},
        {"substrings initial not at start", substrings(id(NAME), {{'i', "b"}}), FR_FALSE},
        {"substrings initial after any", substrings(id(NAME), {{'a', "a"}, {'i', "a"}}), FR_FALSE},
        {"substrings empty string skipped", substrings(id(NAME), {{'i', ""}, {'f', "z"}}), FR_TRUE},
        {"substrings longer than value", substrings(id(NAME), {{'a', "abxyzabxyz"}}), FR_FALSE},
        {"substrings overlapping final", substrings(id(NAME), {{'i', "abx"}, {'f', "xyz"}}),
         FR_FALSE},
        {"substrings on members", substrings(id(WORDS), {{'i', "bar"}, {'f', "baz"}}), FR_TRUE},
        {"substrings, foreign attribute in element",
         cons(8, {cons(SUBSTR, {cons(0, {id(NAME), str("a")}), cons(2, {id(COUNT), str("z")})})}),
         FR_INVALID},
        {"any item on an absent attribute is false", item(EQ, id(ABSENT), num(1)), FR_FALSE},
        {"not of it is true", not_({item(EQ, id(ABSENT), num(1))}), FR_TRUE},
        {"and", and_({present(id(COUNT)), item(EQ, id(NAME), str("abxyz"))}), FR_TRUE},
        {"and with a false operand", and_({present(id(COUNT)), present(id(ABSENT))}), FR_FALSE},
        {"or", or_({present(id(ABSENT)), present(id(COUNT))}), FR_TRUE},
        {"or all false", or_({present(id(ABSENT)), item(EQ, id(COUNT), num(1))}), FR_FALSE},
        {"not", not_({present(id(COUNT))}), FR_FALSE},
        {"empty and", and_({}), FR_TRUE},
        {"empty or", or_({}), FR_FALSE},
        {"empty not", not_({}), FR_FALSE},
        {"not with two operands", not_({present(id(COUNT)), present(id(NAME))}), FR_INVALID},
        {"nested",
         and_({or_({present(id(ABSENT)), not_({present(id(ABSENT))})}),
               not_({and_({present(id(COUNT)), present(id(ABSENT))})})}),
         FR_TRUE},
        {"and stops at the first false operand",
         and_({present(id(ABSENT)), item(EQ, id(BAD_VALUE_R), num(5))}), FR_FALSE},
        {"or stops at the first true operand",
         or_({present(id(COUNT)), item(EQ, id(BAD_VALUE_R), num(5))}), FR_TRUE},
        {"need_value fails with ResourceLimX", item(EQ, id(BAD_VALUE_R), num(5)), FR_RESOURCE},
        {"need_value fails with ProcessFailX", item(EQ, id(BAD_VALUE_P), num(5)), FR_PROCESS},
        {"need_type fails without a reason", item(EQ, id(BAD_TYPE), num(5)), FR_INVALID},
        {"need_value throws InvalidX", present(id(THROWS_X)), FR_INVALID},
        {"need_value throws something else", present(id(THROWS_STD)), FR_PROCESS},
        {"need_type throws ResourceLimX", item(EQ, id(TYPE_THROWS), num(5)), FR_RESOURCE},
        {"need_type throws InvalidX", item(EQ, id(TYPE_THROWS_X), num(5)), FR_INVALID},
        {"need_value takes the question but records an error", present(id(RECORDS)), FR_PROCESS},
        {"error inside an or that would be true anyway",
         or_({item(EQ, id(RECORDS), num(5)), present(id(COUNT))}), FR_PROCESS},
        {"set operation on a single-valued type", item(INTER, id(FAKE_SET), num(5)), FR_INVALID},
        {"subsetOf on a single-valued type", item(SUBSET, id(FAKE_SET), num(5)), FR_INVALID},
        {"ordering on members of a single value", item(GE, id(FAKE_SET), num(5)), FR_TRUE},
        {"universal outer tag", num(1), FR_INVALID},
        {"tag above 11", cons(12, {present(id(COUNT))}), FR_INVALID},
        {"item tag above 7", cons(8, {cons(9, {id(COUNT)})}), FR_INVALID},
        {"empty item", cons(8, {}), FR_INVALID},
        {"item without asserted value", cons(8, {cons(EQ, {id(COUNT)})}), FR_INVALID},
        {"primitive and",
         [] {
             Asn1Value v;
             v.encode_int(TAG_CONT(9), 1);
             return v;
         }(),
         FR_INVALID},
    };
}

TEST(Filter, TableAnsweredAtOnceAndLater) {
    for (bool later : {false, true}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.name) + (later ? " (later)" : " (at once)"));
            ObjectFilter f(c.filter, later);
            ASSERT_TRUE(f.start_filter());
            for (int i = 0; i < 100 && f.ends == 0; ++i) {
                ASSERT_EQ(f.state(), Filter::FS_WAITING);
                ASSERT_TRUE(f.answer_one());
            }
            EXPECT_EQ(f.ends, 1);
            EXPECT_EQ(f.result, c.expect);
            EXPECT_EQ(f.state(), Filter::FS_COMPLETED);
            EXPECT_FALSE(f.answer_one());
        }
    }
}

// One attribute is asked for once per item, value first.
TEST(Filter, Questions) {
    struct Q {
        Asn1Value filter;
        std::vector<std::string> asked;
    } qs[] = {
        {item(EQ, id(COUNT), num(5)), {"V", "T"}},
        {present(id(COUNT)), {"V"}},
        {present(local_id(257)), {"V"}},
        {item(EQ, id(ABSENT), num(5)), {"V"}},
        {and_({item(EQ, id(COUNT), num(5)), item(GE, id(COUNT), num(9))}), {"V", "T"}},
    };
    for (const Q& q : qs) {
        ObjectFilter f(q.filter, false);
        ASSERT_TRUE(f.start_filter());
        EXPECT_EQ(f.asked, q.asked);
    }
}

TEST(Filter, MisuseIsRefused) {
    PMIException frame;
    ObjectFilter f(item(EQ, id(COUNT), num(5)), true);
    EXPECT_FALSE(f.provide_value(id(COUNT), num(5)));  // nothing asked yet
    EXPECT_NE(static_cast<void*>(f), nullptr);
    ASSERT_TRUE(f.start_filter());
    ASSERT_EQ(f.state(), Filter::FS_WAITING);
    EXPECT_EQ(static_cast<void*>(f), nullptr);
    EXPECT_FALSE(f.start_filter());
    EXPECT_EQ(cur_except, ProcessFailXValue);
    EXPECT_FALSE(f.provide_value(id(NAME), str("x")));  // not the attribute asked for
    EXPECT_EQ(f.state(), Filter::FS_WAITING);
    EXPECT_EQ(f.ends, 0);
    while (f.answer_one()) {
    }
    EXPECT_EQ(f.result, FR_TRUE);
    EXPECT_FALSE(f.provide_value(id(COUNT), num(5)));
    EXPECT_EQ(f.ends, 1);
}

}  // namespace

namespace {

// Every corruption of an encoded filter ends the evaluation through end_filter once;
// none ends the process.
TEST(Filter, CorruptedEncodingsEndThroughEndFilter) {
    Asn1Value f = and_({or_({present(id(COUNT)), item(GE, id(NUMBERS), num(2))}),
                        not_({substrings(id(NAME), {{'i', "ab"}, {'f', "yz"}})}),
                        item(INTER, id(NUMBERS), set_of({num(9), num(2)}))});
    DataUnit good = static_cast<DataUnit>(f);
    for (unsigned long i = 0; i < good.size(); ++i) {
        for (int flip : {0x01, 0x20, 0x80, 0xFF}) {
            DataUnit bad = good.copy();
            bad[i] ^= static_cast<unsigned char>(flip);
            Asn1Value v;
            try {
                v = Asn1Value(bad);
            } catch (ExceptionType* e) {  // the outer element itself does not decode
                delete e;
                continue;
            }
            for (bool later : {false, true}) {
                ObjectFilter of(v, later);
                EXPECT_TRUE(of.start_filter());
                for (int n = 0; n < 100 && of.ends == 0; ++n) of.answer_one();
                EXPECT_EQ(of.ends, 1) << "byte " << i << " ^ " << flip;
            }
        }
    }
}

}  // namespace
