// The sample's physics-object resources, written by the engine's own stream
// writers on a console of their own (with the user-data plugin):
//   "physdict"    the level's texture dictionary: "floor" and "box" as
//                 "texdict" has them, and "glass", "shard", "rope",
//                 "shrapnel", "barrel0", "barrel1", "barrel2", "door",
//                 "flag"
//   "glasssheet"  a clump of one atomic: a 10 x 10 sheet about its origin in
//                 the plane z = 0, a grid of 3 x 3 quads (18 triangles)
//                 facing -z, textured "glass" with texture coordinates
//                 across the whole sheet
//   "door"        a door 4 wide, 8 high and half a unit thick standing on
//                 its origin, its hinge along the y axis: an atomic on the
//                 hinge's frame (node 1, carrying the one-node hierarchy and
//                 the door's collision proxy strings, surface "wood"),
//                 textured "door"
//   "dooropen", "doorshut"
//                 the door's 1 s animations: the hinge turns from 0 to 90
//                 degrees about +y, and back
//   "flag"        a clump of one atomic: a pole (a box 0.5 across from y = 0
//                 to 12, textured "box") and a cloth 8 wide and 4 high
//                 hanging from it at its top (x 0 to 8, y 8 to 12, z = 0,
//                 facing -z, a grid of kFlagColumns x kFlagRows quads,
//                 textured "flag"); the geometry carries the real array
//                 "4099.flexibility", one value a vertex: 0 on the pole and
//                 along the cloth's edge at the pole, 1 elsewhere
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mklevel.h"

namespace mklevel {

constexpr int kGlassSheetQuads = 3;  // a side
constexpr float kGlassSheetSide = 10.0f;
constexpr int kFlagColumns = 4, kFlagRows = 3;
constexpr float kFlagWidth = 8.0f, kFlagHeight = 4.0f, kFlagTop = 12.0f;
constexpr int kFlagPoleVertices = 24;  // the pole's box comes first
constexpr float kDoorWidth = 4.0f, kDoorHeight = 8.0f;
constexpr int kDoorNode = 1;

bool IsPhysObjectKind(const std::string& kind);
// The kinds of `kinds` that this writer makes.
std::vector<std::string> PhysObjectKinds(const std::vector<std::string>& kinds);

// Writes every kind of `kinds` (kind -> one engine chunk); false with a
// message on an unknown kind or when a writer fails.
bool WritePhysObjects(const std::vector<std::string>& kinds, std::map<std::string, Bytes>& out,
                      std::string& error);

}  // namespace mklevel
