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

namespace stratasm {

namespace {

// ---- the native tables ----

#define MURL_PROC(index, name) #name,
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

int Find(const char* const* names, int n, const std::string& name) {
    for (int i = 0; i < n; ++i)
        if (name == names[i]) return i;
    return -1;
}

// ---- operation families ----

enum Kind { kInt, kFloat };

struct Arith {
    const char* name;
    int op;  // register form; +40 small immediate, +80 32-bit immediate
    Kind kind;
    bool imm32;
};
constexpr Arith kArith[] = {
    {"add", 0, kInt, true},      {"sub", 1, kInt, true},     {"mul", 2, kInt, true},
    {"div", 3, kInt, true},      {"rsub", 4, kInt, true},    {"rdiv", 5, kInt, true},
    {"and", 6, kInt, true},      {"or", 7, kInt, true},      {"xor", 8, kInt, true},
    {"lor", 9, kInt, true},      {"land", 32, kInt, true},   {"shl", 18, kInt, false},
    {"shr", 19, kInt, false},    {"sar", 20, kInt, false},   {"rem", 35, kInt, true},
    {"rrem", 36, kInt, true},    {"fadd", 11, kFloat, true}, {"fsub", 12, kFloat, true},
    {"fmul", 13, kFloat, true},  {"fdiv", 14, kFloat, true}, {"frsub", 15, kFloat, true},
    {"frdiv", 16, kFloat, true}, {"fmod", 37, kFloat, true}, {"frmod", 38, kFloat, true},
};
const char* const kRel[] = {"eq", "ne", "ge", "le", "gt", "lt", "nor", "nand"};
const char* const kSpaces[16] = {nullptr,  "own", "parent", "camera", "ref4", "reg",  "type", "world",
                                 "pframe", "imm", "player", nullptr,  "idx",  "last", "coll", "pub"};

uint32_t Word(int op, uint32_t a, uint32_t b, uint32_t c) {
    return uint32_t(op) << 24 | (a & 0xFF) << 16 | (b & 0xFF) << 8 | (c & 0xFF);
}
uint32_t FloatBits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
float BitsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
// A float that c * 0.125 holds exactly, as c; -1 if none.
int SmallFloat(float f) {
    float c = f * 8.0f;
    if (c >= 0 && c <= 255 && c == std::floor(c)) return int(c);
    return -1;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Splits operands at commas outside brackets and quotes.
std::vector<std::string> Operands(const std::string& s) {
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
    if (!Trim(cur).empty() || !out.empty()) out.push_back(Trim(cur));
    return out;
}

// Drops a comment: '#' at the start or after white space, outside quotes.
std::string StripComment(const std::string& line) {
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

bool ParseInt(const std::string& s, int64_t* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    long long x = std::strtoll(s.c_str(), &end, 0);
    if (*end) return false;
    *v = x;
    return true;
}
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

struct Block {
    std::vector<uint32_t> words{0xFFFFFFFFu, 0};
    std::vector<uint32_t> natives;  // word positions of native fix-ups
    std::map<std::string, uint32_t> labels;
    struct Ref {
        uint32_t at;    // the word that holds the reference
        uint32_t base;  // the word the offset counts from
        std::string label;
        int form;  // 0 byte offset, 1 word offset in the low 16 bits, 2 byte offset rounded down (call)
        int line;
    };
    std::vector<Ref> refs;
    struct Addr {
        uint32_t at;
        std::string name;  // a label of this block, or a type
        int line;
    };
    std::vector<Addr> addrs;
};

class Assembler {
public:
    std::string error;
    int line = 0;

    bool Fail(const std::string& why) {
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
    bool IsReg(const std::string& s) { return s.size() >= 2 && s[0] == 'r' && std::isdigit(u_char(s[1])); }
    bool IsImm(const std::string& s) { return !s.empty() && (s[0] == '#' || s[0] == '&'); }

    // An immediate as a word: integers, or floats in a float family; &NAME
    // is an address filled in later (recorded at `at`).
    bool ImmWord(Block& b, const std::string& s, Kind kind, uint32_t at, uint32_t* w) {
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
            if (v < -2147483648LL || v > 4294967295LL) return Fail("immediate out of range: " + s);
            *w = uint32_t(v);
            return true;
        }
        float f;
        if (ParseFloat(t, &f)) {
            *w = FloatBits(f);
            return true;
        }
        return Fail("an immediate expected, not \"" + s + "\"");
    }
    bool IsFloatText(const std::string& s) {
        return s.size() > 1 && s[0] == '#' && s.find_first_of(".eE") != std::string::npos &&
               s.find("0x") == std::string::npos;
    }
    bool SmallInt(const std::string& s, int lo, int hi, int* v) {
        int64_t x;
        if (s.size() < 2 || s[0] != '#' || !ParseInt(s.substr(1), &x) || x < lo || x > hi) return false;
        *v = int(x);
        return true;
    }

    // The form of a stored value: 0 register, 1 signed byte, 2 float byte
    // (c * 0.125), 3 a word after the instruction; and field a's content.
    bool ValueForm(const std::string& val, int* form, uint32_t* aField) {
        if (IsReg(val)) {
            *form = 0;
            return Reg(val, aField);
        }
        int vi;
        float f;
        if (!IsFloatText(val) && SmallInt(val, -128, 127, &vi)) {
            *form = 1;
            *aField = uint32_t(vi);
        } else if (IsFloatText(val) && ParseFloat(val.substr(1), &f) && SmallFloat(f) >= 0) {
            *form = 2;
            *aField = uint32_t(SmallFloat(f));
        } else {
            *form = 3;
            *aField = 0;
        }
        return true;
    }

    void Emit(Block& b, uint32_t w) { b.words.push_back(w); }
    uint32_t Here(const Block& b) const { return uint32_t(b.words.size()); }

    // A branch target: a label, or +N/-N encoded as given.
    bool Target(Block& b, const std::string& t, uint32_t at, uint32_t base, int form) {
        if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
            int64_t v;
            if (!ParseInt(t, &v)) return Fail("bad offset " + t);
            if (form == 1) {
                b.words[at] = (b.words[at] & 0xFFFF0000u) | (uint32_t(v / 4) & 0xFFFF);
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
        if (open == std::string::npos || close != s.size() - 1)
            return Fail("a variable SPACE[index] expected: " + s);
        std::string space = s.substr(0, open), idx = s.substr(open + 1, close - open - 1);
        o->space = -1;
        for (int i = 0; i < 16; ++i)
            if (kSpaces[i] && space == kSpaces[i]) o->space = i;
        int64_t n;
        if (o->space < 0 && space.size() > 1 && space[0] == 's' && ParseInt(space.substr(1), &n) && n >= 0 &&
            n < 16)
            o->space = int(n);
        if (o->space < 0) return Fail("unknown variable space " + space);
        if (IsReg(idx)) {
            o->indexReg = true;
            return Reg(idx, &o->index);
        }
        if (idx.size() < 2 || idx[0] != '#' || !ParseInt(idx.substr(1), &n) || n < 0 || n > 0xFFFFFFFFLL)
            return Fail("bad variable index " + idx);
        o->index = uint32_t(n);
        return true;
    }

    bool Native(Block& b, bool proc, const std::string& name) {
        int64_t n;
        int idx = ParseInt(name, &n) ? int(n) : proc ? ProcIndex(name) : FuncIndex(name);
        if (idx < 0 || idx >= (proc ? kProcCount : kFuncCount)) return Fail("unknown native " + name);
        b.natives.push_back(Here(b));
        Emit(b, uint32_t(proc ? 0 : 1) << 28 | uint32_t(idx) << 16);
        return true;
    }

    bool Instruction(Block& b, const std::string& mn, const std::vector<std::string>& ops);
    bool Finish(Block& b);
    bool BlockLine(Block& b, const std::string& text);
};

bool Assembler::Instruction(Block& b, const std::string& mn, const std::vector<std::string>& ops) {
    auto need = [&](size_t n) {
        if (ops.size() != n) return Fail(mn + " takes " + std::to_string(n) + " operands");
        return true;
    };
    uint32_t ra = 0, rb = 0, rc = 0;
    // ---- arithmetic ----
    for (const Arith& f : kArith) {
        if (mn != f.name) continue;
        if (!need(3) || !Reg(ops[0], &ra) || !Reg(ops[1], &rb)) return false;
        if (IsReg(ops[2])) {
            if (!Reg(ops[2], &rc)) return false;
            Emit(b, Word(f.op, ra, rb, rc));
            return true;
        }
        int c;
        if (f.kind == kInt && SmallInt(ops[2], -128, 127, &c)) {
            Emit(b, Word(f.op + 40, ra, rb, uint32_t(c)));
            return true;
        }
        if (f.kind == kFloat && ops[2][0] == '#') {
            float v;
            if (!ParseFloat(ops[2].substr(1), &v)) return Fail("a float expected: " + ops[2]);
            if (int s = SmallFloat(v); s >= 0) {
                Emit(b, Word(f.op + 40, ra, rb, uint32_t(s)));
                return true;
            }
        }
        if (!f.imm32) return Fail(mn + " takes a register or -128..127");
        uint32_t w;
        Emit(b, Word(f.op + 80, ra, rb, 0));
        if (!ImmWord(b, ops[2], f.kind, Here(b), &w)) return false;
        Emit(b, w);
        return true;
    }
    if (mn == "mov") {
        if (!need(2) || !Reg(ops[0], &ra)) return false;
        if (IsReg(ops[1])) {
            if (!Reg(ops[1], &rc)) return false;
            Emit(b, Word(10, ra, 0, rc));
            return true;
        }
        int c;
        if (SmallInt(ops[1], -128, 127, &c)) {
            Emit(b, Word(50, ra, 0, uint32_t(c)));
            return true;
        }
        uint32_t w;
        Emit(b, Word(90, ra, 0, 0));
        if (!ImmWord(b, ops[1], kInt, Here(b), &w)) return false;
        Emit(b, w);
        return true;
    }
    if (mn == "fmov") {
        float v;
        if (!need(2) || !Reg(ops[0], &ra)) return false;
        if (ops[1].empty() || ops[1][0] != '#' || !ParseFloat(ops[1].substr(1), &v))
            return Fail("fmov takes a float immediate");
        if (int s = SmallFloat(v); s >= 0) {
            Emit(b, Word(57, ra, 0, uint32_t(s)));
        } else {
            Emit(b, Word(90, ra, 0, 0));
            Emit(b, FloatBits(v));
        }
        return true;
    }
    if (mn == "rshl" || mn == "rshr") {
        int c;
        if (!need(3) || !Reg(ops[0], &ra) || !Reg(ops[1], &rb)) return false;
        if (!SmallInt(ops[2], -128, 127, &c)) return Fail(mn + " takes -128..127");
        Emit(b, Word(mn == "rshl" ? 99 : 100, ra, rb, uint32_t(c)));
        return true;
    }
    // ---- comparisons and branches ----
    {
        bool isFloat = mn[0] == 'f' && mn.size() > 1 && (mn[1] == 's' || mn[1] == 'b');
        std::string m = isFloat ? mn.substr(1) : mn;
        for (int rel = 0; rel < 8; ++rel) {
            bool set = m == std::string("s") + kRel[rel] && rel < 6;
            bool branch = m == std::string("b") + kRel[rel];
            if (!set && !branch) continue;
            if (set) {
                if (!need(3) || !Reg(ops[0], &ra) || !Reg(ops[1], &rb)) return false;
                int base = isFloat ? 168 : 150;
                const std::string& x = ops[2];
                if (IsReg(x)) {
                    if (!Reg(x, &rc)) return false;
                    Emit(b, Word(base + rel, ra, rb, rc));
                    return true;
                }
                int c;
                float v;
                if (!isFloat && SmallInt(x, -128, 127, &c)) {
                    Emit(b, Word(base + 6 + rel, ra, rb, uint32_t(c)));
                    return true;
                }
                if (isFloat && x.size() > 1 && ParseFloat(x.substr(1), &v) && SmallFloat(v) >= 0) {
                    Emit(b, Word(base + 6 + rel, ra, rb, uint32_t(SmallFloat(v))));
                    return true;
                }
                uint32_t w;
                Emit(b, Word(base + 12 + rel, ra, rb, 0));
                if (!ImmWord(b, x, isFloat ? kFloat : kInt, Here(b), &w)) return false;
                Emit(b, w);
                return true;
            }
            if (!need(3) || !Reg(ops[0], &rb)) return false;
            int base = isFloat ? 224 : 200;
            const std::string& x = ops[1];
            if (IsReg(x)) {
                if (!Reg(x, &rc)) return false;
                Emit(b, Word(base + rel, 0, rb, rc));
            } else {
                int c;
                float v;
                if (!isFloat && SmallInt(x, -128, 127, &c)) {
                    Emit(b, Word(base + 8 + rel, 0, rb, uint32_t(c)));
                } else if (isFloat && x.size() > 1 && ParseFloat(x.substr(1), &v) && SmallFloat(v) >= 0) {
                    Emit(b, Word(base + 8 + rel, 0, rb, uint32_t(SmallFloat(v))));
                } else {
                    if (rel >= 6 && !isFloat) return Fail(mn + " takes a register or -128..127");
                    uint32_t w;
                    Emit(b, Word(base + 16 + rel, 0, rb, 0));
                    if (!ImmWord(b, x, isFloat ? kFloat : kInt, Here(b), &w)) return false;
                    Emit(b, w);
                }
            }
            uint32_t at = Here(b);
            Emit(b, 0);
            return Target(b, ops[2], at, at + 1, 0);
        }
    }
    if (mn == "jmp" || mn == "jz" || mn == "jnz") {
        size_t t = mn == "jmp" ? 0 : 1;
        if (!need(t + 1)) return false;
        if (t && !Reg(ops[0], &ra)) return false;
        uint32_t at = Here(b);
        Emit(b, Word(mn == "jmp" ? 120 : mn == "jnz" ? 121 : 122, ra, 0, 0));
        return Target(b, ops[t], at, at + 1, 1);
    }
    if (mn == "call") {
        if (!need(1)) return false;
        Emit(b, Word(126, 0, 0, 0));
        uint32_t at = Here(b);
        Emit(b, 0);
        return Target(b, ops[0], at, at + 1, 2);
    }
    if (mn == "ret" || mn == "reti" || mn == "end" || mn == "brk" || mn == "nop") {
        if (!need(0)) return false;
        Emit(b, Word(mn == "ret"    ? 136
                     : mn == "reti" ? 144
                     : mn == "end"  ? 137
                     : mn == "brk"  ? 255
                                    : 79,
                     0, 0, 0));
        return true;
    }
    if (mn == "switch" || mn == "switchd") {
        if (ops.size() < 4 || !Reg(ops[0], &ra)) return Fail(mn + " takes rA, #LO, #HI, DEFAULT, cases");
        int64_t lo, hi;
        if (ops[1].size() < 2 || ops[2].size() < 2 || !ParseInt(ops[1].substr(1), &lo) ||
            !ParseInt(ops[2].substr(1), &hi))
            return Fail("switch bounds expected");
        bool sparse = mn == "switch";
        size_t cases = ops.size() - 4;
        if (sparse && cases > 255) return Fail("at most 255 cases");
        if (!sparse && int64_t(cases) != hi - lo + 1) return Fail("switchd needs HI - LO + 1 targets");
        Emit(b, Word(sparse ? 131 : 132, ra, sparse ? uint32_t(cases) : 0, 0));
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
            at = Here(b);
            Emit(b, 0);
            if (!Target(b, t, at, at + 1, 0)) return false;
        }
        return true;
    }
    // ---- natives ----
    if (mn == "proc" || mn == "procy") {
        if (!need(2) || !Reg(ops[1], &rb)) return false;
        Emit(b, Word(mn == "proc" ? 128 : 147, 0, rb, 0));
        return Native(b, true, ops[0]);
    }
    if (mn == "func" || mn == "funcy") {
        if (!need(3) || !Reg(ops[0], &ra) || !Reg(ops[2], &rb)) return false;
        Emit(b, Word(mn == "func" ? 129 : 148, ra, rb, 0));
        return Native(b, false, ops[1]);
    }
    // ---- waiting ----
    if (mn == "wait") {
        if (!need(1)) return false;
        int c;
        if (IsReg(ops[0])) {
            if (!Reg(ops[0], &rc)) return false;
            Emit(b, Word(31, 0, 0, rc));
        } else if (SmallInt(ops[0], 0, 255, &c)) {
            Emit(b, Word(71, 0, 0, uint32_t(c)));
        } else {
            uint32_t w;
            Emit(b, Word(111, 0, 0, 0));
            if (!ImmWord(b, ops[0], kInt, Here(b), &w)) return false;
            Emit(b, w);
        }
        return true;
    }
    if (mn == ".word") {
        uint32_t w;
        if (!need(1)) return false;
        uint32_t at = Here(b);
        Emit(b, 0);
        if (!ImmWord(b, ops[0], kInt, at, &w)) return false;
        b.words[at] = w;
        return true;
    }
    // ---- single-register operations ----
    struct One {
        const char* name;
        int op;
        int regs;  // 1: a; 2: a, c
    };
    static const One kOne[] = {{"inc", 139, 1}, {"dec", 140, 1},  {"finc", 141, 1}, {"fdec", 142, 1},
                               {"not", 143, 2}, {"itof", 145, 2}, {"ftoi", 146, 2}};
    for (const One& o : kOne) {
        if (mn != o.name) continue;
        if (!need(size_t(o.regs)) || !Reg(ops[0], &ra) || (o.regs == 2 && !Reg(ops[1], &rc))) return false;
        Emit(b, Word(o.op, ra, 0, rc));
        return true;
    }
    if (mn == "clr") {
        if (ops.empty() || ops.size() > 3 || !Reg(ops[0], &ra)) return Fail("clr takes 1 to 3 registers");
        if (ops.size() > 1 && !Reg(ops[1], &rb)) return false;
        if (ops.size() > 2 && !Reg(ops[2], &rc)) return false;
        Emit(b, Word(132 + int(ops.size()), ra, rb, rc));
        return true;
    }
    if (mn == "copy") {
        int c;
        if (!need(3) || !Reg(ops[0], &ra) || !Reg(ops[1], &rb)) return false;
        if (!SmallInt(ops[2], 0, 255, &c)) return Fail("copy takes a count 0..255");
        Emit(b, Word(123, ra, rb, uint32_t(c)));
        return true;
    }
    if (mn == "ldw" || mn == "ldw3") {
        size_t regs = mn == "ldw" ? 2 : 3;
        if (!need(regs * 2) || !Reg(ops[0], &ra) || !Reg(ops[1], &rb) || (regs == 3 && !Reg(ops[2], &rc)))
            return false;
        Emit(b, Word(regs == 2 ? 124 : 125, ra, rb, rc));
        for (size_t k = regs; k < 2 * regs; ++k) {
            uint32_t w, at = Here(b);
            Emit(b, 0);
            if (!ImmWord(b, ops[k], kInt, at, &w)) return false;
            b.words[at] = w;
        }
        return true;
    }
    // ---- arrays ----
    if (mn == "field") {
        int c;
        if (!need(1) || !SmallInt(ops[0], 0, 255, &c)) return Fail("field takes #0..255");
        Emit(b, Word(17, 0, 0, uint32_t(c)));
        return true;
    }
    if (mn == "arr") {
        int c;
        if (!need(2) || !Reg(ops[0], &ra)) return false;
        if (IsReg(ops[1])) {
            if (!Reg(ops[1], &rc)) return false;
            Emit(b, Word(34, ra, 0, rc));
        } else if (SmallInt(ops[1], 0, 255, &c)) {
            Emit(b, Word(74, ra, 0, uint32_t(c)));
        } else {
            uint32_t w;
            Emit(b, Word(114, ra, 0, 0));
            if (!ImmWord(b, ops[1], kInt, Here(b), &w)) return false;
            Emit(b, w);
        }
        return true;
    }
    if (mn == "ald") {
        int c;
        if (!need(3) || !Reg(ops[0], &ra) || !Reg(ops[1], &rb)) return false;
        if (IsReg(ops[2])) {
            if (!Reg(ops[2], &rc)) return false;
            Emit(b, Word(21, ra, rb, rc));
        } else if (SmallInt(ops[2], -128, 127, &c)) {
            Emit(b, Word(61, ra, rb, uint32_t(c)));
        } else {
            uint32_t w;
            Emit(b, Word(101, ra, rb, 0));
            if (!ImmWord(b, ops[2], kInt, Here(b), &w)) return false;
            Emit(b, w);
        }
        return true;
    }
    if (mn == "ast") {
        if (!need(3) || !Reg(ops[0], &rb)) return false;
        const std::string &idx = ops[1], &val = ops[2];
        int form;
        uint32_t aField;
        if (!ValueForm(val, &form, &aField)) return false;
        int ci;
        auto value = [&] {
            uint32_t w;
            if (!ImmWord(b, val, IsFloatText(val) ? kFloat : kInt, Here(b), &w)) return false;
            Emit(b, w);
            return true;
        };
        if (IsReg(idx)) {
            if (!Reg(idx, &rc)) return false;
            Emit(b, Word(22 + form, aField, rb, rc));
            return form == 3 ? value() : true;
        }
        bool unsignedIdx = form <= 1 && SmallInt(idx, 0, 255, &ci);
        bool signedIdx = form >= 2 && SmallInt(idx, -128, 127, &ci);
        if (unsignedIdx || signedIdx) {
            Emit(b, Word(62 + form, aField, rb, uint32_t(ci)));
            return form == 3 ? value() : true;
        }
        uint32_t w;
        Emit(b, Word(102 + form, aField, rb, 0));
        if (!ImmWord(b, idx, kInt, Here(b), &w)) return false;
        Emit(b, w);
        return form == 3 ? value() : true;
    }
    // ---- variable spaces ----
    if (mn == "ld" || mn == "lea") {
        Operand v;
        if (!need(2) || !Reg(ops[0], &ra) || !Var(ops[1], &v)) return false;
        int base = mn == "ld" ? 26 : 33;
        uint32_t s = uint32_t(v.space) << 4;
        if (v.indexReg) {
            if ((v.index >> 4) != uint32_t(v.space))
                return Fail("the index register's number must hold the space (r16*space + n)");
            Emit(b, Word(base, ra, v.index, 0));
        } else if (v.index < 4096) {
            Emit(b, Word(base + 40, ra, s | (v.index >> 8), v.index & 0xFF));
        } else {
            Emit(b, Word(base + 80, ra, s, 0));
            Emit(b, v.index);
        }
        return true;
    }
    if (mn == "st") {
        Operand v;
        if (!need(2) || !Var(ops[0], &v)) return false;
        const std::string& val = ops[1];
        int form;
        uint32_t aField;
        if (!ValueForm(val, &form, &aField)) return false;
        uint32_t s = uint32_t(v.space) << 4;
        if (v.indexReg) {
            Emit(b, Word(27 + form, aField, s, v.index));
        } else if (v.index < 4096) {
            Emit(b, Word(67 + form, aField, s | (v.index >> 8), v.index & 0xFF));
        } else {
            Emit(b, Word(107 + form, aField, s, 0));
            Emit(b, v.index);
        }
        if (form == 3) {
            uint32_t w;
            if (!ImmWord(b, val, IsFloatText(val) ? kFloat : kInt, Here(b), &w)) return false;
            Emit(b, w);
        }
        return true;
    }
    if (mn == "tgt") {
        if (!need(1) || !Reg(ops[0], &rc)) return false;
        Emit(b, Word(39, 1, 0, rc));
        return true;
    }
    return Fail("unknown mnemonic " + mn);
}

bool Assembler::BlockLine(Block& b, const std::string& text) {
    std::string t = Trim(text);
    if (t.empty()) return true;
    if (t.back() == ':' && t.find(' ') == std::string::npos) {
        std::string name = t.substr(0, t.size() - 1);
        if (b.labels.count(name)) return Fail("label " + name + " defined twice");
        b.labels[name] = Here(b);
        return true;
    }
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
            line = r.line;
            return Fail("unknown label " + r.label);
        }
        int64_t words = int64_t(it->second) - int64_t(r.base);
        if (r.form == 1) {
            if (words < -32768 || words > 32767) {
                line = r.line;
                return Fail("jump too far");
            }
            b.words[r.at] = (b.words[r.at] & 0xFFFF0000u) | (uint32_t(words) & 0xFFFF);
        } else {
            b.words[r.at] = uint32_t(int32_t(words * 4));
        }
    }
    b.words[1] = uint32_t(b.words.size());
    if (!b.natives.empty()) {
        b.words[0] = b.natives[0];
        for (size_t k = 0; k < b.natives.size(); ++k) {
            uint32_t dist = k + 1 < b.natives.size() ? b.natives[k + 1] - b.natives[k] : 0xFFFF;
            if (dist > 0xFFFF) return Fail("native calls too far apart");
            b.words[b.natives[k]] |= dist;
        }
    }
    return true;
}

// ---- the WAD ----

struct TypeDef {
    std::string name;
    uint32_t frame = 0, triggers = 0, bones = 0, spawnVars = 0;
    struct Public {
        uint32_t key, slot, size;
    };
    std::vector<Public> publics;
    struct Trigger {
        uint32_t kind;
        int32_t count;
        std::string label;
    };
    std::vector<Trigger> triggerTable;
    std::string text;
    std::vector<uint32_t> typeVars;
    std::map<size_t, std::string> typeVarRecords;  // variables that hold a record's address
    Block block;
    uint32_t codeAt = 0;  // word index of the block in the code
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
    std::string prev, next;
};
struct Spawn {
    std::string name, type;
    float pos[3] = {}, ang[3] = {}, quat[4] = {0, 0, 0, 1};
    std::string wp, region;
    uint32_t word = 0;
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
    if (as.error.empty() && !b.addrs.empty()) {
        as.line = b.addrs[0].line;
        as.Fail("addresses need a whole WAD");
    }
    if (as.error.empty()) as.Finish(b);
    if (!as.error.empty()) {
        *error = as.error;
        return false;
    }
    *words = b.words;
    return true;
}

bool Assemble(const std::string& source, mkwad::WadContents* out, std::string* error, const Files* files,
              const std::string& folder) {
    Assembler as;
    struct Text {
        std::string name, text;
    };
    std::vector<Text> texts;
    std::vector<std::pair<std::string, int>> recordFiles;  // manifests and their lines
    struct Bank {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    struct Sound {
        std::string name, bank, trigger;
        int line;
    };
    std::vector<Bank> banks;
    std::vector<Sound> sounds;
    std::vector<uint8_t> soundData;
    // A file a source names, relative to `folder` unless absolute.
    auto path = [&](const std::string& name) {
        return folder.empty() || (!name.empty() && name[0] == '/') ? name : folder + "/" + name;
    };
    // A named input: from `files` when it holds the name, else from the disk.
    auto read = [&](const std::string& name, std::vector<uint8_t>* bytes) {
        if (files)
            if (auto f = files->find(name); f != files->end()) {
                *bytes = f->second;
                return true;
            }
        std::ifstream in(path(name), std::ios::binary);
        if (!in) return as.Fail("cannot read " + path(name));
        bytes->assign(std::istreambuf_iterator<char>(in), {});
        return true;
    };
    std::vector<TypeDef> types;
    std::vector<Region> regions;
    std::vector<WayPoint> wps;
    std::vector<Spawn> spawns;
    uint32_t heap = 65536, link[2] = {0, 0};
    std::istringstream in(source);
    std::string raw;
    auto words = [](const std::string& s) {
        std::vector<std::string> w;
        std::istringstream ss(s);
        std::string x;
        while (ss >> x) w.push_back(x);
        return w;
    };
    auto num = [&](const std::string& s, float* f) {
        if (!ParseFloat(s, f)) return as.Fail("a number expected, not \"" + s + "\"");
        return true;
    };
    auto uint = [&](const std::string& s, uint32_t* u) {
        int64_t v;
        if (!ParseInt(s, &v) || v < 0 || v > 0xFFFFFFFFLL)
            return as.Fail("a count expected, not \"" + s + "\"");
        *u = uint32_t(v);
        return true;
    };
    while (as.error.empty() && std::getline(in, raw)) {
        ++as.line;
        std::string t = Trim(StripComment(raw));
        if (t.empty()) continue;
        std::vector<std::string> w = words(t);
        const std::string& k = w[0];
        if (k == "heap" && w.size() == 2) {
            uint(w[1], &heap);
        } else if (k == "link" && w.size() == 3) {
            uint(w[1], &link[0]) && uint(w[2], &link[1]);
        } else if (k == "type") {
            if (w.size() < 2) {
                as.Fail("type NAME expected");
                break;
            }
            TypeDef td;
            td.name = w[1];
            td.line = as.line;
            for (size_t i = 2; i + 1 < w.size() && as.error.empty(); i += 2) {
                uint32_t v = 0;
                if (!uint(w[i + 1], &v)) break;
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
        } else if (k == "public" && !types.empty() && w.size() == 4) {
            TypeDef::Public p;
            if (uint(w[1], &p.key) && uint(w[2], &p.slot) && uint(w[3], &p.size))
                types.back().publics.push_back(p);
        } else if (k == "trigger" && !types.empty() && w.size() == 4) {
            TypeDef::Trigger tr;
            if (!uint(w[1], &tr.kind)) break;
            if (w[2].size() >= 2 && w[2].front() == '"' && w[2].back() == '"') {
                tr.count = int32_t(types.back().text.size());
                types.back().text += w[2].substr(1, w[2].size() - 2);
                types.back().text += '\0';
            } else {
                int64_t v;
                if (!ParseInt(w[2], &v)) {
                    as.Fail("trigger count expected");
                    break;
                }
                tr.count = int32_t(v);
            }
            tr.label = w[3];
            types.back().triggerTable.push_back(tr);
        } else if (k == "records" && w.size() == 2) {
            recordFiles.emplace_back(w[1], as.line);
        } else if (k == "text" && w.size() >= 3) {
            const size_t open = t.find('"'), close = t.rfind('"');
            if (open == std::string::npos || close == open) {
                as.Fail("text NAME \"TEXT\"");
                break;
            }
            texts.push_back({w[1], t.substr(open + 1, close - open - 1)});
        } else if (k == "typevars" && !types.empty()) {
            for (size_t i = 1; i < w.size(); ++i) {
                float f;
                int64_t v;
                if (w[i].size() > 1 && w[i][0] == '&') {
                    types.back().typeVarRecords[types.back().typeVars.size()] = w[i].substr(1);
                    types.back().typeVars.push_back(0);
                } else if (ParseInt(w[i], &v))
                    types.back().typeVars.push_back(uint32_t(v));
                else if (num(w[i], &f))
                    types.back().typeVars.push_back(FloatBits(f));
            }
        } else if (k == "region" && w.size() >= 9) {
            Region r;
            r.name = w[1];
            if (!uint(w[2], &r.shape)) break;
            for (int i = 0; i < 6; ++i) num(w[3 + i], &r.box[i]);
            for (size_t i = 9; i < w.size(); ++i) {
                float f;
                if (num(w[i], &f)) r.points.push_back(f);
            }
            if (r.points.size() % 2) as.Fail("region points come in x z pairs");
            regions.push_back(r);
        } else if (k == "waypoint" && w.size() >= 5) {
            WayPoint p;
            p.name = w[1];
            for (int i = 0; i < 3; ++i) num(w[2 + i], &p.pos[i]);
            for (size_t i = 5; i < w.size() && as.error.empty();) {
                if (w[i] == "rot" && i + 3 < w.size()) {
                    for (int j = 0; j < 3; ++j) num(w[i + 1 + j], &p.rot[j]);
                    i += 4;
                } else if (w[i] == "data") {
                    for (int j = 0; j < 8 && i + 1 + j < w.size(); ++j) {
                        int64_t v;
                        float f;
                        if (ParseInt(w[i + 1 + j], &v))
                            p.data[j] = uint32_t(v);
                        else if (num(w[i + 1 + j], &f))
                            p.data[j] = FloatBits(f);
                    }
                    i = w.size();
                } else {
                    as.Fail("unknown waypoint field " + w[i]);
                }
            }
            wps.push_back(p);
        } else if (k == "chain") {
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
                a->next = b->name;
                b->prev = a->name;
            }
        } else if (k == "spawn" && w.size() >= 2) {
            Spawn s;
            s.line = as.line;
            size_t eq = w[1].find('=');
            s.type = eq == std::string::npos ? w[1] : w[1].substr(eq + 1);
            if (eq != std::string::npos) s.name = w[1].substr(0, eq);
            for (size_t i = 2; i < w.size() && as.error.empty();) {
                auto vec = [&](float* v, int n) {
                    if (i + size_t(n) >= w.size())
                        return as.Fail(w[i] + " needs " + std::to_string(n) + " numbers");
                    for (int j = 0; j < n; ++j)
                        if (!num(w[i + 1 + size_t(j)], &v[j])) return false;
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
                        uint(w[i + 1], &s.word);
                    i += 2;
                } else if (w[i] == "vars") {
                    s.vars.assign(w.begin() + long(i) + 1, w.end());
                    i = w.size();
                } else {
                    as.Fail("unknown spawn field " + w[i]);
                }
            }
            spawns.push_back(s);
        } else if (k == "bank" && w.size() == 3) {
            Bank b{w[1], {}};
            if (read(w[2], &b.bytes)) banks.push_back(std::move(b));
        } else if (k == "sounddata" && w.size() == 2) {
            std::vector<uint8_t> bytes;
            if (read(w[1], &bytes)) {
                soundData.resize(AlignUp(soundData.size(), 16), 0);
                soundData.insert(soundData.end(), bytes.begin(), bytes.end());
            }
        } else if (k == "sound" && (w.size() == 3 || w.size() == 4)) {
            Sound snd{w[1], w[2], "", as.line};
            if (w.size() == 4) {
                if (w[3].size() < 2 || w[3].front() != '"' || w[3].back() != '"') {
                    as.Fail("a quoted trigger name expected");
                    break;
                }
                snd.trigger = w[3].substr(1, w[3].size() - 2);
            }
            sounds.push_back(snd);
        } else if (!types.empty()) {
            as.BlockLine(types.back().block, raw.substr(0, StripComment(raw).size()));
        } else {
            as.Fail("unknown statement " + k);
        }
    }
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

    // The image: the WAD record, the records of the manifests, texts, code,
    // types, regions, waypoints, spawns.
    mkwad::Image img;
    const uint32_t wad = img.Reserve(52, 16);
    std::map<std::string, uint32_t> records;
    for (const auto& [file, line] : recordFiles) {
        const std::string at = path(file);
        std::ifstream in(at, std::ios::binary);
        const std::string manifest((std::istreambuf_iterator<char>(in)), {});
        std::string names, why;
        const size_t slash = at.rfind('/');
        if (!in ||
            !mkwad::AddManifestRecords(img, manifest, slash == std::string::npos ? "" : at.substr(0, slash),
                                       records, &names, &why)) {
            *error = "line " + std::to_string(line) + ": " + (in ? file + ": " + why : "cannot read " + at);
            return false;
        }
    }
    for (const Text& x : texts) {
        if (records.count(x.name)) {
            *error = "the name " + x.name + " is taken";
            return false;
        }
        records[x.name] = img.Add(x.text.c_str(), x.text.size() + 1, 4);
    }
    std::vector<uint32_t> code;
    for (TypeDef& td : types) {
        td.codeAt = uint32_t(code.size());
        code.insert(code.end(), td.block.words.begin(), td.block.words.end());
    }
    const uint32_t codeOff = img.Add(code.data(), code.size() * 4, 16);
    img.Pointer(wad + 16, codeOff);
    img.Put32(wad + 24, link[0]);
    img.Put32(wad + 28, uint32_t(code.size()));
    img.Put32(wad + 36, link[1]);

    std::map<std::string, uint32_t> typeAt;
    for (TypeDef& td : types) {
        const uint32_t at = img.Reserve(44, 4);
        typeAt[td.name] = at;
        img.Pointer(at, wad);
        img.Pointer(at + 4, img.Add(td.name.c_str(), td.name.size() + 1, 1));
        img.Pointer(at + 8, codeOff + 4 * (td.codeAt + 2));
        img.Put16(at + 16, uint16_t(td.frame));
        img.Put16(at + 18, uint16_t(td.triggerTable.size()));
        img.Put16(at + 20, uint16_t(td.triggers));
        img.Put16(at + 22, uint16_t(td.bones));
        img.Put16(at + 24, uint16_t(td.spawnVars));
        img.Put16(at + 26, uint16_t(td.publics.size()));
        if (!td.publics.empty()) {
            const uint32_t p = img.Reserve(8 * td.publics.size(), 4);
            for (size_t i = 0; i < td.publics.size(); ++i) {
                img.Put32(p + 8 * uint32_t(i), td.publics[i].key);
                img.Put16(p + 8 * uint32_t(i) + 4, uint16_t(td.publics[i].slot));
                img.Put16(p + 8 * uint32_t(i) + 6, uint16_t(td.publics[i].size));
            }
            img.Pointer(at + 28, p);
        }
        if (!td.text.empty()) img.Pointer(at + 32, img.Add(td.text.data(), td.text.size(), 1));
        if (!td.triggerTable.empty()) {
            const uint32_t p = img.Reserve(8 * td.triggerTable.size(), 4);
            for (size_t i = 0; i < td.triggerTable.size(); ++i) {
                const TypeDef::Trigger& tr = td.triggerTable[i];
                img.Put16(p + 8 * uint32_t(i), uint16_t(tr.kind));
                img.Put16(p + 8 * uint32_t(i) + 2, uint16_t(tr.count));
                img.Pointer(p + 8 * uint32_t(i) + 4, codeOff + 4 * (td.codeAt + td.block.labels[tr.label]));
            }
            img.Pointer(at + 12, p);
        }
        if (!td.typeVars.empty()) {
            const uint32_t vars = img.Add(td.typeVars.data(), 4 * td.typeVars.size(), 4);
            img.Pointer(at + 40, vars);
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
    // Sound banks (the loader puts each one's resource in its first word)
    // and the sound records scripts name: that word and the trigger name.
    std::map<std::string, uint32_t> bankAt, soundAt;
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
        if (!snd.trigger.empty())
            img.Pointer(at + 4, img.Add(snd.trigger.c_str(), snd.trigger.size() + 1, 1));
    }
    // Addresses held in code words.
    for (TypeDef& td : types)
        for (const Block::Addr& a : td.block.addrs) {
            const uint32_t word = codeOff + 4 * (td.codeAt + a.at);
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

    std::map<std::string, uint32_t> regionAt, wpAt;
    for (const Region& r : regions) {
        const uint32_t at = img.Reserve(32, 4);
        regionAt[r.name] = at;
        img.Put16(at, uint16_t(r.shape));
        img.Put16(at + 2, uint16_t(r.points.size() / 2));
        for (int i = 0; i < 6; ++i) img.Put32(at + 8 + 4 * uint32_t(i), FloatBits(r.box[i]));
        if (!r.points.empty()) {
            std::vector<float> v;
            for (size_t i = 0; i < r.points.size(); i += 2)
                v.insert(v.end(), {r.points[i], 0.0f, r.points[i + 1]});
            img.Pointer(at + 4, img.Add(v.data(), v.size() * 4, 4));
        }
    }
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

    std::map<std::string, uint32_t> spawnIndex;
    for (size_t i = 0; i < spawns.size(); ++i)
        if (!spawns[i].name.empty()) spawnIndex[spawns[i].name] = uint32_t(i);
    std::vector<uint32_t> fixups;  // record | slot << 16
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
                    if (ParseInt(ref, &n) && n >= 0 && n < int64_t(spawns.size()))
                        k = uint32_t(n);
                    else if (spawnIndex.count(ref))
                        k = spawnIndex[ref];
                    else
                        return fail("handle of unknown spawn record " + ref);
                    v.push_back(k);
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
            if (!wpAt.count(s.wp)) return fail("unknown waypoint " + s.wp);
            img.Pointer(at + 48, wpAt[s.wp]);
        }
        if (!s.region.empty()) {
            if (!regionAt.count(s.region)) return fail("unknown region " + s.region);
            img.Pointer(at + 52, regionAt[s.region]);
        }
        img.Put32(at + 56, s.word);
    }
    if (!spawns.empty()) img.Pointer(wad + 40, spawnOff);
    if (!fixups.empty()) img.Pointer(wad + 44, img.Add(fixups.data(), fixups.size() * 4, 4));
    img.Put16(wad + 48, uint16_t(spawns.size()));
    img.Put16(wad + 50, uint16_t(fixups.size()));

    *out = img.Contents();
    out->reloc.insert(out->reloc.end(), {0x8000010Eu, wad, 0x80000117u, heap});
    out->sound = std::move(soundData);
    return true;
}

// ---- the disassembler ----

namespace {

std::string R(uint32_t n) { return "r" + std::to_string(n); }
std::string I(int64_t v) { return "#" + std::to_string(v); }
std::string F(float f) {
    char b[32];
    std::snprintf(b, sizeof b, "#%g", double(f));
    return b;
}
std::string Off(int32_t bytes) { return (bytes < 0 ? "" : "+") + std::to_string(bytes); }
std::string NativeName(uint32_t w, bool proc) {
    int idx = int((w >> 16) & 0xFFF);
    const char* const* names = proc ? kProcs : kFuncs;
    int n = proc ? kProcCount : kFuncCount;
    if (idx < n && Find(names, n, names[idx]) == idx) return names[idx];
    return std::to_string(idx);
}
std::string Space(uint32_t s) { return kSpaces[s & 15] ? kSpaces[s & 15] : "s" + std::to_string(s & 15); }

}  // namespace

std::string Disassemble(const uint32_t* code, size_t count) {
    std::string out;
    size_t pc = 0;
    auto next = [&]() -> uint32_t { return pc < count ? code[pc++] : 0; };
    while (pc < count) {
        const uint32_t w = next();
        const int op = int(w >> 24);
        const uint32_t a = (w >> 16) & 0xFF, b = (w >> 8) & 0xFF, c = w & 0xFF;
        std::string line;
        auto arith = [&](int base) -> const Arith* {
            for (const Arith& f : kArith)
                if (f.op == base) return &f;
            return nullptr;
        };
        if (const Arith* f = op < 40 ? arith(op) : nullptr) {
            line = std::string(f->name) + " " + R(a) + ", " + R(b) + ", " + R(c);
        } else if (const Arith* f = op >= 40 && op < 80 ? arith(op - 40) : nullptr) {
            line = std::string(f->name) + " " + R(a) + ", " + R(b) + ", " +
                   (f->kind == kFloat ? F(float(c) * 0.125f) : I(int8_t(c)));
        } else if (const Arith* f = op >= 80 && op < 120 ? arith(op - 80) : nullptr; f && f->imm32) {
            uint32_t x = next();
            line = std::string(f->name) + " " + R(a) + ", " + R(b) + ", " +
                   (f->kind == kFloat ? F(BitsFloat(x)) : I(int32_t(x)));
        } else if (op == 10 || op == 50 || op == 90) {
            line = "mov " + R(a) + ", " + (op == 10 ? R(c) : op == 50 ? I(int8_t(c)) : I(int32_t(next())));
        } else if (op == 57) {
            line = "fmov " + R(a) + ", " + F(float(c) * 0.125f);
        } else if (op == 99 || op == 100) {
            line = std::string(op == 99 ? "rshl " : "rshr ") + R(a) + ", " + R(b) + ", " + I(int8_t(c));
        } else if (op >= 150 && op <= 185) {
            int g = (op - 150) / 6, rel = (op - 150) % 6;
            bool fl = g >= 3;
            std::string x = g % 3 == 0 ? R(c)
                            : g == 1   ? I(int8_t(c))
                            : g == 4   ? F(float(c) * 0.125f)
                            : g == 2   ? I(int32_t(next()))
                                       : F(BitsFloat(next()));
            line = std::string(fl ? "fs" : "s") + kRel[rel] + " " + R(a) + ", " + R(b) + ", " + x;
        } else if (op >= 200 && op <= 247 && op != 222 && op != 223) {
            int g, rel;
            if (op < 216) {
                g = (op - 200) / 8;
                rel = (op - 200) % 8;
            } else if (op < 222) {
                g = 2;
                rel = op - 216;
            } else {
                g = 3 + (op - 224) / 8;
                rel = (op - 224) % 8;
            }
            bool fl = g >= 3;
            std::string x = g % 3 == 0 ? R(c)
                            : g == 1   ? I(int8_t(c))
                            : g == 4   ? F(float(c) * 0.125f)
                            : g == 2   ? I(int32_t(next()))
                                       : F(BitsFloat(next()));
            line = std::string(fl ? "fb" : "b") + kRel[rel] + " " + R(b) + ", " + x + ", " +
                   Off(int32_t(next()));
        } else {
            switch (op) {
            case 120: line = "jmp " + Off(4 * int16_t(w & 0xFFFF)); break;
            case 121: line = "jnz " + R(a) + ", " + Off(4 * int16_t(w & 0xFFFF)); break;
            case 122: line = "jz " + R(a) + ", " + Off(4 * int16_t(w & 0xFFFF)); break;
            case 126: line = "call " + Off(int32_t(next())); break;
            case 136: line = "ret"; break;
            case 144: line = "reti"; break;
            case 137: line = "end"; break;
            case 255: line = "brk"; break;
            case 79: line = "nop"; break;
            case 131:
            case 132: {
                int32_t lo = int32_t(next()), hi = int32_t(next());
                line = std::string(op == 131 ? "switch " : "switchd ") + R(a) + ", " + I(lo) + ", " + I(hi) +
                       ", " + Off(int32_t(next()));
                int64_t n = op == 131 ? int64_t(b) : int64_t(hi) - lo + 1;
                for (int64_t k = 0; k < n && pc < count; ++k) {
                    if (op == 131) {
                        int32_t v = int32_t(next());
                        line += ", " + std::to_string(v) + ":" + Off(int32_t(next()));
                    } else {
                        line += ", " + Off(int32_t(next()));
                    }
                }
                break;
            }
            case 128:
            case 147:
                line = std::string(op == 128 ? "proc " : "procy ") + NativeName(next(), true) + ", " + R(b);
                break;
            case 129:
            case 148:
                line = std::string(op == 129 ? "func " : "funcy ") + R(a) + ", " + NativeName(next(), false) +
                       ", " + R(b);
                break;
            case 31: line = "wait " + R(c); break;
            case 71: line = "wait " + I(c); break;
            case 111: line = "wait " + I(int32_t(next())); break;
            case 139: line = "inc " + R(a); break;
            case 140: line = "dec " + R(a); break;
            case 141: line = "finc " + R(a); break;
            case 142: line = "fdec " + R(a); break;
            case 143: line = "not " + R(a) + ", " + R(c); break;
            case 145: line = "itof " + R(a) + ", " + R(c); break;
            case 146: line = "ftoi " + R(a) + ", " + R(c); break;
            case 133: line = "clr " + R(a); break;
            case 134: line = "clr " + R(a) + ", " + R(b); break;
            case 135: line = "clr " + R(a) + ", " + R(b) + ", " + R(c); break;
            case 123: line = "copy " + R(a) + ", " + R(b) + ", " + I(c); break;
            case 124: {
                uint32_t x = next(), y = next();
                line = "ldw " + R(a) + ", " + R(b) + ", " + I(int32_t(x)) + ", " + I(int32_t(y));
                break;
            }
            case 125: {
                uint32_t x = next(), y = next(), z = next();
                line = "ldw3 " + R(a) + ", " + R(b) + ", " + R(c) + ", " + I(int32_t(x)) + ", " +
                       I(int32_t(y)) + ", " + I(int32_t(z));
                break;
            }
            case 17: line = "field " + I(c); break;
            case 34: line = "arr " + R(a) + ", " + R(c); break;
            case 74: line = "arr " + R(a) + ", " + I(c); break;
            case 114: line = "arr " + R(a) + ", " + I(int32_t(next())); break;
            case 21: line = "ald " + R(a) + ", " + R(b) + ", " + R(c); break;
            case 61: line = "ald " + R(a) + ", " + R(b) + ", " + I(int8_t(c)); break;
            case 101: line = "ald " + R(a) + ", " + R(b) + ", " + I(int32_t(next())); break;
            case 22:
            case 23:
            case 24:
            case 25:
            case 62:
            case 63:
            case 64:
            case 65:
            case 102:
            case 103:
            case 104:
            case 105: {
                int form = op < 40 ? op - 22 : op < 80 ? op - 62 : op - 102;
                std::string idx = op < 40   ? R(c)
                                  : op < 80 ? (form <= 1 ? I(c) : I(int8_t(c)))
                                            : I(int32_t(next()));
                std::string val = form == 0   ? R(a)
                                  : form == 1 ? I(int8_t(a))
                                  : form == 2 ? F(float(a) * 0.125f)
                                              : I(int32_t(next()));
                line = "ast " + R(b) + ", " + idx + ", " + val;
                break;
            }
            case 26: line = "ld " + R(a) + ", " + Space(b >> 4) + "[" + R(b) + "]"; break;
            case 66: line = "ld " + R(a) + ", " + Space(b >> 4) + "[" + I(w & 0xFFF) + "]"; break;
            case 106: line = "ld " + R(a) + ", " + Space(b >> 4) + "[" + I(next()) + "]"; break;
            case 33: line = "lea " + R(a) + ", " + Space(b >> 4) + "[" + R(b) + "]"; break;
            case 73: line = "lea " + R(a) + ", " + Space(b >> 4) + "[" + I(w & 0xFFF) + "]"; break;
            case 113: line = "lea " + R(a) + ", " + Space(b >> 4) + "[" + I(next()) + "]"; break;
            case 27:
            case 28:
            case 29:
            case 30:
            case 67:
            case 68:
            case 69:
            case 70:
            case 107:
            case 108:
            case 109:
            case 110: {
                int form = op < 40 ? op - 27 : op < 80 ? op - 67 : op - 107;
                std::string idx = op < 40 ? R(c) : op < 80 ? I(w & 0xFFF) : I(next());
                std::string val = form == 0   ? R(a)
                                  : form == 1 ? I(int8_t(a))
                                  : form == 2 ? F(float(a) * 0.125f)
                                              : I(int32_t(next()));
                line = "st " + Space(b >> 4) + "[" + idx + "], " + val;
                break;
            }
            case 39: line = "tgt " + R(c); break;
            default: line = ".word " + I(w); break;
            }
        }
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace stratasm
