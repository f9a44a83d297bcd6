// The box extent and profile probes.
#include <cmath>
#include <utility>

#include "hero/heroprobe.h"
#include "hero/heroprobeinternal.h"

namespace VXS::hero {

using namespace probe;

namespace {

// VxBBox takes the upper corner (sup) first, so the corners go in swapped; passing min first would
// turn the box inside out.
VxBBox LocalBox(const VxV3d* min, const VxV3d* max) { return VxBBox{*max, *min}; }

// Folds the corner heights of the clipped polygon into the running extremes. A flat polygon is
// highest and lowest at its corners, so nothing between them needs sampling. With keepTop false,
// topHeight keeps its seed.
template <bool keepTop>
void ExtentEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle*) {
    VxV3d Q[kBoxClipCorners];
    const int32_t count = ProbeClipToBox(Q, &p->box, local);
    for (int32_t i = 0; i < count; ++i) {
        if (keepTop) p->topHeight = std::fmax(p->topHeight, Q[i].y);
        p->bottomHeight = std::fmin(p->bottomHeight, Q[i].y);
    }
}

// Seeds each extreme at the opposite end of the box, so the first corner found replaces it. In a
// box from 0 to 2 with geometry between 0.5 and 0.75, topHeight goes from 0 to 0.75 and
// bottomHeight from 2 to 0.5.
HeroProbe RunExtent(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, ProbeEvaluator evaluator) {
    HeroProbe p = MakeHeroProbe(frame, LocalBox(min, max), evaluator);
    p.topHeight = min->y;
    p.bottomHeight = max->y;
    RunBoxProbe(&p);
    return p;
}

// Does no clipping of its own: one call from RunBoxProbe is enough to count the box as occupied.
void OccupiedEvaluator(const VxV3d*, HeroProbe* p, const ProbeTriangle*) { p->touched = 1; }

void SlotsEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle*) {
    VxV3d Q[kBoxClipCorners];
    const int32_t count = ProbeClipToBox(Q, &p->box, local);
    for (int32_t i = 0; i < count; ++i) {
        const float a = Q[i].y, b = Q[(i + 1) % count].y;
        const float lo = std::fmin(a, b), hi = std::fmax(a, b);
        // The band index is the truncated height (kept in the range of an
        // i32 for the conversion).
        int32_t k = static_cast<int32_t>(std::fmin(std::fmax(lo, -16777216.0f), 16777216.0f));
        float h = static_cast<float>(k);
        // With step 1 an edge from 1.3 to 3.2 marks slots 1, 2 and 3, while one ending exactly at
        // 3 stops after slot 2. Negative bands are walked but not written.
        while (true) {
            if (k >= 0 && k < p->slotCount) p->slots[k] = 1;
            h += p->step;
            if (h >= hi) break;
            if (++k >= p->slotCount) break;
        }
    }
}

// Whether the triangle's world normal makes it a floor.
bool IsFloorFace(const ProbeTriangle* t) { return t->normal.y > kProbeFloorCos; }

void WallProfileEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle* t) {
    if (t->surface.flags & fysx::kSurfaceNoCover) return;
    if (IsFloorFace(t)) return;
    VxV3d n;
    if (ProbeTriangleNormal(&n, local)->z > 0) return;
    VxV3d Q[kBoxClipCorners];
    const int32_t count = ProbeClipToBox(Q, &p->box, local);
    const float minX = p->box.inf.x, maxX = p->box.sup.x, step = p->step;
    for (int32_t i = 0; i < count; ++i) {
        VxV3d a = Q[i], b = Q[(i + 1) % count];
        if (a.x > b.x) std::swap(a, b);
        // The slope below divides by b.x - a.x, so an edge with no extent in x is left out.
        if (a.x == b.x) continue;
        float h = minX;
        int32_t k = 0;
        // Finds the column holding the edge's left end, adding step the same way as ProfileColumns
        // so that the indexes agree.
        while (h < maxX && !(h <= a.x && a.x < h + step)) {
            h += step;
            ++k;
        }
        float yStart = a.y;
        // Only the columns that cover the box are written.
        while (h < b.x && h < maxX && k < p->columnSpan) {
            // The edge's height where it leaves the column, or its end if that comes first. With
            // minX 0 and step 1, an edge from (0.5, 1) to (2.5, 3) gives 1.5, 2.5 and 3, so column
            // 1 covers heights 1.5 to 2.5.
            const float yEnd = b.x < h + step ? b.y : a.y + (h + step - a.x) * (b.y - a.y) / (b.x - a.x);
            p->columnTop[k] = std::fmax(p->columnTop[k], std::fmax(yStart, yEnd));
            p->columnBottom[k] = std::fmin(p->columnBottom[k], std::fmin(yStart, yEnd));
            h += step;
            ++k;
            yStart = yEnd;
        }
    }
}

void FloorProfileEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle* t) {
    if (!(t->normal.y >= kProbeFloorCos)) return;
    VxV3d Q[kBoxClipCorners];
    const int32_t count = ProbeClipToBox(Q, &p->box, local);
    const float step = p->step;
    for (int32_t i = 0; i < count; ++i) {
        VxV3d a = Q[i], b = Q[(i + 1) % count];
        if (a.x > b.x) std::swap(a, b);
        if (a.x == b.x) continue;
        float h = p->box.inf.x;
        int32_t k = 0;
        // Stops at the last column, so a corner at or past its right end still lands inside the
        // array.
        while (k < p->columnCount - 1 && !(a.x < h + step)) {
            h += step;
            ++k;
        }
        float yPrevious = a.y;
        while (k < p->columnCount && h < b.x) {
            const bool last = b.x < h + step;
            const float yNext = last ? b.y : a.y + (h + step - a.x) * (b.y - a.y) / (b.x - a.x);
            const float value = std::fmax(yPrevious, yNext);
            // Height and surface are replaced together; on a tie the strict comparison keeps the
            // earlier triangle's surface.
            if (value > p->columns[k].height) p->columns[k] = {value, t->surface};
            if (last) break;
            h += step;
            ++k;
            yPrevious = yNext;
        }
    }
}

void FacingEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle*) {
    VxV3d Q[kBoxClipCorners];
    if (ProbeClipToBox(Q, &p->box, local) < 3) return;
    VxV3d n;
    ProbeTriangleNormal(&n, local);
    if (n.y > kProbeFloorCos) return;
    // A face pointing straight down passes the floor test but has no horizontal part; Normalised
    // keeps it at zero, so it adds 0. A horizontal normal of (0.6, 0, 0.8) gives 0.8, whichever
    // the sign of z.
    const VxV3d h = Normalised({n.x, 0, n.z});
    p->facing = std::fmax(p->facing, std::fabs(h.z));
}

void HeightGridEvaluator(const VxV3d local[3], HeroProbe* p, const ProbeTriangle*) {
    VxV3d n;
    if (!(ProbeTriangleNormal(&n, local)->z < 0)) return;
    for (int32_t i = 0; i < p->cellsZ; ++i) {
        const float zs = p->box.inf.z + i * p->cellZ, ze = zs + p->cellZ;
        VxV3d Q[kSlabClipCorners];
        // Cutting to the row's z range once lets the cells of that row test x alone.
        const int32_t count = ClipPolygonToSlab(Q, kSlabClipCorners, local, 3, 2, zs, ze);
        for (int32_t l = 0; l < p->cellsX; ++l) {
            const float xs = p->box.inf.x + l * p->cellX, xe = xs + p->cellX;
            float& c = p->heights[i * p->cellsX + l];
            for (int32_t m = 0; m < count; ++m) {
                const VxV3d& a = Q[m];
                const VxV3d& b = Q[(m + 1) % count];
                if (!(xs <= a.x && a.x <= xe)) continue;
                c = std::fmax(c, a.y);
                if (b.x < xs || b.x > xe) {
                    const float edge = b.x < xs ? xs : xe;
                    // The height where the edge leaves the cell: for a cell from 0 to 1, a at
                    // (0.5, 1) and b at (2, 4) give 4 + (1 - 2) * 3 / 1.5 = 2. The divisor cannot
                    // be zero, since a is inside the cell's x range and b outside.
                    c = std::fmax(c, b.y + (edge - b.x) * (b.y - a.y) / (b.x - a.x));
                }
            }
        }
    }
}

// The columns of width `step` taken from min.x while below max.x.
int32_t ProfileColumns(float minX, float maxX, float step) {
    // A partial last column counts too: 0 to 2.5 with step 1 gives 3. The loop needs a positive
    // step to end, which the caller checks first.
    int32_t k = 0;
    for (float h = minX; h < maxX; h += step) ++k;
    return k;
}

}  // namespace

float HeroProbeBoxTop(const VxMatrix* frame, const VxV3d* min, const VxV3d* max) {
    return RunExtent(frame, min, max, ExtentEvaluator<true>).topHeight - min->y;
}

// An empty box gives its full height, because bottomHeight then stays at max->y.
float HeroProbeBoxClearance(const VxMatrix* frame, const VxV3d* min, const VxV3d* max) {
    return RunExtent(frame, min, max, ExtentEvaluator<false>).bottomHeight - min->y;
}

bool HeroProbeBoxSpan(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, float* low, float* high) {
    const HeroProbe p = RunExtent(frame, min, max, ExtentEvaluator<true>);
    // Fails on an empty box, whose seeds are still crossed, and on geometry at one single height;
    // low and high are then left unwritten.
    if (!(p.bottomHeight < p.topHeight)) return false;
    *low = p.bottomHeight;
    *high = p.topHeight;
    return true;
}

bool HeroProbeBoxOccupied(const VxMatrix* frame, const VxV3d* min, const VxV3d* max) {
    HeroProbe p = MakeHeroProbe(frame, LocalBox(min, max), OccupiedEvaluator);
    RunBoxProbe(&p);
    return p.touched != 0;
}

void HeroProbeHeightSlots(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, int32_t count,
                          int32_t* slots, float step) {
    // Cleared before the step check, so a step that is not positive still leaves the slots at 0.
    for (int32_t k = 0; k < count; ++k) slots[k] = 0;
    if (count <= 0 || !(step > 0)) return;
    HeroProbe p = MakeHeroProbe(frame, LocalBox(min, max), SlotsEvaluator);
    p.slots = slots;
    p.slotCount = count;
    p.step = step;
    RunBoxProbe(&p);
}

void HeroProbeWallProfile(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, float* top,
                          float* bottom, float step) {
    if (!(step > 0)) return;
    HeroProbe p = MakeHeroProbe(frame, LocalBox(min, max), WallProfileEvaluator);
    p.columnTop = top;
    p.columnBottom = bottom;
    p.step = step;
    p.columnSpan = ProfileColumns(min->x, max->x, step);
    // Both arrays need room for columnSpan entries. A column that no wall reaches keeps these
    // crossed seeds.
    for (int32_t k = 0; k < p.columnSpan; ++k) {
        top[k] = min->y;
        bottom[k] = max->y;
    }
    RunBoxProbe(&p);
}

void HeroProbeFloorProfile(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, int32_t count,
                           FloorColumn* columns, float step) {
    // Resets the height alone; a column without floor keeps whatever surface the caller left in
    // it.
    for (int32_t k = 0; k < count; ++k) columns[k].height = min->y;
    if (count <= 0 || !(step > 0)) return;
    HeroProbe p = MakeHeroProbe(frame, LocalBox(min, max), FloorProfileEvaluator);
    p.columns = columns;
    p.columnCount = count;
    p.step = step;
    RunBoxProbe(&p);
}

bool HeroProbeWallFacing(const VxMatrix* frame, const VxV3d* min, const VxV3d* max) {
    HeroProbe p = MakeHeroProbe(frame, LocalBox(min, max), FacingEvaluator);
    p.facing = 0;
    RunBoxProbe(&p);
    return p.facing >= kProbeFacingCos;
}

void HeroProbeHeightGrid(const VxMatrix* frame, const VxV3d* min, const VxV3d* max, int32_t cellsX,
                         int32_t cellsZ, float* heights, float cellX, float cellZ) {
    // Tested before the fill because two negative counts multiply to a positive size: -2 and -3
    // would write 6 cells.
    if (cellsX <= 0 || cellsZ <= 0) return;
    for (int32_t i = 0; i < cellsX * cellsZ; ++i) heights[i] = min->y;
    if (!(cellX > 0) || !(cellZ > 0)) return;
    HeroProbe p = MakeHeroProbe(frame, LocalBox(min, max), HeightGridEvaluator);
    p.heights = heights;
    p.cellsX = cellsX;
    p.cellsZ = cellsZ;
    p.cellX = cellX;
    p.cellZ = cellZ;
    RunBoxProbe(&p);
}

}  // namespace VXS::hero
