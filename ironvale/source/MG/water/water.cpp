/*
 * Simulates a rectangle of water as a grid of heights and draws it as lit, textured triangle
 * strips. Attributes only store settings and raise the `rebuild` and `clear` flags; the next tick
 * acts on them in Prepare, then adds wind, takes as many wave steps as the elapsed time has
 * earned, and draws. A holds the current heights and B the ones before, both with a border of one
 * cell, while `normals` has no border. The wading hero, bullets and explosions all disturb the
 * water through CellOf and Splash. Pausing draws the grid without moving it.
 */
#include "water/water.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "MG/hooks/heroview.h"
#include "bullet/bulletevents.h"
#include "classfactory.h"
#include "draw/drawqueue.h"
#include "vpclump.h"
#include "vxdevice.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::MG::water {

namespace {

constexpr const char* kWaterClass = "water";
constexpr uint16_t kWaterTickPriority = 0x8000;
// Attribute 10 gives steps per 60th of a second.
constexpr float kWaterTickSeconds = 0.01667f;
// A ray this close to parallel with the surface never meets it.
constexpr float kWaterParallel = 0.001f;
constexpr float kWaterSplashPull = 0.1f;
// Constructing this object at start-up ties the class name to CreateWater.
const CClassRegistrar waterRegistrar(kWaterClass, CreateWater);

float WaterReal(const CAttributeCommand& c) {
    float v;
    // The command's word holds the bits of a float; copying the bytes reinterprets them without a
    // numeric conversion.
    const uint32_t w = c.GetWord();
    std::memcpy(&v, &w, sizeof v);
    return v;
}

float WaterDot(const VxV3d& a, const VxV3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void SendSplash(const char* name, const VxV3d& position) {
    // The event lives on this function's stack, so the pointer is good only during the call.
    WaterSplashEvent data{position, {0, 1, 0}};
    SendGameEvent(GameEventIdFromName(name), &data);
}

// Cells along one side from a size in tens of units and cells per 10
// units; -1 when the count is not a usable whole number.
int32_t WaterCellCount(int32_t tens, float perTen) {
    // Doubles keep the product from overflowing, and the range test comes before the cast. NaN
    // fails the test as well. A size of 7 with 1.5 cells gives 10.5, cut to 10.
    const double n = double(tens) * double(perTen);
    return n >= 0 && n <= double(kMaxWaterCells) ? int32_t(n) : -1;
}

}  // namespace

// One state for all water objects: each one with wind moves it on in its own tick.
WaterWind WaterWindState = {0.0f, 0};

CAttributeHandler* CreateWater(const CAttributePacket& packet) { return new water(packet); }

float WadeFactor(const VxV3d& v) {
    // The result runs from 1 at rest to 2 at full speed and above. It follows the square of the
    // speed, so half the full speed gives 1.25.
    const float speed2 = WaterDot(v, v) / kWadeFullSpeed2;
    return 1.0f + (speed2 < 1.0f ? speed2 : 1.0f);
}

water::water(const CAttributePacket& packet) {
    // The packet supplies only the clump here. The grid is allocated by the first tick that finds
    // a usable size.
    clump = CloneClumpFromPacket(packet, this);
    LinkMsg(iMsgRunningTick, nullptr, kWaterTickPriority);
    LinkMsg(iMsgSetPausedMode, nullptr, kWaterTickPriority);
    SubscribeBulletEvents(this);
}

water::~water() {
    // Messages and bullet events are cut off before the members their handlers use are freed.
    UnlinkMsg(iMsgRunningTick);
    UnlinkMsg(iMsgSetPausedMode);
    UnsubscribeBulletEvents(this);
    if (clump) DestroyClump(clump);
    if (texture) VxTextureDestroy(texture);
    delete[] A;
    delete[] B;
    delete[] normals;
}

void water::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // The size is checked first because the copy reads a whole matrix from the command's data.
        if (c.GetCommandId() == kSysMatrix && c.DataSize() >= sizeof(VxMatrix))
            std::memcpy(&placement, c.GetData(), sizeof(VxMatrix));
    }
    for (CAttributeIterator it(packet, kWaterClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // GetWord needs four bytes, so shorter commands are ignored.
        if (c.DataSize() < 4) continue;
        const uint32_t word = c.GetWord();
        switch (c.GetCommandId()) {
        // Size and density change the array sizes and need a rebuild; the wave settings below only
        // restart the water flat. Alpha, rate, wind and offsets take effect without either.
        case 0: width = int32_t(word), rebuild = 1; break;
        case 1: depth = int32_t(word), rebuild = 1; break;
        case 2: damping = WaterReal(c), clear = 1; break;
        case 3: propagation = WaterReal(c), clear = 1; break;
        case 4: splashHeight = WaterReal(c), clear = 1; break;
        case 5: uvScale = WaterReal(c), clear = 1; break;
        case 6: uvStep = WaterReal(c), clear = 1; break;
        case 7: alpha = word; break;
        case 8: cellsX = WaterReal(c), rebuild = 1; break;
        case 9: cellsZ = WaterReal(c), rebuild = 1; break;
        // The rate is kept in steps a second: a value of 2 becomes about 120.
        case 10: rate = WaterReal(c) / kWaterTickSeconds; break;
        case 11: windAmplitude = WaterReal(c); break;
        case 12: offsetX = int32_t(word); break;
        case 13: offsetZ = int32_t(word); break;
        case 14:
            // The name must end within the command's own data before it is read as a string;
            // otherwise the old texture stays.
            if (!std::memchr(c.GetString(), '\0', c.DataSize())) break;
            if (texture) VxTextureDestroy(texture);
            texture = VxTextureRead(c.GetString(), nullptr);
            break;
        default: break;
        }
    }
}

void water::HandleEvents(const CMsg& msg) {
    if (msg.id == iMsgRunningTick.node)
        Tick(frameTime);
    else if (msg.id == iMsgSetPausedMode.node && cols > 0 && rows > 0)
        Draw();
}

void water::HandleEvent(GEventId id, void* data) {
    if (!data || width < 1 || depth < 1) return;
    // The cast comes before the id is looked at, so this object may be subscribed only to events
    // that carry a BulletEvent.
    const auto& bullet = *static_cast<const BulletEvent*>(data);
    // A query asks what a shot or blast would do; it makes no waves.
    if (!bullet.apply) return;
    if (id == BulletCollisionEventId() && bullet.kind == kBulletSegment)
        BulletHit(bullet);
    else if (id == BulletExplosionEventId() && bullet.kind == kBulletBlast)
        Explosion(bullet);
}

VxV3d water::ToLocal(const VxV3d& p) const {
    // Dot products with the axes undo ToWorld only while those axes are unit length and at right
    // angles to each other.
    const VxV3d d{p.x - placement.pos.x, p.y - placement.pos.y, p.z - placement.pos.z};
    return {WaterDot(d, placement.right), WaterDot(d, placement.up), WaterDot(d, placement.at)};
}

VxV3d water::ToWorld(const VxV3d& l) const {
    const VxMatrix& m = placement;
    return {l.x * m.right.x + l.y * m.up.x + l.z * m.at.x + m.pos.x,
            l.x * m.right.y + l.y * m.up.y + l.z * m.at.y + m.pos.y,
            l.x * m.right.z + l.y * m.up.z + l.z * m.at.z + m.pos.z};
}

bool water::CellOf(const VxV3d& point, bool local, WaterCell* cell) const {
    const VxV3d p = local ? point : ToLocal(point);
    // Local y = 0 is the surface at rest. Points above it touch no cell, whatever the waves are
    // doing.
    if (p.y > 0.0f) return false;
    // Positions are in units and densities in cells per 10 units: x = 25 with cellsX = 2 is column
    // 5, and an offsetX of 3 makes it 8.
    const double column = double(p.x) / 10.0 * cellsX + offsetX;
    const double row = double(p.z) / 10.0 * cellsZ + offsetZ;
    // Truncated toward zero: just left of the edge still counts as column 0.
    if (!(column > -1.0 && column < double(cols)) || !(row > -1.0 && row < double(rows))) return false;
    *cell = {int32_t(row), int32_t(column)};
    return true;
}

void water::Splash(WaterCell cell) {
    const int32_t e = Entry(cell.row, cell.column);
    // The height is replaced, not added to. With a splashHeight of 50, a flat cell becomes 5 and a
    // second splash makes it 4.5, so repeated splashes do not pile up. Both buffers are set
    // because Step reads both.
    A[e] = (splashHeight - A[e]) * kWaterSplashPull;
    B[e] = (splashHeight - B[e]) * kWaterSplashPull;
}

void water::Prepare() {
    if (rebuild) {
        delete[] A;
        delete[] B;
        delete[] normals;
        // Null pointers here mean that a refused grid, or an allocation that throws, leaves
        // nothing to be freed twice.
        A = B = normals = nullptr;
        cols = WaterCellCount(width, cellsX);
        rows = WaterCellCount(depth, cellsZ);
        // The product is taken in 64 bits because each side alone may be as large as the limit.
        if (cols < 1 || rows < 1 || int64_t(cols) * rows > kMaxWaterCells) {
            std::printf("water: a grid of %d x %d cells is refused (at most %d cells)\n", cols, rows,
                        kMaxWaterCells);
            cols = rows = 0;
        } else {
            // The border gives edge cells neighbours to read, so Step needs no edge cases. A grid
            // of 8 x 4 cells takes 10 x 6 = 60 heights and 8 * 4 * 3 = 96 normal components.
            const size_t padded = size_t(cols + 2) * size_t(rows + 2);
            A = new float[padded];
            B = new float[padded];
            normals = new float[size_t(cols) * size_t(rows) * 3];
        }
        rebuild = 0;
        // New arrays hold garbage, so a rebuild always clears as well.
        clear = 1;
    }
    if (clear && cols > 0) {
        std::memset(A, 0, sizeof(float) * size_t(cols + 2) * size_t(rows + 2));
        std::memset(B, 0, sizeof(float) * size_t(cols + 2) * size_t(rows + 2));
        std::memset(normals, 0, sizeof(float) * size_t(cols) * size_t(rows) * 3);
    }
    clear = 0;
}

void water::Step() {
    const int32_t stride = cols + 2;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const int32_t e = Entry(r, c);
            const float up = A[e - stride], down = A[e + stride], left = A[e - 1], right = A[e + 1];
            // B still holds the cell's height from the step before and receives the new one. With
            // neighbours adding up to 4, an old height of 1, propagation 0.5 and damping 0.9, the
            // result is (2 - 1) * 0.9 = 0.9. Writing to B leaves A's neighbours unchanged for the
            // cells still to come.
            B[e] = ((up + down + left + right) * propagation - B[e]) * damping;
            // The slope comes from A, the heights before this step. The fixed y of 2 keeps the
            // length at 2 or more, so the division cannot be by zero.
            VxV3d n{left - right, 2.0f, up - down};
            const float length = std::sqrt(WaterDot(n, n));
            float* out = normals + 3 * (r * cols + c);
            out[0] = n.x / length, out[1] = n.y / length, out[2] = n.z / length;
        }
    }
    // Swapping the pointers makes the new heights current without copying; the older ones become
    // the next step's history.
    float* swap = A;
    A = B;
    B = swap;
}

void water::Wind() {
    if (!(windAmplitude > 0.0f)) return;
    // The phase moves by a sine of the counter, so the wind pattern drifts back and forth instead
    // of running one way.
    WaterWindState.phase += float(std::sin(double(WaterWindState.counter) / 10.0));
    const int32_t stride = cols + 2;
    for (int32_t i = 1; i <= cols + 1; ++i) {
        const double x = double(i) + double(WaterWindState.phase);
        const float v = float(std::sin(x / 10.5432) * std::cos(x / 11.2314) * std::cos(x / 19.3324) *
                              double(windAmplitude));
        A[i] = v;
        A[(rows - 1) * stride + (i - 1)] = v;
    }
    ++WaterWindState.counter;
}

int32_t water::TakeSteps(float factor, float seconds) {
    // The fraction of a step left over is carried to the next tick. At 60 steps a second a tick of
    // 0.025 s earns 1.5: one step now, and the next such tick starts from 0.5 and takes two.
    stepBudget += rate * factor * seconds;
    const int32_t n = stepBudget > 0.0f ? int32_t(stepBudget) : 0;
    stepBudget -= float(n);
    return n;
}

void water::Tick(float seconds) {
    if (width <= 0 || depth <= 0) return;
    // Everything below needs the grid, so pending changes are applied first; a refused grid ends
    // the tick.
    Prepare();
    if (cols <= 0 || rows <= 0) return;
    Wind();
    VxV3d hero{0, 0, 0}, velocity{0, 0, 0};
    WaterCell heroCell{};
    // Wading needs both the hero's motion and a position at or below the surface within the grid.
    // A fast hero then speeds up the whole surface, not just the cell.
    const bool wading = heroview::HeroMotion(&hero, &velocity) && CellOf(hero, false, &heroCell);
    const int32_t n = TakeSteps(wading ? WadeFactor(velocity) : 1.0f, seconds);
    for (int32_t i = 0; i < n; ++i) {
        // Splashing before every step keeps the hero's cell disturbed however many steps this tick
        // takes.
        if (wading) Splash(heroCell);
        Step();
    }
    Draw();
}

void water::Draw() {
    // A strip joins two neighbouring rows, so a single row draws nothing.
    if (rows < 2 || cols < 1) return;
    DrawQueue::BeginTransparentNode();
    DrawQueue::Texture(texture);
    const float dx = 10.0f / cellsX, dz = 10.0f / cellsZ;
    // Each strip alternates a vertex of row b with one of row b + 1: 3 rows of 4 columns make two
    // strips of 8 vertices.
    for (int32_t b = 0; b + 1 < rows; ++b) {
        DrawQueue::BeginPrimitive(vxPRIMTYPETRISTRIP, vxIM3D_VERTEXUV | vxIM3D_VERTEXRGBA,
                                  uint32_t(2 * cols));
        for (int32_t d = 0; d < cols; ++d) {
            const VxV3d nearPoint = ToWorld({float(d) * dx, A[Entry(b, d)], float(b) * dz});
            const VxV3d farPoint = ToWorld({float(d) * dx, A[Entry(b + 1, d)], float(b + 1) * dz});
            VxV3d light{-float(width) / 2, nearPoint.y, -float(depth) / 2};
            const float length = std::sqrt(WaterDot(light, light));
            if (length > 0.0f) light = {light.x / length, light.y / length, light.z / length};
            const float* nn = normals + 3 * (b * cols + d);
            const float* fn = normals + 3 * ((b + 1) * cols + d);
            const VxV3d nearNormal{nn[0], nn[1], nn[2]}, farNormal{fn[0], fn[1], fn[2]};
            // The dot product can be negative, and converting a negative float straight to uint8_t
            // is undefined; going through int32_t keeps the low byte. Normals just cleared give 0,
            // which is black.
            const auto nearGrey = uint8_t(int32_t(WaterDot(nearNormal, light) * 255.0f));
            const auto farGrey = uint8_t(int32_t(WaterDot(farNormal, light) * 255.0f));
            const auto a = uint8_t(alpha);
            DrawQueue::Vertex(nearPoint);
            DrawQueue::Color(nearGrey, nearGrey, nearGrey, a);
            // The texture advances by uvStep per cell, and the normal's x and z bend it where the
            // water slopes. Flat water shows it undistorted.
            DrawQueue::TexCoord(nn[0] * uvScale + float(d) * uvStep, nn[2] * uvScale + float(b) * uvStep);
            DrawQueue::Vertex(farPoint);
            DrawQueue::Color(farGrey, farGrey, farGrey, a);
            DrawQueue::TexCoord(fn[0] * uvScale + float(d) * uvStep, fn[2] * uvScale + float(b + 1) * uvStep);
        }
        DrawQueue::EndPrimitive();
    }
    DrawQueue::EndTransparentNode(nullptr);
}

void water::BulletHit(const BulletEvent& bullet) {
    if (cols <= 0 || rows <= 0) return;
    // In local space the water is the plane y = 0 from the origin to sizeX and sizeZ. A shot with
    // both ends beyond the same side cannot cross it and is dropped early.
    const VxV3d start = ToLocal(bullet.start), end = ToLocal(bullet.end);
    const float sizeX = 10.0f * float(width), sizeZ = 10.0f * float(depth);
    if ((start.x < 0 && end.x < 0) || (start.x > sizeX && end.x > sizeX) || (start.z < 0 && end.z < 0) ||
        (start.z > sizeZ && end.z > sizeZ))
        return;
    VxV3d dir{end.x - start.x, end.y - start.y, end.z - start.z};
    const float length = std::sqrt(WaterDot(dir, dir));
    if (length == 0.0f) return;
    dir = {dir.x / length, dir.y / length, dir.z / length};
    if (std::fabs(dir.y) <= kWaterParallel) return;
    // `dir` has unit length, so t is a distance that can be compared with the shot's length. From
    // y = 6 with dir.y = -0.6, t is 10: a shot 15 long gets there, one 8 long does not.
    const float t = -start.y / dir.y;
    // The shot's own stretch: a segment that ends above the surface, or
    // leaves it, has not met the water.
    if (t < 0.0f || t > length) return;
    const VxV3d hit{start.x + t * dir.x, start.y + t * dir.y, start.z + t * dir.z};
    WaterCell cell;
    if (!CellOf(hit, true, &cell)) return;
    SendSplash("WaterSplash", ToWorld(hit));
    Splash(cell);
}

void water::Explosion(const BulletEvent& blast) {
    if (cols <= 0 || rows <= 0) return;
    VxV3d centre = ToLocal(blast.start);
    // The blast is moved straight onto the surface, because CellOf would turn down a centre above
    // it. Height therefore makes no difference, and one cell is disturbed whatever the size of the
    // blast.
    centre.y = 0.0f;
    WaterCell cell;
    if (!CellOf(centre, true, &cell)) return;
    SendSplash("ExplosionSplash", ToWorld(centre));
    Splash(cell);
}

}  // namespace VXS::MG::water
