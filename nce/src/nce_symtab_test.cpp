// Symbol tables, frames, samples and the operand stack with its common types and casts,
// including the calls outside their bounds, which must answer failure or an empty value.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "nce/NceLanguage.h"
#include "pmi/Asn1Views.h"
#include "pmi/PMIException.h"

namespace {

// Builds small tables, sample lists, frames and operand stacks and checks what they answer, both
// inside their bounds and just outside. The small helper functions turn plain C++ values into
// encoded ones, which serve as table keys, as samples and as operands. Each test makes its own
// objects, so the indices it expects follow from the order of its own calls. Many later checks in
// a test depend on the steps before them, so a step put in between shifts the indices or sizes
// that follow.
Asn1Value var(const char* name) {
    Asn1Value k;
    DefnSymTab::get_var_asn1(name, k);
    return k;
}

Asn1Value oid(const char* dotted) {
    Asn1Value v;
    v.encode_oid(TAG_OID, Oid(dotted));
    return v;
}

Asn1Value integer(long n) {
    Asn1Value v;
    v.encode_int(TAG_INT, n);
    return v;
}

// n starts at -999, a number no test here stores, so that a value left undecoded shows as a
// mismatch and not as a believable 0.
long int_of(const Asn1Value& v) {
    long n = -999;
    v.decode_int(n);
    return n;
}

TEST(SymbolTable, IndicesAreStableAndNeverReused) {
    DefnSymTab t;
    EXPECT_EQ(t.create_table(var("a")), 0);
    EXPECT_EQ(t.create_table(var("b"), 3, nc_int_type), 1);
    // The first call for a gave no type and room for one sample. This one fills in the real type,
    // but its 2 samples are ignored, as room() below shows.
    EXPECT_EQ(t.create_table(var("a"), 2, nc_real_type), 0) << "the same key keeps its entry";
    ASSERT_NE(t.lookup(var("a")), nullptr);
    ASSERT_NE(t.lookup(var("a"))->type(), nullptr) << "a first entry without a type takes one";
    EXPECT_EQ(t.lookup(var("a"))->type()->kind(), AK_REAL);
    EXPECT_EQ(t.lookup(var("a"))->room(), 1);
    EXPECT_EQ(t.create_table(var("b"), 1, nc_real_type), 1);
    EXPECT_EQ(t.lookup(var("b"))->type()->kind(), AK_INTEGER) << "a set type stays";

    // A variable and an attribute with the same content bytes are different keys.
    Asn1Value same_bytes;
    // The tag makes the difference: this key is filed by its whole encoding, not by its content
    // byte, so it is new and takes index 2.
    same_bytes.encode_octets(TAG_OID, reinterpret_cast<const unsigned char*>("a"), 1);
    EXPECT_EQ(t.create_table(same_bytes), 2);
    t.delete_table(var("b"));
    EXPECT_EQ(t.lookup(var("b")), nullptr);
    EXPECT_EQ(t.create_table(var("c")), 3) << "a deleted index is not given again";
    // count() tells how many indices were given out, not how many entries are left: four were
    // given, though b is gone.
    EXPECT_EQ(t.count(), 4);

    // create_stack_frame hands over ownership, so the frame is held in a unique_ptr. Its four
    // places stand for indices 0 to 3, with a gap where b was.
    std::unique_ptr<StackFrame> f(t.create_stack_frame());
    EXPECT_EQ(f->stk_size(), 4);
    EXPECT_EQ((*f)[1].room(), 0) << "the deleted entry's place is empty";
    EXPECT_EQ((*f)[0].type()->kind(), AK_REAL);
    EXPECT_EQ((*f)[3].tindex(), 3);
    EXPECT_EQ((*f)[7].room(), 0) << "outside the frame: an empty entry";
    EXPECT_EQ((*f)[-1].room(), 0);

    // Keys of other shapes are refused.
    PMIException frame;
    // An INTEGER is none of the three alternatives of the key type, so validation refuses it.
    // create_table just answers -1, while create_alias also leaves InvalidX, which is read from
    // frame below.
    EXPECT_EQ(t.create_table(integer(5)), -1);
    EXPECT_EQ(t.create_table(Asn1Value()), -1);
    EXPECT_EQ(t.lookup(integer(5)), nullptr);
    EXPECT_EQ(t.create_alias(integer(5), nc_int_type, var("a")), -1);
    EXPECT_EQ(static_cast<ExceptionValue>(frame), InvalidXValue);
    frame.set(nullptr);
}

TEST(SymbolTable, ClassAndInstanceKeysAreAccepted) {
    // classAndInstance { globalForm [0] { 2 9 3 }, nonSpecificForm [3] "x" }
    Asn1Value key, cls, inst;
    // The forms are tagged IMPLICIT, so the context tag stands in place of the OBJECT IDENTIFIER
    // tag. A CHOICE adds no layer of its own, so the sequence holds just these two values.
    ASSERT_TRUE(cls.encode_oid(TAG_CONT(0), Oid("2.9.3")));
    ASSERT_TRUE(inst.encode_octets(TAG_CONT(3), reinterpret_cast<const unsigned char*>("x"), 1));
    ASSERT_TRUE(key.start_construct(TAG_SEQ, 0));
    ASSERT_TRUE(key.add_component(cls));
    ASSERT_TRUE(key.add_component(inst));
    DefnSymTab t;
    EXPECT_EQ(t.create_table(key), 0);
    EXPECT_EQ(DefnSymTab::get_base_type(key), DefnSymTab::CLASS_INSTANCE_KEY);
    EXPECT_EQ(DefnSymTab::get_base_type(var("a")), DefnSymTab::VARIABLE_KEY);
    EXPECT_EQ(DefnSymTab::get_base_type(oid("1.2")), DefnSymTab::ATTRIBUTE_KEY);
}

TEST(SymbolTable, AliasesPointAtTheirTargets) {
    DefnSymTab t;
    Asn1Value target = oid("1.3.6.1.4.1.32473.85.2");
    EXPECT_EQ(t.create_table(target), 0);
    EXPECT_EQ(t.create_alias(var("al"), nc_int_type, target), 1);
    // The key al is already there, so its index 1 comes back and neither the type nor the target x
    // replaces the first ones. The look-up that follows still reaches index 0.
    EXPECT_EQ(t.create_alias(var("al"), nc_real_type, var("x")), 1) << "an existing key stays";
    EXPECT_EQ(t.alias_lookup(var("al")), 0);
    // An alias can be made while its target has no entry; the alias look-up then answers -1, the
    // same as for an unknown key.
    EXPECT_EQ(t.create_alias(var("lost"), nc_int_type, oid("1.2.3")), 2);
    EXPECT_EQ(t.alias_lookup(var("lost")), -1);
    EXPECT_EQ(t.alias_lookup(var("none")), -1);
    t.create_table(var("plain"));
    EXPECT_EQ(t.alias_lookup(var("plain")), -2);
    EXPECT_TRUE(t.lookup(var("al"))->is_alias());
}

TEST(SymbolTable, VariablesByTheirBytesAreTheEntriesOfTheirKeys) {
    DefnSymTab t;
    using namespace std::string_literals;
    // Entered by bytes or by key, a name has one entry; a byte more or less (a NUL
    // included) is another name; a constructed OCTET STRING is a key of its own.
    SamplesTable* a = t.enter_variable("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(t.lookup(var("a")), a);
    EXPECT_EQ(t.enter(var("a")), a);
    EXPECT_EQ(t.lookup_variable("a"), a);
    // The s suffix makes a string of two bytes, the letter and the NUL. A plain literal would end
    // at the NUL and name a itself.
    EXPECT_EQ(t.lookup_variable("a\0"s), nullptr);
    EXPECT_EQ(t.enter_variable("a\0"s)->tindex(), 1);
    EXPECT_EQ(t.enter_variable("")->tindex(), 2);
    EXPECT_EQ(t.lookup(var("")), t.lookup_variable(""));
    Asn1Value constructed;
    ASSERT_TRUE(constructed.start_construct(TAG_OCTSTR, 0));
    Asn1Value part;
    part.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>("a"), 1);
    ASSERT_TRUE(constructed.add_component(part));
    // Both answers are allowed here: the constructed form may be refused or get an entry, but that
    // entry must not be the one of the variable a.
    SamplesTable* c = t.enter(constructed);
    if (c) {
        EXPECT_NE(c, a) << "only a primitive OCTET STRING names a variable";
    }
    // This entry was made from bare bytes, so the check covers the key that enter_variable encoded
    // by itself.
    EXPECT_EQ(a->key().tag(), TAG_OCTSTR);
    EXPECT_EQ(DataUnit(a->key()), DataUnit(var("a"))) << "a variable's entry keeps its key";

    // Aliases by bytes, and deleting by bytes.
    Asn1Value target = oid("1.3.6.1.4.1.32473.85.2");
    long target_index = t.create_table(target);
    t.create_alias(var("al"), nc_int_type, target);
    t.create_alias(var("lost"), nc_int_type, oid("1.2.3"));
    EXPECT_EQ(t.alias_target(*t.lookup_variable("al")), target_index);
    EXPECT_EQ(t.alias_target(*t.lookup_variable("lost")), -1);
    // entries() counts what is left and count() the indices given out. Of the two deletes below
    // only the first finds an entry, so entries() drops by one.
    const unsigned long entries = t.entries();
    t.delete_variable("a");
    t.delete_variable("never");
    EXPECT_EQ(t.lookup(var("a")), nullptr);
    EXPECT_EQ(t.entries(), entries - 1);
    const long next = t.count();
    EXPECT_EQ(t.enter_variable("a")->tindex(), next) << "a new index, never the old";
}

TEST(SamplesTable, KeepsTheMostRecentSamplesInOrder) {
    SamplesTable one(0, 1, nc_int_type, var("a"), 0);
    // With room for one, each sample takes the place of the one before, and 3 is left.
    for (long i = 1; i <= 3; ++i) EXPECT_TRUE(one.add_sample(integer(i)));
    EXPECT_EQ(int_of(one[0]), 3);
    SamplesTable three(1, 3, nc_int_type, var("b"), 0);
    // Five samples go into three places: 1 and 2 are shifted out, which leaves 3 4 5 with the
    // oldest in front.
    for (long i = 1; i <= 5; ++i) three.add_sample(integer(i));
    EXPECT_EQ(int_of(three[0]), 3);
    EXPECT_EQ(int_of(three[1]), 4);
    EXPECT_EQ(int_of(three[2]), 5);
    EXPECT_FALSE(three[3]) << "beyond the room: an empty value";
    EXPECT_FALSE(three[-1]);
    SamplesTable none;
    EXPECT_FALSE(none.add_sample(integer(1))) << "no room, nothing stored";
    EXPECT_EQ(none.stored(), 0);

    // After the next line three holds 4 5 9, while the copy must still hold 3 4 5.
    SamplesTable copy(three);
    three.add_sample(integer(9));
    EXPECT_EQ(int_of(copy[2]), 5) << "copies are deep";
    copy.set_for_var(1);
    copy.set_alias(1);
    EXPECT_TRUE(copy.is_for_var() && copy.is_alias());
    // Clearing one mark must leave the other set.
    copy.set_for_var(0);
    EXPECT_FALSE(copy.is_for_var());
    EXPECT_TRUE(copy.is_alias());
}

TEST(StackFrame, GrowsByOneAndReusesShrunkPlaces) {
    // Both places count as in use from the start, so the first grow_stk takes index 2 and adds a
    // third place.
    StackFrame f(2);
    EXPECT_EQ(f.stk_size(), 2);
    EXPECT_EQ(f.grow_stk(nc_int_type, integer(7), 1), 2);
    EXPECT_EQ(f.capacity(), 3);
    EXPECT_EQ(int_of(f[2][0]), 7);
    f.shrink_stk(0);
    f.shrink_stk(-3);
    EXPECT_EQ(f.stk_size(), 3);
    f.shrink_stk(1);
    // The shrink took the size from 3 to 2, so index 2 is free again. The 7 stored there is
    // replaced, and the capacity stays 3.
    EXPECT_EQ(f.grow_stk(nc_int_type, integer(8), 2), 2) << "the freed index";
    EXPECT_EQ(int_of(f[2][0]), 8);
    EXPECT_EQ(f.capacity(), 3);
    // Asking for more than the 3 in use empties the frame; the size does not go below 0.
    f.shrink_stk(10);
    EXPECT_EQ(f.stk_size(), 0);

    // A constant node appends itself to a frame.
    NCLexeme four{};
    four.kind = NCK_INTEGER;
    four.i = 4;
    NCTransConstant c(four);
    long count = 0;
    // The frame was emptied above, so the constant lands at index 0, and count goes up by the one
    // entry it added.
    EXPECT_EQ(c.get_index(f, count), 0);
    EXPECT_EQ(count, 1);
    Asn1Value v;
    Asn1Type t;
    EXPECT_EQ(c.get_operand(v, t, f), EV_OK);
    EXPECT_EQ(int_of(v), 4);
}

TEST(Operands, VariablesAndLabelsReadTheirFrameEntry) {
    StackFrame f(2);
    f[1] = SamplesTable(1, 1, nc_int_type, var("x"), 0);
    f[1].add_sample(integer(42));
    NCTransVariable v("x", 0);
    v.set_index(1);
    Asn1Value val;
    Asn1Type type;
    EXPECT_EQ(v.get_operand(val, type, f), EV_OK);
    EXPECT_EQ(int_of(val), 42);
    // The node reads the place given by set_index. Place 0 never got a sample and place 9 lies
    // outside the frame, and both answer EV_NO_VALUE rather than an empty success.
    NCTransVariable empty("y", 0);
    empty.set_index(0);
    EXPECT_EQ(empty.get_operand(val, type, f), EV_NO_VALUE);
    NCTransVariable outside("z", 0);
    outside.set_index(9);
    EXPECT_EQ(outside.get_operand(val, type, f), EV_NO_VALUE);
    // The second argument makes the node an lvalue: its operand is the index 1 itself, as an
    // integer, not the 42 stored at that place.
    NCTransVariable lval("x", 1);
    lval.set_index(1);
    EXPECT_EQ(lval.get_operand(val, type, f), EV_OK);
    EXPECT_EQ(int_of(val), 1) << "an lvalue gives its index";
    EXPECT_EQ(type.kind(), AK_INTEGER);
    NCTransEos eos;
    EXPECT_EQ(eos.get_operand(val, type, f), EV_NOT_OPERAND);
    long count = 0;
    EXPECT_EQ(eos.get_index(f, count), -1);
}

// ---- operand stack

Asn1Value boolean(bool b) {
    Asn1Value v;
    v.encode_boolean(TAG_BOOL, b);
    return v;
}
Asn1Value real(double d) {
    Asn1Value v;
    v.encode_real(TAG_REAL, d);
    return v;
}
Asn1Value str(const char* s) {
    Asn1Value v;
    v.encode_octets(TAG_OCTSTR, reinterpret_cast<const unsigned char*>(s), std::strlen(s));
    return v;
}

// common is compared only in rows where compatible is true, so AK_NONE in the other rows is just a
// filler.
struct TypeCase {
    const char* what;
    std::vector<std::pair<Asn1Value, Asn1Type>> operands;  // deepest first
    bool compatible;
    Asn1Kind common;
};

TEST(OperandStack, CommonTypes) {
    Asn1Type oi_like(AK_OBJECT_IDENTIFIER);
    // The mixed pairs of numbers, booleans and strings come in both orders, because the answer
    // must not depend on which operand lies deeper.
    const TypeCase cases[] = {
        {"int real", {{integer(1), nc_int_type}, {real(2), nc_real_type}}, true, AK_REAL},
        {"real int", {{real(2), nc_real_type}, {integer(1), nc_int_type}}, true, AK_REAL},
        {"bool int", {{boolean(true), nc_bool_type}, {integer(1), nc_int_type}}, true, AK_INTEGER},
        {"int bool", {{integer(1), nc_int_type}, {boolean(true), nc_bool_type}}, true, AK_INTEGER},
        {"bool bool",
         {{boolean(true), nc_bool_type}, {boolean(false), nc_bool_type}},
         true,
         AK_BOOLEAN},
        {"str str",
         {{str("a"), nc_string_type}, {str("b"), nc_string_type}},
         true,
         AK_OCTET_STRING},
        {"str int", {{str("a"), nc_string_type}, {integer(1), nc_int_type}}, false, AK_NONE},
        {"int str", {{integer(1), nc_int_type}, {str("a"), nc_string_type}}, false, AK_NONE},
        {"int oid", {{integer(1), nc_int_type}, {oid("1.2"), oi_like}}, true, AK_OBJECT_IDENTIFIER},
        {"real oid", {{real(1), nc_real_type}, {oid("1.2"), oi_like}}, true, AK_REAL},
        {"null int", {{Asn1Value(), nc_null_type}, {integer(1), nc_int_type}}, false, AK_NONE},
    };
    for (const TypeCase& c : cases) {
        OperandStack s;
        for (const auto& [v, t] : c.operands) s.push(new NCOperand(v, t));
        // The common type is sought among the operands of the frame, so the boundary has to take
        // in all of them before the call.
        ASSERT_TRUE(s.set_frame_boundary(static_cast<long>(c.operands.size())));
        Asn1Type common;
        EXPECT_EQ(s.get_compatible_type(static_cast<long>(c.operands.size()), common) != 0,
                  c.compatible)
            << c.what;
        if (c.compatible) {
            EXPECT_EQ(common.kind(), c.common) << c.what;
        }
    }
}

TEST(OperandStack, CastsBringTheFrameToTheTarget) {
    OperandStack s;
    Asn1Type tagged(DataUnit(), "[5] IMPLICIT INTEGER", 0);
    Asn1Value tagged_value;
    // An IMPLICIT tag replaces the INTEGER tag, so these bytes alone do not say that they are an
    // integer; the cast needs the operand's type for that.
    tagged_value.encode_int(TAG_CONT(5), 9);
    s.push(new NCOperand(boolean(true), nc_bool_type));
    s.push(new NCOperand(integer(3), nc_int_type));
    s.push(new NCOperand(tagged_value, tagged));
    s.push(new NCOperand(str("s"), nc_string_type));
    // All four operands now belong to the frame. Position 0 is the deepest, so peek(0) is the
    // boolean and peek(3) the string.
    ASSERT_TRUE(s.set_frame_boundary(4));

    s.cast_type(4, nc_string_type);
    EXPECT_TRUE(s.peek(0)->value().tag() == TAG_BOOL) << "to OCTET STRING nothing changes";
    EXPECT_TRUE(s.peek(2)->value().tag() == TAG_CONT(5));

    s.cast_type(2, nc_int_type);  // positions 0 and 1, from the frame's bottom
    EXPECT_TRUE(s.peek(0)->value().tag() == TAG_INT) << "the bottom is position 0";
    EXPECT_EQ(int_of(s.peek(0)->value()), 1);
    EXPECT_EQ(int_of(s.peek(1)->value()), 3);
    EXPECT_TRUE(s.peek(2)->value().tag() == TAG_CONT(5)) << "above the n operands";
    EXPECT_TRUE(s.peek(3)->value().tag() == TAG_OCTSTR);

    // Now all four are cast: position 2 loses its [5] and reads as the INTEGER 9, while the string
    // at position 3 is left as it was.
    s.cast_type(4, nc_int_type);
    EXPECT_TRUE(s.peek(2)->value().tag() == TAG_INT) << "tags of the type are stripped";
    EXPECT_EQ(int_of(s.peek(2)->value()), 9);
    EXPECT_TRUE(s.peek(3)->value().tag() == TAG_OCTSTR);
    // The 3 becomes the REAL 3.0, yet type() still says INTEGER. After a cast the value's tag, not
    // the operand's type, shows what is held.
    s.cast_type(4, nc_real_type);
    double d = 0;
    ASSERT_TRUE(s.peek(1)->value().decode_real(d));
    EXPECT_EQ(d, 3.0);
    EXPECT_EQ(s.peek(1)->type().kind(), AK_INTEGER) << "types stay";

    OperandStack b;
    b.push(new NCOperand(boolean(false), nc_bool_type));
    b.set_frame_boundary(1);
    b.cast_type(1, nc_bool_type);
    EXPECT_TRUE(b.peek(0)->value().tag() == TAG_BOOL);
}

TEST(OperandStack, CallerErrorsAnswerFailure) {
    OperandStack s;
    EXPECT_EQ(s.top(), nullptr);
    EXPECT_FALSE(s.pop(1));
    EXPECT_TRUE(s.pop(0));
    EXPECT_FALSE(s.set_frame_boundary(1));
    s.flushstk();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.frame_boundary(), 0);
    s.push(new NCOperand(integer(1), nc_int_type));
    s.push(new NCOperand(integer(2), nc_int_type));
    // The frame takes in only the upper of the two operands, so position 0 is the 2, and position
    // 1 is refused although the stack holds another operand.
    ASSERT_TRUE(s.set_frame_boundary(1));
    EXPECT_EQ(s.peek(1), nullptr) << "outside the frame";
    EXPECT_EQ(s.peek(-1), nullptr);
    EXPECT_EQ(int_of(s[0]->value()), 2);
    EXPECT_EQ(int_of(s.top()->value()), 2);
    Asn1Type t;
    EXPECT_FALSE(s.get_compatible_type(2, t)) << "more than the frame";
    // A refused pop takes nothing off, not even the operands that are there.
    EXPECT_FALSE(s.pop(3));
    EXPECT_EQ(s.size(), 2u);
    // This pop reaches below the frame's one operand, and the boundary goes back to 0 with it.
    EXPECT_TRUE(s.pop(2));
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.frame_boundary(), 0);
    NCOperand o(integer(5), nc_int_type);
    Asn1Value v;
    EXPECT_TRUE(o.get_operand(v));
    EXPECT_TRUE(o.set_value(integer(6)));
    EXPECT_TRUE(o.get_operand(v));
    EXPECT_EQ(int_of(v), 6);
}

TEST(SharedTypes, KindsAndModuleTypesOnFirstUse) {
    EXPECT_EQ(nc_int_type.kind(), AK_INTEGER);
    EXPECT_EQ(nc_real_type.kind(), AK_REAL);
    EXPECT_EQ(nc_bool_type.kind(), AK_BOOLEAN);
    EXPECT_EQ(nc_string_type.kind(), AK_OCTET_STRING);
    EXPECT_EQ(nc_bitstring_type.kind(), AK_BIT_STRING);
    EXPECT_EQ(nc_null_type.kind(), AK_NULL);
    EXPECT_EQ(nc_oid_type.kind(), AK_OBJECT_IDENTIFIER);
    EXPECT_EQ(nc_set_type.kind(), AK_SET_OF);
    EXPECT_EQ(nc_seq_type.kind(), AK_SEQUENCE_OF);
    // The empty type is what enter is given when the caller names no type.
    EXPECT_FALSE(nc_no_type);
    // No module store here: the module types are empty, asked again on each use.
    EXPECT_FALSE(nc_oi_type());
    EXPECT_FALSE(nc_oi_set_type());
    EXPECT_FALSE(nc_oc_type());
    // The key type is parsed from notation held in the code, so it is there without a module
    // store.
    EXPECT_TRUE(DefnSymTab::key_type().kind() == AK_CHOICE);
}

}  // namespace
