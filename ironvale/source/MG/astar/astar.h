// Path finding over the level's navigation graph: which area holds a point,
// the next step on the way from one point to another, and the nearest
// reachable area far enough from a danger. The graph is one blob (the
// "astar" format, astarformat.h) used in place, from the level resource's
// chunk or from the resource named "astar". One graph exists at a time.
//
// The blob keeps its indices: it is checked once when a graph is built
// (every offset, count, index and chain; a chain may not loop nor be
// shared), and its keys stay sector numbers, sorted by (sector, triangle).
// A point is found by its ground triangle: the sector the ground ray hit is
// turned back into its number in the queried world.
//
// Main thread only (and the AI's coroutines on it); a search runs to its
// end without yielding.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "astar/astarformat.h"
#include "catfile/catfile.h"
#include "plcore/vxtypes.h"

struct VpWorld;
struct VpWorldSector;
struct VxStream;

struct AStarOpenItem {
    int32_t area;
    int32_t firstArea;   // the first area entered on the way here
    float cost;          // path length so far
    int32_t firstPoint;  // the portal point through which the way leaves the start area
    VxV3d point;         // where the way stands on entering `area`
};

class AStarGraph {
public:
    // The graph, built from the resource "astar" when there is none yet.
    // A null world, or no such resource, stops the program; a blob that
    // does not fit the world gives null.
    static AStarGraph* GetInstance(VpWorld* world);
    // Reads `size` bytes from `stream` and builds the graph on them (it owns
    // them) for `world`, which becomes the level's collision world; the
    // graph that existed before goes. Null, with nothing left behind, when
    // the bytes cannot be read or do not make a graph of that world.
    static AStarGraph* CreateFromStream(VxStream* stream, VpWorld* world, uint32_t size);
    // Destroys `graph` when it is the live graph and clears the singleton;
    // anything else (null, a graph already gone) is left alone.
    static void ReleaseInstance(AStarGraph* graph);
    // The live graph, or null.
    static AStarGraph* Instance();

    ~AStarGraph();
    AStarGraph(const AStarGraph&) = delete;
    AStarGraph& operator=(const AStarGraph&) = delete;

    const uint8_t* Blob() const { return blob_; }
    VpWorld* World() const { return world_; }
    int32_t AreaCount() const { return areaCount_; }
    float CellSize() const { return cellSize_; }
    // The grid's origin.
    float OriginX() const { return originX_; }
    float OriginZ() const { return originZ_; }
    AStarArea* Area(int32_t index) const { return index < 0 ? nullptr : &areas_[index]; }
    // The area's index, -1 for null.
    int32_t IndexOf(const AStarArea* area) const { return area ? int32_t(area - areas_) : -1; }
    // The area is a record of this graph's table.
    bool Owns(const AStarArea* area) const;
    const AStarPortalPoint& Point(int32_t index) const { return points_[index]; }
    const AStarKey* Keys() const { return keys_; }
    int32_t KeyCount() const { return keyCount_; }

    // The area whose keys name this ground triangle and whose rectangle,
    // widened by half a cell, holds (x, z); null when none.
    AStarArea* AreaOnTriangle(VpWorldSector* sector, int32_t triangle, float x, float z);
    // The search behind AStarFindPath.
    AStarArea* FindPath(AStarArea* start, const VxV3d& startPos, AStarArea* goal, const VxV3d& goalPos,
                        VxV3d* first, VxV3d* second);
    // The search behind AStarFindAreaAwayFrom.
    AStarArea* FindAreaAwayFrom(const VxV3d& danger, AStarArea* start, const VxV3d& startPos,
                                float minDistSq);
    // Queues `area` or lowers the cost of its queued item.
    void AddOrRelax(int32_t area, int32_t firstArea, int32_t firstPoint, const VxV3d& point, float cost);

    // Checks a blob of `size` bytes and prepares it in place: the version
    // must be 236 (or -236, a blob prepared already), every table and chain
    // must lie inside, and the keys' sectors must be below `sectorCount`
    // (not checked when negative). False, with the reason printed, when it
    // is not a graph.
    static bool Prepare(uint8_t* blob, uint32_t size, int32_t sectorCount);

private:
    AStarGraph() = default;
    static AStarGraph* Build(uint8_t* blob, uint32_t size, VpWorld* world, bool ownsBlob);
    bool Pop(AStarOpenItem* out);
    void StartSearch();
    void Seed(int32_t startArea, const VxV3d& startPos);
    void Expand(const AStarOpenItem& item);
    // The nearest portal point of the link to `p`; -1 for none.
    int32_t NearestPoint(const AStarLink& link, const VxV3d& p, float* distance) const;
    // The sector's number in the queried world's list; -1 when not in it.
    int32_t SectorNumber(VpWorldSector* sector);

    uint8_t* blob_ = nullptr;
    AStarPortalPoint* points_ = nullptr;
    AStarLink* links_ = nullptr;
    AStarArea* areas_ = nullptr;
    VpWorld* world_ = nullptr;
    std::unique_ptr<AStarOpenItem[]> open_;  // a ring of areaCount + 1 slots
    AStarKey* keys_ = nullptr;
    int32_t write_ = 0;
    int32_t read_ = 0;
    int32_t serial_ = 0;
    bool ownsBlob_ = false;
    int32_t areaCount_ = 0;
    int32_t keyCount_ = 0;
    float cellSize_ = 0;
    float originX_ = 0;
    float originZ_ = 0;
    // The collision sectors of the world last queried, by address.
    VpWorld* sectorWorld_ = nullptr;
    bool sectorsKnown_ = false;
    std::vector<std::pair<VpWorldSector*, int32_t>> sectorNumbers_;
};

// Which area holds the point: with a hint, the hint (unchecked, the point
// untouched); otherwise the point is snapped to the grid and the ground
// below it looked up. Null without a graph, without ground, or off the
// graph.
AStarArea* AStarGetAreaAt(VxV3d* position, AStarArea* hint);
AStarArea* AStarGetArea(VxV3d* position);
bool AStarIsPointInArea(AStarArea* area, VxV3d* position);
// Moves x and z to the nearest grid crossing.
void AStarSnapToGrid(VxV3d* position);
float AStarGetCellSize();
// The next step from start to goal: the neighbour of the start area
// through which the best route leaves it, with the portal point's entry
// and exit positions in `first` and `second`. In one area: that area,
// `first` the start and `second` the goal placed on the ground. Null,
// both outputs at the start, when there is no way.
AStarArea* AStarFindPath(VxV3d* goal, VxV3d* start, VxV3d* first, VxV3d* second, AStarArea* startHint,
                         AStarArea* goalHint);
// The nearest reachable area whose farthest corner lies farther than
// sqrt(minDistSq) from the danger (in x and z); null when none.
AStarArea* AStarFindAreaAwayFrom(const VxV3d* danger, AStarArea* startHint, VxV3d* start, float minDistSq);
// Lifts the point out of the scenery and down onto the ground; false (the
// point pushed only) without ground below.
bool PlaceOnGround(VxV3d* position);

namespace VXS {

// The engine's extension resources: the one named "astar" is a navigation
// blob (a chunk header and the blob); every other one is a text, kept as
// stored. Unloading the blob destroys the graph built on it.
class CAStarResource : public MG::ExtensionTextResource {
public:
    void* Load(const char* name, const char* type, const char* searchPath, VxStream* stream, uint32_t size,
               uint32_t* outSize) override;
    bool UnLoad(const char* type, void* data) override;
    // The blobs loaded and not yet unloaded.
    const std::vector<void*>& Blobs() const { return blobs_; }

private:
    std::vector<void*> blobs_;  // the blobs loaded and not yet unloaded
};

extern CAStarResource astarResource;

}  // namespace VXS
