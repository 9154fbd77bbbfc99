// Behaviour tests that every BlobKV back end passes. A back end's test
// program instantiates them with a factory of fresh, empty stores:
//
//   INSTANTIATE_TEST_SUITE_P(PageFile, BlobKVConformance,
//                            ::testing::Values(BlobKVFactory{"PageFile", make}));
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "bs/BlobKV.h"

namespace vxbs::testing {

struct BlobKVFactory {
    std::string name;
    // A new empty store; with_key2 selects a store whose rows carry a second key.
    std::function<std::unique_ptr<BlobKV>(bool with_key2)> make;
};

inline void PrintTo(const BlobKVFactory& f, std::ostream* os) {
    *os << f.name;
}

class BlobKVConformance : public ::testing::TestWithParam<BlobKVFactory> {};

inline std::string FactoryName(const ::testing::TestParamInfo<BlobKVFactory>& info) {
    return info.param.name;
}

}  // namespace vxbs::testing
