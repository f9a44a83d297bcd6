// The Murl virtual machine: runs a strat's code once a frame from where it
// last stopped until it yields, waits, ends or blocks in a native.
//
// Instruction word: operation in bits 24-31, registers a, b, c in bits
// 16-23, 8-15 and 0-7; registers are slots of the strat's frame.
// Immediates and branch offsets follow the instruction word. The
// operations are listed in stratops.inc, the encoding in stratcode.h; each
// family of operations runs in one handler of the Machine below.
//
// The machine keeps every access inside what it may touch: code words
// inside the WAD's code block, registers inside the frame, array slots and
// variable slots inside their storage, the call stack inside its 16
// entries. Code that goes outside stops its strat with a debug message.
#include <cmath>
#include <cstring>

#include "debugprint.h"
#include "gamedata.h"
#include "memorymanager.h"
#include "stratcode.h"
#include "stratmgr.h"

using MathLib::FloatToInt;
using murl::Action;
using murl::AsFloat;
using murl::Family;
using murl::FloatBits;
using murl::Form;
using murl::Info;
using murl::Op;
using murl::SmallFloat;
using murl::SmallInt;
using murl::Space;

namespace {

// A relation of a comparison or branch; nor and nand test both sides
// against zero.
template <typename T>
bool Test(Action rel, T l, T r) {
    switch (rel) {
    case Action::kEq: return l == r;
    case Action::kNe: return l != r;
    case Action::kGe: return l >= r;
    case Action::kLe: return l <= r;
    case Action::kGt: return l > r;
    case Action::kLt: return l < r;
    case Action::kNor: return !(l != 0 || r != 0);
    default: return !(l != 0 && r != 0);  // kNand
    }
}
constexpr bool IsLogical(Action rel) { return rel == Action::kNor || rel == Action::kNand; }

// Integer division and remainder by 0 give 0 and are reported once.
void DivideByZero(CStrat* s) {
    static bool reported = false;
    if (reported) return;
    reported = true;
    printfRedirector("Murl: %s divides by zero; the result is 0.\n", s->mType->Name());
}
i32 Div(CStrat* s, i32 l, i32 r) {
    if (r == 0) {
        DivideByZero(s);
        return 0;
    }
    if (r == -1) return i32(0u - u32(l));
    return l / r;
}
i32 Rem(CStrat* s, i32 l, i32 r) {
    if (r == 0) {
        DivideByZero(s);
        return 0;
    }
    if (r == -1) return 0;
    return l % r;
}

// l op x of an integer operation (wrapping); shifts take their count mod 32.
inline i32 IntOp(CStrat* s, Action op, i32 l, i32 x) {
    switch (op) {
    case Action::kAdd: return i32(u32(l) + u32(x));
    case Action::kSub: return i32(u32(l) - u32(x));
    case Action::kMul: return i32(u32(l) * u32(x));
    case Action::kDiv: return Div(s, l, x);
    case Action::kRSub: return i32(u32(x) - u32(l));
    case Action::kRDiv: return Div(s, x, l);
    case Action::kAnd: return l & x;
    case Action::kOr: return l | x;
    case Action::kXor: return l ^ x;
    case Action::kLOr: return (l != 0 || x != 0) ? 1 : 0;
    case Action::kLAnd: return (l != 0 && x != 0) ? 1 : 0;
    case Action::kShl: return i32(u32(l) << (u32(x) & 31));
    case Action::kShr:  // shifts arithmetically, as sar
    case Action::kSar: return l >> (u32(x) & 31);
    case Action::kRem: return Rem(s, l, x);
    default: return Rem(s, x, l);  // kRRem
    }
}

inline float FloatOp(Action op, float l, float x) {
    switch (op) {
    case Action::kAdd: return l + x;
    case Action::kSub: return l - x;
    case Action::kMul: return l * x;
    case Action::kDiv: return l / x;
    case Action::kRSub: return x - l;
    case Action::kRDiv: return x / l;
    case Action::kRem: return std::fmod(l, x);
    default: return std::fmod(x, l);  // kRRem
    }
}

// The value of a write: n slots from register a, or an immediate (its
// further slots 0).
struct Src {
    bool reg;
    u32 v;  // register number or immediate word
};

// The value a Put* operation stores: register a, a small immediate in
// field a, or the word read after the instruction.
Src PutValue(Action put, u32 a, u32 word) {
    switch (put) {
    case Action::kPutReg: return {true, a};
    case Action::kPutInt: return {false, u32(SmallInt(a))};
    case Action::kPutFloat: return {false, FloatBits(SmallFloat(a))};
    default: return {false, word};  // kPutWord
    }
}

// Console addresses lie below 2 GB (ps2/addr.h): a handle at or above
// names no slot.
constexpr u32 kConsoleAddressEnd = 0x80000000u;

// Why a run stops early.
enum class Stop { kNone, kFault, kEnd };

}  // namespace

void CStrat::Fault(const char* what) {
    printfRedirector("Murl: strat %s stopped: %s.\n", mType ? mType->Name() : "?", what);
    mStratFlags |= kYield | kStopped;
}

const u32* CStrat::ProcessNextMessage() {
    CMessage* m = mMessages;
    if (!m) return nullptr;
    if (m->mKind >= 0) {
        MessageSender = m->mSender;
        MessageParam = m->mParam;
        MessageFlags = m->mFlags;
    } else if (m->mKind == kMsgCollision) {
        CollideStrat = m->mSender;
    }
    const u32* handler = m->mHandler;
    mMessages = mMgr->FreeMessage(m);
    return handler;
}

namespace {

// One run of the machine: the strat, its frame and code bounds, and the
// two registers that live for one run.
struct Machine {
    CStrat* s;
    MurlVar* frame;
    u32 slots;
    const u32* codeStart;
    const u32* codeEnd;
    const u32* pc;
    const u32* at = nullptr;  // the word of the running instruction
    int field = -1;           // element-field register
    int target = -1;          // target-register number
    const char* fault = nullptr;
    MurlVar scratch[3] = {};

    MurlVar& R(u32 n) {
        if (n < slots) return frame[n];
        fault = "register outside the frame";
        return scratch[0];
    }
    // n consecutive registers from r.
    MurlVar* Regs(u32 r, u32 n) {
        if (u64(r) + n <= slots) return frame + r;
        fault = "registers outside the frame";
        scratch[0].u = scratch[1].u = scratch[2].u = 0;
        return scratch;
    }
    u32 Next() {
        if (pc >= codeStart && pc < codeEnd) return *pc++;
        fault = "code outside its block";
        return 0;
    }
    // A jump by a signed byte count from `from`, rounded toward zero to words.
    void Jump(const u32* from, i32 bytes) { pc = from + bytes / 4; }
    void Push(const u32* ret) {
        if (s->mCallStackTop >= s->mCallStack + CStrat::kCallStackSize) {
            fault = "call stack overflow";
            return;
        }
        *s->mCallStackTop++ = ret;
    }
    void Pop() {
        if (s->mCallStackTop <= s->mCallStack) {
            fault = "call stack underflow";
            return;
        }
        pc = *--s->mCallStackTop;
    }

    // Slots [addr, addr + 4n) of a handle held by a script, inside a frame,
    // the world block or the level heap.
    MurlVar* Slots(u32 addr, u32 n) {
        if (!addr || (addr & 3) || addr >= kConsoleAddressEnd) {
            fault = "array address is not a slot";
            return scratch;
        }
        MurlVar* p = FromAddr<MurlVar>(addr);
        auto inside = [&](const void* base, size_t bytes) {
            auto b = reinterpret_cast<const u8*>(base);
            auto q = reinterpret_cast<const u8*>(p);
            return q >= b && size_t(q - b) <= bytes && size_t(4) * n <= bytes - size_t(q - b);
        };
        if (inside(frame, size_t(slots) * 4) || inside(s->mMgr->mWorld, sizeof s->mMgr->mWorld)) return p;
        if (GameData.mLevelHeap ? GameData.mLevelHeap->Contains(p, size_t(4) * n) : true) return p;
        fault = "array outside its storage";
        return scratch;
    }

    // The slot of type variable i; a fault (and null) when no console
    // address holds it.
    MurlVar* TypeVar(i32 i) {
        MurlVar* t = s->mType->TypeVars();
        if (!t || i < 0 || u64(ToAddr(t)) + 4 * u64(i) >= kConsoleAddressEnd) {
            fault = "type variable outside the table";
            return nullptr;
        }
        return Slots(ToAddr(t) + 4 * u32(i), 1);
    }

    // The slot of element i (field f, or the whole element) of the array at base.
    MurlVar* Element(u32 base, i32 i, u32* width) {
        MurlVar* desc = Slots(base - 4, 1);
        if (fault) return scratch;
        u32 count = desc->u & 0xFFFF;
        i32 stride = i16(desc->u >> 16);
        if (stride <= 0 || i < 0 || u32(i) >= count) {
            fault = "array index outside the array";
            return scratch;
        }
        u32 at = u32(i) * u32(stride);
        *width = 1;
        if (field >= 0) {
            if (field >= stride) {
                fault = "element field outside the element";
                return scratch;
            }
            at += u32(field);
            field = -1;
        } else if (stride == 3) {
            *width = 3;
        }
        return Slots(base + at * 4, *width);
    }
    void ArrayRead(u32 a, u32 base, i32 i) {
        u32 w = 0;
        MurlVar* e = Element(base, i, &w);
        if (fault) return;
        MurlVar* d = Regs(a, w);
        std::memmove(d, e, w * 4);
    }
    void ArrayWrite(u32 base, i32 i, Src src) {
        u32 w = 0;
        MurlVar* e = Element(base, i, &w);
        if (fault) return;
        const MurlVar* v = Get(src, w);
        if (!fault) std::memmove(e, v, w * 4);
    }
    MurlVar imm[3] = {};
    const MurlVar* Get(Src src, u32 n) {
        if (src.reg) return Regs(src.v, n);
        imm[0].u = src.v;
        imm[1].u = imm[2].u = 0;
        return imm;
    }

    CStrat* Strat(u32 handle) { return s->mMgr->PoolElement(handle); }
    CStrat* SpaceStrat(Space space, bool write) {
        CStratMgr* m = s->mMgr;
        switch (space) {
        case Space::kOwn: return s;
        case Space::kParent: return s->mParent;
        case Space::kCamera: return m->Camera();
        case Space::kRef4: return m->WorldStrat(CStratMgr::kWRef4);
        case Space::kPlayer: return m->Player();
        case Space::kLastSpawned: return s->mLastSpawned;
        case Space::kCollide: return CStrat::CollideStrat;
        default: break;
        }
        (void)write;
        return nullptr;
    }

    // Reads variable i of space sp into R[a]; kEnd when the run must end.
    Stop Read(Space sp, i32 i, u32 a) {
        switch (sp) {
        case Space::kImmediate: R(a).i = i; return Stop::kNone;
        case Space::kIndexed: R(a) = R(u32(i)); return Stop::kNone;
        case Space::kWorld:
            if (u32(i) >= u32(CStratMgr::kWorldWords)) {
                fault = "world word outside the world block";
                return Stop::kFault;
            }
            R(a) = s->mMgr->mWorld[i];
            return Stop::kNone;
        case Space::kType: {
            MurlVar* v = TypeVar(i);
            if (!v) return Stop::kFault;
            if (!fault) R(a) = *v;
            return Stop::kNone;
        }
        case Space::kParentFrame: {
            CStrat* p = s->mParent;
            if (!p) return Stop::kNone;
            if (!p->mFrame || u32(i) >= p->mType->mFrameSize) {
                fault = "parent slot outside its frame";
                return Stop::kFault;
            }
            R(a) = p->mFrame[i];
            return Stop::kNone;
        }
        case Space::kRegister:
        case Space::kPublic: {
            CStrat* t = Strat(R(a).u);
            if (!t) return Stop::kNone;
            MurlVar* d = Regs(a, 1);
            if (sp == Space::kPublic) {
                const CPublicVar* v = t->FindPublicVar(u32(i));
                if (!v) return Stop::kNone;
                d = Regs(a, v->mSize == 3 ? 3 : 1);
                if (!fault) t->ReadPublicVar(d, s, u32(i));
                return Stop::kNone;
            }
            return ReadAttribute(t, i, a);
        }
        case Space::kOwn:
        case Space::kParent:
        case Space::kCamera:
        case Space::kRef4:
        case Space::kPlayer:
        case Space::kLastSpawned:
        case Space::kCollide: {
            CStrat* t = SpaceStrat(sp, false);
            if (!t)
                return (sp == Space::kCamera || sp == Space::kRef4 || sp == Space::kPlayer) ? Stop::kEnd
                                                                                            : Stop::kNone;
            return ReadAttribute(t, i, a);
        }
        default: return Stop::kNone;
        }
    }
    Stop ReadAttribute(CStrat* t, i32 i, u32 a) {
        int n = AVarSlots(i);
        if (n == 0) return Stop::kNone;
        MurlVar* d = Regs(a, u32(n));
        if (!fault) t->ReadAVar(d, s, i);
        return Stop::kNone;
    }

    // Writes variable i of space sp from a register or an immediate.
    void Write(Space sp, i32 i, Src src) {
        const MurlVar* v = nullptr;
        if (sp != Space::kPublic && sp != Space::kRegister && sp != Space::kOwn && sp != Space::kParent &&
            sp != Space::kCamera && sp != Space::kRef4 && sp != Space::kPlayer && sp != Space::kLastSpawned &&
            sp != Space::kCollide) {
            v = Get(src, 1);
            if (fault) return;
        }
        switch (sp) {
        case Space::kImmediate: return;
        case Space::kIndexed: R(u32(i)) = v[0]; return;
        case Space::kWorld:
            if (u32(i) >= u32(CStratMgr::kWorldWords)) {
                fault = "world word outside the world block";
                return;
            }
            s->mMgr->mWorld[i] = v[0];
            return;
        case Space::kType: {
            MurlVar* d = TypeVar(i);
            if (d && !fault) *d = v[0];
            return;
        }
        case Space::kParentFrame: {
            CStrat* p = s->mParent;
            if (!p) return;
            if (!p->mFrame || u32(i) >= p->mType->mFrameSize) {
                fault = "parent slot outside its frame";
                return;
            }
            p->mFrame[i] = v[0];
            return;
        }
        case Space::kRegister:
        case Space::kPublic: {
            if (target < 0) {
                fault = "variable write before its target register is set";
                return;
            }
            CStrat* t = Strat(R(u32(target)).u);
            if (!t) return;
            if (sp == Space::kPublic) {
                const CPublicVar* e = t->FindPublicVar(u32(i));
                if (!e) return;
                v = Get(src, e->mSize == 3 ? 3 : 1);
                if (!fault) t->WritePublicVar(s, u32(i), v);
            } else {
                WriteAttribute(t, i, src);
            }
            return;
        }
        case Space::kOwn:
        case Space::kParent:
        case Space::kCamera:
        case Space::kRef4:
        case Space::kPlayer:
        case Space::kLastSpawned:
        case Space::kCollide:
            if (CStrat* t = SpaceStrat(sp, true)) WriteAttribute(t, i, src);
            return;
        default: return;
        }
    }
    void WriteAttribute(CStrat* t, i32 i, Src src) {
        int n = AVarSlots(i);
        if (n == 0) return;
        const MurlVar* v = Get(src, u32(n));
        if (!fault) t->WriteAVar(s, i, v);
    }
    void Address(Space sp, i32 i, u32 a) {
        switch (sp) {
        case Space::kWorld:
            if (u32(i) >= u32(CStratMgr::kWorldWords)) {
                fault = "world word outside the world block";
                return;
            }
            R(a).u = ToAddr(&s->mMgr->mWorld[i]);
            return;
        case Space::kParentFrame:
            if (CStrat* p = s->mParent) {
                if (!p->mFrame || u32(i) >= p->mType->mFrameSize) {
                    fault = "parent slot outside its frame";
                    return;
                }
                R(a).u = ToAddr(&p->mFrame[i]);
            }
            return;
        case Space::kIndexed:
            if (u32(i) >= slots) {
                fault = "register outside the frame";
                return;
            }
            R(a).u = ToAddr(&frame[i]);
            return;
        case Space::kImmediate: R(a).i = i; return;
        case Space::kType: Read(Space::kType, i, a); return;
        default: return;
        }
    }

    // Branch on a condition: the offset word follows (after any immediate).
    void Branch(bool taken) {
        const u32* from = pc;
        i32 off = i32(Next());
        if (taken && !fault) Jump(from + 1, off);
    }

    // ---- the handlers, one a family; kOp's row of stratops.inc says what
    // each runs. Fields a, b, c are those of instruction word w. ----

    template <Op kOp>
    Stop IntArith(u32 w, u32 a, u32 b, u32 c) {
        constexpr Action op = Info(kOp).action;
        constexpr Form form = Info(kOp).form;
        if constexpr (op == Action::kRShl) {
            R(a).i = i32(u32(SmallInt(c)) << (R(b).u & 31));
        } else if constexpr (op == Action::kRShr) {
            R(a).i = SmallInt(c) >> (R(b).u & 31);
        } else if constexpr (form == Form::kReg) {
            i32 x = R(c).i;
            i32 l = R(b).i;
            R(a).i = IntOp(s, op, l, x);
        } else if constexpr (form == Form::kSmall) {
            i32 l = R(b).i;
            R(a).i = IntOp(s, op, l, SmallInt(c));
        } else {
            i32 x = i32(Next());
            i32 l = R(b).i;
            if (!fault) R(a).i = IntOp(s, op, l, x);
        }
        (void)w;
        return Stop::kNone;
    }

    template <Op kOp>
    Stop FloatArith(u32 w, u32 a, u32 b, u32 c) {
        constexpr Action op = Info(kOp).action;
        constexpr Form form = Info(kOp).form;
        if constexpr (form == Form::kReg) {
            R(a).f = FloatOp(op, R(b).f, R(c).f);
        } else if constexpr (form == Form::kSmall) {
            R(a).f = FloatOp(op, R(b).f, SmallFloat(c));
        } else {
            float x = AsFloat(Next());
            if (!fault) R(a).f = FloatOp(op, R(b).f, x);
        }
        (void)w;
        return Stop::kNone;
    }

    // mov and fmov; fmov's 32-bit form is mov's (the bits are copied).
    template <Op kOp>
    Stop Move(u32 w, u32 a, u32 b, u32 c) {
        constexpr Form form = Info(kOp).form;
        if constexpr (Info(kOp).action == Action::kFloat) {
            R(a).f = SmallFloat(c);
        } else if constexpr (form == Form::kReg) {
            i32 x = R(c).i;
            R(a).i = x;
        } else if constexpr (form == Form::kSmall) {
            R(a).i = SmallInt(c);
        } else {
            i32 x = i32(Next());
            if (!fault) R(a).i = x;
        }
        (void)w, (void)b;
        return Stop::kNone;
    }

    // Comparisons (rA = 1 or 0) and conditional branches.
    template <Op kOp>
    Stop Compare(u32 w, u32 a, u32 b, u32 c) {
        constexpr Family family = Info(kOp).family;
        constexpr Action rel = Info(kOp).action;
        constexpr Form form = Info(kOp).form;
        constexpr bool isFloat = family == Family::kFloatCompare || family == Family::kFloatBranch;
        constexpr bool isBranch = family == Family::kIntBranch || family == Family::kFloatBranch;
        MurlVar l = R(b);
        bool r;
        if constexpr (form == Form::kReg) {
            MurlVar x = R(c);
            // The logical forms test float slots as integers.
            r = isFloat && !IsLogical(rel) ? Test(rel, l.f, x.f) : Test(rel, l.i, x.i);
        } else if constexpr (form == Form::kSmall) {
            r = isFloat ? Test(rel, l.f, SmallFloat(c)) : Test(rel, l.i, SmallInt(c));
        } else {
            u32 x = Next();
            r = isFloat ? Test(rel, l.f, AsFloat(x)) : Test(rel, l.i, i32(x));
        }
        if (fault) return Stop::kNone;
        if constexpr (isBranch)
            Branch(r);
        else
            R(a).i = r ? 1 : 0;
        (void)w;
        return Stop::kNone;
    }

    // jmp, jz, jnz; switch and switchd; call, ret, reti.
    template <Op kOp>
    Stop Flow(u32 w, u32 a, u32 b, u32 c) {
        constexpr Action op = Info(kOp).action;
        if constexpr (op == Action::kAlways) {
            pc += murl::JumpWords(w);
        } else if constexpr (op == Action::kNonZero) {
            if (R(a).i != 0) pc += murl::JumpWords(w);
        } else if constexpr (op == Action::kZero) {
            if (R(a).i == 0) pc += murl::JumpWords(w);
        } else if constexpr (op == Action::kSparse || op == Action::kDense) {
            SwitchOn(op == Action::kSparse, R(a).i, b);
        } else if constexpr (op == Action::kCall) {
            const u32* offAt = pc;
            i32 off = i32(Next());
            if (fault) return Stop::kNone;
            Push(offAt + 1);
            pc = offAt + 1 + (off >> 2);
        } else if constexpr (op == Action::kRet) {
            Pop();
        } else {  // kRetI: into the next handler, else back
            if (const u32* h = s->ProcessNextMessage())
                pc = h;
            else
                Pop();
        }
        (void)c;
        return Stop::kNone;
    }
    // The words after a switch: LO, HI, the default's offset; then `cases`
    // value and offset pairs (sparse) or HI - LO + 1 offsets.
    void SwitchOn(bool sparse, i32 v, u32 cases) {
        i32 lo = i32(Next()), hi = i32(Next());
        const u32* defAt = pc;
        i32 def = i32(Next());
        if (fault) return;
        const u32* to = nullptr;
        i32 off = def;
        if (v >= lo && v <= hi) {
            if (sparse) {
                for (u32 k = 0; k < cases && !fault; ++k) {
                    i32 value = i32(Next());
                    const u32* offAt = pc;
                    i32 o = i32(Next());
                    if (value == v) {
                        to = offAt;
                        off = o;
                        break;
                    }
                }
            } else {
                pc = defAt + 1 + (u32(v) - u32(lo));
                to = pc;
                off = i32(Next());
            }
        }
        if (fault) return;
        Jump((to ? to : defAt) + 1, off);
    }

    // proc, func, procy, funcy: the linked entry word follows. The native
    // reads its arguments from slot b on; a function writes its result at
    // slot a. A yielding form ends the run when the native yields, at the
    // call again when the native asks to be repeated.
    template <Op kOp>
    Stop Native(u32 w, u32 a, u32 b, u32 c) {
        constexpr Action op = Info(kOp).action;
        constexpr bool proc = op == Action::kProc || op == Action::kProcYield;
        constexpr bool yields = op == Action::kProcYield || op == Action::kFuncYield;
        const murl::LinkedNative entry = murl::DecodeLinked(Next());
        if (fault) return Stop::kNone;
        if (!entry.linked || entry.kind != (proc ? murl::kNativeProc : murl::kNativeFunc) ||
            entry.index >= u32(proc ? kNativeProcCount : kNativeFuncCount)) {
            fault = "native call that is not linked";
            return Stop::kFault;
        }
        if (b >= slots || (!proc && a >= slots)) {
            fault = "native call's registers outside the frame";
            return Stop::kFault;
        }
        if constexpr (proc)
            gNativeProcList[entry.index](s, &frame[b]);
        else
            gNativeFuncList[entry.index](s, &frame[a], &frame[b]);
        if (yields && (s->mStratFlags & CStrat::kYield)) {
            if (s->mStratFlags & CStrat::kRepeatNative) pc = at;
            return Stop::kEnd;
        }
        (void)w, (void)c;
        return Stop::kNone;
    }

    // wait, end, brk (the run ends at it and tries it again next frame), nop.
    template <Op kOp>
    Stop Control(u32 w, u32 a, u32 b, u32 c) {
        constexpr Action op = Info(kOp).action;
        constexpr Form form = Info(kOp).form;
        (void)w, (void)a, (void)b;
        if constexpr (op == Action::kWait) {
            i32 x = form == Form::kReg ? R(c).i : form == Form::kSmall ? i32(c) : i32(Next());
            if (fault) return Stop::kFault;
            s->mWait = x == 0 ? 0 : x - 1;
            return Stop::kEnd;
        } else if constexpr (op == Action::kEnd) {
            s->mStratFlags |= CStrat::kYield | CStrat::kDead;
            return Stop::kEnd;
        } else if constexpr (op == Action::kBreak) {
            pc = at;
            return Stop::kEnd;
        } else {
            return Stop::kNone;  // kNop
        }
    }

    template <Op kOp>
    Stop Register(u32 w, u32 a, u32 b, u32 c) {
        switch (Info(kOp).action) {
        case Action::kInc: R(a).u += 1; break;
        case Action::kDec: R(a).u -= 1; break;
        case Action::kFInc: R(a).f += 1.0f; break;
        case Action::kFDec: R(a).f -= 1.0f; break;
        case Action::kNot: R(a).i = R(c).i == 0 ? 1 : 0; break;
        case Action::kIToF: R(a).f = float(R(c).i); break;
        case Action::kFToI: R(a).i = FloatToInt(R(c).f); break;
        case Action::kClr3: R(c).u = 0; [[fallthrough]];
        case Action::kClr2: R(b).u = 0; [[fallthrough]];
        case Action::kClr1: R(a).u = 0; break;
        case Action::kCopy:  // c registers from rB to rA
            if (c) {
                MurlVar* d = Regs(a, c);
                MurlVar* src = Regs(b, c);
                if (!fault)
                    for (u32 i = 0; i < c; ++i) d[i] = src[i];
            }
            break;
        case Action::kLdw2:
        case Action::kLdw3: {  // the words after the instruction into rA, rB (, rC)
            constexpr bool three = Info(kOp).action == Action::kLdw3;
            u32 x = Next(), y = Next(), z = three ? Next() : 0;
            if (fault) break;
            R(a).u = x;
            R(b).u = y;
            if (three) R(c).u = z;
            break;
        }
        default: break;
        }
        (void)w;
        return Stop::kNone;
    }

    // field, ald, ast, arr.
    template <Op kOp>
    Stop Array(u32 w, u32 a, u32 b, u32 c) {
        constexpr Action op = Info(kOp).action;
        constexpr Form form = Info(kOp).form;
        (void)w;
        if constexpr (op == Action::kField) {
            if (a == 0) field = int(c);
        } else if constexpr (op == Action::kLoad) {  // ald rA, rB, i
            if constexpr (form == Form::kWord) {
                i32 i = i32(Next());
                if (!fault) ArrayRead(a, R(b).u, i);
            } else {
                ArrayRead(a, R(b).u, form == Form::kReg ? R(c).i : SmallInt(c));
            }
        } else if constexpr (op == Action::kLocal) {  // arr rA, d: a local array at slot rA of descriptor d
            u32 d = form == Form::kReg ? R(c).u : form == Form::kSmall ? c : Next();
            if (fault) return Stop::kNone;
            u32 n = R(a).u;
            u32 count = d & 0xFFFF;
            i32 stride = i16(d >> 16);
            u64 size = stride > 0 ? u64(count) * u64(stride) : 0;
            if (stride < 0 || u64(n) + 1 + size > slots) {
                fault = "local array outside the frame";
                return Stop::kFault;
            }
            frame[n].u = d;
            std::memset(&frame[n + 1], 0, size_t(size) * 4);
            R(a).u = ToAddr(&frame[n + 1]);
        } else {  // ast rB, i, value: the index word, then the value word follow
            i32 i = form == Form::kWord ? i32(Next()) : 0;
            u32 word = op == Action::kPutWord ? Next() : 0;
            if (fault) return Stop::kNone;
            if constexpr (form == Form::kReg) i = R(c).i;
            // A small index is unsigned with a register or integer value.
            if constexpr (form == Form::kSmall)
                i = op == Action::kPutReg || op == Action::kPutInt ? i32(c) : SmallInt(c);
            ArrayWrite(R(b).u, i, PutValue(op, a, word));
        }
        return Stop::kNone;
    }

    // ld, st, lea, tgt. The space is in field b; a register index of ld and
    // lea is register b itself (ld takes its float value).
    template <Op kOp>
    Stop Variable(u32 w, u32 a, u32 b, u32 c) {
        constexpr Action op = Info(kOp).action;
        constexpr Form form = Info(kOp).form;
        const Space sp = Space(murl::VarSpace(b));
        if constexpr (op == Action::kTarget) {
            if (a == 1) target = int(c);
            return Stop::kNone;
        } else if constexpr (op == Action::kLoad) {
            if constexpr (form == Form::kReg) {
                MurlVar ib = R(b);
                if (!fault) return Read(sp, FloatToInt(ib.f), a);
            } else if constexpr (form == Form::kSmall) {
                return Read(sp, i32(murl::VarSmallIndex(w)), a);
            } else {
                i32 i = i32(Next());
                if (!fault) return Read(sp, i, a);
            }
            return Stop::kNone;
        } else if constexpr (op == Action::kAddress) {
            if constexpr (form == Form::kWord) {
                i32 i = i32(Next());
                if (!fault) Address(sp, i, a);
            } else {
                Address(sp, form == Form::kReg ? R(b).i : i32(murl::VarSmallIndex(w)), a);
            }
            return Stop::kNone;
        } else {  // st SPACE[i], value: the index word, then the value word follow
            i32 i = form == Form::kReg     ? R(c).i
                    : form == Form::kSmall ? i32(murl::VarSmallIndex(w))
                                           : i32(Next());
            if (fault) return Stop::kNone;
            u32 word = op == Action::kPutWord ? Next() : 0;
            if (!fault) Write(sp, i, PutValue(op, a, word));
            return Stop::kNone;
        }
    }

    // Runs operation kOp by its family's handler.
    template <Op kOp>
    Stop Run(u32 w, u32 a, u32 b, u32 c) {
        constexpr Family f = Info(kOp).family;
        if constexpr (f == Family::kIntArith)
            return IntArith<kOp>(w, a, b, c);
        else if constexpr (f == Family::kFloatArith)
            return FloatArith<kOp>(w, a, b, c);
        else if constexpr (f == Family::kMove)
            return Move<kOp>(w, a, b, c);
        else if constexpr (f == Family::kIntCompare || f == Family::kFloatCompare ||
                           f == Family::kIntBranch || f == Family::kFloatBranch)
            return Compare<kOp>(w, a, b, c);
        else if constexpr (f == Family::kJump || f == Family::kSwitch || f == Family::kCall)
            return Flow<kOp>(w, a, b, c);
        else if constexpr (f == Family::kNative)
            return Native<kOp>(w, a, b, c);
        else if constexpr (f == Family::kWait || f == Family::kControl)
            return Control<kOp>(w, a, b, c);
        else if constexpr (f == Family::kRegister)
            return Register<kOp>(w, a, b, c);
        else if constexpr (f == Family::kArray)
            return Array<kOp>(w, a, b, c);
        else
            return Variable<kOp>(w, a, b, c);
    }
};

}  // namespace

void CStrat::ExecuteVM() {
    mStratFlags &= ~(kYield | kRepeatNative);
    if (mStratFlags & kStopped) return;
    if (mWait != 0) {
        --mWait;
        return;
    }
    CStratWad* wad = mType->Wad();
    Machine m{this, mFrame, mFrame ? mType->mFrameSize : 0u, wad->Code(), wad->Code() + wad->mCodeWords, mPC};
    if (const u32* handler = ProcessNextMessage()) {
        m.Push(m.pc);
        m.pc = handler;
    }

    while (!m.fault) {
        m.at = m.pc;
        const u32 w = m.Next();
        if (m.fault) break;
        const murl::Fields f = murl::Decode(w);
        Stop stop = Stop::kNone;
        switch (f.op) {
#define MURL_OP(name, number, mnemonic, family, form, action) \
    case Op::k##name:                                         \
        stop = m.Run<Op::k##name>(w, f.a, f.b, f.c);          \
        break;
#include "stratops.inc"
#undef MURL_OP
        default: break;  // numbers that name no operation have no effect
        }
        if (m.fault) break;
        if (stop == Stop::kEnd) {
            mPC = m.pc;
            return;
        }
    }
    // A fault: the strat's machine stops where it went wrong.
    mPC = m.pc;
    Fault(m.fault);
}
