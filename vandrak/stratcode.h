// The Murl code encoding, shared by everything that writes or reads strat
// code: the VM (stratvm.cpp), the linker and the load check (stratlink.cpp,
// stratcheck.cpp) and the assembler (tools/stratasm).
//
// Instruction word: operation in bits 24-31, fields a, b, c in bits 16-23,
// 8-15 and 0-7. The operations, their families and operand forms are listed
// once, in stratops.inc; the variable spaces too.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace murl {

enum class Op : uint8_t {
#define MURL_OP(name, number, mnemonic, family, form, action) k##name = number,
#include "stratops.inc"
#undef MURL_OP
};

// The groups of operations one VM handler runs (the family column).
enum class Family : uint8_t {
    kNone,  // a number that names no operation: it has no effect
    kIntArith,
    kFloatArith,
    kMove,
    kIntCompare,
    kFloatCompare,
    kIntBranch,
    kFloatBranch,
    kJump,
    kSwitch,
    kCall,
    kNative,
    kWait,
    kControl,
    kRegister,
    kArray,
    kVariable,
};

// Where an operation's varying operand lies (the form column).
enum class Form : uint8_t { kNone, kReg, kSmall, kWord };

// What an operation does within its family (the action column).
enum class Action : uint8_t {
    kNone,
    // arithmetic; R* take their operands the other way round
    kAdd,
    kSub,
    kMul,
    kDiv,
    kRSub,
    kRDiv,
    kAnd,
    kOr,
    kXor,
    kLOr,
    kLAnd,
    kShl,
    kShr,
    kSar,
    kRem,
    kRRem,
    kRShl,
    kRShr,
    // moves
    kInt,
    kFloat,
    // relations of comparisons and branches (nor and nand: branches only)
    kEq,
    kNe,
    kGe,
    kLe,
    kGt,
    kLt,
    kNor,
    kNand,
    // jumps, switches, subroutines, natives
    kAlways,
    kNonZero,
    kZero,
    kSparse,
    kDense,
    kCall,
    kRet,
    kRetI,
    kProc,
    kFunc,
    kProcYield,
    kFuncYield,
    // waiting and ending
    kWait,
    kEnd,
    kBreak,
    kNop,
    // register operations
    kInc,
    kDec,
    kFInc,
    kFDec,
    kNot,
    kIToF,
    kFToI,
    kClr1,
    kClr2,
    kClr3,
    kCopy,
    kLdw2,
    kLdw3,
    // arrays and variables; Put* store a value of their form (below)
    kField,
    kLoad,
    kLocal,
    kAddress,
    kTarget,
    kPutReg,
    kPutInt,
    kPutFloat,
    kPutWord,
};

struct OpInfo {
    const char* mnemonic;  // nullptr: a number that names no operation
    Family family;
    Form form;
    Action action;
};

// The table by operation number. A number listed twice does not compile.
inline constexpr std::array<OpInfo, 256> kOps = [] {
    std::array<OpInfo, 256> t{};
#define MURL_OP(name, number, text, family, form, action)          \
    if (t[number].mnemonic) throw "operation number listed twice"; \
    t[number] = {text, Family::k##family, Form::k##form, Action::k##action};
#include "stratops.inc"
#undef MURL_OP
    return t;
}();

constexpr const OpInfo& Info(Op op) { return kOps[uint8_t(op)]; }

// The variable spaces of ld, st and lea.
enum class Space : uint8_t {
#define MURL_SPACE(name, number, text) k##name = number,
#include "stratops.inc"
#undef MURL_SPACE
};
constexpr unsigned kSpaceCount = 16;

// The assembler's name of a space; nullptr for a number that names none.
inline constexpr std::array<const char*, kSpaceCount> kSpaceNames = [] {
    std::array<const char*, kSpaceCount> t{};
#define MURL_SPACE(name, number, text) t[number] = text;
#include "stratops.inc"
#undef MURL_SPACE
    return t;
}();

// ---- instruction words ----

struct Fields {
    Op op;
    uint32_t a, b, c;
};
constexpr Fields Decode(uint32_t w) { return {Op(w >> 24), (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF}; }
constexpr uint32_t Encode(Op op, uint32_t a, uint32_t b, uint32_t c) {
    return uint32_t(op) << 24 | (a & 0xFF) << 16 | (b & 0xFF) << 8 | (c & 0xFF);
}

constexpr float AsFloat(uint32_t w) { return std::bit_cast<float>(w); }
constexpr uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

// A small immediate in a field: a signed byte, or byte * 0.125 where the
// operation takes floats.
constexpr int32_t SmallInt(uint32_t byte) { return int8_t(byte & 0xFF); }
constexpr float SmallFloat(uint32_t byte) { return float(byte & 0xFF) * 0.125f; }
// The byte whose SmallFloat is f; -1 if none.
inline int SmallFloatByte(float f) {
    float c = f * 8.0f;
    if (c >= 0 && c <= 255 && c == std::floor(c)) return int(c);
    return -1;
}

// A variable operand: its space in bits 4-7 of field b; a small index in
// bits 0-11 of the word (bits 0-3 of field b and field c).
constexpr uint32_t kSmallIndexLimit = 4096;
constexpr unsigned VarSpace(uint32_t b) { return (b >> 4) & 15; }
constexpr uint32_t VarSmallIndex(uint32_t w) { return w & 0xFFF; }
// Fields b and c of a small index of a space (index below kSmallIndexLimit).
constexpr uint32_t VarFieldB(unsigned space, uint32_t index) { return space << 4 | index >> 8; }
constexpr uint32_t VarFieldC(uint32_t index) { return index & 0xFF; }

// jmp, jz, jnz: a signed word offset in bits 0-15, from the next word.
constexpr int32_t JumpWords(uint32_t w) { return int16_t(w & 0xFFFF); }
constexpr uint32_t WithJumpWords(uint32_t w, int32_t words) {
    return (w & 0xFFFF0000u) | (uint32_t(words) & 0xFFFF);
}

// ---- code blocks ----

// A strat type's block of code: its header holds the word index (from the
// block's start) of its first native entry, or kNoNatives, and its length
// in words, header included.
constexpr uint32_t kNoNatives = 0xFFFFFFFFu;
constexpr uint32_t kBlockHeaderWords = 2;

// ---- native entry words ----

// As assembled: the kind (0 procedure, 1 function) in bits 28-31, the
// table index in bits 16-27 and the distance in words to the block's next
// native entry in bits 0-15 (kFixupChainEnd: the last one).
enum : uint32_t { kNativeProc = 0, kNativeFunc = 1 };
constexpr uint32_t kFixupChainEnd = 0xFFFF;
struct NativeFixup {
    uint32_t kind, index, dist;
};
constexpr NativeFixup DecodeFixup(uint32_t w) { return {w >> 28, (w >> 16) & 0xFFF, w & 0xFFFF}; }
constexpr uint32_t EncodeFixup(uint32_t kind, uint32_t index, uint32_t dist) {
    return kind << 28 | (index & 0xFFF) << 16 | (dist & 0xFFFF);
}

// As linked: the mark, the kind in bits 12-15 and the table index in bits
// 0-11.
constexpr uint32_t kLinkedNativeMark = 0xC0DE0000u;
constexpr uint32_t kLinkedNativeMask = 0xFFFF0000u;
constexpr uint32_t EncodeLinked(uint32_t kind, uint32_t index) {
    return kLinkedNativeMark | kind << 12 | index;
}
struct LinkedNative {
    bool linked;
    uint32_t kind, index;
};
constexpr LinkedNative DecodeLinked(uint32_t w) {
    return {(w & kLinkedNativeMask) == kLinkedNativeMark, (w >> 12) & 0xF, w & 0xFFF};
}

}  // namespace murl
