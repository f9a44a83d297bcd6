// Mipmap K: the GS picks a texture's mipmap level from each pixel's depth
// and the texture's offset K. These functions derive K for every texture of
// the current dictionary from the size its texels take on screen on the
// objects that use it, seen through a camera in the current video mode.
#pragma once

#include "vpclump.h"
#include "vpworld.h"

struct VxCamera;
struct VxTexDictionary;
struct VpMaterial;
struct VtMipmapKAccumulator;

typedef VxBool (*VtMipmapKMaterialTest)(const VpMaterial *material,
                                        const VtMipmapKAccumulator *accumulator);

struct VtMipmapKAccumulator {
    VtMipmapKMaterialTest test;
    void *object; // the clump or world being measured
    VxTexture *texture;
    VxReal total;
    VxInt32 count;
    VxReal screenFactor;
};

// Nonzero when measured (or native: nothing to measure); 0 for a world
// without texture coordinates or without a current dictionary.
VxBool VtMipmapKWorldCompute(VpWorld *world, VxCamera *camera);
// The current dictionary, or null when there is none.
VxTexDictionary *VtMipmapKClumpCompute(VpClump *clump, VxCamera *camera);
void VtMipmapKQuadSample(const VxTexCoords *uv, const VxV3d *positions, VxInt32 i0, VxInt32 i1,
                         VxInt32 i2, VxInt32 i3, VtMipmapKAccumulator *accumulator);
void _vtMipmapKTriangleSample(const VxTexCoords *uv, const VxV3d *positions, VxInt32 i0, VxInt32 i1,
                              VxInt32 i2, VtMipmapKAccumulator *accumulator);
VxBool _vtMipmapKMaterialTest(const VpMaterial *material, const VtMipmapKAccumulator *accumulator);
