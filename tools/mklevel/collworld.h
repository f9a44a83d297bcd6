// Described resources: collision worlds and clumps that a level description
// spells out itself, written by the engine's own writers.
//
//   world NAME ... end            a world of one atomic sector, every face
//                                 with a surface; written with its collision
//                                 tree and its "SURFACE" array, one word a
//                                 triangle in the sector's triangle order
//     lit                         the level's lights light the world too
//                                 (besides its prelit colours)
//     sectors AXIS V1 V2 ...      instead one atomic sector a cell: the
//                                 world's box cut across AXIS (x, y or z)
//                                 at the ascending values; each face goes
//                                 to the cell that holds its centre
//     floor X0 Z0 X1 Z1 Y CELLS TEXTURE RRGGBB SURFACE
//                                 an upward floor over [X0, X1] x [Z0, Z1]
//                                 at height Y, CELLS x CELLS quads, the
//                                 texture repeated across each quad
//     box X0 Y0 Z0 X1 Y1 Z1 TEXTURE RRGGBB SURFACE...
//                                 a box between two corners, faces out; one
//                                 surface for every face, or six for the
//                                 faces +x -x +y -y +z -z in that order
//     prism X Z Y0 Y1 RADIUS SIDES TEXTURE RRGGBB SURFACE...
//                                 an upright prism of SIDES (3 to 64) sides
//                                 about (X, Z) from Y0 to Y1, corners on a
//                                 circle of RADIUS; one surface, or three
//                                 for the sides, the top and the bottom
//   clump NAME ... end            a clump of one atomic on its root frame;
//                                 the frame carries the strings
//     box X0 Y0 Z0 X1 Y1 Z1 TEXTURE
//                                 a box of the clump's geometry, lit
//     proxy "TEXT"                one collision proxy part as text
//     proxybox NODE SURFACE X0 Y0 Z0 X1 Y1 Z1
//                                 a proxy part: that box, every face with
//                                 the surface, faces out
//     simplex "TEXT"              the rigid-body description (at most one)
//     frame NAME X Y Z [PITCH] [PARENT]
//                                 a child frame of the root (or of the
//                                 earlier frame PARENT) at that offset,
//                                 turned PITCH degrees about x (none when
//                                 left out), keyed by the CRC-32 of NAME
//                                 (".crc32name"); a frame added later to the
//                                 same parent comes first among its children
//
// Colours are the faces' prelit colour. A surface is a material name
// optionally followed by flag names, joined by "_" ("stone",
// "wood_NoCameraCollide"); its word holds the low 16 bits of the CRC-32 of
// the material name (0 for "default_surface") and the flags in the high 16
// bits. A world's or clump's NAME is a resource kind that "engine" and
// "level" lines can use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mklevel.h"

namespace mklevel {

// The surface word of a surface name; false for an unknown material or flag.
bool SurfaceWord(const std::string& name, uint32_t& word);

// The names the description's "world" and "clump" blocks give.
std::vector<std::string> DescribedKinds(const std::string& text);

// Writes every described world and clump (name -> one engine chunk); false
// with a message naming the line on a fault.
bool WriteDescribedResources(const std::string& text, std::map<std::string, Bytes>& out, std::string& error);

}  // namespace mklevel
