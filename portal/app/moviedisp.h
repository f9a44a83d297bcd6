// The movie's display path: pictures decoded as raw YCbCr macroblocks go
// through VU1, which converts them to RGB and writes them straight into one
// of two field buffers; the vertical-blank handler shows each picture over
// two fields and kicks the prepared packet lists.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ps2/dmac.h"
#include "ps2/vu.h"

namespace movie {

// Largest picture the slots hold.
constexpr int kPicWidth = 720;
constexpr int kPicHeight = 480;
constexpr int kMbCols = kPicWidth / 16;
constexpr int kMbRows = kPicHeight / 16;
constexpr int kMbMax = kMbCols * kMbRows;  // 1350
constexpr int kMbBytes = 384;
constexpr int kSlotBytes = kMbMax * kMbBytes;  // 518,400
constexpr int kSlots = 2;
static_assert(kSlotBytes == 518400);

// Field buffers: both 720 x 240, one above the other in a 768-wide frame.
constexpr int kFieldWidth = 720;
constexpr int kFieldHeight = 240;
constexpr uint32_t kBufWidthPages = (kFieldWidth + 63) / 64;                 // 12
constexpr uint32_t kBuf1Page = kBufWidthPages * ((kFieldHeight + 31) / 32);  // 96
constexpr uint32_t kSecondFieldParam = ((kFieldHeight + 31) / 32) * 512;     // 4096
constexpr uint32_t kSecondFieldLine = kSecondFieldParam / 16;                // 256
// The display is 640 columns wide and shows the top 224 lines of each field
// buffer on every other line of a 448-line picture; a picture wider than
// the display shows its middle columns.
constexpr short kShownWidth = 640;
constexpr short kShownLines = 224;
constexpr uint32_t DisplayX(int pictureWidth) {
    return pictureWidth > kShownWidth ? uint32_t(pictureWidth - kShownWidth) / 2 : 0;
}

// Slot status.
enum SlotStatus : int { kSlotFree = 0, kSlotFirstShown = 1, kSlotDecoded = 2 };

// Picture modes the decoder reports.
enum PictureMode : int { kModeFrame = 0, kModeField = 1, kModeFrameFieldOrder = 2 };

// ---- VU1 blocks

// Routine ids of the host microprograms (the markers of the image).
enum : uint32_t {
    kVuKickStub = 0x4D560010,
    kVuMode0First = 0x4D560020,
    kVuMode0Second = 0x4D560021,
    kVuMode1Field = 0x4D560022,
    kVuMode1Spare = 0x4D560023,
    kVuMode2First = 0x4D560024,
    kVuMode2Second = 0x4D560025,
};

// Pair addresses of the conversion programs in VU1 micro memory.
constexpr uint32_t kProgPairs = 48;
constexpr uint32_t kProgMode0First = 0, kProgMode0Second = 8, kProgMode1 = 16, kProgMode1Spare = 24,
                   kProgMode2First = 32, kProgMode2Second = 40;
// The GIF-kick stub at byte 0x3FE0 of micro memory.
constexpr uint32_t kStubPair = 0x3FE0 / 8;

// VU1 data memory: parameters at 7 (7 quadwords), one macroblock of input
// at 16 (24 quadwords), the GIF packet the program builds at 64.
constexpr uint32_t kVuParams = 7;
constexpr uint32_t kVuParamQwords = 7;
constexpr uint32_t kVuInput = 16;
constexpr uint32_t kVuInputQwords = kMbBytes / 16;
constexpr uint32_t kVuOutput = 64;

// The parameter block: quadword 0 {y offset x 16, macroblock counter,
// macroblock columns, macroblocks}, 1 {frame base page, frame width in
// pages, field (0 first, 1 second), 0}, 2-4 conversion constants as floats
// {luma scale, luma offset, Cr to R, 0}, {Cb to G, Cr to G, Cb to B, 0},
// {chroma offset, alpha, 0, 0}, 5-6 unused.
struct alignas(16) VuParams {
    uint32_t yoffset16;
    int32_t counter;
    uint32_t mbCols;
    uint32_t mbCount;
    uint32_t fbp;
    uint32_t fbw;
    uint32_t field;
    uint32_t pad0;
    float lumaScale, lumaOffset, crToR, pad1;
    float cbToG, crToG, cbToB, pad2;
    float chromaOffset, alpha, pad3, pad4;
    uint32_t spare[8];
};
static_assert(sizeof(VuParams) == kVuParamQwords * 16);
static_assert(offsetof(VuParams, fbp) == 16 && offsetof(VuParams, lumaScale) == 32);

// The call block: a RET tag whose VIF words load the kick stub (MPG), then
// STROW and STCOL of 0x80, STCYCL 4/4, the parameter unpack and MSCAL.
struct alignas(16) CallBlock {
    ps2::dma::Tag tag;
    ps2::vu::InstrPair stub[4];
    uint32_t strow[5];
    uint32_t stcol[5];
    uint32_t stcycl;
    uint32_t unpack;
    VuParams params;
    uint32_t mscal;
    uint32_t pad[3];
};
static_assert(offsetof(CallBlock, stub) == 16);
static_assert(offsetof(CallBlock, strow) == 48);
static_assert(offsetof(CallBlock, stcol) == 68);
static_assert(offsetof(CallBlock, stcycl) == 88);
static_assert(offsetof(CallBlock, unpack) == 92);
static_assert(offsetof(CallBlock, params) == 96);
static_assert(offsetof(CallBlock, mscal) == 208);
static_assert(sizeof(CallBlock) == 224);

// The conversion programs' image: an END tag whose VIF words carry MPG,
// then the pairs.
struct alignas(16) ProgramBlock {
    ps2::dma::Tag tag;
    ps2::vu::InstrPair pairs[kProgPairs];
};
static_assert(sizeof(ProgramBlock) == 16 + kProgPairs * 8);

// One macroblock as a field program writes it: A+D tag and the four
// transfer registers, the IMAGE tag and 16 x 8 pixels.
constexpr uint32_t kVuOutputQwords = 1 + 4 + 1 + 32;

// The colour conversion of one macroblock's field (`mb` as kVuInput
// holds it: 16 x 16 luma, then 8 x 8 Cb and Cr): its eight lines (luma rows
// field, field + 2, ...) as 16 x 8 RGBA pixels into `out` (512 bytes), by
// the parameters' constants, each colour rounded and clamped to 0-255 and
// the alpha the parameters'. The plain form converts a pixel at a time
// (the arithmetic the vector steps are checked against).
void ConvertFieldPixels(const uint8_t* mb, const VuParams& p, int field, uint8_t* out);
void ConvertFieldPixelsPlain(const uint8_t* mb, const VuParams& p, int field, uint8_t* out);

// ---- packet lists

// A slot's list: a CALL into the call block, one REF tag per macroblock
// (MSCNT for the previous one, UNPACK for this one), and an END tag that
// converts the last macroblock and writes FINISH.
struct alignas(16) FinishPacket {
    uint64_t giftag[2];
    uint64_t finish[2];
};
static_assert(sizeof(FinishPacket) == 32);
constexpr int kListTags = 1 + kMbMax + 1;
// The END tag's FINISH packet follows it directly, wherever the picture's
// macroblock count puts it; `tail` is its room after a full-size picture.
struct alignas(16) SlotList {
    ps2::dma::Tag tags[kListTags];
    FinishPacket tail;
};
static_assert(offsetof(SlotList, tail) == kListTags * sizeof(ps2::dma::Tag));

// ---- the display

struct FieldState {
    volatile bool active = false;
    volatile uint32_t fields = 0;
    volatile uint32_t lateFields = 0;
    volatile int gsField = 0;
    volatile int mode = kModeFrame;
    volatile bool releasePending = false;
};

struct SlotQueue {
    uint8_t* base = nullptr;  // slot 0; slot i at base + i x kSlotBytes
    volatile int write = 0;
    volatile int count = 0;
    int size = kSlots;
    volatile int status[kSlots]{};
};

// Sets the GS up for the movie (display, field buffers, drawing
// environment) and loads the conversion programs into VU1.
void DisplaySetup(int width, int height);
// Clears both field buffers with `rgba` (0xAABBGGRR).
void DisplayClear(uint32_t rgba);
void SelectDisplayBuffer(int which);
// Waits for a vertical blank, resets the counters and shows pictures.
void StartDisplay();
// Stops showing pictures once no list is being sent.
void StopDisplay();
bool DisplayActive();
// Back to an idle display: buffer 0 shown, slots emptied.
void ResetDisplay();

// Slots.
uint8_t* SlotAddress(int slot);
int TakeFreeSlot();  // the slot to decode into, or -1
void MarkDecoded(int slot);
int OldestDecoded();  // -1 when none
void ReleaseSlot();
int DecodedCount();

// Builds every slot's packet list for pictures of `width` x `height`.
void BuildPacketLists(int width, int height);
bool PacketListsBuilt();
void SetPictureMode(int mode);

// Interrupt-side work: the field handler (called at each vertical blank
// start while the menu's handler is in movie mode) and the GS finish
// handler.
void FieldHandler();
int GsFinishHandler(int cause);
// A semaphore signalled whenever a slot is released or the display stops
// (-1: none).
void SetSlotReleaseSema(int sema);

const FieldState& Fields();
const CallBlock& CurrentCallBlock();

}  // namespace movie
