// VU1 command packets: a DMA chain for channel 1 (VIF1) that streams the
// menu microcode's commands into the two input buffers of VU1 data memory
// and starts the microprogram on each in turn. Every tag, header, command
// and address below is part of the hardware format.
//
// A chain is CNT packets (a tag quadword followed by blocks), CALL tags to
// other chains and one END tag. A block is a header quadword (the CNT tag
// itself when the block starts right after it) carrying a start code and an
// UNPACK V4-32 of the block into its input buffer, then the commands, the
// last one command 5 naming the next buffer.
//
// Fragment chains (`Call` with alignment). A chain called with alignment
// starts with the input buffer index at 0, so it runs as a frame of its own:
// it unpacks blocks alternately into 0x120 and 0x1A0, starting at 0x120; its
// first header's start code is NOP and each later one MSCNT (the caller's
// CALL tag already ran the block before it); every block ends in command 5
// naming the next buffer; the chain closes with a RET tag whose start code
// is MSCNT, which runs its last block; that block's command 5 names 0x120
// and stops the microprogram, so the caller's next block, unpacked into
// 0x120, is where it resumes.
#pragma once
#include <cstdint>

#include "ps2/dmac.h"
#include "ps2/vif.h"
#include "vecmath.h"

struct alignas(16) Qword {
    uint32_t w[4];
};
static_assert(sizeof(Qword) == 16);

// Microcode commands (word 0 AND 0xFF of a command's first quadword).
enum Vu1Cmd : uint32_t {
    Vu1CmdLoadMatrices = 0,
    Vu1CmdRestart = 1,
    Vu1CmdTexturedTriangle = 2,
    Vu1CmdBeginBatch = 3,
    Vu1CmdEndBatch = 4,
    Vu1CmdNextBlock = 5,
    Vu1CmdSlotST = 6,
    Vu1CmdSlotColor = 7,
    Vu1CmdVertex = 8,
    Vu1CmdLightSlot = 9,
    Vu1CmdVertexST = 10,
    Vu1CmdLightSlot2 = 11,
    Vu1CmdHighlightVertex = 12,
    Vu1CmdHighlightTriangle = 13,
    Vu1CmdClearSlot = 14,
    Vu1CmdFinishSlot = 15,
    Vu1CmdTriangle = 16,
    Vu1CmdAccumulate = 17,
    Vu1CmdAccumulateColor = 18,
    Vu1CmdLitVertex = 19,
    Vu1CmdEndBeginBatch = 20,
    Vu1CmdLoadMatrices2 = 21,
    Vu1CmdTextColor = 22,
    Vu1CmdTextVertex = 23,
    Vu1CmdGifKick = 24,
    Vu1CmdWrite = 25,
    Vu1CmdLine = 26,
    Vu1CmdCount = 27,
};

// VU1 data memory as packets and the microcode use it (quadword addresses).
namespace vu1mem {
inline constexpr uint32_t kTable = 0x100;
inline constexpr uint32_t kInput0 = 0x120, kInput1 = 0x1A0;
inline constexpr uint32_t kRing0 = 0x220, kRing1 = 0x2A0, kRing2 = 0x320;
inline constexpr uint32_t kEopTag = 959;
inline constexpr uint32_t kColorScale = 960;
inline constexpr uint32_t kEyeWorld = 961;
inline constexpr uint32_t kEyeObject = 962;
inline constexpr uint32_t kClipMatrix = 1004;
inline constexpr uint32_t kLightColors = 1012;
inline constexpr uint32_t kLightDirs = 1016;
inline constexpr uint32_t kScreenMatrix = 1020;
}  // namespace vu1mem

// The start codes a block header carries.
namespace vuchain {
inline constexpr uint32_t kVifNop = ps2::vif::Code(ps2::vif::kNop);
inline constexpr uint32_t kVifMscal0 = ps2::vif::Code(ps2::vif::kMscal);
inline constexpr uint32_t kVifMscnt = ps2::vif::Code(ps2::vif::kMscnt);
}  // namespace vuchain

// Primitive batch types (the GIF tag command 3 places in a ring slot).
enum VuBatch : uint32_t {
    kBatchNone = 0,
    kBatchTriangle = 1,
    kBatchTextured = 2,
    kBatchHighlight = 3,
    kBatchLine = 4
};

class VuPacket {
public:
    static constexpr uint32_t kBufferSize = 128;
    static constexpr uint32_t kRingSlotSize = 128;
    static constexpr uint32_t kRingSlots = 3;
    // Quadwords a frame keeps free for closing itself: the end of a batch,
    // the last command 5, an aligning packet and the END tag.
    static constexpr uint32_t kClosingRoom = 8;

    // Owns a new buffer of `capacity` quadwords when `buffer` is null.
    explicit VuPacket(uint32_t capacity, Qword* buffer = nullptr);
    // Over the scratchpad, capacity 0.
    VuPacket();
    ~VuPacket();
    VuPacket(const VuPacket&) = delete;
    VuPacket& operator=(const VuPacket&) = delete;

    void SetBuffer(Qword* buffer, uint32_t capacity);
    // Reset for a fragment chain (see above): its first header carries NOP
    // and every later one MSCNT, since the caller's CALL tag already ran
    // the block before it. End it with End(ps2::dma::kRet, true).
    void BeginFragment() {
        Reset();
        startState_ = 2;
    }
    void Trim();
    void Reset();

    // Chain building.
    void OpenTag();
    void OpenBlock();
    Qword* Reserve(uint32_t n);
    void CloseBlock();
    void CloseTag();
    void AlignToBuffer0();
    void End(ps2::dma::TagId id, bool align);
    void Call(uint32_t chain, bool align);
    void Send();

    // Emitters.
    void EndBatch();
    void BeginBatch(uint32_t type);
    void LoadMatrices(const Matrix& a, const Matrix& b);
    void LoadMatrix(const Matrix& m) { LoadMatrices(Matrix::Identity(), m); }
    void DrawTriangle(int a, int b, int c);
    void DrawTexturedTriangle(int a, int b, int c);
    void DrawHighlightTriangle(int a, int b, int c);
    void DrawLine(int a, int b);
    void LoadVertex(const float pos[3], const Vector& colour, int slot);
    void LoadVertex(const float pos[3], const float* colour16, int slot);
    void LoadVertexST(const float pos[3], const float colour[3], const float st[2], int slot);
    void LoadLitVertex(const float pos[3], const float normal[3], const float st[2], int slot);
    void LoadHighlightVertex(const Vector& pos, const Vector& normal, const Vector& st, int slot,
                             float scale);
    void SetVertexColor(const Vector& colour, int slot);
    void SetVertexColor(const float* colour16, int slot);
    void SetTextColor(const Vector& colour);
    void LoadTextVertex(float x, float y, const float st[2], int slot);
    void SetGsRegister(uint64_t reg, uint64_t value);
    void EndGifPacket();
    Qword* WriteVu1(uint32_t address, uint32_t k);
    void WriteVu1Vector(uint32_t address, float x, float y, float z, float w);

    // Inspection.
    Qword* Buffer() const { return buffer_; }
    Qword* WritePtr() const { return write_; }
    Qword* Cmd() const { return cmd_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t Used() const { return uint32_t(write_ - buffer_); }
    uint32_t StartState() const { return startState_; }
    uint32_t BufferIndex() const { return bufIndex_; }
    uint32_t BatchType() const { return batchType_; }
    uint32_t BatchCount() const { return batchCount_; }
    uint32_t RingIndex() const { return ringIndex_; }

private:
    static constexpr uint32_t kBufferAddr[2] = {0x120, 0x1A0};
    static constexpr uint32_t kRingAddr[3] = {0x220, 0x2A0, 0x320};

    uint32_t NextStartCode();
    uint32_t TagStartCode();
    void EnsureRoom(uint32_t n);
    void CloseFor(ps2::dma::TagId id, uint32_t word1, bool align);

    Qword* cmd_ = nullptr;
    uint32_t startState_ = 0;
    Qword* header_ = nullptr;
    uint32_t bufIndex_ = 0;
    uint32_t blockAddr_ = 0x120;
    uint32_t blockCount_ = 0;
    Qword* tag_ = nullptr;
    uint32_t batchType_ = 0;
    uint32_t ringIndex_ = 0;
    uint32_t batchCount_ = 0;
    Qword* write_ = nullptr;
    Qword* buffer_ = nullptr;
    uint32_t capacity_ = 0;
    bool owns_ = false;
};

// Sends the microcode and its command table to VU1 and waits; then puts
// the empty end-of-packet GIF tag at VU1 959.
void LoadVu1Microcode();
// Writes `qwords` quadwords into VU1 data memory at once (through the
// scratchpad and channel 1; at most 1023 quadwords).
void WriteVu1Data(const void* data, uint32_t vuAddr, uint32_t qwords);
void WriteVu1VectorNow(uint32_t vuAddr, const Vector& v);
