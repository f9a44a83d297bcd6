// What the GIF hands to the GS: register writes in the order the GIF parses
// them, and image data for the GS's host-to-local transfer (and, read back,
// its local-to-host data). The GS installs its port at console reset; until
// then (and in tests of the GIF alone) a recorder stands in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// GIF registers.
constexpr uint32_t GIF_CTRL = 0x10003000;
constexpr uint32_t GIF_MODE = 0x10003010;
constexpr uint32_t GIF_STAT = 0x10003020;
constexpr uint32_t GIF_FIFO = 0x10006000;  // CPU writes of PATH3 data

// GIF_STAT bits.
constexpr uint32_t GIF_STAT_M3R = 0x1;  // PATH3 masked by GIF_MODE
constexpr uint32_t GIF_STAT_M3P = 0x2;  // PATH3 masked by VIF1 MSKPATH3
constexpr uint32_t GIF_STAT_IMT = 0x4;
constexpr uint32_t GIF_STAT_PSE = 0x8;
constexpr uint32_t GIF_STAT_IP3 = 0x20;
constexpr uint32_t GIF_STAT_P3Q = 0x40;
constexpr uint32_t GIF_STAT_P2Q = 0x80;
constexpr uint32_t GIF_STAT_P1Q = 0x100;
constexpr uint32_t GIF_STAT_OPH = 0x200;
constexpr uint32_t GIF_STAT_APATH_SHIFT = 10;  // 2 bits: 0 idle, 1-3 the path
constexpr uint32_t GIF_STAT_FQC_SHIFT = 24;    // 5 bits

namespace ps2::gif {

struct GsPort {
    virtual ~GsPort() = default;
    // A write of general register `reg` (PACKED A+D, REGLIST, or a packed
    // register form already converted, e.g. RGBAQ, ST, XYZ2).
    virtual void WriteReg(uint8_t reg, uint64_t value) = 0;
    // IMAGE data in 64-bit units; returns how many units the GS took (it
    // takes none when no host-to-local transfer is active).
    virtual size_t WriteImage(const uint64_t* data, size_t count) = 0;
    // Local-to-host data in 64-bit units; returns how many it produced.
    virtual size_t ReadImage(uint64_t* out, size_t count) = 0;
};

// Installs the GS's port (null: back to the recorder).
void SetGsPort(GsPort* port);
// The installed port, or the recorder when none is installed.
GsPort* CurrentGsPort();

// The recorder: what the GIF sent, in order, with the path that sent it.
// It takes all image data and reads back the words queued for it. Cleared
// when a console starts. It keeps at most `limit` entries (a program that
// runs for long without a GS would otherwise fill the host's memory); what
// comes after is counted in `dropped`.
struct GsWrite {
    uint8_t path;    // 1-3
    uint8_t reg;     // register number, or kImageMark for image data
    uint64_t value;  // register value, or the image unit
};
constexpr uint8_t kImageMark = 0xFF;
struct GsRecorder final : GsPort {
    std::vector<GsWrite> writes;     // registers and image units, in order
    std::vector<uint64_t> image;     // image units alone
    std::vector<uint64_t> readback;  // what ReadImage hands out next
    size_t readback_pos = 0;
    size_t limit = size_t(1) << 22;
    size_t dropped = 0;
    void WriteReg(uint8_t reg, uint64_t value) override;
    size_t WriteImage(const uint64_t* data, size_t count) override;
    size_t ReadImage(uint64_t* out, size_t count) override;
    void Clear();
};
GsRecorder& Recorder();

// The path the GIF is feeding the GS from (0 when idle); ports may read it.
int ActivePath();

// PATH3 data written by the CPU into the GIF FIFO (one quadword).
void WriteFifo(const void* qword);

}  // namespace ps2::gif
