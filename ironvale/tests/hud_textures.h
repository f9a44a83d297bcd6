// Textures the HUD's tests and benchmark draw with: white, named, found by
// name as a level's are.
#pragma once

#include <cstring>

#include "vxraster.h"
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

}  // namespace hudtest
