// Fuzz target: the texture records a WAD carries (textures, palettes,
// mip-mapped textures, compositions and animation instances), relocated as
// the loader relocates them, then measured and selected into a frame's
// packet. The input is a data image and its relocation table: a 32-bit
// image size, the image, then the table's words.
//
// Records are memory images whose pointers the relocation makes: the game
// follows them unchecked, as it follows every pointer of a WAD. The target
// keeps to inputs that hold to that (every pointer of a record that is used
// is 0 or leads to what it should inside the image, and the VRAM list's
// links are 0 as written) and varies everything else: sizes, counts, modes,
// flags, registers, rates and times.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Ps2/renderer.h"
#include "camera.h"
#include "debugprint.h"
#include "fuzz_support.h"
#include "gamedata.h"
#include "memorymanager.h"
#include "ps2/addr.h"
#include "ps2/testing.h"
#include "texture.h"
#include "view.h"
#include "wadfile.h"

namespace {

constexpr u32 kMaxImage = 64 * 1024;
constexpr u32 kMaxRecords = 16;
constexpr u32 kMaxLayers = 16;
constexpr u32 kMaxFrames = 64;

alignas(64) u8 gImage[kMaxImage];
u32 gImageSize = 0;
std::vector<u32> gTable;

struct NullHandler : CWadRelocationHandler {
    void CollisionTree(void*) override {}
    void Map(void*) override {}
    void StratWad(void*) override {}
    u32 SoundBank(void*) override { return 0; }
    void StratHeapSize(u32) override {}
};

// `count` objects of T at `addr`, aligned and inside the image; null when not.
template <typename T>
T* In(u32 addr, u32 count = 1, u32 align = alignof(T)) {
    const u32 base = ToAddr(gImage);
    if (addr < base || (addr - base) % align != 0) return nullptr;
    if (u64(addr - base) + u64(count) * sizeof(T) > gImageSize) return nullptr;
    return FromAddr<T>(addr);
}

bool ImageOk(u32 image, u16 qwc) { return In<u8>(image, u32(qwc) * 16u, 16) != nullptr; }

// The VRAM list's links are the managers' (a record is written unlinked).
template <typename T>
bool Unlinked(const T* t) {
    return t && t->mNext == 0 && t->mPrev == 0;
}

bool PaletteOk(u32 addr) {
    const TPalette* p = In<TPalette>(addr, 1, 16);
    return Unlinked(p) && p->mVtbl == ToAddr(&TPalette::kVtbl) && ImageOk(p->mImage, p->mImageQwc);
}

// A texture a layer or a frame may show: a plain or mip-mapped texture, or
// the shared empty one.
bool PlainOk(u32 addr) {
    if (addr == 0 || addr == ToAddr(&gTextureNone)) return true;
    const TTextureBase* b = In<TTextureBase>(addr, 1, 16);
    if (!b) return false;
    if (b->mVtbl == ToAddr(&TTexture::kVtbl)) {
        const TTexture* t = In<TTexture>(addr);
        return Unlinked(t) && (t->mPalette == 0 || PaletteOk(t->mPalette)) &&
               ImageOk(t->mImage, t->mImageQwc);
    }
    if (b->mVtbl == ToAddr(&TTextureMipMapped::kVtbl)) {
        const TTextureMipMapped* t = In<TTextureMipMapped>(addr);
        if (!Unlinked(t) || (t->mPalette != 0 && !PaletteOk(t->mPalette))) return false;
        if (t->mLevels == 0) return true;
        const u32 count = std::clamp<u32>(t->mLevelCount, 1, 7);
        const TMipLevel* levels = In<TMipLevel>(t->mLevels, count);
        if (!levels) return false;
        for (u32 i = 0; i < count; ++i)
            if (!ImageOk(levels[i].mImage, levels[i].mImageQwc)) return false;
        return true;
    }
    return false;
}

bool RecordOk(u32 addr) {
    const TTextureBase* b = In<TTextureBase>(addr, 1, 16);
    if (!b) return false;
    if (b->mVtbl == ToAddr(&TPalette::kVtbl)) return PaletteOk(addr);
    if (b->mVtbl == ToAddr(&TTextureComposition::kVtbl)) {
        const TTextureComposition* c = In<TTextureComposition>(addr);
        if (!Unlinked(c) || c->mLayerCount > kMaxLayers) return false;
        if (c->mLayers == 0) return true;
        const TCompositionLayer* layers = In<TCompositionLayer>(c->mLayers, c->mLayerCount);
        if (!layers) return false;
        for (u32 i = 0; i < c->mLayerCount; ++i)
            if (!PlainOk(layers[i].mTexture)) return false;
        return true;
    }
    if (b->mVtbl == ToAddr(&TTextureAnimationInstance::kVtbl)) {
        const TTextureAnimationInstance* a = In<TTextureAnimationInstance>(addr);
        if (!a) return false;
        if (a->mAnimation == 0) return true;
        const TTextureAnimation* anim = In<TTextureAnimation>(a->mAnimation);
        if (!anim || anim->mFrameCount > kMaxFrames) return false;
        if (anim->mFrames == 0) return true;
        const u32* frames = In<u32>(anim->mFrames, anim->mFrameCount);
        if (!frames) return false;
        for (u32 i = 0; i < anim->mFrameCount; ++i)
            if (!PlainOk(frames[i])) return false;
        return true;
    }
    return PlainOk(addr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugSink(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ps2::fuzz::Input in(data, size);
    gImageSize = in.Word();
    if (gImageSize > kMaxImage || gImageSize > in.Left() || size > 4 * kMaxImage) return 0;
    std::memcpy(gImage, in.Here(), gImageSize);
    in.Skip(gImageSize);
    gTable.assign(in.Left() / 4, 0);
    for (u32& w : gTable) w = in.Word();

    // Relocation as the loader does it (a table it refuses ends the
    // program); the pointer table holds the classes' words.
    InstallTextureVirtualTables();
    gWadPointerTable[kWadPtrWhiteTexture] = 0;
    const bool relocated = ps2::fuzz::SurvivesExit([] {
        NullHandler handler;
        u32 acc = 0;
        WadRelocation pass{gImage, gImageSize, gTable.data(), gTable.data() + gTable.size(), &acc};
        while (!WadRelocate(pass, handler)) {}
    });
    if (!relocated) return 0;

    // The records: the words a texture class was stored into.
    std::vector<u32> records;
    for (size_t i = 0; i + 1 < gTable.size() && records.size() < kMaxRecords; ++i) {
        const u32 w = gTable[i];
        if (w < kRelocPointerTable || w >= kRelocPointerTable + kWadPointerCount) continue;
        const u32 at = ToAddr(gImage) + gTable[++i];
        if (w == kRelocPointerTable + kWadPtrTextureNone || w == kRelocPointerTable + kWadPtrWhiteTexture ||
            w == kRelocPointerTable + kWadPtrSingleAnimationVtbl ||
            w > kRelocPointerTable + kWadPtrTextureCompositionVtbl)
            continue;
        if (!RecordOk(at)) return 0;
        records.push_back(at);
    }
    if (records.empty()) return 0;

    ps2::ConsoleOptions opt;
    opt.time_limit = 2 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnEE(
        [&] {
            GameData.Construct();
            delete GameData.mLevelHeap;
            GameData.mLevelHeap = new CMemoryManager(1 << 20);
            GameData.mGameTime = 1.0f;  // the records carry the start times
            GameData.mFrameCounter = 0;
            GameData.mCamera->mPlacement = MathLib::Matrix::_identity;
            GameData.mCamera->Setup();
            TRenderer* r = GameData.mRenderer;
            r->DrawBegin();
            GameData.mView->Begin(r);
            for (u32 at : records) {
                TTextureBase* t = FromAddr<TTextureBase>(at);
                unsigned w = 0, h = 0;
                t->GetWidthHeight(&w, &h);
                t->GetWidthHeightRaw(w, h);
                t->Flipped();
                t->Select(r);
                t->Select(r);
            }
            // The frame's packet is what the records made; it is not sent
            // (the GS's side of an upload is the console's, and slow).
        },
        opt);
    return 0;
}
