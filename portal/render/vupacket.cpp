/*
 * Builds VIF1 DMA chains in a buffer, command by command. An emitter opens a tag and a block if
 * none is open, takes quadwords from Reserve and fills them; Reserve moves on to the other VU1
 * input buffer when the current one is full. Tags and headers are only placed on opening and get
 * their lengths and start codes on closing, so a chain is complete only after End. The start state
 * and the open batch carry over from block to block.
 */
#include "vupacket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ps2/gs_regs.h"

namespace {

using namespace vuchain;
namespace gs = ps2::gs;
namespace dma = ps2::dma;
namespace vif = ps2::vif;

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A float whose low bits carry a small integer (a command or a slot address).
uint32_t WithLow(float f, uint32_t low, uint32_t mask) { return (FloatBits(f) & ~mask) | (low & mask); }

void PutVector(Qword* q, const float* v) { std::memcpy(q->w, v, 16); }

// The GIF tag template of each batch type: PRE 1, PACKED, the primitive and
// its registers; NLOOP and EOP come from command 4.
struct BatchTag {
    uint32_t prim, nreg;
    uint64_t regs;
};
constexpr uint64_t kRgbaq = gs::reg::RGBAQ, kSt = gs::reg::ST, kXyz2 = gs::reg::XYZ2;
// Register descriptors are four bits each, the first in the lowest nibble: RGBAQ 1 and XYZ2 5,
// three times over, give 0x515151.
constexpr uint64_t kTriRegs = kRgbaq | kXyz2 << 4 | kRgbaq << 8 | kXyz2 << 12 | kRgbaq << 16 | kXyz2 << 20;
constexpr uint64_t kStRgbaXyz = kSt | kRgbaq << 4 | kXyz2 << 8;
constexpr BatchTag kBatchTags[5] = {
    {0, 0, 0},
    {uint32_t(gs::Prim(gs::kPrimTriangle, gs::kPrimIip | gs::kPrimAbe)), 6, kTriRegs},
    {uint32_t(gs::Prim(gs::kPrimTriangle, gs::kPrimIip | gs::kPrimTme | gs::kPrimAbe)), 9,
     kStRgbaXyz | kStRgbaXyz << 12 | kStRgbaXyz << 24},
    {uint32_t(gs::Prim(gs::kPrimTriangle, gs::kPrimIip | gs::kPrimAbe | gs::kPrimCtxt)), 6, kTriRegs},
    {uint32_t(gs::Prim(gs::kPrimLine, gs::kPrimIip | gs::kPrimAbe)), 4,
     kRgbaq | kXyz2 << 4 | kRgbaq << 8 | kXyz2 << 12},
};
static_assert(kBatchTags[1].prim == 0x4B && kBatchTags[2].prim == 0x5B && kBatchTags[3].prim == 0x24B &&
              kBatchTags[4].prim == 0x49);
static_assert(kTriRegs == 0x515151 && kBatchTags[2].regs == 0x512512512ull && kBatchTags[4].regs == 0x5151);
// PACKED data takes one quadword per register, so each entry has to equal nreg of the same type.
constexpr uint32_t kBatchQwords[5] = {0, 6, 9, 6, 4};

}  // namespace

VuPacket::VuPacket(uint32_t capacity, Qword* buffer) {
    if (buffer) {
        buffer_ = buffer;
    } else {
        buffer_ = new (std::align_val_t(64)) Qword[capacity]();
        owns_ = true;
    }
    capacity_ = capacity;
    Reset();
}

VuPacket::~VuPacket() {
    if (owns_) ::operator delete[](buffer_, std::align_val_t(64));
}

void VuPacket::SetBuffer(Qword* buffer, uint32_t capacity) {
    if (owns_) ::operator delete[](buffer_, std::align_val_t(64));
    owns_ = false;
    buffer_ = buffer;
    capacity_ = capacity;
    Reset();
}

void VuPacket::Trim() {
    if (!owns_) return;
    // The DMA tags hold absolute addresses: the buffer cannot move, so only
    // the bookkeeping of its size shrinks.
    capacity_ = Used() + 1;
}

// Rewinds to the start of the buffer without clearing it; buffer_ must be set before.
void VuPacket::Reset() {
    write_ = buffer_;
    cmd_ = nullptr;
    tag_ = nullptr;
    header_ = nullptr;
    batchType_ = 0;
    batchCount_ = 0;
    bufIndex_ = 0;
    blockAddr_ = kBufferAddr[0];
    blockCount_ = 0;
    ringIndex_ = 0;
    startState_ = 0;
}

// A frame that outgrows its buffer would run past it: stop with a message
// instead (no frame of the menu comes near the size the renderer gives).
void VuPacket::EnsureRoom(uint32_t n) {
    if (capacity_ == 0) return;  // the scratchpad form checks nothing
    if (Used() + n + kClosingRoom > capacity_) {
        std::fprintf(stderr, "VuPacket: frame larger than its %u-quadword buffer\n", capacity_);
        std::fflush(stderr);
        std::abort();
    }
}

// Marks the tag's place without moving write_, so that OpenBlock can use the same quadword as the
// first block's header.
void VuPacket::OpenTag() {
    if (tag_) return;
    EnsureRoom(1);
    tag_ = write_;
    *write_ = Qword{};
}

void VuPacket::OpenBlock() {
    if (header_) return;
    OpenTag();
    header_ = write_;
    ++write_;
}

// Gives n consecutive quadwords in one block, so a command is never split between input buffers. A
// block must be open, and n may be at most 126, as a fresh block is not checked again.
Qword* VuPacket::Reserve(uint32_t n) {
    // One quadword is kept for command 5: with 120 used, 6 more fit (126), but 7 (127) start a new
    // block.
    if (blockAddr_ + blockCount_ + n >= kBufferAddr[bufIndex_] + kBufferSize - 1) {
        CloseBlock();
        OpenBlock();
    }
    EnsureRoom(n);
    blockCount_ += n;
    cmd_ = write_;
    write_ += n;
    return cmd_;
}

// A header's start code comes before its UNPACK, so it runs the block before: NOP on the first
// block, MSCAL on the second, then MSCNT. State 2 means that no earlier block is waiting to be
// started.
uint32_t VuPacket::NextStartCode() {
    switch (startState_) {
    case 0: startState_ = 1; return kVifNop;
    case 1: startState_ = 3; return kVifMscal0;
    case 2: startState_ = 3; return kVifNop;
    default: return kVifMscnt;
    }
}

// Starts the last block, which no further header would start. State 2 then gives the next block a
// NOP, so that this one is not run twice.
uint32_t VuPacket::TagStartCode() {
    if (startState_ == 1 || startState_ == 3) {
        const uint32_t code = startState_ == 1 ? kVifMscal0 : kVifMscnt;
        startState_ = 2;
        return code;
    }
    return kVifNop;
}

void VuPacket::CloseBlock() {
    if (!header_) return;
    // Flipped first, as command 5 names the next buffer; blockAddr_ keeps this block's address
    // until the UNPACK is written.
    bufIndex_ = 1 - bufIndex_;
    ++blockCount_;
    write_->w[0] = Vu1CmdNextBlock;
    write_->w[1] = kBufferAddr[bufIndex_];
    write_->w[2] = 1;
    // A quadword shared with the tag gets these two words from CloseTag; a separate header needs
    // them zero, which is a VIF NOP.
    if (header_ != tag_) {
        header_->w[0] = 0;
        header_->w[1] = 0;
    }
    header_->w[2] = NextStartCode();
    header_->w[3] = vif::Unpack(vif::kV4_32, blockCount_, blockAddr_);
    blockAddr_ = kBufferAddr[bufIndex_];
    blockCount_ = 0;
    header_ = nullptr;
    ++write_;
}

void VuPacket::CloseTag() {
    if (!tag_) return;
    CloseBlock();
    // The tag itself is not counted: a lone LoadMatrices makes 9 quadwords plus command 5, so qwc
    // and the UNPACK count are both 10.
    const uint32_t qwc = uint32_t(write_ - tag_) - 1;
    tag_->w[0] = dma::TagHead(dma::kCnt, qwc);
    tag_ = nullptr;
}

// An empty block, just command 5, flips the index from 1 back to 0.
void VuPacket::AlignToBuffer0() {
    if (bufIndex_ != 1) return;
    OpenTag();
    OpenBlock();
    CloseBlock();
    CloseTag();
}

// The order matters: EndBatch still writes into the block, CloseBlock adds command 5, and only
// then can CloseTag measure the packet. The closing tag has no data, just word1 and the code that
// runs a block still waiting.
void VuPacket::CloseFor(dma::TagId id, uint32_t word1, bool align) {
    EndBatch();
    CloseBlock();
    CloseTag();
    if (align) AlignToBuffer0();
    Qword* q = write_;
    *q = Qword{};
    q->w[0] = dma::TagHead(id, 0);
    q->w[1] = word1;
    q->w[2] = TagStartCode();
    ++write_;
}

void VuPacket::End(dma::TagId id, bool align) { CloseFor(id, 0, align); }

void VuPacket::Call(uint32_t chain, bool align) { CloseFor(dma::kCall, chain, align); }

// Ends the batch in its ring slot and steps to the next slot, going from 2 back to 0. Does nothing
// when no batch is open.
void VuPacket::EndBatch() {
    if (!batchType_) return;
    OpenBlock();
    Qword* q = Reserve(1);
    *q = Qword{{Vu1CmdEndBatch, kRingAddr[ringIndex_], 0, 0}};
    ringIndex_ = (ringIndex_ + 1) % kRingSlots;
    batchType_ = 0;
}

void VuPacket::BeginBatch(uint32_t type) {
    // batchCount_ includes the GIF tag, and the 10 leaves room for the largest primitive, 9. Plain
    // triangles count 1, 7, 13 up to 121, so a batch takes 20; textured ones stop after 13, at
    // 118.
    if (type == batchType_ && batchCount_ + 10 < kRingSlotSize) return;
    if (type < 1 || type > 4) {
        std::printf("unknow prim type\n");
        return;
    }
    EndBatch();
    OpenBlock();
    Qword* q = Reserve(2);
    q[0] = Qword{{Vu1CmdBeginBatch, kRingAddr[ringIndex_], 0, 0}};
    const BatchTag& t = kBatchTags[type];
    const uint64_t tag = gs::GifTag(0, false, gs::kGifPacked, t.nreg, true, t.prim);
    q[1] = Qword{{uint32_t(tag), uint32_t(tag >> 32), uint32_t(t.regs), uint32_t(t.regs >> 32)}};
    batchType_ = type;
    batchCount_ = 1;
}

void VuPacket::LoadMatrices(const Matrix& a, const Matrix& b) {
    OpenBlock();
    Qword* q = Reserve(9);
    q[0] = Qword{{Vu1CmdLoadMatrices, 0, 0, 0}};
    std::memcpy(&q[1], &a, 64);
    std::memcpy(&q[5], &b, 64);
}

namespace {
void SlotCommand(Qword* q, uint32_t cmd, int a, int b, int c) {
    *q = Qword{{cmd, uint32_t(8 * a), uint32_t(8 * b), uint32_t(8 * c)}};
}
}  // namespace

// OpenBlock comes first because BeginBatch may return without opening a block, and Reserve needs
// one. The size is added last, as a new batch resets it to 1. The other draw calls work alike.
void VuPacket::DrawTriangle(int a, int b, int c) {
    OpenBlock();
    BeginBatch(kBatchTriangle);
    SlotCommand(Reserve(1), Vu1CmdTriangle, a, b, c);
    batchCount_ += kBatchQwords[kBatchTriangle];
}

void VuPacket::DrawTexturedTriangle(int a, int b, int c) {
    OpenBlock();
    BeginBatch(kBatchTextured);
    SlotCommand(Reserve(1), Vu1CmdTexturedTriangle, a, b, c);
    batchCount_ += kBatchQwords[kBatchTextured];
}

void VuPacket::DrawHighlightTriangle(int a, int b, int c) {
    OpenBlock();
    BeginBatch(kBatchHighlight);
    SlotCommand(Reserve(1), Vu1CmdHighlightTriangle, a, b, c);
    batchCount_ += kBatchQwords[kBatchHighlight];
}

void VuPacket::DrawLine(int a, int b) {
    OpenBlock();
    BeginBatch(kBatchLine);
    Qword* q = Reserve(1);
    *q = Qword{{Vu1CmdLine, uint32_t(8 * a), uint32_t(8 * b), 0}};
    batchCount_ += kBatchQwords[kBatchLine];
}

void VuPacket::LoadVertex(const float pos[3], const Vector& colour, int slot) {
    LoadVertex(pos, &colour.x, slot);
}

// The command takes the low 8 bits of x and the slot address the low 16 of the first colour float,
// which q[1] repeats unchanged. colour16 must hold four floats.
void VuPacket::LoadVertex(const float pos[3], const float* colour16, int slot) {
    OpenBlock();
    Qword* q = Reserve(2);
    q[0] = Qword{{WithLow(pos[0], Vu1CmdVertex, 0xFF), WithLow(colour16[0], uint32_t(8 * slot), 0xFFFF),
                  FloatBits(pos[1]), FloatBits(pos[2])}};
    PutVector(&q[1], colour16);
}

// Eight floats fill both quadwords, so the first colour has no full copy here and keeps 7 bits of
// mantissa.
void VuPacket::LoadVertexST(const float pos[3], const float colour[3], const float st[2], int slot) {
    OpenBlock();
    Qword* q = Reserve(2);
    q[0] = Qword{{WithLow(pos[0], Vu1CmdVertexST, 0xFF), WithLow(colour[0], uint32_t(8 * slot), 0xFFFF),
                  FloatBits(pos[1]), FloatBits(pos[2])}};
    q[1] = Qword{{FloatBits(st[0]), FloatBits(st[1]), FloatBits(colour[1]), FloatBits(colour[2])}};
}

void VuPacket::LoadLitVertex(const float pos[3], const float normal[3], const float st[2], int slot) {
    OpenBlock();
    Qword* q = Reserve(2);
    q[0] = Qword{{WithLow(pos[0], Vu1CmdLitVertex, 0xFFFF), WithLow(pos[1], uint32_t(8 * slot), 0xFFFF),
                  FloatBits(pos[2]), FloatBits(st[0])}};
    q[1] = Qword{{FloatBits(normal[0]), FloatBits(normal[1]), FloatBits(normal[2]), FloatBits(st[1])}};
}

void VuPacket::LoadHighlightVertex(const Vector& pos, const Vector& normal, const Vector& st, int slot,
                                   float scale) {
    OpenBlock();
    Qword* q = Reserve(4);
    q[0] = Qword{{Vu1CmdHighlightVertex, uint32_t(8 * slot), FloatBits(scale), 0}};
    PutVector(&q[1], &pos.x);
    PutVector(&q[2], &normal.x);
    q[3] = Qword{{FloatBits(st.x), FloatBits(st.y), 0, 0}};
}

void VuPacket::SetVertexColor(const Vector& colour, int slot) { SetVertexColor(&colour.x, slot); }

// The slot address has only 8 bits here, so slots go up to 31 (address 248); LoadTextVertex has
// the same limit.
void VuPacket::SetVertexColor(const float* colour16, int slot) {
    OpenBlock();
    Qword* q = Reserve(1);
    *q = Qword{{WithLow(colour16[0], Vu1CmdSlotColor, 0xFF), WithLow(colour16[1], uint32_t(8 * slot), 0xFF),
                FloatBits(colour16[2]), FloatBits(colour16[3])}};
}

void VuPacket::SetTextColor(const Vector& colour) {
    OpenBlock();
    Qword* q = Reserve(1);
    *q = Qword{{WithLow(colour.x, Vu1CmdTextColor, 0xFF), FloatBits(colour.y), FloatBits(colour.z),
                FloatBits(colour.w)}};
}

void VuPacket::LoadTextVertex(float x, float y, const float st[2], int slot) {
    OpenBlock();
    Qword* q = Reserve(1);
    *q = Qword{{WithLow(x, Vu1CmdTextVertex, 0xFF), WithLow(y, uint32_t(8 * slot), 0xFF), FloatBits(st[0]),
                FloatBits(st[1])}};
}

// Ends the batch first, so that the register write is a GIF packet of its own. The 2 counts the
// quadwords behind the command: the tag and one pair of value and register.
void VuPacket::SetGsRegister(uint64_t reg, uint64_t value) {
    EndBatch();
    OpenBlock();
    Qword* q = Reserve(3);
    const uint64_t tag = gs::GifTag(1, true, gs::kGifPacked, 1);
    q[0] = Qword{{Vu1CmdGifKick, 2, 0, 0}};
    q[1] = Qword{{uint32_t(tag), uint32_t(tag >> 32), uint32_t(gs::kGifAd), 0}};
    q[2] = Qword{{uint32_t(value), uint32_t(value >> 32), uint32_t(reg), uint32_t(reg >> 32)}};
}

// A tag with NLOOP 0 and EOP set carries no data and only ends the packet.
void VuPacket::EndGifPacket() {
    EndBatch();
    OpenBlock();
    Qword* q = Reserve(2);
    const uint64_t tag = gs::GifTag(0, true, gs::kGifPacked, 0);
    q[0] = Qword{{Vu1CmdGifKick, 1, 0, 0}};
    q[1] = Qword{{uint32_t(tag), 0, 0, 0}};
}

// Returns the place for k data quadwords, which the caller must fill before sending. With the
// command in front, k can be at most 125.
Qword* VuPacket::WriteVu1(uint32_t address, uint32_t k) {
    OpenBlock();
    Qword* q = Reserve(1 + k);
    q[0] = Qword{{Vu1CmdWrite, k, address, 0}};
    return q + 1;
}

void VuPacket::WriteVu1Vector(uint32_t address, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    PutVector(WriteVu1(address, 1), v);
}
