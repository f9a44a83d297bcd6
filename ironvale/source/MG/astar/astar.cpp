/*
 * Answers position and route queries on a navigation blob that is used in place. Prepare checks
 * the blob and sorts its keys, and Build wraps it in a graph, one of which is live at a time. A
 * position is snapped to the grid, dropped to the ground, and its sector and triangle are looked
 * up in the sorted keys to give an area. Both searches share one ring queue and the stamps inside
 * the area records, so one must end before the next begins. Each runs StartSearch, then Seed, then
 * Pop and Expand until it has an answer or the ring is empty.
 */
#include "astar/astar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "LevelResource/levelresource.h"
#include "error/fatalerror.h"
#include "fysx/queries.h"
#include "fysx/worldcollision.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "vximage.h"

namespace {

// Costs and distances at or above this mean "none".
constexpr float kAStarNone = 1.234568e9f;

// Set by GetInstance and CreateFromStream; the free functions below reach the graph through it and
// do nothing useful while it is null.
AStarGraph* astarSingleton = nullptr;

// A size of zero still gets one byte, and failure gives null instead of an exception. The memory
// must go back through AStarFreeBlob.
uint8_t* AStarAllocBlob(uint32_t size) {
    return static_cast<uint8_t*>(::operator new(size ? size : 1, std::nothrow));
}
void AStarFreeBlob(void* blob) { ::operator delete(blob); }

// Left squared because NearestPoint only compares these; it takes the root once, for the winner.
float AStarDistSq(const VxV3d& a, const float b[3]) {
    const float dx = a.x - b[0], dy = a.y - b[1], dz = a.z - b[2];
    return dx * dx + dy * dy + dz * dz;
}

VxV3d AStarV(const float p[3]) { return {p[0], p[1], p[2]}; }

// Rounds half away from zero; values beyond the range of a float's exact
// integers are left alone.
float AStarRoundHalfAway(float v) {
    // Written as a negated test so that NaN is returned unchanged too. From 2^23 = 8388608 upwards
    // a float has no fraction bits left to round. Below that, -2.5 becomes -3.
    if (!(std::fabs(v) < 8388608.0f)) return v;
    return std::round(v);
}

// Whether the `count` records of `bytes` each from `offset` lie inside the
// blob, at a 4-byte boundary.
bool AStarTableFits(uint32_t size, uint32_t offset, int64_t count, uint32_t bytes) {
    // The offset is tested against the size first so that the subtraction below cannot wrap, and
    // the product is taken in 64 bits so that a huge count cannot overflow. With size 100 and
    // offset 40, two 28-byte records (56) fit in the 60 bytes left and three (84) do not.
    if (offset % 4 != 0 || offset > size || count < 0) return false;
    return uint64_t(count) * bytes <= uint64_t(size - offset);
}

bool AStarRefuse(const char* why) {
    std::printf("%s\n", why);
    return false;
}

}  // namespace

// ------------------------------------------------------------------ the blob

bool AStarGraph::Prepare(uint8_t* blob, uint32_t size, int32_t sectorCount) {
    // The size test must come before the header is copied out, or the copy could read past the
    // blob.
    if (blob == nullptr || size < sizeof(AStarHeader)) return AStarRefuse("BAD VERSION OF ASTAR");
    AStarHeader h;
    std::memcpy(&h, blob, sizeof h);
    // The negated version must pass as well: Load prepares a blob without a sector count, and
    // Build prepares the same bytes again with one.
    if (h.version != kAStarVersion && h.version != -kAStarVersion) return AStarRefuse("BAD VERSION OF ASTAR");
    const char* const bad = "BAD ASTAR";
    // A NaN fails the first comparison, infinity the second. Snapping divides by this value, so
    // zero must not get through.
    if (!(h.cellSize > 0.0f) || !std::isfinite(h.cellSize)) return AStarRefuse(bad);
    // The count of 0 for links and points tests only alignment and offset, which also keeps the
    // two subtractions below from wrapping.
    if (!AStarTableFits(size, h.areaOffset, h.areaCount, sizeof(AStarArea)) ||
        !AStarTableFits(size, h.keyOffset, h.keyCount, sizeof(AStarKey)) ||
        !AStarTableFits(size, h.linkOffset, 0, sizeof(AStarLink)) ||
        !AStarTableFits(size, h.pointOffset, 0, sizeof(AStarPortalPoint)))
        return AStarRefuse(bad);
    // The link and point tables have no count of their own: an index is
    // good when its record lies inside the blob.
    const uint32_t linkRoom = (size - h.linkOffset) / sizeof(AStarLink);
    // The division drops an incomplete record at the end: 90 bytes left hold three 28-byte points.
    const uint32_t pointRoom = (size - h.pointOffset) / sizeof(AStarPortalPoint);
    auto* areas = reinterpret_cast<AStarArea*>(blob + h.areaOffset);
    auto* links = reinterpret_cast<AStarLink*>(blob + h.linkOffset);
    auto* points = reinterpret_cast<AStarPortalPoint*>(blob + h.pointOffset);
    auto* keys = reinterpret_cast<AStarKey*>(blob + h.keyOffset);
    // Record 0 of the points holds the grid's origin.
    if (h.areaCount > 0 && pointRoom == 0) return AStarRefuse(bad);
    // Each link and each point belongs to one chain at most: a record met
    // twice is a loop or a shared tail.
    std::vector<bool> linkSeen(linkRoom), pointSeen(pointRoom);
    // An index is tested before its record is read, since the loop's step follows nextLink only
    // after the body has accepted l. The seen flags also make the walk finite: a chain 3, 5, 3 is
    // refused on the second visit to 3. The searches later follow these chains without any tests
    // of their own.
    for (int32_t a = 0; a < h.areaCount; ++a) {
        for (int32_t l = areas[a].firstLink; l != -1; l = links[l].nextLink) {
            if (l < 0 || uint32_t(l) >= linkRoom || linkSeen[l]) return AStarRefuse(bad);
            linkSeen[l] = true;
            if (links[l].target < 0 || links[l].target >= h.areaCount) return AStarRefuse(bad);
            for (int32_t p = links[l].firstPoint; p != -1; p = points[p].next) {
                if (p < 0 || uint32_t(p) >= pointRoom || pointSeen[p]) return AStarRefuse(bad);
                pointSeen[p] = true;
            }
        }
    }
    for (int32_t k = 0; k < h.keyCount; ++k) {
        if (keys[k].sector < 0 || (sectorCount >= 0 && keys[k].sector >= sectorCount))
            return AStarRefuse("Confusing AStars and worlds");
        // An area of -1 is allowed; AreaOnTriangle skips such keys.
        if (keys[k].area < -1 || keys[k].area >= h.areaCount) return AStarRefuse(bad);
    }
    // Sorted by (sector, triangle); equal pairs keep their table order.
    std::stable_sort(keys, keys + h.keyCount, [](const AStarKey& x, const AStarKey& y) {
        // AreaOnTriangle's binary search needs exactly this order. Where several keys share a
        // triangle it takes the first fitting one, so the stable sort lets the table order decide,
        // and sorting a prepared blob again changes nothing.
        return x.sector != y.sector ? x.sector < y.sector : x.triangle < y.triangle;
    });
    // Reached only after every check has passed. The version is the header's first field, so it is
    // written at the start of the blob.
    const int32_t prepared = -kAStarVersion;
    std::memcpy(blob, &prepared, sizeof prepared);
    return true;
}

// Takes over the blob only on success, even with ownsBlob set; on null the caller still has to
// free it.
AStarGraph* AStarGraph::Build(uint8_t* blob, uint32_t size, VpWorld* world, bool ownsBlob) {
    VXS::fysx::CollisionSectorList sectors;
    VXS::fysx::CollectCollisionSectors(world, &sectors);
    const int32_t sectorCount = int32_t(sectors.count);
    VXS::fysx::FreeCollisionSectors(&sectors);
    if (!Prepare(blob, size, sectorCount)) return nullptr;
    AStarHeader h;
    std::memcpy(&h, blob, sizeof h);
    auto* graph = new (std::nothrow) AStarGraph;
    if (graph == nullptr) return nullptr;
    // Equal read and write positions mean an empty ring, so one slot must stay free. An area is
    // queued at most once per search, so areaCount + 1 slots are enough: 3 areas use slots 0 to 3.
    graph->open_.reset(new (std::nothrow) AStarOpenItem[size_t(h.areaCount) + 1]);
    if (!graph->open_) {
        // ownsBlob_ is still false here, so the destructor does not touch the caller's blob.
        delete graph;
        return nullptr;
    }
    // The tables point into the blob, so it must outlive the graph and must not move.
    graph->blob_ = blob;
    graph->points_ = reinterpret_cast<AStarPortalPoint*>(blob + h.pointOffset);
    graph->links_ = reinterpret_cast<AStarLink*>(blob + h.linkOffset);
    graph->areas_ = reinterpret_cast<AStarArea*>(blob + h.areaOffset);
    graph->keys_ = reinterpret_cast<AStarKey*>(blob + h.keyOffset);
    graph->world_ = world;
    graph->areaCount_ = h.areaCount;
    graph->keyCount_ = h.keyCount;
    graph->cellSize_ = h.cellSize;
    graph->ownsBlob_ = ownsBlob;
    // The first portal point's entry is the grid's origin; a graph without
    // points (and so without areas) snaps to (0, 0).
    if ((size - h.pointOffset) / sizeof(AStarPortalPoint) > 0) {
        graph->originX_ = graph->points_[0].entry[0];
        graph->originZ_ = graph->points_[0].entry[2];
    }
    // Stamps of an earlier graph's searches on the same blob would block
    // this one's first searches.
    for (int32_t a = 0; a < h.areaCount; ++a) graph->areas_[a].stamp = 0;
    return graph;
}

AStarGraph::~AStarGraph() {
    // A blob found as a resource belongs to CAStarResource, which frees it in UnLoad.
    if (ownsBlob_) AStarFreeBlob(blob_);
}

AStarGraph* AStarGraph::Instance() { return astarSingleton; }

AStarGraph* AStarGraph::GetInstance(VpWorld* world) {
    // The world matters only when there is no graph yet.
    if (astarSingleton) return astarSingleton;
    if (world == nullptr) FatalError("astar", __LINE__, "bad world for astar");
    const char* type = nullptr;
    uint32_t size = 0;
    void* blob = VXS::FindResourceByName("astar", nullptr, &type, &size);
    if (blob == nullptr || std::find(VXS::astarResource.Blobs().begin(), VXS::astarResource.Blobs().end(),
                                     blob) == VXS::astarResource.Blobs().end())
        FatalError("astar", __LINE__, "Astar named 'astar' not found");
    // When Build refuses the blob the singleton stays null, and the next call tries again.
    astarSingleton = Build(static_cast<uint8_t*>(blob), size, world, false);
    return astarSingleton;
}

AStarGraph* AStarGraph::CreateFromStream(VxStream* stream, VpWorld* world, uint32_t size) {
    VxPayloadReader bytes(stream, size);
    if (!bytes.Holds(size, 1)) return nullptr;
    uint8_t* blob = AStarAllocBlob(size);
    if (blob == nullptr) return nullptr;
    if (world) LevelCollisionWorld = world;
    // On null the blob has not been handed over, whether the read or Build failed, so it is freed
    // below exactly once.
    AStarGraph* graph = bytes.Read(blob, size) ? Build(blob, size, world, true) : nullptr;
    if (graph == nullptr) {
        AStarFreeBlob(blob);
        return nullptr;
    }
    // One graph at a time: the one before goes.
    delete astarSingleton;
    // The old graph is deleted only once the new one stands, so a failed load leaves it live. Area
    // pointers into a blob the old graph owned are dead from here on.
    astarSingleton = graph;
    return graph;
}

void AStarGraph::ReleaseInstance(AStarGraph* graph) {
    // Only the pointer values are compared, so a graph already destroyed is not dereferenced.
    if (graph == nullptr || graph != astarSingleton) return;
    delete graph;
    astarSingleton = nullptr;
}

// ------------------------------------------------------------------ lookups

bool AStarGraph::Owns(const AStarArea* area) const {
    // std::less orders pointers from unrelated arrays consistently, which a plain < does not
    // promise. The remainder refuses pointers into the middle of a record: with 28-byte areas,
    // byte 56 is record 2 and byte 60 is none.
    const std::less<const AStarArea*> before;
    return area && !before(area, areas_) && before(area, areas_ + areaCount_) &&
           (reinterpret_cast<uintptr_t>(area) - reinterpret_cast<uintptr_t>(areas_)) % sizeof(AStarArea) == 0;
}

int32_t AStarGraph::SectorNumber(VpWorldSector* sector) {
    VpWorld* world = VXS::fysx::GetCollisionWorld();
    // The flag tells "never collected" from "collected for a null world", since sectorWorld_
    // starts as null.
    if (!sectorsKnown_ || world != sectorWorld_) {
        VXS::fysx::CollisionSectorList list;
        VXS::fysx::CollectCollisionSectors(world, &list);
        sectorNumbers_.clear();
        for (uint32_t i = 0; i < list.count; ++i) sectorNumbers_.emplace_back(list.sectors[i], int32_t(i));
        VXS::fysx::FreeCollisionSectors(&list);
        // Sorted by address for the binary search below; the number stored beside each address
        // keeps the sector's place in the list, which is what the keys refer to.
        std::sort(sectorNumbers_.begin(), sectorNumbers_.end(),
                  [](const auto& x, const auto& y) { return std::less<VpWorldSector*>()(x.first, y.first); });
        sectorWorld_ = world;
        sectorsKnown_ = true;
    }
    const auto found = std::lower_bound(
        sectorNumbers_.begin(), sectorNumbers_.end(), sector,
        [](const auto& entry, VpWorldSector* s) { return std::less<VpWorldSector*>()(entry.first, s); });
    // The search gives the first entry not below the sector, so the match still has to be
    // confirmed.
    return found != sectorNumbers_.end() && found->first == sector ? found->second : -1;
}

AStarArea* AStarGraph::AreaOnTriangle(VpWorldSector* sector, int32_t triangle, float x, float z) {
    const int32_t number = SectorNumber(sector);
    if (number < 0) return nullptr;
    const AStarKey* end = keys_ + keyCount_;
    // The comparison must agree with the sort in Prepare; it lands on the first key of the pair,
    // and the loop then walks all keys equal to it.
    const AStarKey* k =
        std::lower_bound(static_cast<const AStarKey*>(keys_), end, std::pair{number, triangle},
                         [](const AStarKey& key, const std::pair<int32_t, int32_t>& v) {
                             return key.sector != v.first ? key.sector < v.first : key.triangle < v.second;
                         });
    // Half a cell is added on each side: x0 = 0, cell size 2 and 3 cells accept x from -1 to 7.
    // Neighbouring rectangles therefore overlap, and the first key that fits wins.
    const float half = cellSize_ * 0.5f;
    for (; k != end && k->sector == number && k->triangle == triangle; ++k) {
        const AStarArea* a = Area(k->area);
        if (a == nullptr) continue;
        if (a->x0 - half <= x && x <= a->x0 + cellSize_ * float(a->cellsX) + half && a->z0 - half <= z &&
            z <= a->z0 + cellSize_ * float(a->cellsZ) + half)
            return Area(k->area);
    }
    return nullptr;
}

void AStarSnapToGrid(VxV3d* position) {
    AStarGraph* graph = AStarGraph::Instance();
    if (graph == nullptr || position == nullptr) return;
    const float ox = graph->OriginX(), oz = graph->OriginZ(), c = graph->CellSize();
    // Counts whole cells from the origin: with origin 1 and cell size 2, x = 4.2 gives 1.6, rounds
    // to 2 and becomes 5. The height is left as it was.
    position->x = AStarRoundHalfAway((position->x - ox) / c) * c + ox;
    position->z = AStarRoundHalfAway((position->z - oz) / c) * c + oz;
}

float AStarGetCellSize() {
    AStarGraph* graph = AStarGraph::Instance();
    // Zero can only mean that there is no graph, as Prepare refuses a cell size that is not
    // positive.
    return graph ? graph->CellSize() : 0.0f;
}

AStarArea* AStarGetAreaAt(VxV3d* position, AStarArea* hint) {
    AStarGraph* graph = AStarGraph::Instance();
    if (graph == nullptr) return nullptr;
    // A stale or foreign hint passes through here; the graph's searches test it with Owns.
    if (hint) return hint;
    AStarSnapToGrid(position);
    // The hit is read from the shared CollisionHit, so no other collision query may come between
    // this call and the lookup below.
    if (!VXS::fysx::FindGroundBelow(position, nullptr)) return nullptr;
    return graph->AreaOnTriangle(VXS::fysx::CollisionHit.sector, VXS::fysx::CollisionHit.triangle.index,
                                 position->x, position->z);
}

AStarArea* AStarGetArea(VxV3d* position) { return AStarGetAreaAt(position, nullptr); }

bool AStarIsPointInArea(AStarArea* area, VxV3d* position) {
    // The null test matters: a point off the graph also yields null and would otherwise match a
    // null area. The caller's position is snapped as a side effect.
    return area != nullptr && AStarGetAreaAt(position, nullptr) == area;
}

// ------------------------------------------------------------------ searches

bool AStarGraph::Pop(AStarOpenItem* out) {
    if (read_ == write_) return false;
    *out = open_[read_];
    // Positions run from 0 to areaCount_ inclusive, so with 3 areas slot 3 is followed by slot 0.
    read_ = read_ == areaCount_ ? 0 : read_ + 1;
    return true;
}

void AStarGraph::AddOrRelax(int32_t area, int32_t firstArea, int32_t firstPoint, const VxV3d& point,
                            float cost) {
    // A waiting area is improved where it stands and keeps its turn, as the ring is in order of
    // arrival and not of cost.
    for (int32_t i = read_; i != write_; i = i == areaCount_ ? 0 : i + 1) {
        AStarOpenItem& item = open_[i];
        if (item.area != area) continue;
        // All four values describe one route and must change together: an item queued at 12 and
        // reached again at 9 takes the new first step, position and cost.
        if (cost < item.cost) {
            item.firstPoint = firstPoint;
            item.cost = cost;
            item.point = point;
            item.firstArea = firstArea;
        }
        return;
    }
    AStarArea& a = areas_[area];
    // An area already popped is not queued again, even at a lower cost. This ends the search on a
    // graph with loops and keeps the ring within its slots.
    if (a.stamp == serial_) return;  // queued before in this search
    a.stamp = serial_;
    open_[write_] = AStarOpenItem{area, firstArea, cost, firstPoint, point};
    write_ = write_ == areaCount_ ? 0 : write_ + 1;
}

// Without a point nearer than the limit the result is -1 and the distance is only the root of that
// limit, about 35136, so callers must test the index first. Of equally near points the first in
// the chain is kept.
int32_t AStarGraph::NearestPoint(const AStarLink& link, const VxV3d& p, float* distance) const {
    float best = kAStarNone;
    int32_t found = -1;
    for (int32_t i = link.firstPoint; i != -1; i = points_[i].next) {
        const float d = AStarDistSq(p, points_[i].entry);
        if (d < best) {
            best = d;
            found = i;
        }
    }
    *distance = std::sqrt(best);
    return found;
}

void AStarGraph::StartSearch() {
    // A new serial makes all stamps stale without clearing them. Build sets the stamps to 0 and
    // the first search uses 1. The unsigned sum keeps the wrap at the top of the range defined.
    serial_ = int32_t(uint32_t(serial_) + 1);
    // Also drops items left behind by a search that returned early.
    read_ = write_ = 0;
}

void AStarGraph::Seed(int32_t startArea, const VxV3d& startPos) {
    for (int32_t l = areas_[startArea].firstLink; l != -1; l = links_[l].nextLink) {
        float distance = 0;
        const int32_t p = NearestPoint(links_[l], startPos, &distance);
        // The cost runs to the portal's entry while the way goes on from its exit, so the crossing
        // itself adds nothing. The neighbour is recorded as its own first area.
        if (p >= 0) AddOrRelax(links_[l].target, links_[l].target, p, AStarV(points_[p].exit), distance);
    }
}

// Passes the first area and first point on unchanged, so the item that reaches the goal already
// names the first step and no way back has to be stored. An item at cost 10 with a portal 4 away
// queues the neighbour at 14.
void AStarGraph::Expand(const AStarOpenItem& item) {
    for (int32_t l = areas_[item.area].firstLink; l != -1; l = links_[l].nextLink) {
        float distance = 0;
        const int32_t p = NearestPoint(links_[l], item.point, &distance);
        if (p >= 0)
            AddOrRelax(links_[l].target, item.firstArea, item.firstPoint, AStarV(points_[p].exit),
                       item.cost + distance);
    }
}

AStarArea* AStarGraph::FindPath(AStarArea* start, const VxV3d& startPos, AStarArea* goal,
                                const VxV3d& goalPos, VxV3d* first, VxV3d* second) {
    // Hints arrive here unchecked, and IndexOf's subtraction is meaningful only for records of
    // this table.
    if (!Owns(start) || !Owns(goal)) {
        *first = *second = startPos;
        return nullptr;
    }
    StartSearch();
    float best = kAStarNone;
    int32_t result = -1;
    if (start == goal) {
        *first = startPos;
        // PlaceOnGround writes to its argument, so it works on a copy.
        VxV3d placed = goalPos;
        *second = PlaceOnGround(&placed) ? placed : startPos;
        return goal;
    }
    const int32_t goalIndex = IndexOf(goal);
    Seed(IndexOf(start), startPos);
    AStarOpenItem item;
    while (Pop(&item)) {
        // Distances are never negative, so a way dearer than the one found cannot become better.
        // Until the goal is popped, best is kAStarNone and nothing is skipped.
        if (best < kAStarNone && item.cost > best) continue;
        if (item.area == goalIndex) {
            if (item.cost < best) {
                *first = AStarV(points_[item.firstPoint].entry);
                *second = AStarV(points_[item.firstPoint].exit);
                best = item.cost;
                // The answer is the neighbour to enter next, not the goal: on a way from area 4
                // through 7 to 9 it is 7.
                result = item.firstArea;
            }
            continue;
        }
        Expand(item);
    }
    if (result >= 0) return Area(result);
    *first = *second = startPos;
    return nullptr;
}

AStarArea* AStarGraph::FindAreaAwayFrom(const VxV3d& danger, AStarArea* start, const VxV3d& startPos,
                                        float minDistSq) {
    if (!Owns(start)) return nullptr;
    StartSearch();
    const float c = cellSize_;
    const auto farEnough = [&](const AStarArea& a) {
        const float x1 = a.x0 + c * float(a.cellsX), z1 = a.z0 + c * float(a.cellsZ);
        const float dx0 = danger.x - a.x0, dx1 = danger.x - x1, dz0 = danger.z - a.z0, dz1 = danger.z - z1;
        // The farther edge on each axis gives the farthest corner. With the danger at (0, 0) and a
        // rectangle from x 3 to 6 and z -4 to 2 the sum is 36 + 16 = 52, which passes a minDistSq
        // of 50 but not 52.
        return minDistSq < std::max(dx0 * dx0, dx1 * dx1) + std::max(dz0 * dz0, dz1 * dz1);
    };
    // The start area can be the answer itself, before anything is queued.
    if (farEnough(*start)) return start;
    Seed(IndexOf(start), startPos);
    AStarOpenItem item;
    while (Pop(&item)) {
        // Areas are popped in the order they were queued, so fewer links crossed comes first; the
        // cost plays no part in this choice.
        if (farEnough(areas_[item.area])) return Area(item.area);
        Expand(item);
    }
    return nullptr;
}

bool PlaceOnGround(VxV3d* position) {
    VxV3d p = *position;
    VxV3d still{0, 0, 0};
    // Each of the two rounds raises the point by 4 and then lets the collision code push it.
    // Without a push, a height of 10 becomes 18 before the ground is looked for.
    p.y += 4.0f;
    VXS::fysx::ResolveSphereCollision(&p, &still, 3.0f);
    p.y += 4.0f;
    VXS::fysx::ResolveSphereCollision(&p, &still, 3.0f);
    *position = p;
    VxV3d ground;
    // The pushed point is already stored, so on failure the caller keeps it; on success only the
    // height changes further.
    if (!VXS::fysx::FindGroundBelow(position, &ground)) return false;
    position->y = ground.y;
    return true;
}

AStarArea* AStarFindPath(VxV3d* goal, VxV3d* start, VxV3d* first, VxV3d* second, AStarArea* startHint,
                         AStarArea* goalHint) {
    *first = *second = *start;
    AStarGraph* graph = AStarGraph::Instance();
    if (graph == nullptr) return nullptr;
    // Without a hint this snaps *start, and the search then begins at the snapped point. The
    // outputs were set before it, so an early return leaves them at the start as given.
    AStarArea* from = AStarGetAreaAt(start, startHint);
    if (from == nullptr) return nullptr;
    AStarArea* to = AStarGetAreaAt(goal, goalHint);
    if (to == nullptr) return nullptr;
    return graph->FindPath(from, *start, to, *goal, first, second);
}

AStarArea* AStarFindAreaAwayFrom(const VxV3d* danger, AStarArea* startHint, VxV3d* start, float minDistSq) {
    AStarGraph* graph = AStarGraph::Instance();
    if (graph == nullptr) return nullptr;
    AStarArea* from = AStarGetAreaAt(start, startHint);
    if (from == nullptr) return nullptr;
    return graph->FindAreaAwayFrom(*danger, from, *start, minDistSq);
}

// ------------------------------------------------------------------ the resource

namespace VXS {

CAStarResource astarResource;

void* CAStarResource::Load(const char* name, const char* type, const char* searchPath, VxStream* stream,
                           uint32_t size, uint32_t* outSize) {
    if (name == nullptr || std::strcmp(name, "astar") != 0)
        return ExtensionTextResource::Load(name, type, searchPath, stream, size, outSize);
    if (searchPath && *searchPath) VxImageSetPath(searchPath);
    VxPayloadReader resource(stream, size);
    VxPayloadReader chunk;
    VxChunkHeaderInfo info{};
    // The declared length is tested against the chunk before memory is taken for it.
    if (!resource.Next(VxPayloadReader::anyType, &chunk, &info) || !chunk.Holds(info.length, 1))
        return nullptr;
    uint8_t* blob = AStarAllocBlob(info.length);
    if (blob == nullptr) return nullptr;
    // The world is not known yet: the sectors wait for the graph.
    if (!chunk.Read(blob, info.length) || !AStarGraph::Prepare(blob, info.length, -1) || !resource.Finish()) {
        // The steps above run in order and stop at the first failure; the blob is not in the list
        // yet, so it has to be freed here.
        AStarFreeBlob(blob);
        return nullptr;
    }
    // GetInstance accepts only blobs from this list, and UnLoad uses it to tell them from text
    // resources.
    blobs_.push_back(blob);
    if (outSize) *outSize = info.length;
    return blob;
}

bool CAStarResource::UnLoad(const char* type, void* data) {
    const auto found = std::find(blobs_.begin(), blobs_.end(), data);
    if (found == blobs_.end()) return ExtensionTextResource::UnLoad(type, data);
    blobs_.erase(found);
    // The graph built on the blob goes with it.
    AStarGraph* graph = AStarGraph::Instance();
    // The graph must go before its blob does. It does not own a blob from this list, so the memory
    // is freed once, below. A graph made by CreateFromStream sits on its own blob and stays.
    if (graph && graph->Blob() == data) AStarGraph::ReleaseInstance(graph);
    AStarFreeBlob(data);
    return true;
}

}  // namespace VXS
