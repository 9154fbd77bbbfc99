// Common definitions of the class library stand-in.
#pragma once

#include <cstddef>

// The "not found" position returned by index searches and the start of a null substring.
inline constexpr size_t RW_NPOS = static_cast<size_t>(-1);
