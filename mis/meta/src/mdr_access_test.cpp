// The cache-only entry points of the repository client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meta_test_util.h"
#include "mis/MdrAccess.h"

using metatest::Schema;
using testing::HasSubstr;

namespace {

TEST(MdrAccessSeam, AnswersFromTheCacheOnly) {
    Schema s;
    OCRepository* oc = s.cls("c", 1);
    s.cls("sup", 2);
    s.attr("id", 3);
    NBRepository* nb = s.binding("c-sup", 4, 2, 1, 3);
    ASSERT_TRUE(oc && nb);

    PMIException frame;
    EXPECT_EQ(MdrAccess::mdr_retrieve(s.oid(1)), oc);
    EXPECT_EQ(MdrAccess::mdr_retrieve_nb(s.oid(4)), nb);
    EXPECT_EQ(metatest::pending_kind(), NoException);

    struct Miss {
        const char* what;
        bool binding;
        Oid oid;
    } misses[] = {
        {"unknown class", false, s.oid(9)},
        {"a binding's OID asked for as a class", false, s.oid(4)},
        {"unknown binding", true, s.oid(8)},
    };
    for (const Miss& m : misses) {
        SCOPED_TRACE(m.what);
        PMIException inner;
        testing::internal::CaptureStderr();
        void* r = m.binding ? static_cast<void*>(MdrAccess::mdr_retrieve_nb(m.oid))
                            : static_cast<void*>(MdrAccess::mdr_retrieve(m.oid));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, nullptr);
        char dotted[128];
        m.oid.format(dotted, sizeof dotted);
        const std::string text =
            std::string(dotted) + " is not in the metadata cache (no repository client)";
        EXPECT_EQ(metatest::pending_kind(), ProcessFailXValue);
        EXPECT_THAT(metatest::pending_reason(), HasSubstr(text));
        EXPECT_THAT(err, HasSubstr("mdr_error: " + text));
    }
}

}  // namespace
