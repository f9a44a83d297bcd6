// Drawing targets: the double-buffered display and off-screen buffers in
// VRAM, and the VRAM map the renderer lays out.
#pragma once
#include "types.h"

class TRenderer;

// The VRAM map, in 256-byte blocks.
constexpr u32 kVramFrameBuffer0 = 0x0000;
constexpr u32 kVramFrameBuffer1 = 0x08C0;
constexpr u32 kVramZBuffer = 0x1180;
constexpr u32 kVram2DBuffer = 0x1A40;
constexpr u32 kVramPalettes = 0x1B40;
constexpr u32 kVramTextures = 0x1F00;
constexpr u32 kVramEnd = 0x4000;

float MaximumDepthValue(unsigned int psm);

class TBufferSet {
public:
    TBufferSet(unsigned int width, unsigned int height, unsigned int x, unsigned int y, float maximumDepth);
    virtual void Select(TRenderer* r) = 0;

    u32 mWidth, mHeight;
    u32 mX, mY;  // relative to the centre of the GS drawing space
    float mMaximumDepth;

protected:
    ~TBufferSet() = default;
};

class TDisplay final : public TBufferSet {
public:
    TDisplay(unsigned int width, unsigned int height, unsigned int, unsigned int zpsm);
    void Select(TRenderer* r) override;
};

class T2DBuffer final : public TBufferSet {
public:
    T2DBuffer(unsigned int width, unsigned int height, unsigned int psm, unsigned int mask);
    void Select(TRenderer* r) override;

    u32 mBlock = 0;  // VRAM address in blocks, set by the creator
    u32 mPsm;
    u32 mMask;  // FBMSK bits
};
