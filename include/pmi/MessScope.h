// Scope of a CMIS scoped request.
#pragma once

enum MessScopeType {
    BASE_OBJECT = 0,
    NTH_LEVEL = 1,
    BASE_TO_NTH_LEVEL = 2,
    ALL_LEVELS = 3,
    // Used inside the server only; it has no protocol form.
    ALL_LEVELS_EXCEPT_BASE = 4
};

// Printed name of a scope type ("BASE_OBJECT" ...; "???" outside 0 to 4).
const char* mess_scope_type_text(int type);

class MessScope {
  public:
    MessScope() : type(BASE_OBJECT), level(0) {}
    MessScope(MessScopeType t, unsigned long l) : type(t), level(l) {}
    MessScope(const MessScope& o) = default;
    MessScope& operator=(const MessScope& o) = default;

    bool operator==(const MessScope& o) const { return type == o.type && level == o.level; }
    bool operator!=(const MessScope& o) const { return !(*this == o); }

    MessScopeType type;
    unsigned long level;
};
