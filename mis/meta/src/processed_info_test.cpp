// Processed object-class information: the flattened attributes, actions, behaviours and
// notifications of a class.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meta_test_util.h"
#include "mis/OCProcessedInfo.h"
#include "x721_fixture.h"

using metatest::Schema;

namespace {

// Checks the flattened class information against small schemas built in each test and against one
// X.721 class. Most expectations compare whole label lists, which this helper extracts in list
// order, so they pin the order of the walk as well as its content. The remaining ones look at
// properties, at pointer identity and at the pending error, for which the tests open a
// PMIException frame before asking for the information.
template <class T>
std::vector<std::string> labels(RWTPtrSlist<T>& list) {
    std::vector<std::string> v;
    for (T* e : list) v.emplace_back(e->label_name());
    return v;
}

using V = std::vector<std::string>;

// The walk goes root (r1, r2), left (l1; r1 is a repeat), right (root is already done; x1), then
// bottom's own package (b1; l1 is a repeat).
TEST(ProcessedInfo, DiamondGivesEachEntryOnceInOrder) {
    Schema s;
    s.pkg("rootPkg", 1, {"r1", "r2"});
    s.pkg("leftPkg", 2, {"l1", "r1"});
    s.pkg("rightPkg", 3, {"x1"});
    s.pkg("bottomOpt", 4, {"b1", "l1"});
    s.cls("root", 10, {}, {"rootPkg"});
    s.cls("left", 11, {"root"}, {"leftPkg"});
    s.cls("right", 12, {"root"}, {}, {"rightPkg"});
    OCRepository* bottom = s.cls("bottom", 13, {"left", "right"}, {}, {"bottomOpt"});
    ASSERT_NE(bottom, nullptr);

    PMIException frame;
    OCProcessedInfo* info = bottom->get_processed_info();
    ASSERT_NE(info, nullptr);
    // Superclasses depth first in declaration order, then own packages; the shared root
    // contributes once.
    EXPECT_EQ(labels(info->attributes()), (V{"r1", "r2", "l1", "x1", "b1"}));
    // x1 and b1 are absent because only conditional packages list them. l1 stays, as leftPkg is
    // mandatory.
    EXPECT_EQ(labels(info->mandatory_attributes()), (V{"r1", "r2", "l1"}));
    EXPECT_EQ(bottom->get_processed_info(), info);  // kept, not rebuilt
}

TEST(ProcessedInfo, ConditionalThenMandatoryKeepsBothEntries) {
    Schema s;
    // "a" is first met in a conditional package, then in a mandatory one.
    s.pkg("cond", 1, {"a"}, AP_GET);
    s.pkg("manda", 2, {"a"}, AP_GET | AP_REPLACE);
    // The superclass is walked first, so its conditional entry is the one that reaches
    // attributes().
    s.cls("super", 10, {}, {}, {"cond"});
    OCRepository* c = s.cls("sub", 11, {"super"}, {"manda"});
    PMIException frame;
    OCProcessedInfo* info = c->get_processed_info();
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->attributes().entries(), 1u);
    ASSERT_EQ(info->mandatory_attributes().entries(), 1u);
    EXPECT_EQ(info->attributes().first()->props, AP_GET);  // the conditional package's
    // The mandatory list has its own duplicate check, so the later entry still gets in with its
    // wider properties.
    EXPECT_EQ(info->mandatory_attributes().first()->props, AP_GET | AP_REPLACE);

    // The other way round: a superclass's mandatory entry is kept in both lists.
    Schema t;
    t.pkg("manda", 1, {"a"}, AP_GET | AP_REPLACE);
    t.pkg("cond", 2, {"a"}, AP_GET);
    t.cls("super", 10, {}, {"manda"});
    OCRepository* d = t.cls("sub", 11, {"super"}, {}, {"cond"});
    OCProcessedInfo* info2 = d->get_processed_info();
    ASSERT_NE(info2, nullptr);
    ASSERT_EQ(info2->attributes().entries(), 1u);
    EXPECT_EQ(info2->attributes().first()->props, AP_GET | AP_REPLACE);
    // Pointer equality: both lists refer to the same reference object, not to copies.
    EXPECT_EQ(info2->mandatory_attributes().first(), info2->attributes().first());
}

TEST(ProcessedInfo, MissingPackageFailsUntilInserted) {
    Schema s;
    // The class can be created while its package is absent, since packages are only looked up when
    // the information is built.
    OCRepository* c = s.cls("c", 1, {}, {"later"});
    {
        // A frame of its own keeps this expected error apart from the final check that nothing is
        // pending.
        PMIException frame;
        EXPECT_EQ(c->get_processed_info(), nullptr);
        // The first error raised, deep in the walk, must survive the more general ones raised on
        // the way out.
        ASSERT_EQ(metatest::pending_kind(), MdrStringErrorXValue);
        EXPECT_EQ(static_cast<const MdrStringErrorX*>(PMIException::top()->get())->error(),
                  MDR_ERR_ABSENT);
        EXPECT_EQ(metatest::pending_reason(), std::string("\"") + s.doc() + "\":later");
    }
    s.pkg("later", 2, {"a"});
    PMIException frame;
    // A failed attempt must leave nothing behind that blocks a second one: the same class object
    // now succeeds.
    OCProcessedInfo* info = c->get_processed_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(labels(info->attributes()), (V{"a"}));
    EXPECT_EQ(metatest::pending_kind(), NoException);
}

TEST(ProcessedInfo, EmptyClassHasSixEmptyLists) {
    Schema s;
    PMIException frame;
    // With no superclass and no package the result is an object with empty lists, not null.
    OCProcessedInfo* info = s.cls("bare", 1)->get_processed_info();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->attributes().isEmpty() && info->actions().isEmpty() &&
                info->attribute_groups().isEmpty() && info->behaviours().isEmpty() &&
                info->notifications().isEmpty() && info->mandatory_attributes().isEmpty());
}

TEST(ProcessedInfo, X721EventForwardingDiscriminator) {
    x721::load();
    OCRepository* efd = OCRepository::retrieve(x721::oc(4));
    ASSERT_NE(efd, nullptr);
    PMIException frame;
    OCProcessedInfo* info = efd->get_processed_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(labels(info->mandatory_attributes()),
              (V{"objectClass", "nameBinding", "discriminatorId", "discriminatorConstruct",
                 "administrativeState", "operationalState", "destination"}));
    // Seven of the 18 names are mandatory, so the other eleven come from conditional packages
    // alone.
    EXPECT_EQ(info->attributes().entries(), 18u);
    EXPECT_EQ(labels(info->behaviours()),
              (V{"topBehaviour", "discriminatorBehaviour", "availabilityStatusBehaviour",
                 "eventForwardingDiscriminatorBehaviour"}));
    EXPECT_EQ(labels(info->notifications()),
              (V{"stateChange", "attributeValueChange", "objectCreation", "objectDeletion"}));
}

}  // namespace
