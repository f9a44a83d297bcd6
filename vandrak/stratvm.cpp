// The Murl virtual machine: runs a strat's code once a frame from where it
// last stopped until it yields, waits, ends or blocks in a native.
//
// Instruction word: operation in bits 24-31, registers a, b, c in bits
// 16-23, 8-15 and 0-7; registers are slots of the strat's frame.
// Immediates and branch offsets follow the instruction word.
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
#include "stratmgr.h"

using MathLib::FloatToInt;

namespace {

enum Relation { kEq, kNe, kGe, kLe, kGt, kLt };

template <typename T>
bool Compare(int rel, T l, T r) {
    switch (rel) {
    case kEq: return l == r;
    case kNe: return l != r;
    case kGe: return l >= r;
    case kLe: return l <= r;
    case kGt: return l > r;
    default: return l < r;
    }
}

float Imm8F(u32 c) { return float(c & 0xFF) * 0.125f; }
i32 Imm8I(u32 c) { return i8(c & 0xFF); }
float AsFloat(u32 w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
u32 FromFloat(float f) {
    u32 w;
    std::memcpy(&w, &f, 4);
    return w;
}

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

i32 Arith(CStrat* s, int op, i32 l, i32 x) {
    switch (op) {
    case 0: return i32(u32(l) + u32(x));
    case 1: return i32(u32(l) - u32(x));
    case 2: return i32(u32(l) * u32(x));
    case 3: return Div(s, l, x);
    case 4: return i32(u32(x) - u32(l));
    case 5: return Div(s, x, l);
    case 6: return l & x;
    case 7: return l | x;
    case 8: return l ^ x;
    case 9: return (l != 0 || x != 0) ? 1 : 0;
    case 32: return (l != 0 && x != 0) ? 1 : 0;
    case 10: return x;
    case 18: return i32(u32(l) << (u32(x) & 31));
    case 19:
    case 20: return l >> (u32(x) & 31);
    case 35: return Rem(s, l, x);
    default: return Rem(s, x, l);  // 36
    }
}

float FArith(int op, float l, float x) {
    switch (op) {
    case 11: return l + x;
    case 12: return l - x;
    case 13: return l * x;
    case 14: return l / x;
    case 15: return x - l;
    case 16: return x / l;
    case 37: return std::fmod(l, x);
    default: return std::fmod(x, l);  // 38
    }
}

bool IsIntArith(int op) {
    return (op >= 0 && op <= 10) || op == 32 || (op >= 18 && op <= 20) || op == 35 || op == 36;
}
bool IsFloatArith(int op) { return (op >= 11 && op <= 16) || op == 37 || op == 38; }

// Variable spaces.
enum : int {
    kSpaceOwn = 1,
    kSpaceParent = 2,
    kSpaceCamera = 3,
    kSpaceRef4 = 4,
    kSpaceRegister = 5,
    kSpaceType = 6,
    kSpaceWorld = 7,
    kSpaceParentFrame = 8,
    kSpaceImmediate = 9,
    kSpacePlayer = 10,
    kSpaceIndexed = 12,
    kSpaceLastSpawned = 13,
    kSpaceCollide = 14,
    kSpacePublic = 15,
};

// The value of a write: n slots from register a, or an immediate (its
// further slots 0).
struct Src {
    bool reg;
    u32 v;  // register number or immediate word
};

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
    int field = -1;   // element-field register
    int target = -1;  // target-register number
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
        if (!addr || (addr & 3)) {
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
    CStrat* SpaceStrat(int space, bool write) {
        CStratMgr* m = s->mMgr;
        switch (space) {
        case kSpaceOwn: return s;
        case kSpaceParent: return s->mParent;
        case kSpaceCamera: return m->Camera();
        case kSpaceRef4: return m->WorldStrat(CStratMgr::kWRef4);
        case kSpacePlayer: return m->Player();
        case kSpaceLastSpawned: return s->mLastSpawned;
        case kSpaceCollide: return CStrat::CollideStrat;
        default: break;
        }
        (void)write;
        return nullptr;
    }

    // Reads variable i of space sp into R[a]; kEnd when the run must end.
    Stop Read(int sp, i32 i, u32 a) {
        switch (sp) {
        case kSpaceImmediate: R(a).i = i; return Stop::kNone;
        case kSpaceIndexed: R(a) = R(u32(i)); return Stop::kNone;
        case kSpaceWorld:
            if (u32(i) >= u32(CStratMgr::kWorldWords)) {
                fault = "world word outside the world block";
                return Stop::kFault;
            }
            R(a) = s->mMgr->mWorld[i];
            return Stop::kNone;
        case kSpaceType: {
            MurlVar* t = s->mType->TypeVars();
            if (!t || i < 0) {
                fault = "type variable outside the table";
                return Stop::kFault;
            }
            MurlVar* v = Slots(ToAddr(t + i), 1);
            if (!fault) R(a) = *v;
            return Stop::kNone;
        }
        case kSpaceParentFrame: {
            CStrat* p = s->mParent;
            if (!p) return Stop::kNone;
            if (!p->mFrame || u32(i) >= p->mType->mFrameSize) {
                fault = "parent slot outside its frame";
                return Stop::kFault;
            }
            R(a) = p->mFrame[i];
            return Stop::kNone;
        }
        case kSpaceRegister:
        case kSpacePublic: {
            CStrat* t = Strat(R(a).u);
            if (!t) return Stop::kNone;
            MurlVar* d = Regs(a, 1);
            if (sp == kSpacePublic) {
                const CPublicVar* v = t->FindPublicVar(u32(i));
                if (!v) return Stop::kNone;
                d = Regs(a, v->mSize == 3 ? 3 : 1);
                if (!fault) t->ReadPublicVar(d, s, u32(i));
                return Stop::kNone;
            }
            return ReadAttribute(t, i, a);
        }
        case kSpaceOwn:
        case kSpaceParent:
        case kSpaceCamera:
        case kSpaceRef4:
        case kSpacePlayer:
        case kSpaceLastSpawned:
        case kSpaceCollide: {
            CStrat* t = SpaceStrat(sp, false);
            if (!t)
                return (sp == kSpaceCamera || sp == kSpaceRef4 || sp == kSpacePlayer) ? Stop::kEnd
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
    void Write(int sp, i32 i, Src src) {
        const MurlVar* v = nullptr;
        if (sp != kSpacePublic && sp != kSpaceRegister && sp != kSpaceOwn && sp != kSpaceParent &&
            sp != kSpaceCamera && sp != kSpaceRef4 && sp != kSpacePlayer && sp != kSpaceLastSpawned &&
            sp != kSpaceCollide) {
            v = Get(src, 1);
            if (fault) return;
        }
        switch (sp) {
        case kSpaceImmediate: return;
        case kSpaceIndexed: R(u32(i)) = v[0]; return;
        case kSpaceWorld:
            if (u32(i) >= u32(CStratMgr::kWorldWords)) {
                fault = "world word outside the world block";
                return;
            }
            s->mMgr->mWorld[i] = v[0];
            return;
        case kSpaceType: {
            MurlVar* t = s->mType->TypeVars();
            if (!t || i < 0) {
                fault = "type variable outside the table";
                return;
            }
            MurlVar* d = Slots(ToAddr(t + i), 1);
            if (!fault) *d = v[0];
            return;
        }
        case kSpaceParentFrame: {
            CStrat* p = s->mParent;
            if (!p) return;
            if (!p->mFrame || u32(i) >= p->mType->mFrameSize) {
                fault = "parent slot outside its frame";
                return;
            }
            p->mFrame[i] = v[0];
            return;
        }
        case kSpaceRegister:
        case kSpacePublic: {
            if (target < 0) {
                fault = "variable write before its target register is set";
                return;
            }
            CStrat* t = Strat(R(u32(target)).u);
            if (!t) return;
            if (sp == kSpacePublic) {
                const CPublicVar* e = t->FindPublicVar(u32(i));
                if (!e) return;
                v = Get(src, e->mSize == 3 ? 3 : 1);
                if (!fault) t->WritePublicVar(s, u32(i), v);
            } else {
                WriteAttribute(t, i, src);
            }
            return;
        }
        case kSpaceOwn:
        case kSpaceParent:
        case kSpaceCamera:
        case kSpaceRef4:
        case kSpacePlayer:
        case kSpaceLastSpawned:
        case kSpaceCollide:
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
    void Address(int sp, i32 i, u32 a) {
        switch (sp) {
        case kSpaceWorld:
            if (u32(i) >= u32(CStratMgr::kWorldWords)) {
                fault = "world word outside the world block";
                return;
            }
            R(a).u = ToAddr(&s->mMgr->mWorld[i]);
            return;
        case kSpaceParentFrame:
            if (CStrat* p = s->mParent) {
                if (!p->mFrame || u32(i) >= p->mType->mFrameSize) {
                    fault = "parent slot outside its frame";
                    return;
                }
                R(a).u = ToAddr(&p->mFrame[i]);
            }
            return;
        case kSpaceIndexed: R(a).u = ToAddr(&R(u32(i))); return;
        case kSpaceImmediate: R(a).i = i; return;
        case kSpaceType: Read(kSpaceType, i, a); return;
        default: return;
        }
    }

    // Branch on a condition: the offset word follows (after any immediate).
    void Branch(bool taken) {
        const u32* at = pc;
        i32 off = i32(Next());
        if (taken && !fault) Jump(at + 1, off);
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

    for (;;) {
        if (m.fault) break;
        const u32* at = m.pc;
        u32 w = m.Next();
        if (m.fault) break;
        const int op = int(w >> 24);
        const u32 a = (w >> 16) & 0xFF, b = (w >> 8) & 0xFF, c = w & 0xFF;

        if (op < 40 && IsIntArith(op)) {
            i32 x = m.R(c).i;
            i32 l = op == 10 ? 0 : m.R(b).i;
            if (op == 32 && l == 0) x = 0;
            m.R(a).i = Arith(this, op, l, x);
            continue;
        }
        if (op >= 40 && op < 80 && IsIntArith(op - 40)) {
            int base = op - 40;
            i32 l = base == 10 ? 0 : m.R(b).i;
            m.R(a).i = Arith(this, base, l, Imm8I(c));
            continue;
        }
        if (op >= 80 && op < 120 && IsIntArith(op - 80) && !(op - 80 >= 18 && op - 80 <= 20)) {
            int base = op - 80;
            i32 x = i32(m.Next());
            i32 l = base == 10 ? 0 : m.R(b).i;
            if (!m.fault) m.R(a).i = Arith(this, base, l, x);
            continue;
        }
        if (op < 40 && IsFloatArith(op)) {
            m.R(a).f = FArith(op, m.R(b).f, m.R(c).f);
            continue;
        }
        if (op >= 40 && op < 80 && IsFloatArith(op - 40)) {
            m.R(a).f = FArith(op - 40, m.R(b).f, Imm8F(c));
            continue;
        }
        if (op >= 80 && op < 120 && IsFloatArith(op - 80)) {
            float x = AsFloat(m.Next());
            if (!m.fault) m.R(a).f = FArith(op - 80, m.R(b).f, x);
            continue;
        }
        if (op >= 150 && op <= 185) {
            int group = (op - 150) / 6, rel = (op - 150) % 6;
            bool r;
            switch (group) {
            case 0: r = Compare(rel, m.R(b).i, m.R(c).i); break;
            case 1: r = Compare(rel, m.R(b).i, Imm8I(c)); break;
            case 2: r = Compare(rel, m.R(b).i, i32(m.Next())); break;
            case 3: r = Compare(rel, m.R(b).f, m.R(c).f); break;
            case 4: r = Compare(rel, m.R(b).f, Imm8F(c)); break;
            default: r = Compare(rel, m.R(b).f, AsFloat(m.Next())); break;
            }
            if (!m.fault) m.R(a).i = r ? 1 : 0;
            continue;
        }
        if (op == 222 || op == 223) continue;
        if (op >= 200 && op <= 247) {
            int group, rel;
            if (op < 216) {
                group = (op - 200) / 8;
                rel = (op - 200) % 8;
            } else if (op < 222) {
                group = 2;
                rel = op - 216;
            } else {
                group = 3 + (op - 224) / 8;
                rel = (op - 224) % 8;
            }
            bool taken;
            MurlVar l = m.R(b);
            switch (group) {
            case 0: {  // R[c], integers
                i32 x = m.R(c).i;
                taken = rel < 6 ? Compare(rel, l.i, x) : rel == 6 ? !(l.i || x) : !(l.i && x);
                break;
            }
            case 1: {  // c as signed byte
                i32 x = Imm8I(c);
                taken = rel < 6 ? Compare(rel, l.i, x) : rel == 6 ? !(l.i || x) : !(l.i && x);
                break;
            }
            case 2: taken = Compare(rel, l.i, i32(m.Next())); break;
            case 3: {  // R[c], floats; the logical forms test the slots as integers
                MurlVar x = m.R(c);
                taken = rel < 6 ? Compare(rel, l.f, x.f) : rel == 6 ? !(l.i || x.i) : !(l.i && x.i);
                break;
            }
            case 4: {  // c * 0.125
                float x = Imm8F(c);
                taken = rel < 6    ? Compare(rel, l.f, x)
                        : rel == 6 ? !(l.f != 0.0f || c != 0)
                                   : !(l.f != 0.0f && c != 0);
                break;
            }
            default: {  // float immediate
                float x = AsFloat(m.Next());
                taken = rel < 6    ? Compare(rel, l.f, x)
                        : rel == 6 ? !(l.f != 0.0f || x != 0.0f)
                                   : !(l.f != 0.0f && x != 0.0f);
                break;
            }
            }
            if (!m.fault) m.Branch(taken);
            continue;
        }

        Stop stop = Stop::kNone;
        switch (op) {
        // ---- single-register operations ----
        case 57: m.R(a).f = Imm8F(c); break;
        case 99: m.R(a).i = i32(u32(Imm8I(c)) << (m.R(b).u & 31)); break;
        case 100: m.R(a).i = Imm8I(c) >> (m.R(b).u & 31); break;
        case 123:
            if (c) {
                MurlVar* d = m.Regs(a, c);
                MurlVar* src = m.Regs(b, c);
                if (!m.fault)
                    for (u32 i = 0; i < c; ++i) d[i] = src[i];
            }
            break;
        case 124: {
            u32 x = m.Next(), y = m.Next();
            if (m.fault) break;
            m.R(a).u = x;
            m.R(b).u = y;
            break;
        }
        case 125: {
            u32 x = m.Next(), y = m.Next(), z = m.Next();
            if (m.fault) break;
            m.R(a).u = x;
            m.R(b).u = y;
            m.R(c).u = z;
            break;
        }
        case 133: m.R(a).u = 0; break;
        case 134: m.R(a).u = m.R(b).u = 0; break;
        case 135: m.R(a).u = m.R(b).u = m.R(c).u = 0; break;
        case 139: m.R(a).u += 1; break;
        case 140: m.R(a).u -= 1; break;
        case 141: m.R(a).f += 1.0f; break;
        case 142: m.R(a).f -= 1.0f; break;
        case 143: m.R(a).i = m.R(c).i == 0 ? 1 : 0; break;
        case 145: m.R(a).f = float(m.R(c).i); break;
        case 146: m.R(a).i = FloatToInt(m.R(c).f); break;

        // ---- jumps ----
        case 120: m.pc += i16(w & 0xFFFF); break;
        case 121:
            if (m.R(a).i != 0) m.pc += i16(w & 0xFFFF);
            break;
        case 122:
            if (m.R(a).i == 0) m.pc += i16(w & 0xFFFF);
            break;

        // ---- switches ----
        case 131:
        case 132: {
            i32 v = m.R(a).i;
            i32 lo = i32(m.Next()), hi = i32(m.Next());
            const u32* defAt = m.pc;
            i32 def = i32(m.Next());
            if (m.fault) break;
            const u32* to = nullptr;
            i32 off = def;
            if (v >= lo && v <= hi) {
                if (op == 131) {
                    for (u32 k = 0; k < b && !m.fault; ++k) {
                        i32 value = i32(m.Next());
                        const u32* offAt = m.pc;
                        i32 o = i32(m.Next());
                        if (value == v) {
                            to = offAt;
                            off = o;
                            break;
                        }
                    }
                } else {
                    m.pc = defAt + 1 + (u32(v) - u32(lo));
                    to = m.pc;
                    off = i32(m.Next());
                }
            }
            if (m.fault) break;
            m.Jump((to ? to : defAt) + 1, off);
            break;
        }

        // ---- subroutines ----
        case 126: {
            const u32* offAt = m.pc;
            i32 off = i32(m.Next());
            if (m.fault) break;
            m.Push(offAt + 1);
            m.pc = offAt + 1 + (off >> 2);
            break;
        }
        case 136: m.Pop(); break;
        case 144:
            if (const u32* h = ProcessNextMessage())
                m.pc = h;
            else
                m.Pop();
            break;

        // ---- native calls ----
        case 128:
        case 129:
        case 147:
        case 148: {
            u32 entry = m.Next();
            if (m.fault) break;
            bool proc = op == 128 || op == 147;
            u32 index = entry & 0xFFF, kind = (entry >> 12) & 0xF;
            if ((entry & kLinkedNativeMask) != kLinkedNativeMark || kind != (proc ? 0u : 1u) ||
                index >= u32(proc ? kNativeProcCount : kNativeFuncCount)) {
                m.fault = "native call that is not linked";
                break;
            }
            // The native reads its arguments from slot b on; a function
            // writes its result at slot a.
            if (b >= m.slots || (!proc && a >= m.slots)) {
                m.fault = "native call's registers outside the frame";
                break;
            }
            if (proc)
                gNativeProcList[index](this, &mFrame[b]);
            else
                gNativeFuncList[index](this, &mFrame[a], &mFrame[b]);
            if ((op == 147 || op == 148) && (mStratFlags & kYield)) {
                mPC = (mStratFlags & kRepeatNative) ? at : m.pc;
                return;
            }
            break;
        }

        // ---- waiting and ending ----
        case 31:
        case 71:
        case 111: {
            i32 x = op == 31 ? m.R(c).i : op == 71 ? i32(c) : i32(m.Next());
            if (m.fault) break;
            mWait = x == 0 ? 0 : x - 1;
            stop = Stop::kEnd;
            break;
        }
        case 137:
            mStratFlags |= kYield | kDead;
            stop = Stop::kEnd;
            break;
        case 255:
            // A breakpoint: this run ends here and the instruction is tried again next frame.
            m.pc = at;
            stop = Stop::kEnd;
            break;

        // ---- arrays ----
        case 17:
            if (a == 0) m.field = int(c);
            break;
        case 21: m.ArrayRead(a, m.R(b).u, m.R(c).i); break;
        case 61: m.ArrayRead(a, m.R(b).u, Imm8I(c)); break;
        case 101: {
            i32 i = i32(m.Next());
            if (!m.fault) m.ArrayRead(a, m.R(b).u, i);
            break;
        }
        case 22: m.ArrayWrite(m.R(b).u, m.R(c).i, {true, a}); break;
        case 23: m.ArrayWrite(m.R(b).u, m.R(c).i, {false, u32(Imm8I(a))}); break;
        case 24: m.ArrayWrite(m.R(b).u, m.R(c).i, {false, FromFloat(Imm8F(a))}); break;
        case 25: {
            u32 v = m.Next();
            if (!m.fault) m.ArrayWrite(m.R(b).u, m.R(c).i, {false, v});
            break;
        }
        case 62: m.ArrayWrite(m.R(b).u, i32(c), {true, a}); break;
        case 63: m.ArrayWrite(m.R(b).u, i32(c), {false, u32(Imm8I(a))}); break;
        case 64: m.ArrayWrite(m.R(b).u, Imm8I(c), {false, FromFloat(Imm8F(a))}); break;
        case 65: {
            u32 v = m.Next();
            if (!m.fault) m.ArrayWrite(m.R(b).u, Imm8I(c), {false, v});
            break;
        }
        case 102:
        case 103:
        case 104: {
            i32 i = i32(m.Next());
            if (m.fault) break;
            Src v = op == 102   ? Src{true, a}
                    : op == 103 ? Src{false, u32(Imm8I(a))}
                                : Src{false, FromFloat(Imm8F(a))};
            m.ArrayWrite(m.R(b).u, i, v);
            break;
        }
        case 105: {
            i32 i = i32(m.Next());
            u32 v = m.Next();
            if (!m.fault) m.ArrayWrite(m.R(b).u, i, {false, v});
            break;
        }
        case 34:
        case 74:
        case 114: {
            u32 d = op == 34 ? m.R(c).u : op == 74 ? c : m.Next();
            if (m.fault) break;
            u32 n = m.R(a).u;
            u32 count = d & 0xFFFF;
            i32 stride = i16(d >> 16);
            u64 size = stride > 0 ? u64(count) * u64(stride) : 0;
            if (stride < 0 || u64(n) + 1 + size > m.slots) {
                m.fault = "local array outside the frame";
                break;
            }
            mFrame[n].u = d;
            std::memset(&mFrame[n + 1], 0, size_t(size) * 4);
            m.R(a).u = ToAddr(&mFrame[n + 1]);
            break;
        }

        // ---- variable spaces ----
        case 26: {
            MurlVar ib = m.R(b);
            if (!m.fault) stop = m.Read(int(b >> 4), FloatToInt(ib.f), a);
            break;
        }
        case 66: stop = m.Read(int(b >> 4), i32(w & 0xFFF), a); break;
        case 106: {
            i32 i = i32(m.Next());
            if (!m.fault) stop = m.Read(int(b >> 4), i, a);
            break;
        }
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
            int sp = int(b >> 4);
            i32 i = op < 40 ? m.R(c).i : op < 80 ? i32(w & 0xFFF) : i32(m.Next());
            if (m.fault) break;
            Src v;
            switch (form) {
            case 0: v = {true, a}; break;
            case 1: v = {false, u32(Imm8I(a))}; break;
            case 2: v = {false, FromFloat(Imm8F(a))}; break;
            default: v = {false, m.Next()}; break;
            }
            if (!m.fault) m.Write(sp, i, v);
            break;
        }
        case 39:
            if (a == 1) m.target = int(c);
            break;
        case 33: m.Address(int(b >> 4), m.R(b).i, a); break;
        case 73: m.Address(int(b >> 4), i32(w & 0xFFF), a); break;
        case 113: {
            i32 i = i32(m.Next());
            if (!m.fault) m.Address(int(b >> 4), i, a);
            break;
        }
        default: break;  // operations without an effect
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
