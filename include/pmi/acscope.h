// ACScope: the scope of a targets object: a scope kind and a level.
#pragma once

#include <cstdint>

#include "pmi/MessScope.h"

class ACScope {
  public:
    ACScope() : type(BASE_OBJECT), level(0) {}
    ACScope(MessScopeType t, int32_t l) : type(t), level(l) {}
    ACScope(const ACScope& o) = default;
    ACScope& operator=(const ACScope& o) = default;
    bool operator==(const ACScope& o) const { return type == o.type && level == o.level; }

    MessScopeType type;
    int32_t level;
};
