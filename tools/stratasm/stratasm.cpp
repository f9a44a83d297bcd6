// stratasm: the Murl assembler and disassembler, and the strat WAD layout.
#include "stratasm.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "base/align.h"
#include "soundbank.h"
#include "stratcode.h"

namespace stratasm {

namespace {

// ---- the native tables ----

#define MURL_PROC(index, name) #name,
// The list is included twice, with one of the two macros empty each time, so each array receives
// the entries of one kind. The index argument is not used here: a native's number is its position
// among the entries of its kind.
#define MURL_FUNC(index, name)
const char* const kProcs[] = {
#include "stratnatives.inc"
};
#undef MURL_PROC
#undef MURL_FUNC
#define MURL_PROC(index, name)
#define MURL_FUNC(index, name) #name,
const char* const kFuncs[] = {
#include "stratnatives.inc"
};
#undef MURL_PROC
#undef MURL_FUNC
constexpr int kProcCount = int(sizeof kProcs / sizeof kProcs[0]);
constexpr int kFuncCount = int(sizeof kFuncs / sizeof kFuncs[0]);

// The first match wins, so a name that occurs twice stands for its lower index. NativeName relies
// on this to tell which indices can be printed by name.
int Find(const char* const* names, int n, const std::string& name) {
    for (int i = 0; i < n; ++i)
        if (name == names[i]) return i;
    return -1;
}

// ---- operation families ----

using murl::Action;
using murl::Family;
using murl::Form;
using murl::Op;
using murl::OpInfo;

// How ImmWord reads an immediate. kInt is the looser of the two: text that is no integer is still
// tried as a float there.
enum Kind { kInt, kFloat };

// The operation of a mnemonic in a form (and, where a form has several, an
// action); false if the table holds none.
bool Find(const std::string& mn, Form form, Op* op, Action action = Action::kNone) {
    // The row number is the operation itself, so the table must stay in the order of Op. An action
    // of kNone matches any row of that form. Several handlers use *op without testing the answer,
    // so the table has to hold each form they ask for.
    for (size_t i = 0; i < murl::kOps.size(); ++i) {
        const OpInfo& o = murl::kOps[i];
        if (o.mnemonic && mn == o.mnemonic && o.form == form &&
            (action == Action::kNone || o.action == action)) {
            *op = Op(i);
            return true;
        }
    }
    return false;
}
// The table row of the mnemonic's first operation; nullptr if none.
const OpInfo* FirstRow(const std::string& mn) {
    // Answers a row of the table itself, not a copy: Flow works out the operation from the row's
    // address.
    for (const OpInfo& o : murl::kOps)
        if (o.mnemonic && mn == o.mnemonic) return &o;
    return nullptr;
}

uint32_t Word(Op op, uint32_t a, uint32_t b, uint32_t c) { return murl::Encode(op, a, b, c); }
using murl::AsFloat;
using murl::FloatBits;
using murl::SmallFloatByte;

std::string Trim(const std::string& s) {
    // '\r' counts as blank so that sources with CRLF line ends read the same; '\n' has already
    // been taken off by getline.
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Splits operands at commas outside brackets and quotes.
std::vector<std::string> Operands(const std::string& s) {
    // A comma inside brackets or quotes stays in its operand, so `r1, x[a,b], "c,d"` gives three
    // operands.
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    bool quote = false;
    for (char ch : s) {
        if (ch == '"') quote = !quote;
        if (!quote && ch == '[') ++depth;
        if (!quote && ch == ']') --depth;
        if (ch == ',' && depth == 0 && !quote) {
            out.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // Blank text gives no operands, but a trailing comma gives an empty last one: "r1," has two,
    // which the handler's count check then refuses.
    if (!Trim(cur).empty() || !out.empty()) out.push_back(Trim(cur));
    return out;
}

// Drops a comment: '#' at the start or after white space, outside quotes.
std::string StripComment(const std::string& line) {
    // In `mov r1, #5 # five` the first '#' is kept because a digit follows it, and the second
    // starts the comment. The answer is the untouched start of the line, trailing blanks included.
    bool quote = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quote = !quote;
        if (!quote && line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            // "#5" right after a comma's space is an immediate: a comment's '#' is followed by a space or ends the line.
            if (i + 1 >= line.size() || line[i + 1] == ' ' || line[i + 1] == '\t' || line[i + 1] == '#' ||
                i == 0)
                return line.substr(0, i);
        }
    }
    return line;
}

// Base 0 takes the notation from the text: "0x10" is 16 and "010" is 8. The whole text must be a
// number, else *v keeps its value. Text beyond 64 bits comes back as the nearest limit.
bool ParseInt(const std::string& s, int64_t* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    long long x = std::strtoll(s.c_str(), &end, 0);
    if (*end) return false;
    *v = x;
    return true;
}
// Accepts integer text as well. Unlike ParseInt it writes *v even when trailing text makes the
// answer false.
bool ParseFloat(const std::string& s, float* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    *v = std::strtof(s.c_str(), &end);
    return *end == 0;
}

// ---- one code block ----

struct Operand {
    enum Type { kNone, kReg, kImm, kAddr, kTarget, kVar } type = kNone;
    uint32_t reg = 0;
    std::string text;  // immediate text, address name, target
    int space = 0;
    bool indexReg = false;
    uint32_t index = 0;  // register or immediate index of a variable
};

// A block being assembled. Word 0 will hold the position of the first native fix-up and word 1 the
// block's length, both set by Finish. Positions count from the header, so the first instruction is
// word 2.
struct Block {
    std::vector<uint32_t> words{murl::kNoNatives, 0};  // the block header
    std::vector<uint32_t> natives;                     // word positions of native fix-ups
    std::map<std::string, uint32_t> labels;
    struct Ref {
        // Callers of Target pass the word after the reference as the base, so an offset of 0 means
        // the word that follows.
        uint32_t at;    // the word that holds the reference
        uint32_t base;  // the word the offset counts from
        std::string label;
        int form;  // 0 byte offset, 1 word offset in the low 16 bits, 2 byte offset rounded down (call)
        int line;
    };
    // Kept until Finish, since a branch may name a label defined further down.
    std::vector<Ref> refs;
    struct Addr {
        uint32_t at;
        std::string name;  // a label of this block, or a type
        int line;
    };
    // Kept until CodeAddresses, because these words hold image offsets, which are known once the
    // code, types, records and sounds are placed. Names of records and sounds are found there too.
    std::vector<Addr> addrs;
};

// Turns source lines into the words of the Block it is given; its own state is the current line
// number and the first error. The caller sets `line` before each BlockLine, stops when `error` is
// filled, and calls Finish once when the block's lines are all in.
class Assembler {
public:
    std::string error;
    int line = 0;

    bool Fail(const std::string& why) {
        // The first error is kept and later ones are dropped. The message takes its number from
        // `line`, so checks made after reading set `line` back to the place concerned. The false
        // answer lets handlers write `return Fail(...)`.
        if (error.empty()) error = "line " + std::to_string(line) + ": " + why;
        return false;
    }

    bool Reg(const std::string& s, uint32_t* r) {
        int64_t v;
        if (s.size() < 2 || s[0] != 'r' || !ParseInt(s.substr(1), &v) || v < 0 || v > 255)
            return Fail("a register (r0-r255) expected, not \"" + s + "\"");
        *r = uint32_t(v);
        return true;
    }
    // Looks at two characters only. "r300" therefore counts as a register and gets the range
    // message from Reg, instead of being tried as an immediate.
    bool IsReg(const std::string& s) { return s.size() >= 2 && s[0] == 'r' && std::isdigit(u_char(s[1])); }
    bool IsImm(const std::string& s) { return !s.empty() && (s[0] == '#' || s[0] == '&'); }

    // An immediate as a word: integers, or floats in a float family; &NAME
    // is an address filled in later (recorded at `at`).
    bool ImmWord(Block& b, const std::string& s, Kind kind, uint32_t at, uint32_t* w) {
        // Nothing is emitted here: the caller must put the word at position `at`, where
        // CodeAddresses later writes the address over the zero.
        if (!s.empty() && s[0] == '&') {
            b.addrs.push_back({at, s.substr(1), line});
            *w = 0;
            return true;
        }
        if (s.empty() || s[0] != '#') return Fail("an immediate expected, not \"" + s + "\"");
        std::string t = s.substr(1);
        if (kind == kFloat) {
            float f;
            if (!ParseFloat(t, &f)) return Fail("a float expected: " + s);
            *w = FloatBits(f);
            return true;
        }
        int64_t v;
        if (ParseInt(t, &v)) {
            // Signed and unsigned 32-bit values are both taken, so #-1 and #4294967295 give the
            // same word.
            if (v < -2147483648LL || v > 4294967295LL) return Fail("immediate out of range: " + s);
            *w = uint32_t(v);
            return true;
        }
        float f;
        // Even an integer family takes float text in a whole word: #1.5 becomes 0x3FC00000.
        if (ParseFloat(t, &f)) {
            *w = FloatBits(f);
            return true;
        }
        return Fail("an immediate expected, not \"" + s + "\"");
    }
    bool IsFloatText(const std::string& s) {
        // A point or an exponent marks a float. Hexadecimal is ruled out because E is a digit
        // there: #0x1E is an integer.
        return s.size() > 1 && s[0] == '#' && s.find_first_of(".eE") != std::string::npos &&
               s.find("0x") == std::string::npos;
    }
    bool SmallInt(const std::string& s, int lo, int hi, int* v) {
        int64_t x;
        // Answers false without recording an error, so that a caller can go on to a wider form.
        // &NAME is refused here too and so reaches the 32-bit form.
        if (s.size() < 2 || s[0] != '#' || !ParseInt(s.substr(1), &x) || x < lo || x > hi) return false;
        *v = int(x);
        return true;
    }

    void Emit(Block& b, uint32_t w) { b.words.push_back(w); }
    uint32_t Here(const Block& b) const { return uint32_t(b.words.size()); }

    // A branch target: a label, or +N/-N encoded as given.
    bool Target(Block& b, const std::string& t, uint32_t at, uint32_t base, int form) {
        // A signed number is an offset in bytes, as Off prints it. Form 1 keeps words in the
        // instruction, so +8 is stored as 2; the other forms store the 8 unchanged.
        if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
            int64_t v;
            if (!ParseInt(t, &v)) return Fail("bad offset " + t);
            if (form == 1) {
                b.words[at] = murl::WithJumpWords(b.words[at], int32_t(v / 4));
            } else {
                b.words[at] = uint32_t(int32_t(v));
            }
            return true;
        }
        b.refs.push_back({at, base, t, form, line});
        return true;
    }

    bool Var(const std::string& s, Operand* o) {
        size_t open = s.find('['), close = s.rfind(']');
        // The closing bracket must be the last character, so nothing may follow the index.
        if (open == std::string::npos || close != s.size() - 1)
            return Fail("a variable SPACE[index] expected: " + s);
        std::string space = s.substr(0, open), idx = s.substr(open + 1, close - open - 1);
        // The table's names are tried first, then sN with the space's number. Space prints sN for
        // a space without a name, so this reads back what the disassembler writes.
        o->space = -1;
        for (unsigned i = 0; i < murl::kSpaceCount; ++i)
            if (murl::kSpaceNames[i] && space == murl::kSpaceNames[i]) o->space = int(i);
        int64_t n;
        if (o->space < 0 && space.size() > 1 && space[0] == 's' && ParseInt(space.substr(1), &n) && n >= 0 &&
            n < murl::kSpaceCount)
            o->space = int(n);
        if (o->space < 0) return Fail("unknown variable space " + space);
        if (IsReg(idx)) {
            o->indexReg = true;
            return Reg(idx, &o->index);
        }
        // The index is unsigned and may use all 32 bits; Variable chooses the short or the long
        // form by its size.
        if (idx.size() < 2 || idx[0] != '#' || !ParseInt(idx.substr(1), &n) || n < 0 || n > 0xFFFFFFFFLL)
            return Fail("bad variable index " + idx);
        o->index = uint32_t(n);
        return true;
    }

    bool Need(const std::string& mn, const std::vector<std::string>& ops, size_t n) {
        if (ops.size() != n) return Fail(mn + " takes " + std::to_string(n) + " operands");
        return true;
    }

    bool Instruction(Block& b, const std::string& mn, const std::vector<std::string>& ops);
    // One handler a family of operations.
    bool Arithmetic(Block& b, const std::string& mn, bool isFloat, const std::vector<std::string>& ops);
    bool Move(Block& b, const std::string& mn, const std::vector<std::string>& ops);
    bool Compare(Block& b, const std::string& mn, const OpInfo& row, const std::vector<std::string>& ops);
    bool Flow(Block& b, const std::string& mn, const OpInfo& row, const std::vector<std::string>& ops);
    bool Switch(Block& b, const std::string& mn, bool sparse, const std::vector<std::string>& ops);
    bool Native(Block& b, const std::string& mn, Action action, const std::vector<std::string>& ops);
    bool Wait(Block& b, const std::string& mn, const std::vector<std::string>& ops);
    bool Register(Block& b, const std::string& mn, Action action, const std::vector<std::string>& ops);
    bool Array(Block& b, const std::string& mn, Action action, const std::vector<std::string>& ops);
    bool ArrayStore(Block& b, const std::string& mn, const std::vector<std::string>& ops);
    bool Variable(Block& b, const std::string& mn, Action action, const std::vector<std::string>& ops);
    bool ValueForm(const std::string& val, Action* put, uint32_t* aField);
    bool ValueWord(Block& b, const std::string& val);
    bool Finish(Block& b);
    bool BlockLine(Block& b, const std::string& text);
};

// An instruction: its mnemonic's family (stratops.inc) picks the handler,
// the operands' forms the operation.
bool Assembler::Instruction(Block& b, const std::string& mn, const std::vector<std::string>& ops) {
    if (mn == ".word") {
        uint32_t w;
        if (!Need(mn, ops, 1)) return false;
        // The position is taken and the word emitted before the operand is read, so that &NAME is
        // recorded for the right word. Float text works here as well.
        uint32_t at = Here(b);
        Emit(b, 0);
        if (!ImmWord(b, ops[0], kInt, at, &w)) return false;
        b.words[at] = w;
        return true;
    }
    // The first row is enough to choose the handler, so the rows of one mnemonic must share a
    // family.
    const OpInfo* row = FirstRow(mn);
    if (!row) return Fail("unknown mnemonic " + mn);
    switch (row->family) {
    case Family::kIntArith:
    case Family::kFloatArith: return Arithmetic(b, mn, row->family == Family::kFloatArith, ops);
    case Family::kMove: return Move(b, mn, ops);
    case Family::kIntCompare:
    case Family::kFloatCompare:
    case Family::kIntBranch:
    case Family::kFloatBranch: return Compare(b, mn, *row, ops);
    case Family::kJump:
    case Family::kSwitch:
    case Family::kCall:
    case Family::kControl: return Flow(b, mn, *row, ops);
    case Family::kNative: return Native(b, mn, row->action, ops);
    case Family::kWait: return Wait(b, mn, ops);
    case Family::kRegister: return Register(b, mn, row->action, ops);
    case Family::kArray: return Array(b, mn, row->action, ops);
    case Family::kVariable: return Variable(b, mn, row->action, ops);
    default: return Fail("unknown mnemonic " + mn);
    }
}

// rA, rB, x: x a register, a small immediate or a 32-bit one (a float
// family takes every immediate as a float).
bool Assembler::Arithmetic(Block& b, const std::string& mn, bool isFloat,
                           const std::vector<std::string>& ops) {
    uint32_t ra, rb, rc;
    Op op;
    if (!Need(mn, ops, 3) || !Reg(ops[0], &ra) || !Reg(ops[1], &rb)) return false;
    const std::string& x = ops[2];
    // Also kept for the error text. When the operation has no register form, a register operand
    // falls through to the tests below and fails there.
    const bool hasReg = Find(mn, Form::kReg, &op);
    if (IsReg(x) && hasReg) {
        if (!Reg(x, &rc)) return false;
        Emit(b, Word(op, ra, rb, rc));
        return true;
    }
    int c;
    // The shortest form is tried first: #127 goes in the instruction, while #128 needs the 32-bit
    // form and a second word.
    if (!isFloat && SmallInt(x, -128, 127, &c) && Find(mn, Form::kSmall, &op)) {
        Emit(b, Word(op, ra, rb, uint32_t(c)));
        return true;
    }
    if (isFloat && x[0] == '#') {
        float v;
        if (!ParseFloat(x.substr(1), &v)) return Fail("a float expected: " + x);
        // SmallFloatByte answers below zero for a float that the byte cannot hold, which leaves it
        // to the 32-bit form.
        if (int s = SmallFloatByte(v); s >= 0 && Find(mn, Form::kSmall, &op)) {
            Emit(b, Word(op, ra, rb, uint32_t(s)));
            return true;
        }
    }
    if (!Find(mn, Form::kWord, &op))
        return Fail(mn + (hasReg ? " takes a register or -128..127" : " takes -128..127"));
    uint32_t w;
    // The instruction goes out first, so that Here(b) is the immediate's own position when ImmWord
    // records an address.
    Emit(b, Word(op, ra, rb, 0));
    if (!ImmWord(b, x, isFloat ? kFloat : kInt, Here(b), &w)) return false;
    Emit(b, w);
    return true;
}

// mov rA, x; fmov rA, #X (a float that is no small immediate moves as a
// 32-bit word).
bool Assembler::Move(Block& b, const std::string& mn, const std::vector<std::string>& ops) {
    uint32_t ra, rc;
    if (!Need(mn, ops, 2) || !Reg(ops[0], &ra)) return false;
    const std::string& x = ops[1];
    if (mn == "fmov") {
        float v;
        if (x.empty() || x[0] != '#' || !ParseFloat(x.substr(1), &v))
            return Fail("fmov takes a float immediate");
        // #0.1 is no multiple of 0.125, so it takes two words, its bits being moved by the plain
        // word operation. #1.5 fits in the instruction.
        if (int s = SmallFloatByte(v); s >= 0) {
            Emit(b, Word(Op::kFMovImm, ra, 0, uint32_t(s)));
        } else {
            Emit(b, Word(Op::kMovWord, ra, 0, 0));
            Emit(b, FloatBits(v));
        }
        return true;
    }
    if (IsReg(x)) {
        if (!Reg(x, &rc)) return false;
        Emit(b, Word(Op::kMov, ra, 0, rc));
        return true;
    }
    int c;
    if (SmallInt(x, -128, 127, &c)) {
        Emit(b, Word(Op::kMovImm, ra, 0, uint32_t(c)));
        return true;
    }
    uint32_t w;
    // &NAME arrives here as well, since SmallInt refuses it, and the second word is later replaced
    // with the address.
    Emit(b, Word(Op::kMovWord, ra, 0, 0));
    if (!ImmWord(b, x, kInt, Here(b), &w)) return false;
    Emit(b, w);
    return true;
}

// Comparisons rA, rB, x and branches rB, x, TARGET.
bool Assembler::Compare(Block& b, const std::string& mn, const OpInfo& row,
                        const std::vector<std::string>& ops) {
    const bool isFloat = row.family == Family::kFloatCompare || row.family == Family::kFloatBranch;
    const bool branch = row.family == Family::kIntBranch || row.family == Family::kFloatBranch;
    uint32_t ra = 0, rb, rc;
    Op op;
    // A branch has no result register, so its operands stand one place earlier: rB, x, TARGET
    // against rA, rB, x.
    if (!Need(mn, ops, 3) || (!branch && !Reg(ops[0], &ra)) || !Reg(ops[branch ? 0 : 1], &rb)) return false;
    const std::string& x = ops[branch ? 1 : 2];
    int c;
    float v;
    if (IsReg(x)) {
        if (!Reg(x, &rc) || !Find(mn, Form::kReg, &op)) return false;
        Emit(b, Word(op, ra, rb, rc));
    } else if (!isFloat && SmallInt(x, -128, 127, &c)) {
        Find(mn, Form::kSmall, &op);
        Emit(b, Word(op, ra, rb, uint32_t(c)));
    } else if (isFloat && x.size() > 1 && ParseFloat(x.substr(1), &v) && SmallFloatByte(v) >= 0) {
        Find(mn, Form::kSmall, &op);
        Emit(b, Word(op, ra, rb, uint32_t(SmallFloatByte(v))));
    } else {
        if (!Find(mn, Form::kWord, &op)) return Fail(mn + " takes a register or -128..127");
        uint32_t w;
        Emit(b, Word(op, ra, rb, 0));
        if (!ImmWord(b, x, isFloat ? kFloat : kInt, Here(b), &w)) return false;
        Emit(b, w);
    }
    if (!branch) return true;
    // The branch offset is the last word, behind the 32-bit immediate if there is one. It counts
    // from the word after itself, so a branch to the next instruction stores 0.
    uint32_t at = Here(b);
    Emit(b, 0);
    return Target(b, ops[2], at, at + 1, 0);
}

// jmp TARGET, jz/jnz rA, TARGET; switch and switchd; call TARGET; ret,
// reti, end, brk, nop.
bool Assembler::Flow(Block& b, const std::string& mn, const OpInfo& row,
                     const std::vector<std::string>& ops) {
    // The row must be an element of kOps: its distance from the table's start is the operation. A
    // copy of the row would give a meaningless number.
    const Op op = Op(&row - murl::kOps.data());
    uint32_t ra = 0;
    switch (row.family) {
    case Family::kJump: {
        // jmp has its target as operand 0; jz and jnz have the tested register there and the
        // target as operand 1.
        size_t t = row.action == Action::kAlways ? 0 : 1;
        if (!Need(mn, ops, t + 1)) return false;
        if (t && !Reg(ops[0], &ra)) return false;
        // The offset shares the instruction's word, so the reference points at the instruction
        // itself, and form 1 makes Finish keep the upper bits.
        uint32_t at = Here(b);
        Emit(b, Word(op, ra, 0, 0));
        return Target(b, ops[t], at, at + 1, 1);
    }
    case Family::kSwitch: return Switch(b, mn, row.action == Action::kSparse, ops);
    default:
        if (row.action == Action::kCall) {
            if (!Need(mn, ops, 1)) return false;
            Emit(b, Word(op, 0, 0, 0));
            // Unlike a jump, a call has its offset in a word of its own, with room for 32 bits.
            uint32_t at = Here(b);
            Emit(b, 0);
            return Target(b, ops[0], at, at + 1, 2);
        }
        if (!Need(mn, ops, 0)) return false;
        Emit(b, Word(op, 0, 0, 0));
        return true;
    }
}

bool Assembler::Switch(Block& b, const std::string& mn, bool sparse, const std::vector<std::string>& ops) {
    uint32_t ra;
    if (ops.size() < 4 || !Reg(ops[0], &ra)) return Fail(mn + " takes rA, #LO, #HI, DEFAULT, cases");
    int64_t lo, hi;
    if (ops[1].size() < 2 || ops[2].size() < 2 || !ParseInt(ops[1].substr(1), &lo) ||
        !ParseInt(ops[2].substr(1), &hi))
        return Fail("switch bounds expected");
    size_t cases = ops.size() - 4;
    // The number of cases travels in field b of the instruction, and the disassembler reads it
    // from there.
    if (sparse && cases > 255) return Fail("at most 255 cases");
    // switchd stores no count, because the bounds give it: LO 2 and HI 5 need four targets, one
    // for each value in order.
    if (!sparse && int64_t(cases) != hi - lo + 1) return Fail("switchd needs HI - LO + 1 targets");
    // Word order: instruction, LO, HI, default offset, then a value and an offset for each case,
    // or the offset alone for switchd. Three cases take 10 words as switch and 7 as switchd. The
    // disassembler's Switch reads the same order.
    Emit(b, Word(sparse ? Op::kSwitch : Op::kSwitchD, ra, sparse ? uint32_t(cases) : 0, 0));
    Emit(b, uint32_t(lo));
    Emit(b, uint32_t(hi));
    uint32_t at = Here(b);
    Emit(b, 0);
    if (!Target(b, ops[3], at, at + 1, 0)) return false;
    for (size_t k = 4; k < ops.size(); ++k) {
        std::string t = ops[k];
        if (sparse) {
            size_t colon = t.find(':');
            int64_t v;
            if (colon == std::string::npos || !ParseInt(t.substr(0, colon), &v))
                return Fail("case VALUE:TARGET expected");
            Emit(b, uint32_t(v));
            t = t.substr(colon + 1);
        }
        // Each offset counts from the word after its own, so two cases with the same target store
        // different numbers.
        at = Here(b);
        Emit(b, 0);
        if (!Target(b, t, at, at + 1, 0)) return false;
    }
    return true;
}

// proc NAME, rB; func rA, NAME, rB; procy and funcy alike.
bool Assembler::Native(Block& b, const std::string& mn, Action action, const std::vector<std::string>& ops) {
    const bool proc = action == Action::kProc || action == Action::kProcYield;
    uint32_t ra = 0, rb;
    Op op;
    Find(mn, Form::kWord, &op);
    // A proc returns nothing, so it has no rA and its name comes first; a func has the result
    // register before the name.
    if (proc ? !Need(mn, ops, 2) || !Reg(ops[1], &rb)
             : !Need(mn, ops, 3) || !Reg(ops[0], &ra) || !Reg(ops[2], &rb))
        return false;
    Emit(b, Word(op, ra, rb, 0));
    const std::string& name = ops[proc ? 0 : 1];
    int64_t n;
    // The native may be given by number, which is how NativeName prints one that its name would
    // not lead back to. Either way the range is checked next.
    int idx = ParseInt(name, &n) ? int(n) : proc ? ProcIndex(name) : FuncIndex(name);
    if (idx < 0 || idx >= (proc ? kProcCount : kFuncCount)) return Fail("unknown native " + name);
    // This word is recorded for the fix-up chain. Its distance part must be 0 here, as Finish sets
    // it with an OR.
    b.natives.push_back(Here(b));
    Emit(b, murl::EncodeFixup(proc ? murl::kNativeProc : murl::kNativeFunc, uint32_t(idx), 0));
    return true;
}

// wait x: a register, 0..255 or a 32-bit immediate.
bool Assembler::Wait(Block& b, const std::string& mn, const std::vector<std::string>& ops) {
    if (!Need(mn, ops, 1)) return false;
    uint32_t rc;
    int c;
    if (IsReg(ops[0])) {
        if (!Reg(ops[0], &rc)) return false;
        Emit(b, Word(Op::kWait, 0, 0, rc));
    } else if (SmallInt(ops[0], 0, 255, &c)) {
        // The byte is unsigned, unlike that of mov: #200 fits here, and #-1 goes to the word form.
        Emit(b, Word(Op::kWaitImm, 0, 0, uint32_t(c)));
    } else {
        uint32_t w;
        Emit(b, Word(Op::kWaitWord, 0, 0, 0));
        if (!ImmWord(b, ops[0], kInt, Here(b), &w)) return false;
        Emit(b, w);
    }
    return true;
}

// inc dec finc fdec rA; not itof ftoi rA, rC; clr rA [, rB [, rC]];
// copy rA, rB, #N; ldw rA, rB, #W, #W; ldw3 rA, rB, rC, #W, #W, #W.
bool Assembler::Register(Block& b, const std::string& mn, Action action,
                         const std::vector<std::string>& ops) {
    uint32_t ra = 0, rb = 0, rc = 0;
    Op op;
    switch (action) {
    // The action is that of the mnemonic's first row, so clr's first row has to be kClr1. The
    // number of operands then picks the operation.
    case Action::kClr1:
        if (ops.empty() || ops.size() > 3 || !Reg(ops[0], &ra)) return Fail("clr takes 1 to 3 registers");
        if (ops.size() > 1 && !Reg(ops[1], &rb)) return false;
        if (ops.size() > 2 && !Reg(ops[2], &rc)) return false;
        Emit(b, Word(ops.size() == 1 ? Op::kClr1 : ops.size() == 2 ? Op::kClr2 : Op::kClr3, ra, rb, rc));
        return true;
    case Action::kCopy: {
        int c;
        if (!Need(mn, ops, 3) || !Reg(ops[0], &ra) || !Reg(ops[1], &rb)) return false;
        if (!SmallInt(ops[2], 0, 255, &c)) return Fail("copy takes a count 0..255");
        Emit(b, Word(Op::kCopy, ra, rb, uint32_t(c)));
        return true;
    }
    case Action::kLdw2:
    case Action::kLdw3: {
        // The operands are two halves, the registers and then one word for each. A word is emitted
        // before ImmWord reads it, so &NAME is recorded at its final position.
        size_t regs = action == Action::kLdw2 ? 2 : 3;
        if (!Need(mn, ops, regs * 2) || !Reg(ops[0], &ra) || !Reg(ops[1], &rb) ||
            (regs == 3 && !Reg(ops[2], &rc)))
            return false;
        Emit(b, Word(regs == 2 ? Op::kLdw : Op::kLdw3, ra, rb, rc));
        for (size_t k = regs; k < 2 * regs; ++k) {
            uint32_t w, at = Here(b);
            Emit(b, 0);
            if (!ImmWord(b, ops[k], kInt, at, &w)) return false;
            b.words[at] = w;
        }
        return true;
    }
    default: {  // one register, or rA, rC
        // Mnemonics with a register form (not, itof, ftoi) take two operands, and those with a
        // plain form (inc and its like) take one.
        const bool two = Find(mn, Form::kReg, &op);
        if (!two) Find(mn, Form::kNone, &op);
        if (!Need(mn, ops, two ? 2 : 1) || !Reg(ops[0], &ra) || (two && !Reg(ops[1], &rc))) return false;
        Emit(b, Word(op, ra, 0, rc));
        return true;
    }
    }
}

// field #F; arr rA, d; ald rA, rB, i; ast rB, i, value.
bool Assembler::Array(Block& b, const std::string& mn, Action action, const std::vector<std::string>& ops) {
    uint32_t ra = 0, rb = 0, rc = 0;
    int c;
    Op op;
    if (action == Action::kField) {
        if (!Need(mn, ops, 1) || !SmallInt(ops[0], 0, 255, &c)) return Fail("field takes #0..255");
        Emit(b, Word(Op::kField, 0, 0, uint32_t(c)));
        return true;
    }
    // With field, arr and ald sorted out, what is left of this family is ast, whatever action its
    // first row carries.
    if (action != Action::kLocal && action != Action::kLoad) return ArrayStore(b, mn, ops);
    // arr rA, d (d 0..255 small) and ald rA, rB, i (i -128..127 small)
    const bool local = action == Action::kLocal;
    if (!Need(mn, ops, local ? 2 : 3) || !Reg(ops[0], &ra) || (!local && !Reg(ops[1], &rb))) return false;
    const std::string& x = ops[local ? 1 : 2];
    if (IsReg(x)) {
        if (!Reg(x, &rc)) return false;
        Find(mn, Form::kReg, &op);
        Emit(b, Word(op, ra, rb, rc));
    } else if (local ? SmallInt(x, 0, 255, &c) : SmallInt(x, -128, 127, &c)) {
        // The same number can differ in size: #200 is small for arr but needs a second word for
        // ald, whose byte is signed.
        Find(mn, Form::kSmall, &op);
        Emit(b, Word(op, ra, rb, uint32_t(c)));
    } else {
        uint32_t w;
        Find(mn, Form::kWord, &op);
        Emit(b, Word(op, ra, rb, 0));
        if (!ImmWord(b, x, kInt, Here(b), &w)) return false;
        Emit(b, w);
    }
    return true;
}

// The action of a stored value: a register, a signed byte, a float byte
// (c * 0.125) in field a, or a word after the instruction; and field a.
bool Assembler::ValueForm(const std::string& val, Action* put, uint32_t* aField) {
    // Nothing is emitted here, because a 32-bit index must go out before the value's own word.
    // Text that is no value at all ends as kPutWord and is refused by ValueWord.
    if (IsReg(val)) {
        *put = Action::kPutReg;
        return Reg(val, aField);
    }
    int vi;
    float f;
    // The spelling decides the type, since a store names none: #1 is stored as the integer 1, #1.0
    // as a float.
    if (!IsFloatText(val) && SmallInt(val, -128, 127, &vi)) {
        *put = Action::kPutInt;
        *aField = uint32_t(vi);
    } else if (IsFloatText(val) && ParseFloat(val.substr(1), &f) && SmallFloatByte(f) >= 0) {
        *put = Action::kPutFloat;
        *aField = uint32_t(SmallFloatByte(f));
    } else {
        *put = Action::kPutWord;
        *aField = 0;
    }
    return true;
}
// The word of a value of form kPutWord, after the instruction (and any index word).
bool Assembler::ValueWord(Block& b, const std::string& val) {
    uint32_t w;
    // Must be the last thing emitted for the instruction, since Here(b) is taken as the word's
    // position.
    if (!ImmWord(b, val, IsFloatText(val) ? kFloat : kInt, Here(b), &w)) return false;
    Emit(b, w);
    return true;
}

// ast rB, i, value: i a register, a small index (0..255 with a register or
// integer value, -128..127 with a float or word one) or a 32-bit one.
bool Assembler::ArrayStore(Block& b, const std::string& mn, const std::vector<std::string>& ops) {
    uint32_t rb, rc, aField;
    Action put;
    Op op;
    if (!Need(mn, ops, 3) || !Reg(ops[0], &rb)) return false;
    const std::string &idx = ops[1], &val = ops[2];
    if (!ValueForm(val, &put, &aField)) return false;
    int ci;
    if (IsReg(idx)) {
        if (!Reg(idx, &rc)) return false;
        // ast has a separate operation for each kind of value, so the form alone is not enough and
        // the action is passed too.
        Find(mn, Form::kReg, &op, put);
        Emit(b, Word(op, aField, rb, rc));
        return put == Action::kPutWord ? ValueWord(b, val) : true;
    }
    const bool unsignedIdx = put == Action::kPutReg || put == Action::kPutInt;
    if (unsignedIdx ? SmallInt(idx, 0, 255, &ci) : SmallInt(idx, -128, 127, &ci)) {
        Find(mn, Form::kSmall, &op, put);
        Emit(b, Word(op, aField, rb, uint32_t(ci)));
        return put == Action::kPutWord ? ValueWord(b, val) : true;
    }
    uint32_t w;
    Find(mn, Form::kWord, &op, put);
    // The order is instruction, index word, value word, so a 32-bit index with a 32-bit value
    // takes three words. Storage reads them back in this order.
    Emit(b, Word(op, aField, rb, 0));
    if (!ImmWord(b, idx, kInt, Here(b), &w)) return false;
    Emit(b, w);
    return put == Action::kPutWord ? ValueWord(b, val) : true;
}

// ld rA, SPACE[i]; lea rA, SPACE[i]; st SPACE[i], value; tgt rC. A small
// index has 12 bits; a register index of ld and lea is field b, so its
// number must hold the space (r16*space + n).
bool Assembler::Variable(Block& b, const std::string& mn, Action action,
                         const std::vector<std::string>& ops) {
    uint32_t ra = 0, rc;
    Operand v;
    Op op;
    if (action == Action::kTarget) {
        if (!Need(mn, ops, 1) || !Reg(ops[0], &rc)) return false;
        Emit(b, Word(Op::kTgt, 1, 0, rc));
        return true;
    }
    // Target has been dealt with, so whatever is neither load nor address is a store, whose
    // variable is the first operand.
    const bool store = action != Action::kLoad && action != Action::kAddress;
    if (!Need(mn, ops, 2) || (!store && !Reg(ops[0], &ra)) || !Var(ops[store ? 0 : 1], &v)) return false;
    const std::string& val = ops[1];
    Action put = Action::kNone;
    // In a store, ra stands for field a: the value's register number or its small immediate.
    if (store && !ValueForm(val, &put, &ra)) return false;
    const unsigned space = unsigned(v.space);
    if (v.indexReg) {
        // A load keeps the index register in field b, whose upper four bits are read as the space.
        // For space 2, r35 passes (35 >> 4 is 2) and r5 does not. A store has the register in
        // field c, so it can use any register.
        if (!store && (v.index >> 4) != space)
            return Fail("the index register's number must hold the space (r16*space + n)");
        Find(mn, Form::kReg, &op, put);
        Emit(b, store ? Word(op, ra, space << 4, v.index) : Word(op, ra, v.index, 0));
    } else if (v.index < murl::kSmallIndexLimit) {
        // The small index is split between fields b and c, with the space in b beside its part;
        // VarSmallIndex joins it again in the disassembler.
        Find(mn, Form::kSmall, &op, put);
        Emit(b, Word(op, ra, murl::VarFieldB(space, v.index), murl::VarFieldC(v.index)));
    } else {
        Find(mn, Form::kWord, &op, put);
        Emit(b, Word(op, ra, space << 4, 0));
        Emit(b, v.index);
    }
    return put == Action::kPutWord ? ValueWord(b, val) : true;
}

bool Assembler::BlockLine(Block& b, const std::string& text) {
    std::string t = Trim(text);
    if (t.empty()) return true;
    // A label stands alone on its line and marks the position of the next word. One at the very
    // end is allowed and points just past the block's last word.
    if (t.back() == ':' && t.find(' ') == std::string::npos) {
        std::string name = t.substr(0, t.size() - 1);
        if (b.labels.count(name)) return Fail("label " + name + " defined twice");
        b.labels[name] = Here(b);
        return true;
    }
    // The mnemonic ends at the first blank and the rest is split as operands. Without a blank
    // there are no operands.
    size_t sp = t.find_first_of(" \t");
    std::string mn = t.substr(0, sp);
    std::vector<std::string> ops =
        sp == std::string::npos ? std::vector<std::string>{} : Operands(t.substr(sp + 1));
    return Instruction(b, mn, ops);
}

// Resolves branch targets and chains the native fix-ups.
bool Assembler::Finish(Block& b) {
    for (const Block::Ref& r : b.refs) {
        auto it = b.labels.find(r.label);
        if (it == b.labels.end()) {
            // Names the line of the branch, since reading has moved on by now.
            line = r.line;
            return Fail("unknown label " + r.label);
        }
        // A reference at word 5 counts from word 6: a label at word 10 is 4 words ahead and stored
        // as 16 bytes, a label at word 2 is -4 words and stored as -16.
        int64_t words = int64_t(it->second) - int64_t(r.base);
        // Form 1 has 16 signed bits for its word offset, hence the limits. The remaining forms are
        // treated alike, as bytes in a word of their own.
        if (r.form == 1) {
            if (words < -32768 || words > 32767) {
                line = r.line;
                return Fail("jump too far");
            }
            b.words[r.at] = murl::WithJumpWords(b.words[r.at], int32_t(words));
        } else {
            b.words[r.at] = uint32_t(int32_t(words * 4));
        }
    }
    b.words[1] = uint32_t(b.words.size());
    if (!b.natives.empty()) {
        // Links the native calls into a chain that starts in word 0. Fix-ups at words 3, 9 and 14
        // give word 0 = 3 and the distances 6, 5 and the end mark. The distances are ORed in, so a
        // block may be finished once only.
        b.words[0] = b.natives[0];
        for (size_t k = 0; k < b.natives.size(); ++k) {
            uint32_t dist = k + 1 < b.natives.size() ? b.natives[k + 1] - b.natives[k] : murl::kFixupChainEnd;
            if (dist > murl::kFixupChainEnd) return Fail("native calls too far apart");
            b.words[b.natives[k]] |= dist;
        }
    }
    return true;
}

// ---- the WAD ----

struct TypeDef {
    std::string name;
    // These go into 16-bit fields of the type record, so Type refuses values above 0xFFFF.
    uint32_t frame = 0, triggers = 0, bones = 0, spawnVars = 0;
    struct Public {
        uint32_t key, slot, size;
    };
    std::vector<Public> publics;
    struct Trigger {
        uint32_t kind;
        // The number given or, for a quoted operand, the offset of that string in `text`.
        int32_t count;
        std::string label;
    };
    std::vector<Trigger> triggerTable;
    // The quoted trigger names one after the other, each ended by a zero byte.
    std::string text;
    std::vector<uint32_t> typeVars;
    std::map<size_t, std::string> typeVarRecords;  // variables that hold a record's address
    Block block;
    uint32_t codeAt = 0;  // word index of the block in the code
    // Where the type was declared, for errors found after reading.
    int line = 0;
};

struct Region {
    std::string name;
    uint32_t shape = 0;
    float box[6] = {};
    std::vector<float> points;  // x, z pairs
};
struct WayPoint {
    std::string name;
    float pos[3] = {}, rot[3] = {};
    uint32_t data[8] = {};
    // Names of the neighbours, empty at the ends of a chain; Places turns them into pointers.
    std::string prev, next;
};
struct Spawn {
    std::string name, type;
    // The default quaternion, with w last, is no rotation.
    float pos[3] = {}, ang[3] = {}, quat[4] = {0, 0, 0, 1};
    std::string wp, region;
    uint32_t word = 0;
    // Kept as text until Spawns, because @NAME may refer to a spawn further down in the source.
    std::vector<std::string> vars;
    int line = 0;
};

}  // namespace

int ProcIndex(const std::string& name) { return Find(kProcs, kProcCount, name); }
int FuncIndex(const std::string& name) { return Find(kFuncs, kFuncCount, name); }

bool AssembleBlock(const std::string& source, std::vector<uint32_t>* words, std::string* error) {
    Assembler as;
    Block b;
    std::istringstream in(source);
    std::string l;
    while (std::getline(in, l)) {
        ++as.line;
        if (!as.BlockLine(b, StripComment(l))) break;
    }
    // An address is an offset in a WAD's image, and a lone block has no image to place it in.
    if (as.error.empty() && !b.addrs.empty()) {
        as.line = b.addrs[0].line;
        as.Fail("addresses need a whole WAD");
    }
    // Finish needs a block without errors. *words is written only when that succeeds as well.
    if (as.error.empty()) as.Finish(b);
    if (!as.error.empty()) {
        *error = as.error;
        return false;
    }
    *words = b.words;
    return true;
}

namespace {

// A WAD's source read statement by statement (Read), then laid out as the
// WAD's image (Layout).
class WadSource {
public:
    WadSource(const Files* files, const std::string& folder) : files(files), folder(folder) {}
    bool Read(const std::string& source, std::string* error);
    bool Layout(mkwad::WadContents* out, std::string* error);

private:
    struct Text {
        std::string name, text;
    };
    struct Bank {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    struct Sound {
        std::string name, bank, trigger;
        int line;
    };

    // ---- reading ----
    void Statement(const std::vector<std::string>& w, const std::string& t, const std::string& raw);
    void Type(const std::vector<std::string>& w);
    void Trigger(const std::vector<std::string>& w);
    void TypeVars(const std::vector<std::string>& w);
    void RegionLine(const std::vector<std::string>& w);
    void WayPointLine(const std::vector<std::string>& w);
    void Chain(const std::vector<std::string>& w);
    void SpawnLine(const std::vector<std::string>& w);
    void SoundLine(const std::vector<std::string>& w);
    void TextLine(const std::vector<std::string>& w, const std::string& t);

    bool Num(const std::string& s, float* f) {
        if (!ParseFloat(s, f)) return as.Fail("a number expected, not \"" + s + "\"");
        return true;
    }
    bool Uint(const std::string& s, uint32_t* u) {
        int64_t v;
        if (!ParseInt(s, &v) || v < 0 || v > 0xFFFFFFFFLL)
            return as.Fail("a count expected, not \"" + s + "\"");
        *u = uint32_t(v);
        return true;
    }
    // A file a source names, relative to `folder` unless absolute.
    std::string Path(const std::string& name) const {
        // With folder "levels", "a.wav" becomes "levels/a.wav", while "/x/a.wav" stays as it is.
        return folder.empty() || (!name.empty() && name[0] == '/') ? name : folder + "/" + name;
    }
    // A named input: from `files` when it holds the name, else from the disk.
    bool ReadInput(const std::string& name, std::vector<uint8_t>* bytes) {
        // The map is searched with the name as the source spells it, without the folder. With no
        // map, or a name it lacks, the disk is read.
        if (files)
            if (auto f = files->find(name); f != files->end()) {
                *bytes = f->second;
                return true;
            }
        std::ifstream in(Path(name), std::ios::binary);
        if (!in) return as.Fail("cannot read " + Path(name));
        bytes->assign(std::istreambuf_iterator<char>(in), {});
        return true;
    }

    // ---- laying out, in this order ----
    bool Records(std::string* error);
    void Code();
    bool Types(std::string* error);
    bool Sounds(std::string* error);
    bool CodeAddresses(std::string* error);
    void Places();
    bool Spawns(std::string* error);

    // Borrowed from the caller and may be null; it has to last until Read is done.
    const Files* files;
    const std::string folder;
    // Its line number and first error serve the statements as well as the code.
    Assembler as;
    std::vector<Text> texts;
    std::vector<std::pair<std::string, int>> recordFiles;  // manifests and their lines
    std::vector<Bank> banks;
    std::vector<Sound> sounds;
    std::vector<uint8_t> soundData;
    std::vector<uint8_t> streamData;
    std::vector<TypeDef> types;
    std::vector<Region> regions;
    std::vector<WayPoint> wps;
    std::vector<Spawn> spawns;
    uint32_t heap = 65536, link[2] = {0, 0};

    mkwad::Image img;
    uint32_t wad = 0, codeOff = 0;  // the WAD record, the code
    // Names to image offsets, filled in by the layout steps and read by the later ones.
    std::map<std::string, uint32_t> records, typeAt, soundAt, regionAt, wpAt;
};

bool WadSource::Read(const std::string& source, std::string* error) {
    std::istringstream in(source);
    std::string raw;
    while (as.error.empty() && std::getline(in, raw)) {
        ++as.line;
        std::string t = Trim(StripComment(raw));
        if (t.empty()) continue;
        std::vector<std::string> w;
        // Splitting at blanks ignores quotes. TextLine therefore gets the whole line as well, and
        // the quoted names of trigger and sound cannot contain blanks.
        std::istringstream ss(t);
        for (std::string x; ss >> x;) w.push_back(x);
        Statement(w, t, raw);
    }
    // Done after the last line, because a trigger may stand before the label it names and a branch
    // before its target.
    for (TypeDef& td : types) {
        if (!as.error.empty()) break;
        for (const TypeDef::Trigger& tr : td.triggerTable)
            if (!td.block.labels.count(tr.label)) {
                as.line = td.line;
                as.Fail("trigger of unknown label " + tr.label);
            }
        if (as.error.empty()) as.Finish(td.block);
    }
    if (!as.error.empty()) {
        *error = as.error;
        return false;
    }
    return true;
}

// One statement; a line that is none belongs to the code of the last type.
void WadSource::Statement(const std::vector<std::string>& w, const std::string& t, const std::string& raw) {
    // Where a test includes the number of words, a line with the right keyword and another count
    // does not match, and goes on to the last type's code like any other line.
    const std::string& k = w[0];
    if (k == "heap" && w.size() == 2) {
        Uint(w[1], &heap);
    } else if (k == "link" && w.size() == 3) {
        // The answers need no test here or in the handlers: a failure is recorded in `as`, and
        // Read stops on it. The && keeps the second number from being read after a bad first one.
        Uint(w[1], &link[0]) && Uint(w[2], &link[1]);
    } else if (k == "type") {
        Type(w);
    } else if (k == "public" && !types.empty() && w.size() == 4) {
        TypeDef::Public p;
        if (Uint(w[1], &p.key) && Uint(w[2], &p.slot) && Uint(w[3], &p.size))
            types.back().publics.push_back(p);
    } else if (k == "trigger" && !types.empty() && w.size() == 4) {
        Trigger(w);
    } else if (k == "records" && w.size() == 2) {
        // Just noted with its line; the records themselves are made in Layout.
        recordFiles.emplace_back(w[1], as.line);
    } else if (k == "text" && w.size() >= 3) {
        TextLine(w, t);
    } else if (k == "typevars" && !types.empty()) {
        TypeVars(w);
    } else if (k == "region" && w.size() >= 9) {
        RegionLine(w);
    } else if (k == "waypoint" && w.size() >= 5) {
        WayPointLine(w);
    } else if (k == "chain") {
        Chain(w);
    } else if (k == "spawn" && w.size() >= 2) {
        SpawnLine(w);
    } else if (k == "bank" && w.size() == 3) {
        Bank b{w[1], {}};
        if (ReadInput(w[2], &b.bytes)) banks.push_back(std::move(b));
    } else if (k == "sounddata" && w.size() == 2) {
        std::vector<uint8_t> bytes;
        if (ReadInput(w[1], &bytes)) {
            // Starts each file on a multiple of 16: after one of 20 bytes the next begins at 32.
            soundData.resize(AlignUp(soundData.size(), 16), 0);
            soundData.insert(soundData.end(), bytes.begin(), bytes.end());
        }
    } else if (k == "streamdata" && w.size() == 2) {
        std::vector<uint8_t> bytes;
        if (ReadInput(w[1], &bytes)) {
            // Streamed audio starts on whole sectors: after 3000 bytes the next file begins at
            // 4096.
            streamData.resize(AlignUp(streamData.size(), 2048), 0);
            streamData.insert(streamData.end(), bytes.begin(), bytes.end());
        }
    } else if (k == "sound" && (w.size() == 3 || w.size() == 4)) {
        SoundLine(w);
    } else if (!types.empty()) {
        // Code goes to the type declared last, so other statements may stand between its
        // instructions.
        as.BlockLine(types.back().block, raw.substr(0, StripComment(raw).size()));
    } else {
        as.Fail("unknown statement " + k);
    }
}

void WadSource::Type(const std::vector<std::string>& w) {
    if (w.size() < 2) {
        as.Fail("type NAME expected");
        return;
    }
    TypeDef td;
    td.name = w[1];
    td.line = as.line;
    // After the name come pairs of field and value, as in `type door frame 12 bones 3`; fields
    // left out stay 0.
    for (size_t i = 2; i + 1 < w.size() && as.error.empty(); i += 2) {
        uint32_t v = 0;
        if (!Uint(w[i + 1], &v)) break;
        if (w[i] == "frame")
            td.frame = v;
        else if (w[i] == "triggers")
            td.triggers = v;
        else if (w[i] == "bones")
            td.bones = v;
        else if (w[i] == "spawnvars")
            td.spawnVars = v;
        else
            as.Fail("unknown type field " + w[i]);
    }
    if (td.frame > 0xFFFF || td.triggers > 0xFFFF || td.bones > 0xFFFF || td.spawnVars > 0xFFFF)
        as.Fail("type field out of range");
    types.push_back(td);
}

void WadSource::Trigger(const std::vector<std::string>& w) {
    TypeDef::Trigger tr;
    if (!Uint(w[1], &tr.kind)) return;
    if (w[2].size() >= 2 && w[2].front() == '"' && w[2].back() == '"') {
        // The string's offset takes the place of the count. With "open" first and "shut" second
        // the offsets are 0 and 5, the zero byte being counted.
        tr.count = int32_t(types.back().text.size());
        types.back().text += w[2].substr(1, w[2].size() - 2);
        types.back().text += '\0';
    } else {
        int64_t v;
        if (!ParseInt(w[2], &v)) {
            as.Fail("trigger count expected");
            return;
        }
        tr.count = int32_t(v);
    }
    // Checked at the end of Read, as the label may not have been defined yet.
    tr.label = w[3];
    types.back().triggerTable.push_back(tr);
}

void WadSource::TextLine(const std::vector<std::string>& w, const std::string& t) {
    // Takes everything from the first quote to the last, so quotes and runs of blanks inside the
    // text are kept.
    const size_t open = t.find('"'), close = t.rfind('"');
    if (open == std::string::npos || close == open) {
        as.Fail("text NAME \"TEXT\"");
        return;
    }
    texts.push_back({w[1], t.substr(open + 1, close - open - 1)});
}

void WadSource::TypeVars(const std::vector<std::string>& w) {
    for (size_t i = 1; i < w.size(); ++i) {
        float f = 0;
        // Integers are tried before floats: 3 is stored as the integer 3, while 3.0 is stored as
        // the bits of a float.
        int64_t v;
        if (w[i].size() > 1 && w[i][0] == '&') {
            // Remembers which variable awaits an address; the zero pushed next holds its place
            // until Types writes the pointer.
            types.back().typeVarRecords[types.back().typeVars.size()] = w[i].substr(1);
            types.back().typeVars.push_back(0);
        } else if (ParseInt(w[i], &v))
            types.back().typeVars.push_back(uint32_t(v));
        else if (Num(w[i], &f))
            types.back().typeVars.push_back(FloatBits(f));
    }
}

void WadSource::RegionLine(const std::vector<std::string>& w) {
    Region r;
    r.name = w[1];
    if (!Uint(w[2], &r.shape)) return;
    // Statement has made sure of nine words, so the six box numbers are there. Whatever follows
    // them is points.
    for (int i = 0; i < 6; ++i) Num(w[3 + i], &r.box[i]);
    for (size_t i = 9; i < w.size(); ++i) {
        float f = 0;
        if (Num(w[i], &f)) r.points.push_back(f);
    }
    if (r.points.size() % 2) as.Fail("region points come in x z pairs");
    regions.push_back(r);
}

void WadSource::WayPointLine(const std::vector<std::string>& w) {
    WayPoint p;
    p.name = w[1];
    for (int i = 0; i < 3; ++i) Num(w[2 + i], &p.pos[i]);
    // An unknown field does not move i forward; the error it records is what ends the loop.
    for (size_t i = 5; i < w.size() && as.error.empty();) {
        if (w[i] == "rot" && i + 3 < w.size()) {
            for (int j = 0; j < 3; ++j) Num(w[i + 1 + j], &p.rot[j]);
            i += 4;
        } else if (w[i] == "data") {
            // Takes up to eight values and then ends the line, so `data` has to come last. Values
            // left out stay 0.
            for (int j = 0; j < 8 && i + 1 + j < w.size(); ++j) {
                int64_t v;
                float f = 0;
                if (ParseInt(w[i + 1 + j], &v))
                    p.data[j] = uint32_t(v);
                else if (Num(w[i + 1 + j], &f))
                    p.data[j] = FloatBits(f);
            }
            i = w.size();
        } else {
            as.Fail("unknown waypoint field " + w[i]);
        }
    }
    wps.push_back(p);
}

void WadSource::Chain(const std::vector<std::string>& w) {
    // `chain A B C` links A with B, then B with C, each in both directions. The waypoints must
    // have been declared above, and a later chain replaces the links it touches.
    for (size_t i = 1; i + 1 < w.size(); ++i) {
        WayPoint* a = nullptr;
        WayPoint* b = nullptr;
        for (WayPoint& p : wps) {
            if (p.name == w[i]) a = &p;
            if (p.name == w[i + 1]) b = &p;
        }
        if (!a || !b) {
            as.Fail("chain of unknown waypoints");
            break;
        }
        // Names are stored rather than the pointers, since wps can still grow and move its
        // elements.
        a->next = b->name;
        b->prev = a->name;
    }
}

void WadSource::SpawnLine(const std::vector<std::string>& w) {
    Spawn s;
    s.line = as.line;
    // NAME=TYPE names the spawn, so that @NAME can refer to it; a bare TYPE leaves it without a
    // name.
    size_t eq = w[1].find('=');
    s.type = eq == std::string::npos ? w[1] : w[1].substr(eq + 1);
    if (eq != std::string::npos) s.name = w[1].substr(0, eq);
    for (size_t i = 2; i < w.size() && as.error.empty();) {
        auto vec = [&](float* v, int n) {
            // For `at 1 2 3` with i at 2 the line needs at least six words, and i then moves to 6.
            // On failure i stays, and the recorded error ends the loop.
            if (i + size_t(n) >= w.size()) return as.Fail(w[i] + " needs " + std::to_string(n) + " numbers");
            for (int j = 0; j < n; ++j)
                if (!Num(w[i + 1 + size_t(j)], &v[j])) return false;
            i += size_t(n) + 1;
            return true;
        };
        if (w[i] == "at")
            vec(s.pos, 3);
        else if (w[i] == "ang")
            vec(s.ang, 3);
        else if (w[i] == "quat")
            vec(s.quat, 4);
        else if ((w[i] == "wp" || w[i] == "region" || w[i] == "word") && i + 1 < w.size()) {
            if (w[i] == "wp")
                s.wp = w[i + 1];
            else if (w[i] == "region")
                s.region = w[i + 1];
            else
                Uint(w[i + 1], &s.word);
            i += 2;
        } else if (w[i] == "vars") {
            // Takes the rest of the line, so `vars` must be the last field.
            s.vars.assign(w.begin() + long(i) + 1, w.end());
            i = w.size();
        } else {
            as.Fail("unknown spawn field " + w[i]);
        }
    }
    spawns.push_back(s);
}

void WadSource::SoundLine(const std::vector<std::string>& w) {
    // The bank is looked up in Sounds, after reading, so it may be declared below the sound.
    Sound snd{w[1], w[2], "", as.line};
    if (w.size() == 4) {
        if (w[3].size() < 2 || w[3].front() != '"' || w[3].back() != '"') {
            as.Fail("a quoted trigger name expected");
            return;
        }
        snd.trigger = w[3].substr(1, w[3].size() - 2);
    }
    sounds.push_back(snd);
}

// The image: the WAD record, the records of the manifests, texts, code,
// types, sounds, regions, waypoints, spawns.
bool WadSource::Layout(mkwad::WadContents* out, std::string* error) {
    // The order matters. The WAD record comes first because types and code refer back to it;
    // records and texts must exist before type variables point at them; code needs a place before
    // types and triggers can; CodeAddresses needs types, records and sounds; and spawns need
    // types, waypoints and regions.
    wad = img.Reserve(52, 16);
    if (!Records(error)) return false;
    Code();
    if (!Types(error) || !Sounds(error) || !CodeAddresses(error)) return false;
    Places();
    if (!Spawns(error)) return false;
    *out = img.Contents();
    // The list is flat pairs of kind and value, as AddSoundBank writes them: here the WAD record's
    // offset and the heap size.
    out->reloc.insert(out->reloc.end(), {0x8000010Eu, wad, 0x80000117u, heap});
    // Moved out rather than copied, so one WadSource gives one layout.
    out->sound = std::move(soundData);
    out->stream = std::move(streamData);
    return true;
}

// The records of the manifests, then the texts.
bool WadSource::Records(std::string* error) {
    for (const auto& [file, line] : recordFiles) {
        const std::string at = Path(file);
        std::ifstream in(at, std::ios::binary);
        const std::string manifest((std::istreambuf_iterator<char>(in)), {});
        std::string names, why;
        // Files named by a manifest belong to the manifest's own folder, which may differ from
        // that of the source.
        const size_t slash = at.rfind('/');
        // Reading through istreambuf_iterator leaves the stream's state alone, so !in means that
        // the file did not open. The message below makes the same test.
        if (!in ||
            !mkwad::AddManifestRecords(img, manifest, slash == std::string::npos ? "" : at.substr(0, slash),
                                       records, &names, &why)) {
            *error = "line " + std::to_string(line) + ": " + (in ? file + ": " + why : "cannot read " + at);
            return false;
        }
    }
    for (const Text& x : texts) {
        // Texts share one set of names with the manifests' records, because &NAME looks both up in
        // the same map.
        if (records.count(x.name)) {
            *error = "the name " + x.name + " is taken";
            return false;
        }
        // One byte more than the size takes in the closing zero.
        records[x.name] = img.Add(x.text.c_str(), x.text.size() + 1, 4);
    }
    return true;
}

void WadSource::Code() {
    std::vector<uint32_t> code;
    for (TypeDef& td : types) {
        // The blocks lie end to end, so word n of a block is at codeOff + 4 * (codeAt + n). After
        // a first block of 10 words, word 5 of the second is at codeOff + 60.
        td.codeAt = uint32_t(code.size());
        code.insert(code.end(), td.block.words.begin(), td.block.words.end());
    }
    codeOff = img.Add(code.data(), code.size() * 4, 16);
    // The code's offset at 16 and its length in words at 28 are what `stratasm -d` reads back.
    img.Pointer(wad + 16, codeOff);
    img.Put32(wad + 24, link[0]);
    img.Put32(wad + 28, uint32_t(code.size()));
    img.Put32(wad + 36, link[1]);
}

bool WadSource::Types(std::string* error) {
    for (TypeDef& td : types) {
        const uint32_t at = img.Reserve(44, 4);
        typeAt[td.name] = at;
        img.Pointer(at, wad);
        img.Pointer(at + 4, img.Add(td.name.c_str(), td.name.size() + 1, 1));
        // A type starts at its first instruction, so the block's header is skipped.
        img.Pointer(at + 8, codeOff + 4 * (td.codeAt + murl::kBlockHeaderWords));
        img.Put16(at + 16, uint16_t(td.frame));
        // The field at 18 counts the trigger statements, while the one at 20 is the `triggers`
        // value of the type line. Neither is checked against the other.
        img.Put16(at + 18, uint16_t(td.triggerTable.size()));
        img.Put16(at + 20, uint16_t(td.triggers));
        img.Put16(at + 22, uint16_t(td.bones));
        img.Put16(at + 24, uint16_t(td.spawnVars));
        img.Put16(at + 26, uint16_t(td.publics.size()));
        if (!td.publics.empty()) {
            // Eight bytes each: a 32-bit key, then slot and size in 16 bits.
            const uint32_t p = img.Reserve(8 * td.publics.size(), 4);
            for (size_t i = 0; i < td.publics.size(); ++i) {
                img.Put32(p + 8 * uint32_t(i), td.publics[i].key);
                img.Put16(p + 8 * uint32_t(i) + 4, uint16_t(td.publics[i].slot));
                img.Put16(p + 8 * uint32_t(i) + 6, uint16_t(td.publics[i].size));
            }
            img.Pointer(at + 28, p);
        }
        // The offsets that quoted triggers carry count from the start of this text.
        if (!td.text.empty()) img.Pointer(at + 32, img.Add(td.text.data(), td.text.size(), 1));
        if (!td.triggerTable.empty()) {
            const uint32_t p = img.Reserve(8 * td.triggerTable.size(), 4);
            for (size_t i = 0; i < td.triggerTable.size(); ++i) {
                const TypeDef::Trigger& tr = td.triggerTable[i];
                img.Put16(p + 8 * uint32_t(i), uint16_t(tr.kind));
                // Keeps the low 16 bits, so a count of -1 is stored as 0xFFFF.
                img.Put16(p + 8 * uint32_t(i) + 2, uint16_t(tr.count));
                // Read has refused triggers without a label, so [] finds an entry here and does
                // not add one.
                img.Pointer(p + 8 * uint32_t(i) + 4, codeOff + 4 * (td.codeAt + td.block.labels[tr.label]));
            }
            img.Pointer(at + 12, p);
        }
        if (!td.typeVars.empty()) {
            const uint32_t vars = img.Add(td.typeVars.data(), 4 * td.typeVars.size(), 4);
            img.Pointer(at + 40, vars);
            // Writes the addresses over the zeros that TypeVars left, now that the variables have
            // a place in the image.
            for (const auto& [i, name] : td.typeVarRecords) {
                auto r = records.find(name);
                if (r == records.end()) {
                    *error = "line " + std::to_string(td.line) + ": unknown record &" + name;
                    return false;
                }
                img.Pointer(vars + 4 * uint32_t(i), r->second);
            }
        }
    }
    return true;
}

// Sound banks (the loader puts each one's resource in its first word) and
// the sound records scripts name: that word and the trigger name.
bool WadSource::Sounds(std::string* error) {
    std::map<std::string, uint32_t> bankAt;
    // Keeps the offset of the bank's first word, the one a sound record points at.
    for (const Bank& b : banks) bankAt[b.name] = mkwad::AddSoundBank(img, b.bytes);
    for (const Sound& snd : sounds) {
        auto b = bankAt.find(snd.bank);
        if (b == bankAt.end()) {
            *error = "line " + std::to_string(snd.line) + ": sound of unknown bank " + snd.bank;
            return false;
        }
        const uint32_t at = img.Reserve(8, 4);
        soundAt[snd.name] = at;
        img.Pointer(at, b->second);
        // Without a trigger name the second word stays as Reserve left it.
        if (!snd.trigger.empty())
            img.Pointer(at + 4, img.Add(snd.trigger.c_str(), snd.trigger.size() + 1, 1));
    }
    return true;
}

// Addresses held in code words.
bool WadSource::CodeAddresses(std::string* error) {
    for (TypeDef& td : types)
        for (const Block::Addr& a : td.block.addrs) {
            // Positions in a block count from its header, so the block's place in the code is
            // added.
            const uint32_t word = codeOff + 4 * (td.codeAt + a.at);
            // Names are tried as a label of the same block, a type, a record and a sound, in that
            // order, so a label hides a type of the same name. Labels of other blocks are not
            // searched.
            if (auto l = td.block.labels.find(a.name); l != td.block.labels.end()) {
                img.Pointer(word, codeOff + 4 * (td.codeAt + l->second));
            } else if (auto ty = typeAt.find(a.name); ty != typeAt.end()) {
                img.Pointer(word, ty->second);
            } else if (auto r = records.find(a.name); r != records.end()) {
                img.Pointer(word, r->second);
            } else if (auto so = soundAt.find(a.name); so != soundAt.end()) {
                img.Pointer(word, so->second);
            } else {
                *error = "line " + std::to_string(a.line) + ": unknown address &" + a.name;
                return false;
            }
        }

    return true;
}

// Regions and waypoints.
void WadSource::Places() {
    for (const Region& r : regions) {
        const uint32_t at = img.Reserve(32, 4);
        regionAt[r.name] = at;
        img.Put16(at, uint16_t(r.shape));
        // Points are counted in pairs but stored with three floats, y being 0: the numbers 1 2 3 4
        // give a count of 2 and the floats 1 0 2 3 0 4.
        img.Put16(at + 2, uint16_t(r.points.size() / 2));
        for (int i = 0; i < 6; ++i) img.Put32(at + 8 + 4 * uint32_t(i), FloatBits(r.box[i]));
        if (!r.points.empty()) {
            std::vector<float> v;
            for (size_t i = 0; i < r.points.size(); i += 2)
                v.insert(v.end(), {r.points[i], 0.0f, r.points[i + 1]});
            img.Pointer(at + 4, img.Add(v.data(), v.size() * 4, 4));
        }
    }
    // All waypoints get their place before any is filled in, because links run both ways and next
    // may name one further on.
    for (const WayPoint& p : wps) wpAt[p.name] = img.Reserve(64, 16);
    for (const WayPoint& p : wps) {
        const uint32_t at = wpAt[p.name];
        if (!p.prev.empty()) img.Pointer(at, wpAt[p.prev]);
        if (!p.next.empty()) img.Pointer(at + 4, wpAt[p.next]);
        for (int i = 0; i < 3; ++i) {
            img.Put32(at + 8 + 4 * uint32_t(i), FloatBits(p.pos[i]));
            img.Put32(at + 20 + 4 * uint32_t(i), FloatBits(p.rot[i]));
        }
        for (int i = 0; i < 8; ++i) img.Put32(at + 32 + 4 * uint32_t(i), p.data[i]);
    }
}

bool WadSource::Spawns(std::string* error) {
    std::map<std::string, uint32_t> spawnIndex;
    // Built before the records, so a handle can name any spawn, including a later one.
    for (size_t i = 0; i < spawns.size(); ++i)
        if (!spawns[i].name.empty()) spawnIndex[spawns[i].name] = uint32_t(i);
    std::vector<uint32_t> fixups;  // record | slot << 16
    // The records form one array of 60-byte entries, so that entry i is found from its index;
    // their variables are added behind it.
    const uint32_t spawnOff = spawns.empty() ? 0 : img.Reserve(60 * spawns.size(), 4);
    for (size_t i = 0; i < spawns.size(); ++i) {
        const Spawn& s = spawns[i];
        const uint32_t at = spawnOff + 60 * uint32_t(i);
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(s.line) + ": " + why;
            return false;
        };
        auto ty = typeAt.find(s.type);
        if (ty == typeAt.end()) return fail("spawn of unknown type " + s.type);
        for (int j = 0; j < 4; ++j) img.Put32(at + 4 * uint32_t(j), FloatBits(s.quat[j]));
        for (int j = 0; j < 3; ++j) {
            img.Put32(at + 16 + 4 * uint32_t(j), FloatBits(s.pos[j]));
            img.Put32(at + 28 + 4 * uint32_t(j), FloatBits(s.ang[j]));
        }
        img.Pointer(at + 40, ty->second);
        if (!s.vars.empty()) {
            std::vector<uint32_t> v;
            for (size_t j = 0; j < s.vars.size(); ++j) {
                const std::string& x = s.vars[j];
                int64_t n;
                float f;
                if (!x.empty() && x[0] == '@') {
                    std::string ref = x.substr(1);
                    uint32_t k;
                    // A number is tried before a name: with four spawns @3 is the last one, even
                    // if another is named "3".
                    if (ParseInt(ref, &n) && n >= 0 && n < int64_t(spawns.size()))
                        k = uint32_t(n);
                    else if (spawnIndex.count(ref))
                        k = spawnIndex[ref];
                    else
                        return fail("handle of unknown spawn record " + ref);
                    v.push_back(k);
                    // Notes that this variable holds a record index, not a plain number. Variable
                    // 3 of spawn 2 gives 0x00030002, with 16 bits for each part.
                    fixups.push_back(uint32_t(i) | uint32_t(j) << 16);
                } else if (ParseInt(x, &n)) {
                    v.push_back(uint32_t(n));
                } else if (ParseFloat(x, &f)) {
                    v.push_back(FloatBits(f));
                } else {
                    return fail("bad variable " + x);
                }
            }
            img.Pointer(at + 44, img.Add(v.data(), v.size() * 4, 4));
        }
        if (!s.wp.empty()) {
            // Tested with count first, because [] would add the missing name with offset 0.
            if (!wpAt.count(s.wp)) return fail("unknown waypoint " + s.wp);
            img.Pointer(at + 48, wpAt[s.wp]);
        }
        if (!s.region.empty()) {
            if (!regionAt.count(s.region)) return fail("unknown region " + s.region);
            img.Pointer(at + 52, regionAt[s.region]);
        }
        img.Put32(at + 56, s.word);
    }
    // The two pointers are set only when there is something to point at, while the counts below
    // are written in either case.
    if (!spawns.empty()) img.Pointer(wad + 40, spawnOff);
    if (!fixups.empty()) img.Pointer(wad + 44, img.Add(fixups.data(), fixups.size() * 4, 4));
    img.Put16(wad + 48, uint16_t(spawns.size()));
    img.Put16(wad + 50, uint16_t(fixups.size()));

    return true;
}

}  // namespace

bool Assemble(const std::string& source, mkwad::WadContents* out, std::string* error, const Files* files,
              const std::string& folder) {
    WadSource wad(files, folder);
    // Layout relies on the checks Read has made, such as those on trigger labels, so it runs only
    // after Read succeeds.
    return wad.Read(source, error) && wad.Layout(out, error);
}

// ---- the disassembler ----

namespace {

std::string R(uint32_t n) { return "r" + std::to_string(n); }
std::string I(int64_t v) { return "#" + std::to_string(v); }
std::string F(float f) {
    char b[32];
    // %g gives up to six significant digits, so 0.1 prints as 0.1 and not as its longer float
    // value.
    std::snprintf(b, sizeof b, "#%g", double(f));
    return b;
}
// The plus sign is needed: Target takes signed text as an offset and anything else as a label.
std::string Off(int32_t bytes) { return (bytes < 0 ? "" : "+") + std::to_string(bytes); }
std::string NativeName(uint32_t w, bool proc) {
    int idx = int(murl::DecodeFixup(w).index);
    const char* const* names = proc ? kProcs : kFuncs;
    int n = proc ? kProcCount : kFuncCount;
    // The name is printed only if looking it up leads back to the same index. A repeated name's
    // later entry, or an index past the table, prints as a number, which Native also accepts.
    if (idx < n && Find(names, n, names[idx]) == idx) return names[idx];
    return std::to_string(idx);
}
std::string Space(uint32_t s) {
    // The remainder keeps any space number from a code word inside the table.
    const char* name = murl::kSpaceNames[s % murl::kSpaceCount];
    return name ? name : "s" + std::to_string(s % murl::kSpaceCount);
}

// Reads the code words after an instruction; 0 past the end.
struct Reader {
    const uint32_t* code;
    size_t count, pc = 0;
    uint32_t Next() { return pc < count ? code[pc++] : 0; }
};

// The operand x of an arithmetic, move or comparison form: register c, the
// small immediate c or the next word, as an integer or a float.
std::string X(Reader& in, Form form, bool isFloat, uint32_t c) {
    if (form == Form::kReg) return R(c);
    if (form == Form::kSmall) return isFloat ? F(murl::SmallFloat(c)) : I(murl::SmallInt(c));
    uint32_t w = in.Next();
    // Printed as signed: 0xFFFFFFFF shows as #-1, which ImmWord turns into the same word.
    return isFloat ? F(AsFloat(w)) : I(int32_t(w));
}

// The value of a Put* form: register a, the small immediate a or the next word.
std::string PutValue(Reader& in, Action put, uint32_t a) {
    switch (put) {
    case Action::kPutReg: return R(a);
    case Action::kPutInt: return I(murl::SmallInt(a));
    case Action::kPutFloat: return F(murl::SmallFloat(a));
    // The word does not tell its type, so a stored 1.5 prints as #1069547520, the same bits read
    // as an integer.
    default: return I(int32_t(in.Next()));
    }
}

std::string Switch(Reader& in, bool sparse, uint32_t a, uint32_t b) {
    int32_t lo = int32_t(in.Next()), hi = int32_t(in.Next());
    std::string line = std::string(sparse ? "switch " : "switchd ") + R(a) + ", " + I(lo) + ", " + I(hi) +
                       ", " + Off(int32_t(in.Next()));
    // switch has its count in field b, switchd has it in the bounds. 64 bits keep HI - LO + 1 from
    // overflowing at the extremes.
    int64_t n = sparse ? int64_t(b) : int64_t(hi) - lo + 1;
    // Stopping at the end of the code matters when the bounds come from data that is no switch and
    // ask for billions of cases.
    for (int64_t k = 0; k < n && in.pc < in.count; ++k) {
        if (sparse) {
            // The value is read in a statement of its own because it precedes the offset, and C++
            // does not fix the order of two calls within one such expression.
            int32_t v = int32_t(in.Next());
            line += ", " + std::to_string(v) + ":" + Off(int32_t(in.Next()));
        } else {
            line += ", " + Off(int32_t(in.Next()));
        }
    }
    return line;
}

std::string Register(Reader& in, const OpInfo& o, uint32_t a, uint32_t b, uint32_t c) {
    const std::string mn = o.mnemonic;
    switch (o.action) {
    case Action::kNot:
    case Action::kIToF:
    case Action::kFToI: return mn + " " + R(a) + ", " + R(c);
    case Action::kClr1: return mn + " " + R(a);
    case Action::kClr2: return mn + " " + R(a) + ", " + R(b);
    case Action::kClr3: return mn + " " + R(a) + ", " + R(b) + ", " + R(c);
    case Action::kCopy: return mn + " " + R(a) + ", " + R(b) + ", " + I(c);
    case Action::kLdw2: {
        // Separate variables make the words come in code order, whatever order the expression
        // below is evaluated in.
        uint32_t x = in.Next(), y = in.Next();
        return mn + " " + R(a) + ", " + R(b) + ", " + I(int32_t(x)) + ", " + I(int32_t(y));
    }
    case Action::kLdw3: {
        uint32_t x = in.Next(), y = in.Next(), z = in.Next();
        return mn + " " + R(a) + ", " + R(b) + ", " + R(c) + ", " + I(int32_t(x)) + ", " + I(int32_t(y)) +
               ", " + I(int32_t(z));
    }
    default: return mn + " " + R(a);  // inc, dec, finc, fdec
    }
}

// field, arr, ald, ast; ld, lea, st, tgt.
std::string Storage(Reader& in, const OpInfo& o, uint32_t w, uint32_t a, uint32_t b, uint32_t c) {
    const std::string mn = o.mnemonic;
    const bool put = o.action == Action::kPutReg || o.action == Action::kPutInt ||
                     o.action == Action::kPutFloat || o.action == Action::kPutWord;
    if (o.family == Family::kArray) {
        switch (o.action) {
        case Action::kField: return mn + " " + I(c);
        case Action::kLocal:
            return mn + " " + R(a) + ", " +
                   (o.form == Form::kReg     ? R(c)
                    : o.form == Form::kSmall ? I(c)
                                             : I(int32_t(in.Next())));
        case Action::kLoad: return mn + " " + R(a) + ", " + R(b) + ", " + X(in, o.form, false, c);
        default: {
            // A small index is unsigned with a register or integer value.
            std::string idx = o.form == Form::kReg    ? R(c)
                              : o.form == Form::kWord ? I(int32_t(in.Next()))
                              : o.action == Action::kPutReg || o.action == Action::kPutInt
                                  ? I(c)
                                  : I(murl::SmallInt(c));
            // idx has been built by now, so a 32-bit index is read before the value's word, as
            // ArrayStore wrote them.
            return mn + " " + R(b) + ", " + idx + ", " + PutValue(in, o.action, a);
        }
        }
    }
    if (o.action == Action::kTarget) return mn + " " + R(c);
    const std::string space = Space(murl::VarSpace(b));
    // Mirrors Variable: a store has its index register in field c, a load or address in field b. A
    // word index prints unsigned, because Var refuses a negative one.
    std::string idx = o.form == Form::kReg     ? R(put ? c : b)
                      : o.form == Form::kSmall ? I(murl::VarSmallIndex(w))
                                               : I(in.Next());
    if (!put) return mn + " " + R(a) + ", " + space + "[" + idx + "]";
    return mn + " " + space + "[" + idx + "], " + PutValue(in, o.action, a);
}

// One instruction from the reader, as its source line.
std::string Instruction(Reader& in) {
    const uint32_t w = in.Next();
    const auto [op, a, b, c] = murl::Decode(w);
    const OpInfo& o = murl::Info(op);
    // A word that is no known operation is printed as data, and reading goes on with the next
    // word.
    if (!o.mnemonic) return ".word " + I(w);
    const std::string mn = o.mnemonic;
    // The move family holds integer and float moves together, so there the action tells them
    // apart.
    const bool isFloat = o.family == Family::kFloatArith || o.family == Family::kFloatCompare ||
                         o.family == Family::kFloatBranch || o.action == Action::kFloat;
    switch (o.family) {
    case Family::kIntArith:
    case Family::kFloatArith:
    case Family::kIntCompare:
    case Family::kFloatCompare: return mn + " " + R(a) + ", " + R(b) + ", " + X(in, o.form, isFloat, c);
    case Family::kMove: return mn + " " + R(a) + ", " + X(in, o.form, isFloat, c);
    case Family::kIntBranch:
    case Family::kFloatBranch: {
        // Read before the branch offset, since a 32-bit operand comes first in the code.
        std::string x = X(in, o.form, isFloat, c);
        return mn + " " + R(b) + ", " + x + ", " + Off(int32_t(in.Next()));
    }
    case Family::kJump:
        // The instruction holds words, while offsets are printed in bytes: 2 shows as +8.
        return mn + " " + (o.action == Action::kAlways ? "" : R(a) + ", ") + Off(4 * murl::JumpWords(w));
    case Family::kSwitch: return Switch(in, o.action == Action::kSparse, a, b);
    case Family::kCall: return o.action == Action::kCall ? mn + " " + Off(int32_t(in.Next())) : mn;
    case Family::kNative: {
        const bool proc = o.action == Action::kProc || o.action == Action::kProcYield;
        // Takes the fix-up word, of which only the index is printed; its chain distance depends on
        // the layout and Finish makes it anew.
        std::string name = NativeName(in.Next(), proc);
        return mn + " " + (proc ? name : R(a) + ", " + name) + ", " + R(b);
    }
    case Family::kWait:
        return mn + " " +
               (o.form == Form::kReg     ? R(c)
                : o.form == Form::kSmall ? I(c)
                                         : I(int32_t(in.Next())));
    case Family::kRegister: return Register(in, o, a, b, c);
    case Family::kArray:
    case Family::kVariable: return Storage(in, o, w, a, b, c);
    default: return mn;  // end, brk, nop
    }
}

}  // namespace

std::string Disassemble(const uint32_t* code, size_t count) {
    std::string out;
    Reader in{code, count};
    // Each instruction takes at least one word, so the loop ends. `code` must start behind the
    // block's header, whose two words would otherwise be printed as instructions.
    while (in.pc < count) {
        out += Instruction(in);
        out += '\n';
    }
    return out;
}

}  // namespace stratasm
