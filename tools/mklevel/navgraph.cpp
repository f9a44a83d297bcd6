/*
 * Turns the "astar" blocks of a level description into navigation graph chunks. The text is parsed
 * into graphs of areas, links and portal points; each graph's world is then read back through the
 * engine, and lines cast down over the areas' grid collect the ground triangles as keys. Areas,
 * links, points and keys are packed into one blob and wrapped in a chunk. The `engine` map is both
 * input and output: the worlds must be in it beforehand, and each graph's chunk is put there under
 * the graph's name.
 */
#include "navgraph.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <tuple>

#include "astar/astarformat.h"
#include "engineparts.h"
#include "plcore/vxstream.h"
#include "vpcollis.h"
#include "vpusrdat.h"
#include "vpworld.h"

namespace mklevel {

namespace {

struct NavPoint {
    float entry[3];
    float exit[3];
};

// `from` and `to` index NavGraph::areas. A link leads one way: Blob chains it under `from` and
// writes only `to` into the link record.
struct NavLink {
    int32_t from, to;
    std::vector<NavPoint> points;
};

// A rectangle in x and z, without height. The parser lets it through only with x0 < x1 and z0 <
// z1; the name serves lookups and messages and is not written to the blob.
struct NavArea {
    std::string name;
    float x0, z0, x1, z1;
};

// `line` is the number of the block's first line, kept for faults found after parsing, such as a
// missing world.
struct NavGraph {
    std::string name, world;
    float cell = 0;
    int line = 0;
    std::vector<NavArea> areas;
    std::vector<NavLink> links;
};

// The whole word must be a number: "1.5x" fails because `end` stops at the x, and infinities, NaN
// and overflow fail as not finite. An empty word needs its own test, since `end` would already be
// at the terminator. `out` is written even on failure.
bool NavReal(const std::string& w, float& out) {
    char* end = nullptr;
    out = std::strtof(w.c_str(), &end);
    return !w.empty() && *end == 0 && std::isfinite(out);
}

bool NavBlockStart(const std::vector<std::string>& w) { return w.size() == 4 && w[0] == "astar"; }

// Other blocks of the description whose lines are not this form's.
bool OtherBlockStart(const std::vector<std::string>& w) {
    return w.size() == 2 && (w[0] == "world" || w[0] == "clump");
}

// Outside any block, unknown lines are ignored; inside an astar block they are faults. On false,
// `graphs` may already hold some of the blocks, so it is usable only after true.
bool ParseNavGraphs(const std::string& text, std::vector<NavGraph>& graphs, std::string& error) {
    std::istringstream in(text);
    int number = 0;
    NavGraph* g = nullptr;
    bool other = false;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    // Gives the position in the current graph's areas, or -1. It reads through `g`, so it may be
    // called only inside a block.
    auto areaIndex = [&](const std::string& name) {
        for (size_t i = 0; i < g->areas.size(); ++i)
            if (g->areas[i].name == name) return int32_t(i);
        return int32_t(-1);
    };
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::vector<std::string> w = SplitWords(line);
        if (w.empty()) continue;
        // Skips the other block up to its own "end", so none of its lines can open a graph here.
        if (other) {
            other = !(w.size() == 1 && w[0] == "end");
            continue;
        }
        if (!g) {
            if (OtherBlockStart(w)) {
                other = true;
            } else if (NavBlockStart(w)) {
                graphs.push_back(NavGraph{w[1], w[2], 0, number, {}, {}});
                // The pointer into the vector stays good because nothing is pushed to `graphs`
                // until "end" has cleared `g`.
                g = &graphs.back();
                // A cell above zero is what lets the later code divide by it.
                if (!NavReal(w[3], g->cell) || !(g->cell > 0)) return fail("bad cell size");
            }
            continue;
        }
        if (w.size() == 1 && w[0] == "end") {
            // The first link must have a point because its entry is the grid's origin. Later links
            // may have none; Blob marks them with -1.
            if (g->links.empty() || g->links.front().points.empty())
                return fail("a graph needs a portal point");
            // Every corner on the grid of the first point's entry.
            const float ox = g->links.front().points.front().entry[0];
            const float oz = g->links.front().points.front().entry[2];
            // Distances are measured in cells, with a tolerance of 1e-4 of a cell. With origin 1
            // and cell 2, a corner at 5 gives 2 and passes, while one at 4 gives 1.5 and fails.
            // This also makes each area a whole number of cells wide and deep, which the rounding
            // in Blob and in the sampling counts on.
            for (const NavArea& a : g->areas)
                for (const float v : {(a.x0 - ox) / g->cell, (a.x1 - ox) / g->cell, (a.z0 - oz) / g->cell,
                                      (a.z1 - oz) / g->cell})
                    if (std::fabs(v - std::round(v)) > 1e-4f)
                        return fail("area " + a.name + " is off the grid");
            g = nullptr;
            continue;
        }
        float v[6];
        if (w[0] == "area" && w.size() == 6) {
            if (areaIndex(w[1]) >= 0) return fail("area " + w[1] + " twice");
            for (int i = 0; i < 4; ++i)
                if (!NavReal(w[2 + i], v[i])) return fail("bad area corner");
            if (!(v[0] < v[2]) || !(v[1] < v[3])) return fail("empty area " + w[1]);
            g->areas.push_back(NavArea{w[1], v[0], v[1], v[2], v[3]});
        } else if (w[0] == "link" && w.size() == 3) {
            // Both areas must stand above the link in the block, as names are resolved at once.
            const int32_t from = areaIndex(w[1]), to = areaIndex(w[2]);
            if (from < 0 || to < 0) return fail("no area " + (from < 0 ? w[1] : w[2]));
            g->links.push_back(NavLink{from, to, {}});
        } else if (w[0] == "point" && w.size() == 7) {
            if (g->links.empty()) return fail("a point before any link");
            for (int i = 0; i < 6; ++i)
                if (!NavReal(w[1 + i], v[i])) return fail("bad point");
            g->links.back().points.push_back(NavPoint{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}});
        } else {
            return fail("not an astar line: " + w[0]);
        }
    }
    // Still inside a block at the end of the text; the message carries the last line's number.
    if (g) return fail("astar without end");
    return true;
}

// The nearest triangle a line crosses: its fraction, sector and index.
struct GroundHit {
    // Beyond any fraction of the line, which runs from 0 to 1, so the first crossing always
    // replaces it.
    float t = 2.0f;
    VpWorldSector* sector = nullptr;
    int32_t triangle = -1;
};

VpCollisionTriangle* NearestGround(VpIntersection*, VpWorldSector* sector, VpCollisionTriangle* triangle,
                                   void* data, VxReal t) {
    auto* hit = static_cast<GroundHit*>(data);
    // The order of the reported triangles matters only on a tie, where the first one stays.
    if (t < hit->t) *hit = GroundHit{t, sector, triangle->index};
    return triangle;
}

// The world's collision sectors in its order.
std::vector<VpWorldSector*> CollisionSectors(VpWorld* world) {
    std::vector<VpWorldSector*> list;
    VpWorldEachSector(
        world,
        [](VpWorldSector* s, void* data) {
            // A sector without collision data takes no number: if the second of three has none,
            // the third becomes number 1. These positions are the sector numbers stored in the
            // keys.
            if (VpCollisionSectorHasData(s)) static_cast<std::vector<VpWorldSector*>*>(data)->push_back(s);
            return s;
        },
        &list);
    return list;
}

// Offsets count from the blob's start, and records refer to each other by index, with -1 ending a
// chain.
Bytes Blob(const NavGraph& g, const std::vector<AStarKey>& keys) {
    // Header, areas, links, points, keys.
    size_t pointCount = 0;
    for (const NavLink& l : g.links) pointCount += l.points.size();
    AStarHeader h{};
    h.version = kAStarVersion;
    h.areaCount = int32_t(g.areas.size());
    h.cellSize = g.cell;
    h.areaOffset = sizeof(AStarHeader);
    // Each offset is the end of the section before it, so the order here must match the copies at
    // the end.
    h.linkOffset = uint32_t(h.areaOffset + g.areas.size() * sizeof(AStarArea));
    h.pointOffset = uint32_t(h.linkOffset + g.links.size() * sizeof(AStarLink));
    h.keyOffset = uint32_t(h.pointOffset + pointCount * sizeof(AStarPortalPoint));
    h.keyCount = int32_t(keys.size());
    Bytes b(h.keyOffset + keys.size() * sizeof(AStarKey));
    std::memcpy(b.data(), &h, sizeof h);
    // Each area's links chained in their order; each link's points too.
    std::vector<int32_t> lastLink(g.areas.size(), -1);
    std::vector<AStarArea> areas(g.areas.size());
    for (size_t i = 0; i < g.areas.size(); ++i) {
        const NavArea& a = g.areas[i];
        // The z count comes before the x count. Rounding absorbs float error in the division: z
        // from 0 to 6 with cell 2 gives 3 cells.
        areas[i] = AStarArea{a.x0,
                             a.z0,
                             int32_t(std::lround((a.z1 - a.z0) / g.cell)),
                             int32_t(std::lround((a.x1 - a.x0) / g.cell)),
                             -1,
                             0,
                             0};
    }
    std::vector<AStarLink> links(g.links.size());
    std::vector<AStarPortalPoint> points;
    for (size_t i = 0; i < g.links.size(); ++i) {
        const NavLink& l = g.links[i];
        links[i] = AStarLink{l.points.empty() ? -1 : int32_t(points.size()), -1, l.to};
        for (size_t p = 0; p < l.points.size(); ++p) {
            AStarPortalPoint r{};
            // A link's points lie side by side in the shared array, so `next` is the point's own
            // index plus one. After a first link of two points, a second link of three starts at 2
            // and its points hold 3, 4 and -1.
            r.next = p + 1 < l.points.size() ? int32_t(points.size() + 1) : -1;
            std::memcpy(r.entry, l.points[p].entry, sizeof r.entry);
            std::memcpy(r.exit, l.points[p].exit, sizeof r.exit);
            points.push_back(r);
        }
        // With links 0 and 2 leaving area A and link 1 leaving B, A's firstLink is 0, link 0's
        // nextLink is 2, and links 1 and 2 keep -1.
        if (lastLink[l.from] < 0)
            areas[l.from].firstLink = int32_t(i);
        else
            links[lastLink[l.from]].nextLink = int32_t(i);
        lastLink[l.from] = int32_t(i);
    }
    std::memcpy(b.data() + h.areaOffset, areas.data(), areas.size() * sizeof(AStarArea));
    std::memcpy(b.data() + h.linkOffset, links.data(), links.size() * sizeof(AStarLink));
    std::memcpy(b.data() + h.pointOffset, points.data(), points.size() * sizeof(AStarPortalPoint));
    std::memcpy(b.data() + h.keyOffset, keys.data(), keys.size() * sizeof(AStarKey));
    return b;
}

}  // namespace

// Tests only the heading line's form, so a name listed here may still belong to a block that
// WriteNavGraphs rejects.
std::vector<std::string> NavGraphKinds(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = SplitWords(line);
        if (NavBlockStart(w)) names.push_back(w[1]);
    }
    return names;
}

bool WriteNavGraphs(const std::string& text, std::map<std::string, Bytes>& engine, std::string& error) {
    std::vector<NavGraph> graphs;
    if (!ParseNavGraphs(text, graphs, error)) return false;
    // Without graphs the engine is not started at all.
    if (graphs.empty()) return true;
    for (const NavGraph& g : graphs) {
        const auto w = engine.find(g.world);
        // Twelve bytes are the chunk's header of type, length and stamp; the first one is the low
        // byte of the type. Checking here lets the fault name the graph's line before the engine
        // runs.
        if (w == engine.end() || w->second.size() < 12 || w->second[0] != kEngineWorld) {
            error = "line " + std::to_string(g.line) + ": no world " + g.world;
            return false;
        }
    }
    return EngineRun(
        [] { return VpWorldPluginAttach() && VpCollisionPluginAttach() && VpUserDataPluginAttach(); },
        [&](std::string& failed) {
            // A failure ends the loop, but chunks of earlier graphs are already in `engine` by
            // then.
            for (const NavGraph& g : graphs) {
                // The world's data without its chunk header. The copy must outlive the stream,
                // which reads from it in place.
                Bytes payload(engine[g.world].begin() + 12, engine[g.world].end());
                VxMemory m{payload.data(), uint32_t(payload.size())};
                VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
                VpWorld* world = s ? VpWorldStreamRead(s) : nullptr;
                // Closed before the null test, so that the failing path closes it too.
                if (s) VxStreamClose(s, nullptr);
                if (!world) {
                    failed = "cannot read world " + g.world;
                    return;
                }
                const std::vector<VpWorldSector*> sectors = CollisionSectors(world);
                // The nearest triangle on a line down from `fromY` to the
                // world's bottom at (x, z), as the game's ground query casts.
                const auto down = [&](float x, float z, float fromY, GroundHit& hit) {
                    VpIntersection line{};
                    line.type = vpINTERSECTLINE;
                    line.t.line.start = {x, fromY, z};
                    line.t.line.end = {x, world->boundingBox.inf.y, z};
                    hit = GroundHit{};
                    VpCollisionWorldQuery(world, &line, NearestGround, &hit);
                    // The hit's height comes from its fraction of the line: from 115 down to a
                    // bottom of 15, t = 0.25 gives 90. Without a hit the start height comes back,
                    // so callers test `hit.sector`.
                    return hit.sector != nullptr ? fromY + (world->boundingBox.inf.y - fromY) * hit.t : fromY;
                };
                std::vector<AStarKey> keys;
                // Neighbouring grid points often meet the same triangle; the set keeps one key per
                // sector, triangle and area. A triangle under two areas still gets a key for each.
                std::set<std::tuple<int32_t, int32_t, int32_t>> seen;
                const auto add = [&](const GroundHit& hit, int32_t area) {
                    if (!hit.sector) return;
                    int32_t number = -1;
                    for (size_t i = 0; i < sectors.size(); ++i)
                        if (sectors[i] == hit.sector) number = int32_t(i);
                    if (number >= 0 && seen.insert({number, hit.triangle, area}).second)
                        keys.push_back(AStarKey{number, hit.triangle, area});
                };
                for (size_t a = 0; a < g.areas.size(); ++a) {
                    const NavArea& area = g.areas[a];
                    const long nx = std::lround((area.x1 - area.x0) / g.cell);
                    const long nz = std::lround((area.z1 - area.z0) / g.cell);
                    // Both ends are included, so 3 cells give 4 sample points and the area's far
                    // edges are sampled too.
                    for (long i = 0; i <= nx; ++i)
                        for (long j = 0; j <= nz; ++j) {
                            const float x = area.x0 + float(i) * g.cell, z = area.z0 + float(j) * g.cell;
                            GroundHit top, game;
                            // Starting 15 above the world's top keeps the line's start clear of
                            // the highest surface.
                            const float ground = down(x, z, world->boundingBox.sup.y + 15.0f, top);
                            add(top, int32_t(a));
                            if (!top.sector) continue;
                            // The second cast starts 15 above the ground just found. Where
                            // triangles meet, another start can settle on a different one, so both
                            // results are added; a repeat is dropped by `seen`.
                            down(x, z, ground + 15.0f, game);
                            add(game, int32_t(a));
                        }
                }
                // The sector pointers end with the world; the keys hold only numbers, so the blob
                // can be built afterwards.
                VpWorldDestroy(world);
                const Bytes blob = Blob(g, keys);
                Stream chunk;
                chunk.Add(kAStarChunk, blob);
                // Replaces any entry already under the graph's name.
                engine[g.name] = chunk.bytes;
            }
        },
        error);
}

}  // namespace mklevel
