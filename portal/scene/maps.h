// Texture maps: a TGA image from a resource stream turned once into a GS
// transfer. The map's buffer is a DMA chain that uploads its texels (with
// palette and mip levels) into the resource manager's shared VRAM buffers
// and then sets the texture registers:
//
//   qword 0   CALL to qword 2          (sent on its own: GIF channel, PATH3)
//   qword 1   END
//   qword 2   RET, QWC N-3, FLUSHA, DIRECT N-3   (called from a VIF1 chain)
//   qword 3.. [palette transfer] level 0 [mip levels] register block
//
// TexRes is one map (type 0x100); MultiTex (0x101) holds several as frames
// and forwards to the current one.
#pragma once
#include <cstdint>
#include <vector>

#include "resman.h"
#include "vram.h"

class Stream;
struct alignas(16) MapQword {
    uint64_t lo, hi;
};
static_assert(sizeof(MapQword) == 16);

class MapRes : public Resource {
public:
    virtual int Upload() = 0;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    virtual int32_t BytesPerPixel() const = 0;
    virtual uint64_t GetReg() const = 0;
    virtual MapQword* UsePacket() const = 0;
    virtual uint32_t UploadChain() const = 0;
    virtual const uint32_t* Palette() const = 0;
    virtual const uint8_t* Image() const = 0;
    virtual void SetReg(uint64_t clamp) = 0;
};

// The DMA address of a location: a scratchpad address with bit 31.
uint32_t ToDmaAddr(const void* p);
// Buffer width in units of 64 texels.
uint32_t BufferWidth(int32_t w);
// Doublings from 1 to reach at least n (0 for n <= 1).
uint32_t CeilLog2(int32_t n);
uint32_t QwordCount(int32_t w, int32_t h, int32_t bytes);

class TexRes : public MapRes {
public:
    // mipFlag < 0 reads the s16 flag from the stream first. Null for an
    // image the reader cannot take ("bad tga"): the stream is then left
    // where the reading stopped.
    static TexRes* Read(Stream* stream, int mipFlag);
    TexRes(const TexRes& other);
    TexRes& operator=(const TexRes&) = delete;
    ~TexRes() override;

    uint16_t Type() const override { return kResTexRes; }
    int Upload() override;
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    int32_t BytesPerPixel() const override { return bytesPerPixel_; }
    uint64_t GetReg() const override;
    MapQword* UsePacket() const override { return use_; }
    uint32_t UploadChain() const override;
    const uint32_t* Palette() const override { return palette_; }
    const uint8_t* Image() const override { return image_; }
    void SetReg(uint64_t clamp) override;
    int32_t Qwords() const { return qwords_; }
    MapQword* Buffer() const { return buffer_; }

    // Colour-mapped maps narrower than 500 texels are made 32-bit while on.
    static void SetPromotion(bool on) { sPromote = on; }
    static bool Promotion() { return sPromote; }

private:
    TexRes() = default;
    friend struct MapBuilder;

    MapQword* buffer_ = nullptr;
    MapQword* use_ = nullptr;
    uint8_t* image_ = nullptr;
    uint32_t* palette_ = nullptr;
    int32_t width_ = 0, height_ = 0, bytesPerPixel_ = 0, qwords_ = 0;
    static bool sPromote;
};

class MultiTex : public MapRes {
public:
    static MultiTex* Read(Stream* stream);
    MultiTex(const MultiTex& other);
    MultiTex& operator=(const MultiTex&) = delete;
    ~MultiTex() override;

    uint16_t Type() const override { return kResMultiTex; }
    int Upload() override { return Cur()->Upload(); }
    int32_t Width() const override { return Cur()->Width(); }
    int32_t Height() const override { return Cur()->Height(); }
    int32_t BytesPerPixel() const override { return Cur()->BytesPerPixel(); }
    uint64_t GetReg() const override { return Cur()->GetReg(); }
    MapQword* UsePacket() const override { return Cur()->UsePacket(); }
    uint32_t UploadChain() const override;
    const uint32_t* Palette() const override { return Cur()->Palette(); }
    const uint8_t* Image() const override { return Cur()->Image(); }
    void SetReg(uint64_t clamp) override;

    int32_t SetFrame(int32_t i, int flush);
    int32_t Next();
    int32_t Prev();
    int32_t PingPong(int32_t holdFrames);
    int32_t Count() const { return count_; }
    int32_t Current() const { return current_; }
    TexRes* Get(int32_t i) const { return i >= 0 && i < count_ ? (*frames_)[size_t(i)] : nullptr; }

private:
    MultiTex() = default;
    TexRes* Cur() const { return (*frames_)[size_t(current_)]; }

    alignas(16) MapQword stub_[2] = {};
    std::vector<TexRes*>* frames_ = nullptr;
    int32_t count_ = 0, current_ = 0, step_ = 1, hold_ = 0, shared_ = 0;
};
