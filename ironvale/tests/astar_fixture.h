// A navigation graph written by mklevel over a world of three collision
// sectors: a floor 60 x 60 at y = 0 cut across x at -10 and 10. Areas on a
// grid of 5 with its origin at (10, 0): A [-30,-10] x [-30,0], B
// [-10,10] x [-30,0], C [10,30] x [-30,0] (one a sector), and D
// [-30,30] x [10,30], which no link reaches.
//
// From A to C the search meets C twice: straight through A's link to C,
// whose portal entry lies `directZ` along z from (-20, 0, 0), and through
// B at a cost of 30 from (-20, 0, -20): entry (-10, 0, -20), then B's
// nearest portal into C at (10, 0, -20).
#pragma once

#include <map>
#include <string>

#include "collworld.h"
#include "mklevel.h"
#include "navgraph.h"

namespace astartest {

inline std::string ThreeSectorText(const std::string& directZ = "20") {
    return "world three\n"
           "  sectors x -10 10\n"
           "  floor -30 -30 30 30 0 6 floor FFFFFF dirt\n"
           "end\n"
           "astar graph three 5\n"
           "  area A -30 -30 -10 0\n"
           "  area B -10 -30 10 0\n"
           "  area C 10 -30 30 0\n"
           "  area D -30 10 30 30\n"
           "  link B C\n"
           "    point 10 0 0 11 0 0\n"
           "    point 10 0 -20 11 0 -20\n"
           "  link A B\n"
           "    point -10 0 -20 -10 0 -20\n"
           "  link A C\n"
           "    point -20 0 " +
           directZ +
           " 15 0 -20\n"
           "  link B A\n"
           "    point -10 0 -15 -11 0 -15\n"
           "  link C B\n"
           "    point 10 0 -10 9 0 -10\n"
           "end\n";
}

// The world's chunk ("three") and the graph's ("graph", type kAStarChunk).
inline std::map<std::string, mklevel::Bytes> WriteThreeSector(const std::string& text = ThreeSectorText()) {
    std::map<std::string, mklevel::Bytes> made;
    std::string error;
    if (!mklevel::WriteDescribedResources(text, made, error) || !mklevel::WriteNavGraphs(text, made, error))
        made.clear();
    return made;
}

}  // namespace astartest
