// Helpers of the renderer tests: a renderer on a fresh console, object
// packets for the render image, textures built in memory, and readers of the
// frame buffers and of a built DMA chain.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/align.h"
#include "MathLib.h"
#include "Ps2/dmapacket.h"
#include "Ps2/renderer.h"
#include "Ps2/stddraw.h"
#include "camera.h"
#include "gamedata.h"
#include "memorymanager.h"
#include "ps2/addr.h"
#include "ps2/gs.h"
#include "ps2/testing.h"
#include "ps2/vif.h"
#include "texture.h"
#include "view.h"

namespace render_test {

using ps2::testing::OnEE;

// The hub with a renderer, a level heap for run-time textures, the white
// texture and the main camera looking down +z from the origin.
inline TRenderer* StartRenderer() {
    GameData.Construct();
    delete GameData.mLevelHeap;
    GameData.mLevelHeap = new CMemoryManager(8 << 20);
    CreateWhiteTexture();  // start-up makes it in the level heap
    GameData.mGameTime = 0.0f;
    GameData.mFrameCounter = 0;
    GameData.mCamera->mPlacement = MathLib::Matrix::_identity;
    GameData.mCamera->Setup();
    return GameData.mRenderer;
}

// The start-up frames, then a frame whose drawers `draw` adds; returns when
// the GS has drawn it (the next DrawBegin sends it, DrawEnd waits).
inline void RunFrame(TRenderer* r, const std::function<void()>& draw) {
    r->DrawBegin();
    GameData.mView->Begin(r);
    draw();
    r->DrawEnd();
    r->DrawBegin();
    r->DrawEnd();
}

// The frame buffer the first of the two frames of RunFrame drew into.
inline u32 FramePixel(const sceGsDrawEnv1* env, u32 x, u32 y) {
    const u32 fbp = u32(ps2::gs::frame::FBP.Get(env->frame.data));
    return ps2::gs::ConsoleGs()->Mem().ReadPixel(ps2::gs::Psm::CT32, fbp * 32, 10, x, y) & 0xFFFFFF;
}

// Screen position (frame-buffer pixels) of a world point under the main camera.
inline void Project(float x, float y, float z, float& px, float& py) {
    const MathLib::Matrix& m = GameData.mCamera->mWorldToScreen;
    const float sx = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0];
    const float sy = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1];
    const float w = x * m.m[0][3] + y * m.m[1][3] + z * m.m[2][3] + m.m[3][3];
    px = sx / w - 1728.0f;
    py = sy / w - 1936.0f;
}

struct Vertex {
    float x, y, z;
    float s, t;
    i32 c[3];  // colour or normal
    u32 kick = 0;
};

// One object through the render image: matrix and constants, MSCALF, then
// batches each followed by MSCNT.
class ObjectPacket {
public:
    explicit ObjectPacket(TRenderer* r) : p_(r->mPacket) {}

    void Begin(u32 entry, const MathLib::Matrix& object, const u8 colour[4], const u8 self[4],
               const std::vector<MathLib::Vec4f>& extra = {}) {
        p_.OpenCnt();
        p_.Put32(ps2::vif::Stcycl(4, 4));
        p_.Put32(
            ps2::vif::Unpack(ps2::vif::kV4_32, 4 + u32(extra.size()), kVu1ObjectMatrix, false, false, true));
        p_.PutBytes(&object, 64);
        for (const auto& v : extra) p_.PutBytes(&v, 16);
        p_.Put32(ps2::vif::Unpack(ps2::vif::kV4_8, 2, kVu1MaterialColour, false, true));
        p_.PutBytes(colour, 4);
        p_.PutBytes(self, 4);
        p_.Put32(ps2::vif::Code(ps2::vif::kMscalf, 0, entry));
        Align();
        p_.Close();
    }
    // Raw quadwords to TOPS, then MSCALF.
    void BeginRaw(u32 entry, const std::vector<MathLib::Vec4f>& qwords) {
        p_.OpenCnt();
        p_.Put32(ps2::vif::Stcycl(4, 4));
        p_.Put32(ps2::vif::Unpack(ps2::vif::kV4_32, u32(qwords.size()), 0, false, false, true));
        for (const auto& v : qwords) p_.PutBytes(&v, 16);
        p_.Put32(ps2::vif::Code(ps2::vif::kMscalf, 0, entry));
        Align();
        p_.Close();
    }
    void Strip(const std::vector<Vertex>& v, u32 prim) {
        std::vector<u32> words;
        const u64 tag = ps2::gs::GifTag(u32(v.size()), true, ps2::gs::kGifPacked, 3, true, prim);
        const u64 regs = ps2::gs::GifRegs({ps2::gs::reg::ST, ps2::gs::reg::RGBAQ, ps2::gs::reg::XYZF2});
        Push64(words, tag);
        Push64(words, regs);
        for (const Vertex& x : v) {
            for (float f : {x.x, x.y, x.z, 1.0f}) words.push_back(std::bit_cast<u32>(f));
            for (i32 i : {i32(x.s * 4096.0f), i32(x.t * 4096.0f), i32(x.kick), 0}) words.push_back(u32(i));
            for (i32 i : {x.c[0], x.c[1], x.c[2], 0}) words.push_back(u32(i));
        }
        Batch(words);
    }
    void Batch(const std::vector<u32>& words) {
        p_.OpenCnt();
        p_.Put32(ps2::vif::Stcycl(4, 4));
        p_.Put32(ps2::vif::Unpack(ps2::vif::kV4_32, u32(words.size() / 4), 0, false, false, true));
        p_.PutBytes(words.data(), u32(words.size() * 4));
        p_.Put32(ps2::vif::Code(ps2::vif::kMscnt));
        Align();
        p_.Close();
    }
    static void Push64(std::vector<u32>& w, u64 v) {
        w.push_back(u32(v));
        w.push_back(u32(v >> 32));
    }

private:
    void Align() {
        while (p_.Used() % 16) p_.Put32(0);
    }
    TPacketBuffer& p_;
};

// A 4-byte colour.
struct Rgba {
    u8 v[4];
};

// A texture and its image packet built in memory.
struct MemTexture {
    std::vector<u8> storage;
    TTexture* tex = nullptr;
    TPalette* pal = nullptr;
};

// Image packet: VIF DIRECT header and one GIF IMAGE chunk.
inline u32 ImagePacket(std::vector<u8>& store, size_t at, const void* pixels, u32 bytes) {
    const u32 q = (bytes + 15) / 16;
    const u32 head[4] = {0, 0, 0, vifcode::Direct(q + 1)};
    std::memcpy(&store[at], head, 16);
    const u64 tag[2] = {ps2::gs::GifTag(q, true, ps2::gs::kGifImage, 0), 0};
    std::memcpy(&store[at + 16], tag, 16);
    std::memcpy(&store[at + 32], pixels, bytes);
    return q + 2;
}

// A PSMCT32 texture of `w` x `h` (powers of two) with pixel function f.
inline std::unique_ptr<MemTexture> MakeCt32(u32 logw, u32 logh, const std::function<u32(u32, u32)>& f) {
    auto m = std::make_unique<MemTexture>();
    const u32 w = 1u << logw, h = 1u << logh;
    std::vector<u32> px(w * h);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) px[y * w + x] = f(x, y);
    m->storage.assign(96 + 32 + px.size() * 4 + 32, 0);
    const size_t imageAt = size_t(AlignUp(m->storage.data() + 80, 16) - m->storage.data());
    TTexture* t = reinterpret_cast<TTexture*>(m->storage.data());
    t->mVtbl = ToAddr(&TTexture::kVtbl);
    t->mPsm = ps2::gs::psm::CT32;
    const u32 bw = w / 64 ? w / 64 : 1;
    t->mTex0 = ps2::gs::Tex0(0, bw, ps2::gs::psm::CT32, logw, logh, true, 0);
    t->mTex1 = 0;
    t->mBitBltBuf = ps2::gs::BitBltBufReg(0, bw, ps2::gs::psm::CT32, 0, bw, ps2::gs::psm::CT32);
    t->mTrxReg = ps2::gs::TrxRegReg(w, h);
    t->mImageQwc = u16(ImagePacket(m->storage, imageAt, px.data(), u32(px.size() * 4)));
    t->mImage = ToAddr(&m->storage[imageAt]);
    t->mSize = u16(TextureVramBlocks(ps2::gs::psm::CT32, w, h));
    m->tex = t;
    return m;
}

// A chain's tags from `base`, following CNT, REF, CALL/RET (not into the
// called chain) and stopping at END.
struct ChainTag {
    u32 id;
    u32 qwc;
    u32 addr;
    u32 vif[2];
    const u8* data;
};
inline std::vector<ChainTag> WalkChain(const u8* base, const u8* end) {
    std::vector<ChainTag> tags;
    const u8* p = base;
    while (p + 16 <= end) {
        u32 w[4];
        std::memcpy(w, p, 16);
        ChainTag t{w[0] >> 28 & 7, w[0] & 0xFFFF, w[1], {w[2], w[3]}, p + 16};
        tags.push_back(t);
        if (t.id == 7) break;
        p += 16 + (t.id == 1 || t.id == 5 || t.id == 6 ? t.qwc * 16 : 0);
    }
    return tags;
}

// The CALL tags of the frame's chain (from `from`, or its start), with the
// quadword each carries.
inline std::vector<ChainTag> Calls(const TRenderer* r, const u8* from = nullptr) {
    std::vector<ChainTag> out;
    for (const ChainTag& t : WalkChain(from ? from : r->mPacket.mBase, r->mPacket.mWrite))
        if (t.id == 5) out.push_back(t);
    return out;
}
// Word i of the quadword a tag carries.
inline u32 Word(const ChainTag& t, int i) {
    u32 w;
    std::memcpy(&w, t.data + 4 * i, 4);
    return w;
}

}  // namespace render_test

#include "mkwad.h"
#include "wadfile.h"

namespace render_test {

// A WAD built by mkwad, decoded and relocated as the stream manager does.
class LoadedWad {
public:
    explicit LoadedWad(const std::vector<u8>& file) {
        WadHeader h;
        std::memcpy(&h, file.data(), sizeof h);
        CheckWadHeader(h);
        image_.reset(static_cast<u8*>(std::aligned_alloc(64, AlignUp(h.mImageSize, 64) + 64)));
        std::vector<u32> reloc(h.mRelocSize / 4 + 1);
        auto buf = std::make_unique<u8[]>(kWadPieceMargin + kWadPieceSize);
        u8* piece = buf.get() + kWadPieceMargin;
        size_t pos = 0;
        auto next = [&] {
            std::memset(piece, 0xCD, kWadPieceSize);
            if (pos < file.size())
                std::memcpy(piece, file.data() + pos, std::min<size_t>(kWadPieceSize, file.size() - pos));
            pos += kWadPieceSize;
        };
        next();
        WadStream s;
        s.Begin(piece + kWadHeaderSize, h.mImageCompressed, image_.get(), h.mImageSize);
        WadDecompress(s, piece);
        while (!s.Done()) next(), WadDecompress(s, piece);
        WadStream t;
        t.Begin(s.mRead, h.mRelocCompressed, reinterpret_cast<u8*>(reloc.data()), h.mRelocSize);
        WadDecompress(t, piece);
        while (!t.Done()) next(), WadDecompress(t, piece);
        struct NoHandler : CWadRelocationHandler {
            void CollisionTree(void*) override {}
            void Map(void*) override {}
            void StratWad(void*) override {}
            u32 SoundBank(void*) override { return 0; }
            void StratHeapSize(u32) override {}
        } handler;
        u32 acc = 0;
        WadRelocation pass{image_.get(), h.mImageSize, reloc.data(), reloc.data() + h.mRelocSize / 4, &acc};
        while (!WadRelocate(pass, handler)) {}
    }
    template <typename T>
    T* At(u32 offset) {
        return reinterpret_cast<T*>(image_.get() + offset);
    }

private:
    struct Free {
        void operator()(u8* p) const { std::free(p); }
    };
    std::unique_ptr<u8, Free> image_;
};

inline mkwad::Picture Solid(u32 w, u32 h, u32 rgba) {
    mkwad::Picture p;
    p.width = w;
    p.height = h;
    p.rgba.assign(size_t(w) * h, rgba);
    return p;
}

}  // namespace render_test
