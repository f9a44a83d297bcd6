// The SPU2 sound processor at register level: 2 MB of sound memory, two
// cores of 24 voices, their mixing and effect, the IRQ address, the
// sound-data inputs and the 48 kHz output, all on the virtual clock.
// The IOP's sound library drives it; programs never include this header.
//
// Addresses are byte addresses of sound memory (the hardware counts in
// halfwords; the library's byte addresses are what every caller holds).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "ps2/console.h"

namespace ps2::spu2 {

constexpr uint32_t kMemorySize = 2 * 1024 * 1024;
constexpr int kCores = 2;
constexpr int kVoicesPerCore = 24;
constexpr int kSampleRate = 48000;
constexpr Tick kTicksPerSample = kEeCyclesPerSecond / kSampleRate;  // 6144
// Samples between a key-on or key-off write and the voice acting on it.
constexpr int kKeyLatency = 2;

// Fixed areas. Each core writes its output, left then right, into a ring of
// 512 halfwords per side, one halfword per sample (core 0 at 0x800 left and
// 0xC00 right, core 1 at 0x1000 and 0x1400). The sound-data inputs are read
// the same way: core 0 left 0x4000, right 0x4400; core 1 left 0x4800, right
// 0x4C00. Ring position n % 512 is written and read at sample n.
constexpr uint32_t kOutputRing = 0x800;
constexpr uint32_t kInputArea = 0x4000;
constexpr int kRingSamples = 512;

// ---- Sound memory ----
// Transfers wrap at the end of sound memory.
void WriteMemory(uint32_t addr, const void* src, uint32_t size);
void ReadMemory(uint32_t addr, void* dst, uint32_t size);

// ---- Voices (core 0-1, voice 0-23) ----
enum class VoiceParam {
    VolumeLeft,   // fixed (bit 15 clear: bits 14-0 signed, level = value x 2)
    VolumeRight,  // or sweep (bit 15 set: 14 exponential, 13 decrease,
                  // 12 negative phase, 6-0 rate)
    Pitch,        // 0x1000 = 48 kHz, at most 0x3FFF
    Adsr1,
    Adsr2,
    Envelope,           // ENVX: current envelope level (writes set it)
    CurrentVolumeLeft,  // read only: the swept volume now (signed)
    CurrentVolumeRight,
};
void SetVoiceParam(int core, int voice, VoiceParam p, uint16_t value);
uint16_t GetVoiceParam(int core, int voice, VoiceParam p);

enum class VoiceAddr { Start, Loop, Next };  // Next (NAX) is the block playing
void SetVoiceAddr(int core, int voice, VoiceAddr a, uint32_t addr);
uint32_t GetVoiceAddr(int core, int voice, VoiceAddr a);

// ---- Cores ----
enum class CoreParam {
    Mix,               // MMIX: 11/10 voices dry L/R, 9/8 voices to effect L/R,
                       // 7/6 input dry L/R, 5/4 input to effect L/R,
                       // 3/2 external dry L/R, 1/0 external to effect L/R
    MasterVolumeLeft,  // fixed or sweep, as voice volumes
    MasterVolumeRight,
    EffectReturnLeft,  // signed 16-bit gains (0x7FFF full)
    EffectReturnRight,
    ExternalVolumeLeft,  // core 1: core 0's output; core 0: nothing feeds it
    ExternalVolumeRight,
    InputVolumeLeft,  // the sound-data input
    InputVolumeRight,
    CurrentMasterLeft,  // read only
    CurrentMasterRight,
};
void SetCoreParam(int core, CoreParam p, uint16_t value);
uint16_t GetCoreParam(int core, CoreParam p);

// 24-bit voice masks. KeyOn/KeyOff act kKeyLatency samples after the write;
// reading them gives the last value written. EndFlags (ENDX) are set by the
// voices; key-on clears a voice's bit, and so does writing it.
enum class Switch { KeyOn, KeyOff, EndFlags, DryLeft, DryRight, EffectLeft, EffectRight };
void SetSwitch(int core, Switch s, uint32_t mask);
uint32_t GetSwitch(int core, Switch s);

enum class CoreAddr { EffectStart, EffectEnd, Irq };
void SetCoreAddr(int core, CoreAddr a, uint32_t addr);
uint32_t GetCoreAddr(int core, CoreAddr a);

enum class CoreAttr {
    EffectEnable,
    IrqEnable,  // an IRQ fires once, then again only after disable and enable
    Mute,
    SpdifBitstream,  // core 0: its input goes out raw as a bit-stream, not to the mix
};
void SetCoreAttr(int core, CoreAttr a, bool on);
bool GetCoreAttr(int core, CoreAttr a);

// Effect modes: 0 off, 1 room, 2-4 studio A-C, 5 hall, 6 space, 7 echo,
// 8 delay, 9 pipe. Each is an echo line (a delay and a feedback of its own;
// for echo and delay, (delay + 1) x 187 samples and feedback / 128) kept as
// stereo frames in the core's work area, from its effect start address to
// its end address (inclusive), which it overwrites while enabled.
void SetEffectMode(int core, int mode, int delay, int feedback);

// ---- Interrupts ----
// Causes passed to the handler.
constexpr int kIrqAccess = 1;  // the core's IRQ address was touched
// Called in interrupt context (at the sample's time, or within 28 samples
// of it for addresses that only voices reach). Replaces the previous handler;
// it stays connected across consoles until replaced. Each core's IRQ address
// is compared with every access: both cores' output ring writes and input
// reads, and the blocks that voices of either core load (the effect's
// work-area accesses are not compared).
void SetIrqHandler(std::function<void(int core, int cause)> handler);

// ---- Sound-data input feeding ----
// Ring position (0-511) that the cores read at the next sample.
int InputPosition();
// Stays connected across consoles until replaced.
// Called in interrupt context when the read position enters half `half`
// (0: position 0, 1: position 256) of the input rings: the other half has
// been consumed and can be refilled for both sides of both cores.
void SetInputFeed(std::function<void(int half)> feed);

// ---- Output ----
// The mixed 48 kHz stereo output as a 16-bit WAV file: opened (truncated)
// now, written as virtual time passes, its header kept valid. nullptr or ""
// closes it.
void SetWavOutput(const char* path);
// The raw S/PDIF bit-stream (core 0 input words while bit-stream mode is
// on, left then right), appended to this file. nullptr or "" closes it.
void SetBitstreamOutput(const char* path);
// Sees every batch of final output frames (interleaved left, right).
void SetOutputTap(std::function<void(const int16_t* frames, size_t count)> tap);
// Produces everything due up to now (registers and output are at Now()).
void Flush();
// Samples produced since the console started.
uint64_t SampleCount();

// ---- ADPCM ----
// Decodes one 16-byte block: byte 0 shift (bits 0-3) and filter (bits 4-6),
// byte 1 flags (bit 0 end, bit 1 repeat, bit 2 loop start), 28 samples in
// the low then high nibbles of bytes 2-15. `hist` holds the previous two
// decoded samples (newest first) and is updated.
void DecodeBlock(const uint8_t* block, int32_t hist[2], int16_t out[28]);

namespace testing {
// Renders voices in runs of samples (true, the default) or one sample at a
// time on the plain path (false), to compare the two bit for bit. Each
// console start sets it from PS2_SPU2_REFERENCE (1: the plain path).
void UseFastVoices(bool on);
}  // namespace testing

}  // namespace ps2::spu2
