// The SPU2: sound memory, 48 voices, two cores, effect, IRQ address,
// sound-data inputs and the output stream.
//
// Samples are produced lazily: sample n belongs to the clock period that
// ends at (n + 1) x 6144 cycles. Every register access first produces what
// is due up to Now(), so writes take effect at the exact sample; clock events
// at every 256th sample (and at each predicted ring IRQ) keep the output
// flowing when nobody touches the registers.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <immintrin.h>

#include "base/align.h"
#include "core/parts.h"
#include "ps2/spu2.h"
#include "spu2_internal.h"

namespace ps2::spu2 {
namespace {

constexpr uint32_t kMemMask = kMemorySize - 1;
constexpr int kBatch = 256;     // samples between regular clock events
constexpr int kFineBatch = 28;  // while an IRQ address waits for a voice

inline int32_t Clamp16(int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

// Gains: the two largest values (what fixed and swept volumes top out at)
// pass a sample unchanged.
inline int32_t Gain(int32_t level) { return level >= 0x7FFE ? 0x8000 : level; }
inline int32_t Scale(int32_t s, int32_t gain) { return (s * Gain(gain)) >> 15; }

// One tick of the envelope machinery shared by ADSR and volume sweeps: a
// step every 2^(shift-11) ticks (4 times that when rising exponentially
// above 0x6000), of `step` (+7..+4 or -8..-5) << (11-shift), scaled by the
// level when falling exponentially. `count` counts ticks since the last
// step. Returns the new level (0..0x7FFF).
inline int32_t EnvelopeStep(int32_t level, int32_t& count, int shift, int step, bool exp) {
    int cycles = 1 << (shift > 11 ? shift - 11 : 0);
    if (exp && step > 0 && level > 0x6000) cycles *= 4;
    if (++count < cycles) return level;
    count = 0;
    int32_t delta = step << (shift < 11 ? 11 - shift : 0);
    if (exp && step < 0) delta = (delta * level) >> 15;
    level += delta;
    return level < 0 ? 0 : level > 0x7FFF ? 0x7FFF : level;
}

struct Volume {
    uint16_t reg = 0;
    int32_t level = 0;  // signed
    int32_t mul = 0;    // Gain(level)
    int32_t wait = 0;
    bool sweeping = false;

    void Write(uint16_t v) {
        reg = v;
        wait = 0;
        sweeping = (v & 0x8000) != 0;
        if (!sweeping) level = int16_t(uint16_t(v << 1));
        mul = Gain(level);
    }
    void Tick() {
        int rate = reg & 0x7F;
        bool dec = reg & 0x2000;
        int step = dec ? -8 + (rate & 3) : 7 - (rate & 3);
        int32_t m = level < 0 ? -level : level;
        if (m > 0x7FFF) m = 0x7FFF;
        m = EnvelopeStep(m, wait, rate >> 2, step, reg & 0x4000);
        level = (reg & 0x1000) ? -m : m;
        mul = Gain(level);
        if ((dec && m == 0) || (!dec && m == 0x7FFF)) sweeping = false;
    }
};

enum Phase : uint8_t { kOff, kAttack, kDecay, kSustain, kRelease };
constexpr int32_t kNever = 0x7FFFFFFF;

struct Voice {
    uint32_t ssa = 0, lsa = 0, nax = 0;
    uint16_t pitch = 0, adsr1 = 0, adsr2 = 0;
    uint64_t pitch_recip = 0;  // PitchReciprocal(pitch)
    Volume vol[2];
    int32_t env = 0;
    int32_t env_mul = 0;          // Gain(env)
    int32_t env_count = 0;        // ticks since the last step
    int32_t env_cycles = kNever;  // ticks per step at the current level
    int8_t env_shift = 0, env_step = 0;
    bool env_exp = false;
    Phase phase = kOff;
    bool running = false;   // keyed on at least once: walks its blocks
    uint8_t flags = 0;      // flags of the block playing
    uint64_t key_at = 0;    // sample at which a pending key event acts
    uint8_t key_event = 0;  // 1 on, 2 off
    uint32_t counter = 0;   // sample index in the block x 4096 + phase
    int32_t hist[2] = {0, 0};
    // 3 samples of the previous block, then 28; the rest lets a run read
    // four samples a step past its block's end and not use them.
    int16_t buf[48] = {};
};

// ceil(2^32 / pitch), so that x * it >> 32 is x / pitch rounded down for
// every x below 2^18 and pitch below 2^14: with it * pitch = 2^32 + e,
// e < pitch, the excess x * e / 2^32 / pitch stays below the 1 / pitch that
// rounding down can absorb while x * e < 2^32.
inline uint64_t PitchReciprocal(uint32_t pitch) { return pitch ? ((1ull << 32) + pitch - 1) / pitch : 0; }

struct Effect {
    int mode = 0, delay = 0, feedback = 0;
    uint32_t pos = 0;
};

struct Core {
    Voice v[kVoicesPerCore];
    uint16_t mix = 0;
    Volume master[2];
    int16_t effect_return[2] = {0, 0};
    int16_t ext_vol[2] = {0, 0};
    int16_t input_vol[2] = {0, 0};
    uint32_t sw[7] = {};  // by Switch: written values; EndFlags live
    uint32_t esa = 0, eea = 0, irq = 0;
    bool effect_on = false, irq_on = false, mute = false, bitstream = false;
    bool irq_fired = false;  // cleared by turning the IRQ off
    uint32_t running_mask = 0;
    uint32_t key_pending = 0;
    Effect fx;
};

struct Spu2State {
    std::unique_ptr<uint16_t[]> mem16{new uint16_t[kMemorySize / 2]()};
    uint8_t* mem = reinterpret_cast<uint8_t*>(mem16.get());
    Core core[kCores];
    bool started = false;
    bool generating = false;
    uint64_t done = 0;  // samples produced
    EventId event = 0;
    Tick event_time = 0;
    std::vector<int> irqs;    // cores whose IRQ fired, to deliver
    std::vector<int> halves;  // input halves entered, to report
    std::vector<int16_t> frames;
    std::vector<int16_t> bits;
    DecodedBlocks decoded;
};
Spu2State* gSpu2 = nullptr;

// Connections and outputs outlive a console.
std::function<void(int, int)> g_irq_handler;
std::function<void(int)> g_input_feed;
std::function<void(const int16_t*, size_t)> g_tap;
WavFile g_wav;
FILE* g_bitstream = nullptr;

void Start();
void Reschedule();

}  // namespace

void ResetSpu2() {
    // PS2_SPU2_REFERENCE=1: voices render on the plain sample-by-sample
    // path, so that a session can be checked against itself.
    const char* ref = getenv("PS2_SPU2_REFERENCE");
    testing::UseFastVoices(!(ref && *ref && std::strcmp(ref, "0") != 0));
    delete gSpu2;
    gSpu2 = new Spu2State;
    if (g_wav.is_open() || g_bitstream) Start();
}

namespace {

Spu2State& S() {
    if (!gSpu2) gSpu2 = new Spu2State;
    if (!gSpu2->started && ConsoleRunning()) Start();
    return *gSpu2;
}

inline int16_t Mem16(uint32_t addr) { return int16_t(gSpu2->mem16[(addr & kMemMask) >> 1]); }
inline void SetMem16(uint32_t addr, int32_t v) { gSpu2->mem16[(addr & kMemMask) >> 1] = uint16_t(v); }

// ---- IRQ address ----

bool IrqArmed(const Core& c) { return c.irq_on && !c.irq_fired; }

void FireIrq(int core) {
    Core& c = gSpu2->core[core];
    if (!IrqArmed(c)) return;
    c.irq_fired = true;
    gSpu2->irqs.push_back(core);
}

// Which ring position (0-511) an address is in, or -1 outside the rings.
int RingPosition(uint32_t addr) {
    addr &= kMemMask & ~1u;
    if (addr >= kOutputRing && addr < kOutputRing + 0x1000) return int((addr & 0x3FF) >> 1);
    if (addr >= kInputArea && addr < kInputArea + 0x1000) return int((addr & 0x3FF) >> 1);
    return -1;
}

// ---- Voices ----

// Loads the block at the voice's next address; `decode`: its samples go to
// the voice's buffer after the last three of the block before, or to `into`
// when given (a run's stream, which holds those three before it).
void LoadBlock(Voice& v, bool decode, int16_t* into = nullptr) {
    uint32_t a = AlignDown(v.nax & kMemMask, 16);
    v.nax = a;
    const uint8_t* b = gSpu2->mem + a;
    v.flags = b[1];
    if (v.flags & 4) v.lsa = a;
    if (decode && into) {
        gSpu2->decoded.Decode(a, b, v.hist, into);
    } else if (decode) {
        v.buf[0] = v.buf[28];
        v.buf[1] = v.buf[29];
        v.buf[2] = v.buf[30];
        gSpu2->decoded.Decode(a, b, v.hist, v.buf + 3);
    }
    for (int k = 0; k < kCores; ++k) {
        const Core& o = gSpu2->core[k];
        if (IrqArmed(o) && AlignDown(o.irq & kMemMask, 16) == a) FireIrq(k);
    }
}

// ---- Envelope ----
// A step every 2^(shift-11) ticks (4 times that while rising exponentially
// above 0x6000) of `step` (+7..+4 or -8..-5) << (11-shift), scaled by the
// level while falling exponentially.

void UpdateCycles(Voice& v) {
    if (v.phase == kOff) {
        v.env_cycles = kNever;
        return;
    }
    int c = 1 << (v.env_shift > 11 ? v.env_shift - 11 : 0);
    if (v.env_exp && v.env_step > 0 && v.env > 0x6000) c *= 4;
    v.env_cycles = c;
}

void SetEnvelopeRate(Voice& v) {
    const uint16_t a1 = v.adsr1, a2 = v.adsr2;
    switch (v.phase) {
    case kAttack:
        v.env_shift = int8_t((a1 >> 10) & 0x1F);
        v.env_step = int8_t(7 - ((a1 >> 8) & 3));
        v.env_exp = a1 & 0x8000;
        break;
    case kDecay:
        v.env_shift = int8_t((a1 >> 4) & 0xF);
        v.env_step = -8;
        v.env_exp = true;
        break;
    case kSustain: {
        int s = (a2 >> 6) & 3;
        v.env_shift = int8_t((a2 >> 8) & 0x1F);
        v.env_step = int8_t((a2 & 0x4000) ? -8 + s : 7 - s);
        v.env_exp = a2 & 0x8000;
        break;
    }
    case kRelease:
        v.env_shift = int8_t(a2 & 0x1F);
        v.env_step = -8;
        v.env_exp = a2 & 0x20;
        break;
    case kOff: break;
    }
    UpdateCycles(v);
}

int32_t SustainLevel(const Voice& v) { return ((v.adsr1 & 0xF) + 1) * 0x800; }

void EnterPhase(Voice& v, Phase p) {
    if (p == kDecay && v.env <= SustainLevel(v)) p = kSustain;
    v.phase = p;
    v.env_count = 0;
    SetEnvelopeRate(v);
}

void SetEnvelope(Voice& v, int32_t level) {
    v.env = level;
    v.env_mul = Gain(level);
    UpdateCycles(v);
}

void EnvelopeAdvance(Voice& v) {
    v.env_count = 0;
    int32_t delta = int32_t(v.env_step) << (v.env_shift < 11 ? 11 - v.env_shift : 0);
    if (v.env_exp && v.env_step < 0) delta = (delta * v.env) >> 15;
    int32_t e = v.env + delta;
    e = e < 0 ? 0 : e > 0x7FFF ? 0x7FFF : e;
    v.env = e;
    v.env_mul = Gain(e);
    switch (v.phase) {
    case kAttack:
        if (e >= 0x7FFF) EnterPhase(v, kDecay);
        break;
    case kDecay:
        if (e <= SustainLevel(v)) EnterPhase(v, kSustain);
        break;
    case kRelease:
        if (e == 0) EnterPhase(v, kOff);
        break;
    default: break;
    }
    UpdateCycles(v);
}

void KeyOn(Core& c, int vi) {
    Voice& v = c.v[vi];
    v.running = true;
    c.running_mask |= 1u << vi;
    c.sw[int(Switch::EndFlags)] &= ~(1u << vi);
    v.nax = v.ssa;
    v.counter = 0;
    v.hist[0] = v.hist[1] = 0;
    std::fill(std::begin(v.buf), std::end(v.buf), int16_t(0));
    SetEnvelope(v, 0);
    EnterPhase(v, kAttack);
    LoadBlock(v, true);
}

void KeyOff(Voice& v) {
    if (v.phase != kOff) EnterPhase(v, kRelease);
}

void NextBlock(Core& c, int vi, Voice& v, bool decode, int16_t* into = nullptr) {
    if (v.flags & 1) {
        c.sw[int(Switch::EndFlags)] |= 1u << vi;
        v.nax = v.lsa;
        if (!(v.flags & 2)) {
            EnterPhase(v, kOff);
            SetEnvelope(v, 0);
            decode = false;
        }
    } else {
        v.nax += 16;
    }
    LoadBlock(v, decode, into);
}

// ---- Effect: an echo network in the core's work area ----

struct ModeShape {
    int delay;     // samples
    int feedback;  // /128
};
constexpr ModeShape kModes[10] = {
    {0, 0},       // off
    {2160, 40},   // room
    {1440, 32},   // studio A
    {2880, 44},   // studio B
    {4320, 52},   // studio C
    {6720, 64},   // hall
    {10560, 80},  // space
    {0, 0},       // echo: delay and feedback from the attributes
    {0, 0},       // delay: likewise
    {480, 90},    // pipe
};

// The echo line of a core for one chunk: frames of its work area, delay,
// feedback; frames 0 when it does nothing.
struct EffectLine {
    uint32_t start = 0, frames = 0, delay = 0;
    int fb = 0;
};

EffectLine PrepareEffect(const Core& c) {
    EffectLine e;
    const Effect& fx = c.fx;
    if (!c.effect_on || fx.mode <= 0 || fx.mode > 9) return e;
    uint32_t start = AlignDown(c.esa & kMemMask, 4);
    uint32_t end = c.eea & kMemMask;
    if (end <= start || (end + 1 - start) / 4 < 2) return e;
    e.start = start;
    e.frames = (end + 1 - start) / 4;
    int delay = kModes[fx.mode].delay;
    e.fb = kModes[fx.mode].feedback;
    if (fx.mode == 7 || fx.mode == 8) {
        delay = (fx.delay + 1) * 187;
        e.fb = fx.feedback;
    }
    e.delay = std::min<uint32_t>(uint32_t(delay), e.frames - 1);
    return e;
}

void EffectSample(Core& c, const EffectLine& e, int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r) {
    out_l = out_r = 0;
    if (!e.frames) return;
    Effect& fx = c.fx;
    if (fx.pos >= e.frames) fx.pos = 0;
    uint32_t rp = fx.pos >= e.delay ? fx.pos - e.delay : fx.pos + e.frames - e.delay;
    int32_t rl = Mem16(e.start + rp * 4), rr = Mem16(e.start + rp * 4 + 2);
    SetMem16(e.start + fx.pos * 4, Clamp16(in_l + ((rl * e.fb) >> 7)));
    SetMem16(e.start + fx.pos * 4 + 2, Clamp16(in_r + ((rr * e.fb) >> 7)));
    fx.pos = fx.pos + 1 == e.frames ? 0 : fx.pos + 1;
    out_l = rl;
    out_r = rr;
}

// ---- Mixing ----
// Work goes in chunks of samples within which nothing but the voices
// themselves changes (register writes come between Produce calls, key
// events start a chunk): each voice renders its chunk alone, then each core
// mixes it sample by sample.

constexpr int kChunk = 256;

// Renders `n` samples of voice `vi` one sample at a time, adding them to
// its four sends (dry left, dry right, effect left, effect right; a scratch
// sink where the voice does not send). The plain path, kept to check the
// fast one against.
void RenderVoicePlain(Core& c, int vi, Voice& v, int n, const InterpTable::Quad* w, int32_t* __restrict dl,
                      int32_t* __restrict dr, int32_t* __restrict el, int32_t* __restrict er) {
    int i = 0;
    while (i < n) {
        if (v.phase == kOff) {
            // Silent: only the addresses move (and may touch the IRQ address).
            for (; i < n; ++i) {
                v.counter += v.pitch;
                if (v.counter >= (28u << 12)) {
                    v.counter -= 28u << 12;
                    NextBlock(c, vi, v, false);
                }
            }
            return;
        }
        // The voice's working values live in locals; calls that change the
        // voice (envelope steps, block changes, sweeps) reload them.
        uint32_t counter = v.counter;
        const uint32_t pitch = v.pitch;
        int32_t env_mul = v.env_mul, env_count = v.env_count, env_cycles = v.env_cycles;
        int32_t gl = v.vol[0].mul, gr = v.vol[1].mul;
        bool sweeping = v.vol[0].sweeping || v.vol[1].sweeping;
        bool off = false;
        for (; i < n && !off; ++i) {
            uint32_t idx = counter >> 12;
            const InterpTable::Quad q = w[(counter >> 4) & 0xFF];
            const int16_t* b = v.buf + idx;
            int32_t s = (q.w0 * b[0] + q.w1 * b[1] + q.w2 * b[2] + q.w3 * b[3]) >> 15;
            s = (s * env_mul) >> 15;
            if (sweeping) {
                if (v.vol[0].sweeping) v.vol[0].Tick();
                if (v.vol[1].sweeping) v.vol[1].Tick();
                gl = v.vol[0].mul;
                gr = v.vol[1].mul;
                sweeping = v.vol[0].sweeping || v.vol[1].sweeping;
            }
            int32_t l = (s * gl) >> 15, r = (s * gr) >> 15;
            // Sums wrap as 32-bit words (an unrouted voice's sink is never
            // read and would otherwise overflow).
            dl[i] = int32_t(uint32_t(dl[i]) + uint32_t(l));
            dr[i] = int32_t(uint32_t(dr[i]) + uint32_t(r));
            el[i] = int32_t(uint32_t(el[i]) + uint32_t(l));
            er[i] = int32_t(uint32_t(er[i]) + uint32_t(r));
            if (++env_count >= env_cycles) {
                v.env_count = env_count;
                EnvelopeAdvance(v);
                env_count = v.env_count;
                env_cycles = v.env_cycles;
                env_mul = v.env_mul;
                off = v.phase == kOff;
            }
            counter += pitch;
            if (counter >= (28u << 12)) {
                v.counter = counter - (28u << 12);
                v.env_count = env_count;
                NextBlock(c, vi, v, !off);
                counter = v.counter;
                env_count = v.env_count;
                env_cycles = v.env_cycles;
                env_mul = v.env_mul;
                off = v.phase == kOff;
            }
        }
        v.counter = counter;
        v.env_count = env_count;
    }
}

// The fast path renders a voice in runs of samples within which its
// envelope level and its block stay as they are: each run is a plain
// interpolation loop, and the envelope step and block change that end it
// come after its last sample, as they would one sample at a time. The
// voice's sound goes to a buffer first, then to the sends it is routed to.
std::atomic<bool> g_fast_voices{true};

// Samples of `pitch` steps from `counter` (below 28 << 12) until the block
// is left: ((28 << 12) - counter + pitch - 1) / pitch, as a multiply by
// `recip` = PitchReciprocal(pitch). A division here held up every run.
inline int SamplesToBlockEnd(uint32_t counter, uint32_t pitch, uint64_t recip) {
    if (!pitch) return kChunk;
    return int((uint64_t((28u << 12) - counter + pitch - 1) * recip) >> 32);
}

// Adds `(mono * gain) >> 15` (left, right gains) to the sends given
// (nullptr: not routed), wrapping as 32-bit words.
struct Sends {
    int32_t *dl, *dr, *el, *er;
};
// The sends from sample `j` on.
inline Sends SendsFrom(const Sends& o, int j) {
    return {o.dl ? o.dl + j : nullptr, o.dr ? o.dr + j : nullptr, o.el ? o.el + j : nullptr,
            o.er ? o.er + j : nullptr};
}
inline void AddToSend(int32_t* send, int j, int32_t v) {
    if (send) send[j] = int32_t(uint32_t(send[j]) + uint32_t(v));
}
void AddSendsBase(const Sends& o, const int32_t* mono, int n, int32_t gl, int32_t gr) {
    for (int j = 0; j < n; ++j) {
        const int32_t l = (mono[j] * gl) >> 15, r = (mono[j] * gr) >> 15;
        AddToSend(o.dl, j, l);
        AddToSend(o.dr, j, r);
        AddToSend(o.el, j, l);
        AddToSend(o.er, j, r);
    }
}
__attribute__((target("avx2"))) inline void AddToSendAvx2(int32_t* send, __m256i v) {
    if (!send) return;
    __m256i* p = reinterpret_cast<__m256i*>(send);
    _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p), v));
}
// Eight samples' left and right parts added to the sends at sample `j`.
__attribute__((target("avx2"))) inline void AddSendsStepAvx2(const Sends& o, int j, __m256i l, __m256i r) {
    AddToSendAvx2(o.dl ? o.dl + j : nullptr, l);
    AddToSendAvx2(o.dr ? o.dr + j : nullptr, r);
    AddToSendAvx2(o.el ? o.el + j : nullptr, l);
    AddToSendAvx2(o.er ? o.er + j : nullptr, r);
}
__attribute__((target("avx2"))) void AddSendsAvx2(const Sends& o, const int32_t* mono, int n, int32_t gl,
                                                  int32_t gr) {
    const __m256i vl = _mm256_set1_epi32(gl), vr = _mm256_set1_epi32(gr);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mono + j));
        const __m256i l = _mm256_srai_epi32(_mm256_mullo_epi32(m, vl), 15);
        const __m256i r = _mm256_srai_epi32(_mm256_mullo_epi32(m, vr), 15);
        AddSendsStepAvx2(o, j, l, r);
    }
    AddSendsBase(SendsFrom(o, j), mono + j, n - j, gl, gr);
}
// Whether the processor has AVX2, for the loops that have a form with it.
const bool g_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
using AddSendsFn = void (*)(const Sends&, const int32_t*, int, int32_t, int32_t);
const AddSendsFn g_add_sends = g_avx2 ? &AddSendsAvx2 : &AddSendsBase;

// One run of a voice: `m` samples of its block `buf` from `counter` in
// `pitch` steps, interpolated and scaled by the envelope, into `out`.
void InterpolateRunBase(const int16_t* buf, const InterpTable::Quad* w, uint32_t counter, uint32_t pitch,
                        int32_t env_mul, int m, int32_t* out) {
    for (int j = 0; j < m; ++j) {
        const InterpTable::Quad q = w[(counter >> 4) & 0xFF];
        const int16_t* b = buf + (counter >> 12);
        const int32_t s = (q.w0 * b[0] + q.w1 * b[1] + q.w2 * b[2] + q.w3 * b[3]) >> 15;
        out[j] = (s * env_mul) >> 15;
        counter += pitch;
    }
}
// Four samples a step: each sample's four weights and four taps are one
// 64-bit load each, multiplied and summed in pairs. The last step may write
// up to three samples past `m` into `out`.
__attribute__((target("sse4.1"))) inline __m128i LoadQuadPair(const void* a, const void* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(static_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(static_cast<const __m128i*>(b)));
}
// Four samples from `counter` on, the envelope applied; `counter` steps past them.
__attribute__((target("sse4.1"))) inline __m128i Interpolate4Sse41(const int16_t* buf,
                                                                   const InterpTable::Quad* w,
                                                                   uint32_t& counter, uint32_t pitch,
                                                                   __m128i env) {
    const uint32_t c0 = counter, c1 = c0 + pitch, c2 = c1 + pitch, c3 = c2 + pitch;
    counter = c3 + pitch;
    const __m128i p01 = _mm_madd_epi16(LoadQuadPair(&w[(c0 >> 4) & 0xFF], &w[(c1 >> 4) & 0xFF]),
                                       LoadQuadPair(buf + (c0 >> 12), buf + (c1 >> 12)));
    const __m128i p23 = _mm_madd_epi16(LoadQuadPair(&w[(c2 >> 4) & 0xFF], &w[(c3 >> 4) & 0xFF]),
                                       LoadQuadPair(buf + (c2 >> 12), buf + (c3 >> 12)));
    const __m128i s = _mm_srai_epi32(_mm_hadd_epi32(p01, p23), 15);
    return _mm_srai_epi32(_mm_mullo_epi32(s, env), 15);
}
__attribute__((target("sse4.1"))) void InterpolateRunSse41(const int16_t* buf, const InterpTable::Quad* w,
                                                           uint32_t counter, uint32_t pitch, int32_t env_mul,
                                                           int m, int32_t* out) {
    const __m128i env = _mm_set1_epi32(env_mul);
    for (int j = 0; j < m; j += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), Interpolate4Sse41(buf, w, counter, pitch, env));
}
// InterpolateRunSse41 with the voice's fixed volumes applied at once: each
// sample's `(mono * gain) >> 15` (left, right) added to the sends given
// (nullptr: not routed), as AddSendsBase adds them; exactly `m` samples
// (the last few one at a time).
__attribute__((target("sse4.1"))) inline void AddToSendSse41(int32_t* send, int j, __m128i v) {
    if (!send) return;
    __m128i* p = reinterpret_cast<__m128i*>(send + j);
    _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), v));
}
__attribute__((target("sse4.1"))) void InterpolateSendsSse41(const int16_t* buf, const InterpTable::Quad* w,
                                                             uint32_t counter, uint32_t pitch,
                                                             int32_t env_mul, int m, int32_t gl, int32_t gr,
                                                             const Sends& o) {
    const __m128i env = _mm_set1_epi32(env_mul), vl = _mm_set1_epi32(gl), vr = _mm_set1_epi32(gr);
    int j = 0;
    for (; j + 4 <= m; j += 4) {
        const __m128i mono = Interpolate4Sse41(buf, w, counter, pitch, env);
        const __m128i l = _mm_srai_epi32(_mm_mullo_epi32(mono, vl), 15);
        const __m128i r = _mm_srai_epi32(_mm_mullo_epi32(mono, vr), 15);
        AddToSendSse41(o.dl, j, l);
        AddToSendSse41(o.dr, j, r);
        AddToSendSse41(o.el, j, l);
        AddToSendSse41(o.er, j, r);
    }
    if (j == m) return;
    int32_t mono[4];
    InterpolateRunBase(buf, w, counter, pitch, env_mul, m - j, mono);
    AddSendsBase(SendsFrom(o, j), mono, m - j, gl, gr);
}
// The same eight samples a step with AVX2, then InterpolateSendsSse41 for
// the last few. Samples 0 1 4 5 of a step are the low halves of the
// weights' and taps' vectors, 2 3 6 7 the high halves, so that the pair
// sums come out in order.
__attribute__((target("avx2"))) inline __m256i LoadQuads(const void* a, const void* b, const void* c,
                                                         const void* d) {
    return _mm256_set_m128i(LoadQuadPair(c, d), LoadQuadPair(a, b));
}
__attribute__((target("avx2"))) void InterpolateSendsAvx2(const int16_t* buf, const InterpTable::Quad* w,
                                                          uint32_t counter, uint32_t pitch, int32_t env_mul,
                                                          int m, int32_t gl, int32_t gr, const Sends& o) {
    const __m256i env = _mm256_set1_epi32(env_mul), vl = _mm256_set1_epi32(gl), vr = _mm256_set1_epi32(gr);
    int j = 0;
    for (; j + 8 <= m; j += 8) {
        uint32_t c[8];
        for (int k = 0; k < 8; ++k) c[k] = counter + uint32_t(k) * pitch;
        counter += 8 * pitch;
        auto q = [&](int k) { return &w[(c[k] >> 4) & 0xFF]; };
        auto b = [&](int k) { return buf + (c[k] >> 12); };
        const __m256i p0 =
            _mm256_madd_epi16(LoadQuads(q(0), q(1), q(4), q(5)), LoadQuads(b(0), b(1), b(4), b(5)));
        const __m256i p1 =
            _mm256_madd_epi16(LoadQuads(q(2), q(3), q(6), q(7)), LoadQuads(b(2), b(3), b(6), b(7)));
        const __m256i s = _mm256_srai_epi32(_mm256_hadd_epi32(p0, p1), 15);
        const __m256i mono = _mm256_srai_epi32(_mm256_mullo_epi32(s, env), 15);
        const __m256i l = _mm256_srai_epi32(_mm256_mullo_epi32(mono, vl), 15);
        const __m256i r = _mm256_srai_epi32(_mm256_mullo_epi32(mono, vr), 15);
        AddSendsStepAvx2(o, j, l, r);
    }
    if (j == m) return;
    InterpolateSendsSse41(buf, w, counter, pitch, env_mul, m - j, gl, gr, SendsFrom(o, j));
}
using InterpolateSendsFn = void (*)(const int16_t*, const InterpTable::Quad*, uint32_t, uint32_t, int32_t,
                                    int, int32_t, int32_t, const Sends&);
using InterpolateRunFn = void (*)(const int16_t*, const InterpTable::Quad*, uint32_t, uint32_t, int32_t, int,
                                  int32_t*);
const InterpolateRunFn g_interpolate_run = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") ? &InterpolateRunSse41 : &InterpolateRunBase;
}();
const bool g_sse41 = __builtin_cpu_supports("sse4.1") != 0;
const InterpolateSendsFn g_interpolate_sends = g_avx2 ? &InterpolateSendsAvx2 : &InterpolateSendsSse41;

// A run's blocks laid out one after another: 3 samples of the block before
// the first, then 28 a block, then room for the reads of the run's last
// step past its end (at the highest pitch, up to 15 samples).
constexpr int kStreamBlocks = 40;  // a chunk at the highest pitch walks 37
constexpr int kStreamPad = 24;

// Whether leaving the voice's block stops it: an end without a repeat.
inline bool EndsVoice(const Voice& v) { return (v.flags & 3) == 1; }

// Renders `n` samples of voice `vi` into its sends (nullptr where the voice
// does not send).
//
// A run goes on across the blocks it enters before its last sample: they
// are loaded as the voice reaches them, in the order one sample at a time
// loads them (nothing a block change does reaches the run's samples but the
// new block's own), and laid out one after another in a stream through
// which the counter goes on past 28 << 12 instead of starting again. A
// block whose end stops the voice ends the run, as does the envelope's
// next step.
void RenderVoiceFast(Core& c, int vi, Voice& v, int n, const InterpTable::Quad* w, int32_t* dl, int32_t* dr,
                     int32_t* el, int32_t* er) {
    alignas(32) int32_t mono[kChunk + 3];
    alignas(16) int16_t stream[3 + 28 * kStreamBlocks + kStreamPad];
    // At fixed volumes each run's samples go to the sends as they are made,
    // where the runs are long: an envelope that steps every few samples
    // (an attack or a release at a fast rate) makes runs of a sample or
    // two, whose samples are better kept and sent together.
    constexpr int32_t kLongRuns = 64;
    const bool direct = g_sse41 && !v.vol[0].sweeping && !v.vol[1].sweeping && v.env_cycles >= kLongRuns;
    const int32_t gl = v.vol[0].mul, gr = v.vol[1].mul;
    int i = 0;
    while (i < n && v.phase != kOff) {
        uint32_t counter = v.counter;
        const uint32_t pitch = v.pitch;
        const int32_t env_mul = v.env_mul;
        int m = n - i;
        const int32_t to_step = v.env_cycles - v.env_count;
        if (to_step < m) m = to_step < 1 ? 1 : to_step;
        int in_blocks = SamplesToBlockEnd(counter, pitch, v.pitch_recip);
        const int16_t* buf = v.buf;
        uint32_t crossed = 0;
        if (in_blocks < m && !EndsVoice(v)) {
            std::memcpy(stream, v.buf, sizeof(int16_t) * 31);
            do {
                ++crossed;
                NextBlock(c, vi, v, true, stream + 3 + 28 * crossed);
                const uint32_t entered = counter + uint32_t(in_blocks) * pitch - crossed * (28u << 12);
                in_blocks += SamplesToBlockEnd(entered, pitch, v.pitch_recip);
            } while (in_blocks < m && !EndsVoice(v) && crossed + 1 < kStreamBlocks);
            std::fill_n(stream + 3 + 28 * (crossed + 1), kStreamPad, int16_t(0));
            // The voice's buffer: the block it is in now, after the last three
            // samples of the one before.
            std::memcpy(v.buf, stream + 28 * crossed, sizeof(int16_t) * 31);
            buf = stream;
        }
        m = std::min(m, in_blocks);
        if (direct)
            g_interpolate_sends(
                buf, w, counter, pitch, env_mul, m, gl, gr,
                {dl ? dl + i : nullptr, dr ? dr + i : nullptr, el ? el + i : nullptr, er ? er + i : nullptr});
        else
            g_interpolate_run(buf, w, counter, pitch, env_mul, m, mono + i);
        counter += uint32_t(m) * pitch - crossed * (28u << 12);
        i += m;
        v.env_count += m;
        bool off = false;
        if (v.env_count >= v.env_cycles) {
            EnvelopeAdvance(v);
            off = v.phase == kOff;
        }
        if (counter >= (28u << 12)) {
            v.counter = counter - (28u << 12);
            NextBlock(c, vi, v, !off);
        } else {
            v.counter = counter;
        }
    }
    const int active = i;
    // Silent: only the addresses move (and may touch the IRQ address).
    for (; i < n; ++i) {
        v.counter += v.pitch;
        if (v.counter >= (28u << 12)) {
            v.counter -= 28u << 12;
            NextBlock(c, vi, v, false);
        }
    }

    if (direct) return;
    // Volumes sweep one tick per sample sounded.
    int j = 0;
    while (j < active && (v.vol[0].sweeping || v.vol[1].sweeping)) {
        if (v.vol[0].sweeping) v.vol[0].Tick();
        if (v.vol[1].sweeping) v.vol[1].Tick();
        const int32_t l = (mono[j] * v.vol[0].mul) >> 15, r = (mono[j] * v.vol[1].mul) >> 15;
        if (dl) dl[j] = int32_t(uint32_t(dl[j]) + uint32_t(l));
        if (dr) dr[j] = int32_t(uint32_t(dr[j]) + uint32_t(r));
        if (el) el[j] = int32_t(uint32_t(el[j]) + uint32_t(l));
        if (er) er[j] = int32_t(uint32_t(er[j]) + uint32_t(r));
        ++j;
    }
    if (j == active) return;
    g_add_sends(SendsFrom({dl, dr, el, er}, j), mono + j, active - j, v.vol[0].mul, v.vol[1].mul);
}

void ProcessKeys(Core& c, uint64_t now) {
    for (uint32_t m = c.key_pending; m; m &= m - 1) {
        int vi = __builtin_ctz(m);
        Voice& v = c.v[vi];
        if (v.key_at > now) continue;
        c.key_pending &= ~(1u << vi);
        if (v.key_event == 1)
            KeyOn(c, vi);
        else
            KeyOff(v);
        v.key_event = 0;
    }
}

// Mixes `n` samples of core `ci` from its voice sums, one sample at a time:
// the sound-data input, the external input, the effect, the master volume,
// the output ring. The plain path, kept to check the batched one against.
void MixCorePlain(Core& c, int ci, uint32_t pos0, int n, const EffectLine& line, const int32_t* ext,
                  const int32_t* dry_l, const int32_t* dry_r, const int32_t* wet_l, const int32_t* wet_r,
                  int32_t* out) {
    const uint16_t mx = c.mix;
    for (int i = 0; i < n; ++i) {
        uint32_t pos = (pos0 + uint32_t(i)) % kRingSamples;
        // Sound-data input.
        uint32_t in_base = kInputArea + uint32_t(ci) * 0x800 + pos * 2;
        int32_t in_l = Mem16(in_base), in_r = Mem16(in_base + 0x400);
        if (c.bitstream && ci == 0) {
            gSpu2->bits.push_back(int16_t(in_l));
            gSpu2->bits.push_back(int16_t(in_r));
            in_l = in_r = 0;
        } else {
            in_l = Scale(in_l, c.input_vol[0]);
            in_r = Scale(in_r, c.input_vol[1]);
        }
        int32_t ex_l = 0, ex_r = 0;
        if (ext) {
            ex_l = Scale(ext[2 * i], c.ext_vol[0]);
            ex_r = Scale(ext[2 * i + 1], c.ext_vol[1]);
        }

        int32_t ml = 0, mr = 0, fl = 0, fr = 0;
        if (mx & 0x800) ml += dry_l[i];
        if (mx & 0x400) mr += dry_r[i];
        if (mx & 0x200) fl += wet_l[i];
        if (mx & 0x100) fr += wet_r[i];
        if (mx & 0x080) ml += in_l;
        if (mx & 0x040) mr += in_r;
        if (mx & 0x020) fl += in_l;
        if (mx & 0x010) fr += in_r;
        if (mx & 0x008) ml += ex_l;
        if (mx & 0x004) mr += ex_r;
        if (mx & 0x002) fl += ex_l;
        if (mx & 0x001) fr += ex_r;

        int32_t rv_l, rv_r;
        EffectSample(c, line, Clamp16(fl), Clamp16(fr), rv_l, rv_r);
        ml += Scale(rv_l, c.effect_return[0]);
        mr += Scale(rv_r, c.effect_return[1]);

        if (c.master[0].sweeping) c.master[0].Tick();
        if (c.master[1].sweeping) c.master[1].Tick();
        int32_t o_l = Clamp16((Clamp16(ml) * c.master[0].mul) >> 15);
        int32_t o_r = Clamp16((Clamp16(mr) * c.master[1].mul) >> 15);
        if (c.mute) o_l = o_r = 0;
        out[2 * i] = o_l;
        out[2 * i + 1] = o_r;

        uint32_t ring = kOutputRing + uint32_t(ci) * 0x800 + pos * 2;
        SetMem16(ring, o_l);
        SetMem16(ring + 0x400, o_r);
    }
}

// The per-sample sums of a core's mix over a chunk, in the order dry left,
// dry right, effect left, effect right: each mix bit a mask over its term
// (all ones or zero), the sums wrapping as 32-bit words like the plain
// path's, the effect's two clamped.
struct MixSums {
    const int32_t* voice[4];  // the voices' sends
    const int32_t *in_l, *in_r;
    const int32_t* ext;  // interleaved left, right; nullptr for none
    int32_t ext_gain_l, ext_gain_r;
    uint32_t mask[3][4];  // of the voices, the input, the external input
    int32_t* sum[4];
};
void MixSumsBase(const MixSums& s, int from, int n) {
    for (int i = from; i < n; ++i) {
        const uint32_t in[2] = {uint32_t(s.in_l[i]), uint32_t(s.in_r[i])};
        const uint32_t ex[2] = {s.ext ? uint32_t((s.ext[2 * i] * s.ext_gain_l) >> 15) : 0,
                                s.ext ? uint32_t((s.ext[2 * i + 1] * s.ext_gain_r) >> 15) : 0};
        for (int d = 0; d < 4; ++d) {
            const int32_t v = int32_t((uint32_t(s.voice[d][i]) & s.mask[0][d]) + (in[d & 1] & s.mask[1][d]) +
                                      (ex[d & 1] & s.mask[2][d]));
            s.sum[d][i] = d < 2 ? v : Clamp16(v);
        }
    }
}
__attribute__((target("avx2"))) inline __m256i Load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void Store8(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
__attribute__((target("avx2"))) inline __m256i Clamp16x8(__m256i v) {
    return _mm256_max_epi32(_mm256_min_epi32(v, _mm256_set1_epi32(32767)), _mm256_set1_epi32(-32768));
}
__attribute__((target("avx2"))) void MixSumsAvx2(const MixSums& s, int n) {
    // Interleaved left, right pairs to eight lefts and eight rights.
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i gl = _mm256_set1_epi32(s.ext_gain_l), gr = _mm256_set1_epi32(s.ext_gain_r);
    __m256i mask[3][4];
    for (int t = 0; t < 3; ++t)
        for (int d = 0; d < 4; ++d) mask[t][d] = _mm256_set1_epi32(int32_t(s.mask[t][d]));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i in[2] = {Load8(s.in_l + i), Load8(s.in_r + i)};
        __m256i ex[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
        if (s.ext) {
            const __m256i a = _mm256_permutevar8x32_epi32(Load8(s.ext + 2 * i), split);
            const __m256i b = _mm256_permutevar8x32_epi32(Load8(s.ext + 2 * i + 8), split);
            ex[0] = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_permute2x128_si256(a, b, 0x20), gl), 15);
            ex[1] = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_permute2x128_si256(a, b, 0x31), gr), 15);
        }
        for (int d = 0; d < 4; ++d) {
            const __m256i v =
                _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(Load8(s.voice[d] + i), mask[0][d]),
                                                  _mm256_and_si256(in[d & 1], mask[1][d])),
                                 _mm256_and_si256(ex[d & 1], mask[2][d]));
            Store8(s.sum[d] + i, d < 2 ? v : Clamp16x8(v));
        }
    }
    MixSumsBase(s, i, n);
}
void MixSumsScalar(const MixSums& s, int n) { MixSumsBase(s, 0, n); }

// The output of a chunk at fixed master volumes (`mul` left and right):
// clamped, scaled, clamped again, zero when muted; interleaved into `out`.
void MasterOutBase(const int32_t* ml, const int32_t* mr, int from, int n, int32_t mul_l, int32_t mul_r,
                   bool mute, int32_t* out) {
    for (int i = from; i < n; ++i) {
        const int32_t o_l = Clamp16((Clamp16(ml[i]) * mul_l) >> 15);
        const int32_t o_r = Clamp16((Clamp16(mr[i]) * mul_r) >> 15);
        out[2 * i] = mute ? 0 : o_l;
        out[2 * i + 1] = mute ? 0 : o_r;
    }
}
__attribute__((target("avx2"))) void MasterOutAvx2(const int32_t* ml, const int32_t* mr, int n, int32_t mul_l,
                                                   int32_t mul_r, bool mute, int32_t* out) {
    const __m256i gl = _mm256_set1_epi32(mul_l), gr = _mm256_set1_epi32(mul_r);
    const __m256i keep = _mm256_set1_epi32(mute ? 0 : -1);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i l = _mm256_and_si256(
            Clamp16x8(_mm256_srai_epi32(_mm256_mullo_epi32(Clamp16x8(Load8(ml + i)), gl), 15)), keep);
        const __m256i r = _mm256_and_si256(
            Clamp16x8(_mm256_srai_epi32(_mm256_mullo_epi32(Clamp16x8(Load8(mr + i)), gr), 15)), keep);
        // L0 R0 L1 R1 | L4 R4 L5 R5 and L2 R2 L3 R3 | L6 R6 L7 R7, then in order.
        const __m256i lo = _mm256_unpacklo_epi32(l, r), hi = _mm256_unpackhi_epi32(l, r);
        Store8(out + 2 * i, _mm256_permute2x128_si256(lo, hi, 0x20));
        Store8(out + 2 * i + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    MasterOutBase(ml, mr, i, n, mul_l, mul_r, mute, out);
}
void MasterOutScalar(const int32_t* ml, const int32_t* mr, int n, int32_t mul_l, int32_t mul_r, bool mute,
                     int32_t* out) {
    MasterOutBase(ml, mr, 0, n, mul_l, mul_r, mute, out);
}

// A stretch of the effect line in which neither the write nor the read
// position wraps and no sample reads what an earlier one of the stretch
// wrote (it is at most the delay long): `k` frames from write frame `wp`
// and read frame `rp` of `area` (left, right halfwords), fed from `fl`,
// `fr` and returned into `ml`, `mr` at the given gains.
struct EffectStretch {
    uint16_t* area;
    int fb;
    int32_t gain_l, gain_r;
};
void EffectStretchBase(const EffectStretch& e, uint32_t wp, uint32_t rp, int from, int k, const int32_t* fl,
                       const int32_t* fr, int32_t* ml, int32_t* mr) {
    for (int j = from; j < k; ++j) {
        const int32_t rl = int16_t(e.area[(rp + j) * 2]), rr = int16_t(e.area[(rp + j) * 2 + 1]);
        e.area[(wp + j) * 2] = uint16_t(Clamp16(fl[j] + ((rl * e.fb) >> 7)));
        e.area[(wp + j) * 2 + 1] = uint16_t(Clamp16(fr[j] + ((rr * e.fb) >> 7)));
        ml[j] = int32_t(uint32_t(ml[j]) + uint32_t((rl * e.gain_l) >> 15));
        mr[j] = int32_t(uint32_t(mr[j]) + uint32_t((rr * e.gain_r) >> 15));
    }
}
// Eight frames a step: each 32-bit word of the area is a left halfword and
// a right one above it. A step reads its eight frames before it writes.
__attribute__((target("avx2"))) void EffectStretchAvx2(const EffectStretch& e, uint32_t wp, uint32_t rp,
                                                       int k, const int32_t* fl, const int32_t* fr,
                                                       int32_t* ml, int32_t* mr) {
    const __m256i fb = _mm256_set1_epi32(e.fb), gl = _mm256_set1_epi32(e.gain_l),
                  gr = _mm256_set1_epi32(e.gain_r), low = _mm256_set1_epi32(0xFFFF);
    int j = 0;
    for (; j + 8 <= k; j += 8) {
        const __m256i frames = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e.area + (rp + j) * 2));
        const __m256i rl = _mm256_srai_epi32(_mm256_slli_epi32(frames, 16), 16);
        const __m256i rr = _mm256_srai_epi32(frames, 16);
        const __m256i wl =
            Clamp16x8(_mm256_add_epi32(Load8(fl + j), _mm256_srai_epi32(_mm256_mullo_epi32(rl, fb), 7)));
        const __m256i wr =
            Clamp16x8(_mm256_add_epi32(Load8(fr + j), _mm256_srai_epi32(_mm256_mullo_epi32(rr, fb), 7)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(e.area + (wp + j) * 2),
                            _mm256_or_si256(_mm256_and_si256(wl, low), _mm256_slli_epi32(wr, 16)));
        Store8(ml + j, _mm256_add_epi32(Load8(ml + j), _mm256_srai_epi32(_mm256_mullo_epi32(rl, gl), 15)));
        Store8(mr + j, _mm256_add_epi32(Load8(mr + j), _mm256_srai_epi32(_mm256_mullo_epi32(rr, gr), 15)));
    }
    EffectStretchBase(e, wp, rp, j, k, fl, fr, ml, mr);
}
void EffectStretchScalar(const EffectStretch& e, uint32_t wp, uint32_t rp, int k, const int32_t* fl,
                         const int32_t* fr, int32_t* ml, int32_t* mr) {
    EffectStretchBase(e, wp, rp, 0, k, fl, fr, ml, mr);
}

using MixSumsFn = void (*)(const MixSums&, int);
using MasterOutFn = void (*)(const int32_t*, const int32_t*, int, int32_t, int32_t, bool, int32_t*);
const MixSumsFn g_mix_sums = g_avx2 ? &MixSumsAvx2 : &MixSumsScalar;
const MasterOutFn g_master_out = g_avx2 ? &MasterOutAvx2 : &MasterOutScalar;
using EffectStretchFn = void (*)(const EffectStretch&, uint32_t, uint32_t, int, const int32_t*,
                                 const int32_t*, int32_t*, int32_t*);
const EffectStretchFn g_effect_stretch = g_avx2 ? &EffectStretchAvx2 : &EffectStretchScalar;

// Whether the effect's work area reaches the output rings or the sound-data
// inputs: then a chunk's effect writes can be read back by its own later
// samples, and only the sample-by-sample mix keeps their order.
bool EffectTouchesRings(const EffectLine& e) {
    return e.frames && e.start < kInputArea + 0x1000 && e.start + e.frames * 4 > kOutputRing;
}

// MixCorePlain in passes over the whole chunk: the sums of every sample,
// then the effect line sample by sample (it feeds back through memory),
// then the master volume and the output. Each sample sees the same values
// in the same order as one sample at a time, as nothing one pass writes is
// read by an earlier pass (EffectTouchesRings keeps the work area away from
// the rings and inputs).
void MixCoreBatched(Core& c, int ci, uint32_t pos0, int n, const EffectLine& line, const int32_t* ext,
                    const int32_t* dry_l, const int32_t* dry_r, const int32_t* wet_l, const int32_t* wet_r,
                    int32_t* out) {
    uint16_t* const mem = gSpu2->mem16.get();
    alignas(32) int32_t in_l[kChunk], in_r[kChunk], ml[kChunk], mr[kChunk], fl[kChunk], fr[kChunk];

    // Sound-data input.
    const uint16_t* input = mem + (kInputArea + uint32_t(ci) * 0x800) / 2;
    for (int i = 0; i < n; ++i) {
        const uint32_t pos = (pos0 + uint32_t(i)) % kRingSamples;
        in_l[i] = int16_t(input[pos]);
        in_r[i] = int16_t(input[pos + 0x200]);
    }
    if (c.bitstream && ci == 0) {
        for (int i = 0; i < n; ++i) {
            gSpu2->bits.push_back(int16_t(in_l[i]));
            gSpu2->bits.push_back(int16_t(in_r[i]));
            in_l[i] = in_r[i] = 0;
        }
    } else {
        const int32_t gl = Gain(c.input_vol[0]), gr = Gain(c.input_vol[1]);
        for (int i = 0; i < n; ++i) {
            in_l[i] = (in_l[i] * gl) >> 15;
            in_r[i] = (in_r[i] * gr) >> 15;
        }
    }

    // The sums. Mix bits 11 to 0 route the voices, the input and the
    // external input (4 bits each) to dry left, dry right, effect left and
    // effect right.
    MixSums sums = {{dry_l, dry_r, wet_l, wet_r},
                    in_l,
                    in_r,
                    ext,
                    Gain(c.ext_vol[0]),
                    Gain(c.ext_vol[1]),
                    {},
                    {ml, mr, fl, fr}};
    for (int t = 0; t < 3; ++t)
        for (int d = 0; d < 4; ++d) sums.mask[t][d] = (c.mix & (0x800 >> (4 * t + d))) ? ~0u : 0u;
    g_mix_sums(sums, n);

    // The effect line, and its return into the dry sums.
    // It goes in stretches that end where the write or the read position
    // wraps, and last at most the delay, so that no stretch reads its own
    // writes (work areas have two frames or more, so the delay is at least
    // 1).
    if (line.frames) {
        const EffectStretch e = {mem + line.start / 2, line.fb, Gain(c.effect_return[0]),
                                 Gain(c.effect_return[1])};
        uint32_t pos = c.fx.pos >= line.frames ? 0 : c.fx.pos;
        for (int i = 0; i < n;) {
            const uint32_t rp = pos >= line.delay ? pos - line.delay : pos + line.frames - line.delay;
            const uint32_t k =
                std::min({uint32_t(n - i), line.frames - pos, line.frames - rp, std::max(line.delay, 1u)});
            g_effect_stretch(e, pos, rp, int(k), fl + i, fr + i, ml + i, mr + i);
            pos = pos + k == line.frames ? 0 : pos + k;
            i += int(k);
        }
        c.fx.pos = pos;
    }

    // The master volume, the output and the output ring.
    uint16_t* const ring = mem + (kOutputRing + uint32_t(ci) * 0x800) / 2;
    if (c.master[0].sweeping || c.master[1].sweeping) {
        for (int i = 0; i < n; ++i) {
            if (c.master[0].sweeping) c.master[0].Tick();
            if (c.master[1].sweeping) c.master[1].Tick();
            MasterOutBase(ml, mr, i, i + 1, c.master[0].mul, c.master[1].mul, c.mute, out);
        }
    } else {
        g_master_out(ml, mr, n, c.master[0].mul, c.master[1].mul, c.mute, out);
    }
    for (int i = 0; i < n; ++i) {
        const uint32_t pos = (pos0 + uint32_t(i)) % kRingSamples;
        ring[pos] = uint16_t(out[2 * i]);
        ring[pos + 0x200] = uint16_t(out[2 * i + 1]);
    }
}

// Renders `n` samples of core `ci` from ring position `pos0`; `ext` feeds
// its external input (core 0's output for core 1), `out` takes its output
// (interleaved left, right).
void RenderCore(int ci, uint32_t pos0, int n, const int32_t* ext, int32_t* out) {
    Core& c = gSpu2->core[ci];
    const InterpTable::Quad* w = Interp().quad;
    alignas(32) int32_t dry_l[kChunk] = {}, dry_r[kChunk] = {}, wet_l[kChunk] = {}, wet_r[kChunk] = {};
    alignas(32) int32_t sink[4][kChunk];
    const uint32_t dl = c.sw[int(Switch::DryLeft)], dr = c.sw[int(Switch::DryRight)];
    const uint32_t el = c.sw[int(Switch::EffectLeft)], er = c.sw[int(Switch::EffectRight)];
    const bool fast = g_fast_voices.load(std::memory_order_relaxed);

    // On the fast path a voice that sends a side both dry and to the effect
    // adds it once, to that side's shared sum, which then counts in both
    // (the sums wrap as 32-bit words, so the order of the adds is nothing
    // to what they come to).
    alignas(32) int32_t shared[2][kChunk];
    const uint32_t share[2] = {fast ? dl & el & c.running_mask : 0, fast ? dr & er & c.running_mask : 0};
    for (int d = 0; d < 2; ++d)
        if (share[d]) std::fill_n(shared[d], n, 0);
    for (uint32_t m = c.running_mask; m; m &= m - 1) {
        int vi = __builtin_ctz(m);
        uint32_t bit = 1u << vi;
        if (fast) {
            const bool sl = share[0] & bit, sr = share[1] & bit;
            RenderVoiceFast(c, vi, c.v[vi], n, w,
                            sl           ? shared[0]
                            : (dl & bit) ? dry_l
                                         : nullptr,
                            sr           ? shared[1]
                            : (dr & bit) ? dry_r
                                         : nullptr,
                            !sl && (el & bit) ? wet_l : nullptr, !sr && (er & bit) ? wet_r : nullptr);
        } else {
            RenderVoicePlain(c, vi, c.v[vi], n, w, (dl & bit) ? dry_l : sink[0], (dr & bit) ? dry_r : sink[1],
                             (el & bit) ? wet_l : sink[2], (er & bit) ? wet_r : sink[3]);
        }
    }
    int32_t* sums[4] = {dry_l, dry_r, wet_l, wet_r};
    for (int d = 0; d < 2; ++d) {
        if (!share[d]) continue;
        const uint32_t dry = d ? dr : dl, wet = d ? er : el;
        for (int k : {d, d + 2}) {
            // Where no voice sends to this sum alone, it is the shared one.
            if (((k < 2 ? dry : wet) & c.running_mask & ~share[d]) == 0) {
                sums[k] = shared[d];
                continue;
            }
            for (int i = 0; i < n; ++i) sums[k][i] = int32_t(uint32_t(sums[k][i]) + uint32_t(shared[d][i]));
        }
    }

    const EffectLine line = PrepareEffect(c);
    if (fast && !EffectTouchesRings(line))
        MixCoreBatched(c, ci, pos0, n, line, ext, sums[0], sums[1], sums[2], sums[3], out);
    else
        MixCorePlain(c, ci, pos0, n, line, ext, sums[0], sums[1], sums[2], sums[3], out);
}

void Produce(uint64_t target) {
    Spu2State& s = *gSpu2;
    if (s.generating || target <= s.done) return;
    s.generating = true;
    size_t first = s.frames.size();
    alignas(32) int32_t out0[2 * kChunk], out1[2 * kChunk];
    while (s.done < target) {
        uint64_t n = std::min<uint64_t>(target - s.done, kChunk);
        for (int k = 0; k < kCores; ++k) {
            Core& c = s.core[k];
            if (!c.key_pending) continue;
            ProcessKeys(c, s.done);
            for (uint32_t m = c.key_pending; m; m &= m - 1)
                n = std::min<uint64_t>(n, c.v[__builtin_ctz(m)].key_at - s.done);
        }
        int ring_irq[kCores];
        for (int k = 0; k < kCores; ++k) ring_irq[k] = RingPosition(s.core[k].irq);
        uint32_t pos0 = uint32_t(s.done % kRingSamples);
        RenderCore(0, pos0, int(n), nullptr, out0);
        RenderCore(1, pos0, int(n), out0, out1);
        const size_t at = s.frames.size();
        s.frames.resize(at + 2 * n);
        for (uint64_t i = 0; i < 2 * n; ++i) s.frames[at + i] = int16_t(out1[i]);
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t pos = uint32_t((pos0 + i) % kRingSamples);
            for (int k = 0; k < kCores; ++k)
                if (ring_irq[k] == int(pos) && IrqArmed(s.core[k])) FireIrq(k);
            if (pos == 255 || pos == 511) s.halves.push_back(pos == 255 ? 1 : 0);
        }
        s.done += n;
    }
    size_t count = (s.frames.size() - first) / 2;
    if (g_tap) g_tap(s.frames.data() + first, count);
    g_wav.Append(s.frames.data() + first, count);
    s.frames.clear();
    if (g_bitstream && !s.bits.empty()) fwrite(s.bits.data(), 2, s.bits.size(), g_bitstream);
    s.bits.clear();
    s.generating = false;
}

void Deliver() {
    Spu2State& s = *gSpu2;
    if (s.irqs.empty() && s.halves.empty()) return;
    if (!ConsoleRunning()) {  // stopping: nobody is left to take them
        s.irqs.clear();
        s.halves.clear();
        return;
    }
    if (!InInterrupt()) {
        ScheduleAfter(0, [] { Deliver(); });
        return;
    }
    std::vector<int> irqs, halves;
    irqs.swap(s.irqs);
    halves.swap(s.halves);
    for (int h : halves)
        if (g_input_feed) g_input_feed(h);
    for (int k : irqs)
        if (g_irq_handler) g_irq_handler(k, kIrqAccess);
}

void CatchUp() {
    if (!gSpu2->started) return;
    Produce(Now() / kTicksPerSample);
    Deliver();
}

void OnEvent() {
    gSpu2->event = 0;
    CatchUp();
    g_wav.UpdateHeader();
    Reschedule();
}

void Reschedule() {
    Spu2State& s = *gSpu2;
    if (!s.started || !ConsoleRunning()) return;
    uint64_t next = (s.done / kBatch + 1) * kBatch;
    for (int k = 0; k < kCores; ++k) {
        const Core& c = s.core[k];
        if (!IrqArmed(c)) continue;
        int p = RingPosition(c.irq);
        if (p < 0) {
            next = std::min(next, s.done + kFineBatch);
        } else {
            uint64_t cur = s.done % kRingSamples;
            uint64_t hit = s.done + (uint64_t(p) + kRingSamples - cur) % kRingSamples;
            next = std::min(next, hit + 1);
        }
    }
    Tick when = next * kTicksPerSample;
    if (s.event && s.event_time == when) return;
    if (s.event) CancelEvent(s.event);
    s.event_time = when;
    s.event = ScheduleAt(when, &OnEvent);
}

void Start() {
    gSpu2->started = true;
    // Until now the SPU2 was in its reset state: silent, memory untouched.
    gSpu2->done = Now() / kTicksPerSample;
    Reschedule();
}

Core& C(int core) { return S().core[core & 1]; }

void Stop() {
    if (!gSpu2 || !gSpu2->started) return;
    Produce(Now() / kTicksPerSample);
    gSpu2->irqs.clear();
    gSpu2->halves.clear();
    g_wav.UpdateHeader();
    if (g_bitstream) fflush(g_bitstream);
}
StopHook stop_hook(&Stop);

}  // namespace

// ---- Memory ----

void WriteMemory(uint32_t addr, const void* src, uint32_t size) {
    S();
    CatchUp();
    const uint8_t* p = static_cast<const uint8_t*>(src);
    while (size) {
        uint32_t a = addr & kMemMask;
        uint32_t n = std::min(size, kMemorySize - a);
        memcpy(gSpu2->mem + a, p, n);
        p += n;
        addr += n;
        size -= n;
    }
}

void ReadMemory(uint32_t addr, void* dst, uint32_t size) {
    S();
    CatchUp();
    uint8_t* p = static_cast<uint8_t*>(dst);
    while (size) {
        uint32_t a = addr & kMemMask;
        uint32_t n = std::min(size, kMemorySize - a);
        memcpy(p, gSpu2->mem + a, n);
        p += n;
        addr += n;
        size -= n;
    }
}

// ---- Voices ----

void SetVoiceParam(int core, int voice, VoiceParam p, uint16_t value) {
    Core& c = C(core);
    CatchUp();
    Voice& v = c.v[voice % kVoicesPerCore];
    switch (p) {
    case VoiceParam::VolumeLeft: v.vol[0].Write(value); break;
    case VoiceParam::VolumeRight: v.vol[1].Write(value); break;
    case VoiceParam::Pitch:
        v.pitch = std::min<uint16_t>(value, 0x3FFF);
        v.pitch_recip = PitchReciprocal(v.pitch);
        break;
    case VoiceParam::Adsr1:
        v.adsr1 = value;
        SetEnvelopeRate(v);
        break;
    case VoiceParam::Adsr2:
        v.adsr2 = value;
        SetEnvelopeRate(v);
        break;
    case VoiceParam::Envelope: SetEnvelope(v, value & 0x7FFF); break;
    default: break;
    }
}

uint16_t GetVoiceParam(int core, int voice, VoiceParam p) {
    Core& c = C(core);
    CatchUp();
    const Voice& v = c.v[voice % kVoicesPerCore];
    switch (p) {
    case VoiceParam::VolumeLeft: return v.vol[0].reg;
    case VoiceParam::VolumeRight: return v.vol[1].reg;
    case VoiceParam::Pitch: return v.pitch;
    case VoiceParam::Adsr1: return v.adsr1;
    case VoiceParam::Adsr2: return v.adsr2;
    case VoiceParam::Envelope: return uint16_t(v.env);
    case VoiceParam::CurrentVolumeLeft: return uint16_t(v.vol[0].level);
    case VoiceParam::CurrentVolumeRight: return uint16_t(v.vol[1].level);
    }
    return 0;
}

void SetVoiceAddr(int core, int voice, VoiceAddr a, uint32_t addr) {
    Core& c = C(core);
    CatchUp();
    Voice& v = c.v[voice % kVoicesPerCore];
    addr = AlignDown(addr & kMemMask, 16);
    switch (a) {
    case VoiceAddr::Start: v.ssa = addr; break;
    case VoiceAddr::Loop: v.lsa = addr; break;
    case VoiceAddr::Next: v.nax = addr; break;
    }
}

uint32_t GetVoiceAddr(int core, int voice, VoiceAddr a) {
    Core& c = C(core);
    CatchUp();
    const Voice& v = c.v[voice % kVoicesPerCore];
    switch (a) {
    case VoiceAddr::Start: return v.ssa;
    case VoiceAddr::Loop: return v.lsa;
    case VoiceAddr::Next: return v.nax;
    }
    return 0;
}

// ---- Cores ----

void SetCoreParam(int core, CoreParam p, uint16_t value) {
    Core& c = C(core);
    CatchUp();
    switch (p) {
    case CoreParam::Mix: c.mix = value & 0xFFF; break;
    case CoreParam::MasterVolumeLeft: c.master[0].Write(value); break;
    case CoreParam::MasterVolumeRight: c.master[1].Write(value); break;
    case CoreParam::EffectReturnLeft: c.effect_return[0] = int16_t(value); break;
    case CoreParam::EffectReturnRight: c.effect_return[1] = int16_t(value); break;
    case CoreParam::ExternalVolumeLeft: c.ext_vol[0] = int16_t(value); break;
    case CoreParam::ExternalVolumeRight: c.ext_vol[1] = int16_t(value); break;
    case CoreParam::InputVolumeLeft: c.input_vol[0] = int16_t(value); break;
    case CoreParam::InputVolumeRight: c.input_vol[1] = int16_t(value); break;
    default: break;
    }
}

uint16_t GetCoreParam(int core, CoreParam p) {
    Core& c = C(core);
    CatchUp();
    switch (p) {
    case CoreParam::Mix: return c.mix;
    case CoreParam::MasterVolumeLeft: return c.master[0].reg;
    case CoreParam::MasterVolumeRight: return c.master[1].reg;
    case CoreParam::EffectReturnLeft: return uint16_t(c.effect_return[0]);
    case CoreParam::EffectReturnRight: return uint16_t(c.effect_return[1]);
    case CoreParam::ExternalVolumeLeft: return uint16_t(c.ext_vol[0]);
    case CoreParam::ExternalVolumeRight: return uint16_t(c.ext_vol[1]);
    case CoreParam::InputVolumeLeft: return uint16_t(c.input_vol[0]);
    case CoreParam::InputVolumeRight: return uint16_t(c.input_vol[1]);
    case CoreParam::CurrentMasterLeft: return uint16_t(c.master[0].level);
    case CoreParam::CurrentMasterRight: return uint16_t(c.master[1].level);
    }
    return 0;
}

void SetSwitch(int core, Switch s, uint32_t mask) {
    Core& c = C(core);
    CatchUp();
    mask &= 0xFFFFFF;
    if (s == Switch::EndFlags) {
        c.sw[int(s)] &= ~mask;  // writing a voice's end flag clears it
        return;
    }
    c.sw[int(s)] = mask;
    if (s == Switch::KeyOn || s == Switch::KeyOff) {
        for (uint32_t m = mask; m; m &= m - 1) {
            int vi = __builtin_ctz(m);
            Voice& v = c.v[vi];
            v.key_event = s == Switch::KeyOn ? 1 : 2;
            v.key_at = gSpu2->done + kKeyLatency;
            c.key_pending |= 1u << vi;
        }
    }
}

uint32_t GetSwitch(int core, Switch s) {
    Core& c = C(core);
    CatchUp();
    return c.sw[int(s)];
}

void SetCoreAddr(int core, CoreAddr a, uint32_t addr) {
    Core& c = C(core);
    CatchUp();
    addr &= kMemMask;
    switch (a) {
    case CoreAddr::EffectStart:
        c.esa = addr;
        c.fx.pos = 0;
        break;
    case CoreAddr::EffectEnd:
        c.eea = addr;
        c.fx.pos = 0;
        break;
    case CoreAddr::Irq: c.irq = addr & ~1u; break;
    }
    Reschedule();
}

uint32_t GetCoreAddr(int core, CoreAddr a) {
    Core& c = C(core);
    CatchUp();
    switch (a) {
    case CoreAddr::EffectStart: return c.esa;
    case CoreAddr::EffectEnd: return c.eea;
    case CoreAddr::Irq: return c.irq;
    }
    return 0;
}

void SetCoreAttr(int core, CoreAttr a, bool on) {
    Core& c = C(core);
    CatchUp();
    switch (a) {
    case CoreAttr::EffectEnable: c.effect_on = on; break;
    case CoreAttr::IrqEnable:
        if (!on) c.irq_fired = false;
        c.irq_on = on;
        break;
    case CoreAttr::Mute: c.mute = on; break;
    case CoreAttr::SpdifBitstream: c.bitstream = on; break;
    }
    Reschedule();
}

bool GetCoreAttr(int core, CoreAttr a) {
    Core& c = C(core);
    CatchUp();
    switch (a) {
    case CoreAttr::EffectEnable: return c.effect_on;
    case CoreAttr::IrqEnable: return c.irq_on;
    case CoreAttr::Mute: return c.mute;
    case CoreAttr::SpdifBitstream: return c.bitstream;
    }
    return false;
}

void SetEffectMode(int core, int mode, int delay, int feedback) {
    Core& c = C(core);
    CatchUp();
    c.fx.mode = std::clamp(mode, 0, 9);
    c.fx.delay = std::clamp(delay, 0, 127);
    c.fx.feedback = std::clamp(feedback, 0, 127);
}

// ---- Interrupts and inputs ----

void SetIrqHandler(std::function<void(int, int)> handler) { g_irq_handler = std::move(handler); }

int InputPosition() {
    S();
    CatchUp();
    return int(gSpu2->done % kRingSamples);
}

void SetInputFeed(std::function<void(int)> feed) { g_input_feed = std::move(feed); }

// ---- Output ----

void SetWavOutput(const char* path) {
    if (gSpu2 && gSpu2->started) CatchUp();
    g_wav.Close();
    if (path && *path) g_wav.Open(path);
    if (g_wav.is_open() && ConsoleRunning()) S();
}

void SetBitstreamOutput(const char* path) {
    if (gSpu2 && gSpu2->started) CatchUp();
    if (g_bitstream) fclose(g_bitstream);
    g_bitstream = nullptr;
    if (path && *path) {
        g_bitstream = fopen(path, "wb");
        if (!g_bitstream) Logf("ps2", "cannot write bit-stream output %s", path);
    }
    if (g_bitstream && ConsoleRunning()) S();
}

void SetOutputTap(std::function<void(const int16_t*, size_t)> tap) { g_tap = std::move(tap); }

void Flush() {
    S();
    CatchUp();
    g_wav.UpdateHeader();
    if (g_bitstream) fflush(g_bitstream);
}

uint64_t SampleCount() { return gSpu2 ? gSpu2->done : 0; }

namespace testing {
void UseFastVoices(bool on) { g_fast_voices.store(on, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace ps2::spu2
