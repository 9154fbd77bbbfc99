// The condition-language front end: parsers keep private copies, templates keep their
// name in lower case without touching the caller's bytes, and the table by name follows
// the templates' lives.
#include "nce/NceLanguage.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pmi/Oid.h"
#include "pmi/PMIException.h"

namespace {

Asn1Type type_of(const char* text) {
    return Asn1Type(DataUnit(), text, 0);
}

TEST(NcConditionParser, KeepsPrivateCopiesAndRefusesAnAttributeThatIsNoIdentifier) {
    long before = NCConditionParser::live();
    DataUnit text("x > 3");
    DataUnit mine = text.copy();
    {
        NCConditionParser p(mine);
        mine[0] = 'y';  // the caller's bytes change afterwards
        EXPECT_STREQ(p.text(), "x > 3");
        EXPECT_EQ(p.text_size(), 5u);
        EXPECT_FALSE(p.attribute());

        // An identifier carried under another tag becomes an OBJECT IDENTIFIER.
        Asn1Value attr;
        ASSERT_TRUE(attr.encode_oid(TAG_CONT(4), Oid("2.9.3.2.7.35")));
        PMIException frame;
        NCConditionParser q(text, attr);
        EXPECT_EQ(static_cast<ExceptionValue>(frame), NoException);
        EXPECT_STREQ(q.text(), "x > 3");
        ASSERT_TRUE(q.attribute());
        EXPECT_TRUE(q.attribute().tag() == TAG_OID);
        EXPECT_TRUE(attr.tag() == TAG_CONT(4)) << "the caller's value is not re-tagged";
        Oid o;
        ASSERT_TRUE(q.attribute().decode_oid(o));
        EXPECT_TRUE(o == Oid("2.9.3.2.7.35"));
        EXPECT_EQ(NCConditionParser::live(), before + 2);
    }
    // A constructed value or no value cannot be re-tagged: ResourceLimX, no text.
    Asn1Value seq, i;
    ASSERT_TRUE(i.encode_int(TAG_INT, 1));
    ASSERT_TRUE(seq.start_construct(TAG_SEQ, 0));
    ASSERT_TRUE(seq.add_component(i));
    for (const Asn1Value& bad : {seq, Asn1Value()}) {
        PMIException frame;
        NCConditionParser p(text, bad);
        EXPECT_EQ(static_cast<ExceptionValue>(frame), ResourceLimXValue);
        EXPECT_STREQ(p.text(), "");
        frame.set(nullptr);
    }
    EXPECT_EQ(NCConditionParser::live(), before);
}

TEST(NcActionTemplate, LowerCasesItsOwnNameAndFollowsTheTableByName) {
    Asn1TypeArray args;
    ASSERT_TRUE(args.alloc(2));
    args[0] = type_of("INTEGER");
    args[1] = type_of("OCTET STRING");
    DataUnit name("SendTrap");
    long first_id = NCEActionTemplate::id_counter;
    {
        NCEActionTemplate t(name, args, nc_no_type);
        EXPECT_TRUE(name == "SendTrap") << "the caller's name keeps its case";
        EXPECT_TRUE(t.name() == "sendtrap");
        EXPECT_EQ(t.id(), first_id + 1);
        EXPECT_EQ(t.args().size, 2u);
        EXPECT_FALSE(t.result());
        EXPECT_EQ(NCEActionTemplate::find(DataUnit("SENDTRAP")), &t);

        // The template's types are its own: the caller may reuse its array.
        args[0] = type_of("BOOLEAN");
        EXPECT_EQ(t.args()[0].kind(), AK_INTEGER);

        Asn1TypeArray three;
        ASSERT_TRUE(three.alloc(3));
        for (int k = 0; k < 3; ++k) three[k] = type_of("REAL");
        EXPECT_TRUE(t.changeArgs(three));
        EXPECT_EQ(t.args().size, 3u);
        EXPECT_EQ(three.size, 3u) << "the caller's array is copied, not taken";
        EXPECT_EQ(t.changes(), 1u);

        // A later template of the same name takes the entry; the earlier one leaving
        // does not remove it.
        auto* second = new NCEActionTemplate(DataUnit("sendtrap"), args, nc_no_type);
        EXPECT_EQ(second->id(), first_id + 2);
        EXPECT_EQ(NCEActionTemplate::find(DataUnit("sendTrap")), second);
        delete second;
        EXPECT_EQ(NCEActionTemplate::find(DataUnit("sendtrap")), nullptr);
    }
    EXPECT_EQ(NCEActionTemplate::find(DataUnit("sendtrap")), nullptr);
    EXPECT_EQ(NCEActionTemplate::live(), 0);
}

}  // namespace
