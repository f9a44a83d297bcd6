// Sized integer names used throughout vandrak.
#pragma once
#include <cstdint>

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;

// Tables computed with <cmath> are built by the compiler into the program
// image; gcc evaluates <cmath> in constant expressions, clang (the fuzz
// trees' compiler) does not and builds them at start-up instead.
#if defined(__clang__)
#define VANDR_CMATH_CONSTEXPR
#define VANDR_CMATH_TABLE const
#else
#define VANDR_CMATH_CONSTEXPR constexpr
#define VANDR_CMATH_TABLE constexpr
#endif
