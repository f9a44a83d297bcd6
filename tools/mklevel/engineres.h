// The sample's engine resources, written by the engine's own stream writers
// on a console brought up for the purpose: a texture dictionary of generated
// textures, a textured box clump, a skinned two-bone clump with its
// hierarchy and its animation, and a one-sector world with a textured floor. Each is one engine chunk, as a level's embedded asset holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mklevel.h"

struct VxTexture;

namespace mklevel {

// Resource kinds: "texdict" (textures "floor", "box" and "desertbody2", the
// soldiers' uniform cloth), "box" (a clump of
// one atomic, a box of side 2 about its origin textured "box") and "floor"
// (a world of one sector, a 40 x 40 floor at y = -2 from z = 2 to 42,
// textured "floor"), "skinned" (a clump of two bones, nodes 1 and 2, the
// second 1 above the first, each moving a box textured "box") and "bend"
// (its 1 s animation: the upper bone turned 90 degrees about z at 0.5 s),
// "hudtex" (the HUD's textures: "endfade", 64 x 64 opaque black, and the
// elements' textures of hudtex.h); "scope" (a clump: the sniper scope's
// cross-hairs and frame about its origin, textured "box");
// "skydome" (a clump: an untextured hemisphere of radius 500 about its
// origin, open below, facing in, prelit from a pale horizon to a blue
// zenith), "pane" (a clump: an untextured pane from (-5, 0, 0) to
// (5, 10, 0), both faces, prelit pale blue at alpha 128; "pane@X,Y,Z" the
// same moved by (X, Y, Z)), "visbox" (a
// clump: the 100-unit cube about its origin textured "box", the
// visibility boxes' model), "flaretex" (the flares' sprites: "flaresun",
// a 64 x 64 white disc, and "flarering", a 32 x 32 white ring, their
// shapes in alpha); "shottex" (the shots' textures: "mflash_01",
// "nozzleflash_in" and "tracer", soft white discs; the decals'
// "BulletHole_Mtl01" and "BulletHole_Brk01"; the bullet hole's "hole", a
// black disc, and "holeSurface", a grey rim, with hard edges in alpha),
// "hole" and "holesurface" (clumps: a square of half size 1, and of 2,
// about the origin in the x-y plane, both faces, textured "hole" and
// "holeSurface"); and the hero's and the animated props' kinds of
// herores.h.
bool IsEngineResourceKind(const std::string& kind);

// A 32-bit texture named `name`, painted texel by texel (x, y from the top
// left) and set from an image, so that the raster holds the console's own
// form of the colours (opaque alpha as the GS reads it); null when the
// engine cannot make it.
struct TexelRgba {
    uint8_t r, g, b, a;
};
VxTexture* PaintedTexture(const char* name, int w, int h,
                          const std::function<TexelRgba(int x, int y)>& paint);

// Writes every resource `kinds` names (kind -> bytes); false with a message
// when the engine does not come up or a writer fails.
bool WriteEngineResources(const std::vector<std::string>& kinds, std::map<std::string, Bytes>& out,
                          std::string& error);

}  // namespace mklevel
