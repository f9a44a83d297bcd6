// The graphics synthesizer model: general registers of both drawing
// contexts, the rasterizer they drive, the privileged (display and control)
// registers and the picture the two read circuits put out at each V-blank.
// The platform and its tests use this; programs use the register names and
// packers of ps2/gs_regs.h.
//
// A Gs object is a whole GS with its own local memory; tests make their own.
// The console's GS is created at console reset, takes the GIF's register
// writes and image data through ps2::gif::GsPort, answers the privileged
// register window at 0x12000000 and reads its picture out at V-blank start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ps2/gif.h"
#include "ps2/gs_mem.h"
#include "ps2/gs_regs.h"
#include "ps2/gs_transfer.h"

namespace ps2::gs {

// An RGB picture, 3 bytes a pixel, rows top to bottom.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
    // A 64-bit hash of the size and the pixels: equal pictures, equal hashes.
    uint64_t Hash() const;
};

// Writes an RGB PNG; false (with errno set by the I/O) when it cannot.
bool WritePng(const char* path, const Picture& pic);
inline bool WritePng(const std::string& path, const Picture& pic) { return WritePng(path.c_str(), pic); }

class Gs final : public gif::GsPort {
public:
    Gs();
    ~Gs() override;
    Gs(const Gs&) = delete;
    Gs& operator=(const Gs&) = delete;

    // The writable memory counts as written in every page (a read-out after
    // it reads the picture again): read through the const one.
    LocalMemory& Mem();
    const LocalMemory& Mem() const;
    TransferUnit& Transfers();

    // gif::GsPort.
    void WriteReg(uint8_t reg, uint64_t value) override;
    size_t WriteImage(const uint64_t* data, size_t count) override;
    size_t ReadImage(uint64_t* out, size_t count) override;

    // The last value written to a general register (0 for unknown ones).
    uint64_t Reg(uint8_t reg) const;

    // Privileged registers, by address (0x12000000 + offset). Reads of CSR
    // give the event bits, FIELD and the chip id; other registers read back
    // what was written (SIGLBLID: the SIGNAL and LABEL ids).
    uint64_t ReadPriv(uint32_t addr) const;
    void WritePriv(uint32_t addr, uint64_t value);
    // Set when an event raises a CSR bit that IMR does not mask; the device
    // turns it into the INTC line (tests read it).
    bool TakeInterrupt();

    // V-blank start: the field flips (CSR FIELD), VSINT is raised, and the
    // picture of this field is read out.
    void VblankStart(int field);
    // The picture the read circuits put out for `field` (0 even, 1 odd),
    // woven with the previous field's lines when the display is interlaced.
    const Picture& ReadOut(int field);
    const Picture& LastPicture() const;
    // The picture as a television shows it at the last read-out, for a
    // person looking at a frame: interlaced, each line is read from the
    // registers and buffers as they stand, the whole frame of a full-height
    // buffer (FFMD 0) or each line of a field buffer twice (FFMD 1, "bob"),
    // without the other field's older lines; otherwise LastPicture().
    // Same size as LastPicture(); its hash is LastPicture()'s business.
    const Picture& ScreenPicture();
    // LastPicture().Hash(), worked out again only when the picture changed.
    uint64_t PictureHash();
    // A switched-off output (the session's hand-over): black pictures.
    void SetOutputOff(bool off);

    // Pixels drawn since creation (primitives' covered pixels that reached
    // the tests), for benchmarks.
    uint64_t PixelsDrawn() const;
    // What was drawn since the last TakeDrawStats (or creation): the
    // primitives, and their pixels that reached the tests, by kind and by
    // state (a pixel counts under each state its primitive had).
    struct DrawStats {
        uint64_t primitives = 0, pixels = 0;
        uint64_t sprite_pixels = 0, triangle_pixels = 0, line_pixels = 0;  // points count as lines
        uint64_t textured_pixels = 0, blended_pixels = 0, depth_tested_pixels = 0;
    };
    DrawStats TakeDrawStats();

    // Draws with `n` threads, each a share of the screen's rows, the
    // primitives queued in the order they come (1: on the caller's thread,
    // at once). Memory comes out the same whatever `n`; whatever looks at
    // it (Mem(), transfers, the read-out) waits for the queue first.
    void SetDrawThreads(int n);
    int DrawThreadCount() const;

    struct State;
    State& Internal() { return *s_; }

private:
    bool Compose(Picture& p, int field, bool every_line);
    bool Unchanged(int field);
    std::unique_ptr<State> s_;
};

// The console's GS (null when no console runs).
Gs* ConsoleGs();

}  // namespace ps2::gs
