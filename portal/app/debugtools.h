// Development aids: the CPU and memory meters drawn in development mode,
// reading a rectangle of GS memory back into EE memory (and the screenshot
// TGA built on it), the VU1 upload, and printed dumps of the VRAM page
// table, VU1 data memory and VU1 registers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rendernode.h"
#include "vecmath.h"

// ---- GS read-back

// Largest read-back, in quadwords (a GIF tag's loop count).
inline constexpr uint32_t kReadBackMaxQwords = 0x7FFF;

// Quadwords a rectangle of that pixel format takes (0 for a format it
// cannot read: only PSMCT32, PSMCT24, PSMCT16 and PSMT8).
uint32_t ReadBackQwords(int psm, int width, int height);

// Reads the rectangle (x, y, width, height) of the buffer at block address
// `sbp` (width `bufferWidth` in 64-pixel units) into `dest`, which holds
// ReadBackQwords bytes x 16. A rectangle of more than kReadBackMaxQwords is
// refused with its error line; false then and when the transfer failed.
bool ReadBack(uint32_t sbp, int psm, int x, int y, int width, int height, int bufferWidth, void* dest);

// ---- screenshots

// The TGA file's header (little-endian).
#pragma pack(push, 1)
struct TgaHeader {
    uint8_t idLength = 0;
    uint8_t colourMapType = 0;
    uint8_t imageType = 2;  // uncompressed true colour
    uint8_t colourMap[5] = {};
    uint16_t xOrigin = 0;
    uint16_t yOrigin = 0;
    uint16_t width = 640;
    uint16_t height = 448;
    uint8_t bitsPerPixel = 32;
    uint8_t descriptor = 8;  // 8 alpha bits, bottom-left origin
};
#pragma pack(pop)
static_assert(sizeof(TgaHeader) == 18);
static_assert(offsetof(TgaHeader, width) == 12 && offsetof(TgaHeader, height) == 14);
static_assert(offsetof(TgaHeader, bitsPerPixel) == 16 && offsetof(TgaHeader, descriptor) == 17);

// The text after the pixels, with its terminating zero.
inline constexpr char kTgaFooter[] = "TRUEVISION-XFILE.";
inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 448;
inline constexpr int kMovieScreenHeight = 480;

// GS pixels (R, G, B, A with A at 0x80 for opaque) as TGA pixels: blue,
// green, red, alpha doubled (0x80 and above give 0xFF).
void GsRowToTga(const uint8_t* gs, uint8_t* tga, int pixels);

// Writes the menu's displayed 640 x 448 frame buffer as a TGA; false when
// the file could not be written or a row could not be read.
bool SaveScreen(const char* path);
// The movie player's picture: 640 x 480 from its two 720-wide field buffers.
bool SaveMovieScreen(const char* path);

// ---- VU1

// Writes `count` quadwords into VU1 data memory at `vuAddr` and waits.
void Vu1Upload(const void* data, uint32_t vuAddr, uint32_t count);
// The same for four quadwords.
void Vu1Upload4(const void* data, uint32_t vuAddr);

// ---- dumps

void DumpVramPages();
// 1024 lines "VU1Mem %4x: %08x %08x %08x %08x".
void DumpVu1Memory();
// One line a register of VU1; with values, VF, I, Q and P also as reals.
void DumpVu1Registers(bool withValues);
// The name a register number prints under ("VF%02d", "VI%02d", "STAT", ...).
const char* Vu1RegisterName(int n, char buf[8]);
// How a register field prints as a real (with its trailing blank).
void FormatVu1Real(uint32_t bits, char* out, size_t size);

// ---- meters

class FrameProfile;

// A history of frame samples drawn as stacked columns 66 x 66 units large.
class ProfileMeter : public RenderNode {
public:
    static constexpr int kSamples = 64;
    static constexpr float kHeight = 65.0f;

    ProfileMeter(const char* name, FrameProfile* profile);
    void Draw(Renderer* r) override;
    // Reinitialises the two colours.
    void Reset();

    // One column: x and the tops of its stacked parts, bottom first.
    struct Column {
        float x;
        std::vector<float> tops;
    };
    // The columns of the history now.
    std::vector<Column> Columns() const;

protected:
    // The part values of one record, bottom first, and their scale.
    virtual std::vector<float> Parts(int record) const = 0;
    virtual float Scale() const = 0;
    virtual void PickColours() = 0;

    FrameProfile* profile_;
    Vector colours_[2];
};

// Cycles of each marked part of a frame, in units of the frame's time.
class CpuMeter : public ProfileMeter {
public:
    static constexpr float kCyclesUnit = 78125.0f;
    explicit CpuMeter(FrameProfile* profile, const char* name = "cpumeter");
    const char* ClassName() const override { return "CpuMeter"; }

protected:
    std::vector<float> Parts(int record) const override;
    float Scale() const override;
    void PickColours() override;
};

// Memory in use and free, in units of 512 KB.
class MemMeter : public ProfileMeter {
public:
    static constexpr float kBytesUnit = 0x80000;
    explicit MemMeter(FrameProfile* profile, const char* name = "memmeter");
    const char* ClassName() const override { return "MemMeter"; }

protected:
    std::vector<float> Parts(int record) const override;
    float Scale() const override { return kBytesUnit; }
    void PickColours() override;
};
