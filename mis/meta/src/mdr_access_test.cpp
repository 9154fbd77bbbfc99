// The entry points of the repository client answer from the cache first; without a link
// to the repository server a miss fails at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meta_test_util.h"
#include "mis/MdrAccess.h"

using metatest::Schema;
using testing::HasSubstr;

namespace {

// Seeds one class and one binding, then asks for both through the client. Hits must return the
// seeded objects themselves; misses must return null and leave an error pending.
TEST(MdrAccessSeam, AnswersFromTheCacheFirst) {
    Schema s;
    OCRepository* oc = s.cls("c", 1);
    s.cls("sup", 2);
    s.attr("id", 3);
    NBRepository* nb = s.binding("c-sup", 4, 2, 1, 3);
    ASSERT_TRUE(oc && nb);

    // Pending errors are read against this frame, so it has to exist before the retrievals whose
    // outcome is checked.
    PMIException frame;
    EXPECT_EQ(MdrAccess::mdr_retrieve(s.oid(1)), oc);
    EXPECT_EQ(MdrAccess::mdr_retrieve_nb(s.oid(4)), nb);
    EXPECT_EQ(metatest::pending_kind(), NoException);

    // OID 4 is in the repository, but as a binding, so a class lookup must still miss.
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
        // A frame for each miss keeps one row's error from satisfying the next row's checks.
        PMIException inner;
        testing::internal::CaptureStderr();
        void* r = m.binding ? static_cast<void*>(MdrAccess::mdr_retrieve_nb(m.oid))
                            : static_cast<void*>(MdrAccess::mdr_retrieve(m.oid));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(metatest::pending_kind(), ProcessFailXValue);
        EXPECT_THAT(metatest::pending_reason(), HasSubstr("MDR Disconnected"));
    }
}

}  // namespace
