// The "astar" navigation blob, version 236: the layout shared by the level
// tool that writes it and the game that reads it. All fields are 32-bit
// little-endian; offsets count from the start of the blob; an index is a
// record number in its table, -1 for none.
//
// The walkable ground is cut into axis-aligned rectangles (areas) on one
// square grid; links join an area to a neighbour and carry the portal
// points where a character crosses. Keys tie the ground triangles of the
// level's collision world to the areas above them.
#pragma once

#include <cstddef>
#include <cstdint>

// The level resource's chunk that carries the blob, and the chunk type the
// "astar" resource's single chunk is written with.
constexpr uint32_t kAStarChunk = 0x4C420001;

// A blob as stored; once the game has checked and prepared it in memory
// the version reads -kAStarVersion.
constexpr int32_t kAStarVersion = 236;

struct AStarHeader {
    int32_t version;
    int32_t areaCount;
    float cellSize;  // world units: the grid step of every area
    uint32_t areaOffset;
    uint32_t linkOffset;
    uint32_t pointOffset;
    uint32_t keyOffset;
    int32_t keyCount;
};

// The rectangle spans x0 to x0 + cellSize * cellsX and z0 to
// z0 + cellSize * cellsZ.
struct AStarArea {
    float x0;
    float z0;
    int32_t cellsZ;
    int32_t cellsX;
    int32_t firstLink;  // into the link table
    int32_t reserved;
    int32_t stamp;  // 0 in a file; the game's searches write it
};

struct AStarLink {
    int32_t firstPoint;  // into the portal-point table
    int32_t nextLink;    // the next link of the same area
    int32_t target;      // into the area table
};

// Entry: where a character coming from the link's own area aims; exit:
// where it stands once across. Record 0's entry x and z are the grid's
// origin.
struct AStarPortalPoint {
    int32_t next;  // the next point of the same link
    float entry[3];
    float exit[3];
};

// Sector: the number of a collision sector in the list of the world's
// sectors that carry collision data, in the world's order; triangle: the
// ground triangle's index in that sector; area: the area above it.
struct AStarKey {
    int32_t sector;
    int32_t triangle;
    int32_t area;
};

static_assert(sizeof(AStarHeader) == 32);
static_assert(sizeof(AStarArea) == 28 && offsetof(AStarArea, stamp) == 24);
static_assert(sizeof(AStarLink) == 12);
static_assert(sizeof(AStarPortalPoint) == 28 && offsetof(AStarPortalPoint, exit) == 16);
static_assert(sizeof(AStarKey) == 12);
