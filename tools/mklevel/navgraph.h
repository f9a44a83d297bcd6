// Navigation graphs: the "astar" blob (astar/astarformat.h) that a level
// description spells out, its ground keys computed from a described
// collision world with the engine's own collision query.
//
//   astar NAME WORLD CELL         a graph over the world named WORLD (a
//                                 "world" block), on a grid of step CELL
//     area NAME X0 Z0 X1 Z1       an area: the rectangle between two grid
//                                 crossings
//     link FROM TO                a link from area FROM to area TO, after
//                                 FROM's earlier links
//       point EX EY EZ XX XY XZ   a portal point of the last link: its entry
//                                 and exit positions
//   end
//
// The first point's entry x and z are the grid's origin: every area corner
// lies on the grid. The keys: at every grid crossing of every area, the
// ground triangle under it, found from above the world and again from 15
// units above that ground as the game looks for it, with its sector's
// number among the world's sectors that carry collision data, in the
// world's order. NAME is a resource kind: one chunk (type kAStarChunk)
// holding the blob, which a "level" line puts into the level resource and
// an "engine" line of type vxID_EXTENSION named "astar" makes the named
// resource.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mklevel.h"

namespace mklevel {

// The names the description's "astar" blocks give.
std::vector<std::string> NavGraphKinds(const std::string& text);

// Writes every graph (name -> one chunk) over the worlds in `engine`;
// false with a message naming the line on a fault.
bool WriteNavGraphs(const std::string& text, std::map<std::string, Bytes>& engine, std::string& error);

}  // namespace mklevel
