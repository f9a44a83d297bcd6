// Textures the HUD's tests and benchmark draw with: white, named, found by
// name as a level's are.
#pragma once

#include <cstring>
#include <initializer_list>

#include "vxraster.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace hudtest {

// A named 32-bit texture of that size, white (one reference, no
// dictionary).
inline VxTexture* MakeTexture(const char* name, int width, int height) {
    VxRaster* r = VxRasterCreate(width, height, 32, vxRASTERTYPETEXTURE | 0x500);
    if (VxUInt8* pixels = r ? VxRasterLock(r, 0, vxRASTERLOCKWRITE) : nullptr) {
        std::memset(pixels, 0xFF, size_t(r->stride) * size_t(height));
        VxRasterUnlock(r);
    }
    VxTexture* t = r ? VxTextureCreate(r) : nullptr;
    if (t) VxTextureSetName(t, name);
    return t;
}

// A new texture dictionary that texture reads search, as a level's
// dictionaries are searched (no current dictionary).
inline VxTexDictionary* Dictionary() {
    VxTexDictionarySetCurrent(nullptr);
    return VxTexDictionaryCreate();
}

// A dictionary of the fonts "falpha" and "fpunc" at `fontSize` squares and
// of white textures of the names given, 32 x 32 (`tall`: 32 x 64), found by
// name while it lives.
struct NamedTextures {
    NamedTextures(int fontSize, std::initializer_list<const char*> names,
                  std::initializer_list<const char*> tall = {}) {
        d = Dictionary();
        for (const char* n : {"falpha", "fpunc"})
            VxTexDictionaryAddTexture(d, MakeTexture(n, fontSize, fontSize));
        for (const char* n : names) VxTexDictionaryAddTexture(d, MakeTexture(n, 32, 32));
        for (const char* n : tall) VxTexDictionaryAddTexture(d, MakeTexture(n, 32, 64));
    }
    ~NamedTextures() { VxTexDictionaryDestroy(d); }
    NamedTextures(const NamedTextures&) = delete;
    NamedTextures& operator=(const NamedTextures&) = delete;
    VxTexDictionary* d;
};

// One running tick of `seconds`.
inline void Tick(float seconds) {
    frameTime = seconds;
    VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, 0));
}

}  // namespace hudtest
