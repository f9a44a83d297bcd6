/*
 * Starts the engine on the PS2 device and builds the cameras and floor worlds that are drawn on
 * it. The engine must be running before a camera or a world is made. A world starts as the single
 * sector VpWorldCreate gives it; further sectors are added, each gets its floor, plane sectors
 * join them into a tree, and the meshes are built last from the finished tree.
 */
#include "ps2worldsupport.h"
#include "sectorsupport.h"

#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "skydevice.h"
#include "plugin/lightmap/vplightmap.h"
#include "vpmatfx.h"
#include "vppatch.h"
#include "vppds.h"
#include "vpptank.h"
#include "vpskin.h"
#include "vpworldpipes.h"
#include "vpmaterial.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

// The elements come back uninitialised, so the caller has to fill all n of them.
template <typename T>
T *array(size_t n)
{
    return static_cast<T *>(_vxMalloc(sizeof(T) * n));
}

// Neighbouring quads share their vertices: 4 x 2 quads take 5 * 3 = 15 vertices and 16 triangles.
// Both quad counts must be at least 1, as they are divisors, and both totals must fit 16 bits; a
// square floor reaches that limit at 181 quads a side (65522 triangles).
void giveFloor(VpWorldSector *s, VxReal x0, VxReal width, VxReal height, VxReal depth,
               VxInt32 quads, VxInt32 quadsY)
{
    const VxInt32 side = quads + 1;
    const VxUInt16 nv = VxUInt16(side * (quadsY + 1));
    s->numVertices = nv;
    s->vertices = array<VxV3d>(nv);
    s->normals = array<VpVertexNormal>(nv);
    s->texCoords[0] = array<VxTexCoords>(nv);
    s->preLitColors = array<VxRGBA>(nv);
    for (VxInt32 j = 0; j <= quadsY; j++) {
        for (VxInt32 i = 0; i < side; i++) {
            const VxInt32 v = j * side + i;
            const VxReal u = VxReal(i) / VxReal(quads), t = VxReal(j) / VxReal(quadsY);
            s->vertices[v] = {x0 + width * u, -height / 2 + height * t, depth};
            s->normals[v] = {0, 0, -127, 0};
            s->texCoords[0][v] = {u, t};
            s->preLitColors[v] = {255, 255, 255, 255};
        }
    }
    s->numTriangles = VxUInt16(2 * quads * quadsY);
    s->triangles = array<VpSectorTriangle>(s->numTriangles);
    VxInt32 k = 0;
    for (VxInt32 j = 0; j < quadsY; j++) {
        for (VxInt32 i = 0; i < quads; i++) {
            // With quads = 2 a row has 3 vertices, so the quad at j = 1, i = 0 has corners 3, 4, 6
            // and 7. Its triangles share the edge b-c and wind the same way.
            const VxUInt16 a = VxUInt16(j * side + i), b = VxUInt16(a + 1);
            const VxUInt16 c = VxUInt16(a + side), d = VxUInt16(c + 1);
            s->triangles[k++] = {0, {a, b, c}};
            s->triangles[k++] = {0, {b, d, c}};
        }
    }
}

} // namespace

// Takes 1 to 16 sectors, the size of GridWorld's array.
GridWorld makeGridWorld(VxInt32 sectors, VxReal width, VxReal height, VxReal depth, VxInt32 quads,
                        VxTexture *texture, VxUInt32 extraFlags, VxInt32 quadsY)
{
    quadsY = quadsY > 0 ? quadsY : quads;
    GridWorld g;
    // Boxes list the upper corner first. Depth runs from 0 to 2 * depth, which puts the floor
    // midway instead of on a face.
    const VxBBox all{{width * VxReal(sectors), height, 2 * depth}, {0, -height, 0}};
    g.world = VpWorldCreate(&all);
    g.numSectors = sectors;
    g.material = VpMaterialCreate();
    VpMaterialSetTexture(g.material, texture);
    VpMaterialListAppend(&g.world->materials, g.material);
    VpMaterialDestroy(g.material); // the world's list keeps it
    g.world->flags |= vpWORLDTEXTURED | vpWORLDPRELIT | extraFlags;
    g.world->numTexCoordSets = 1;
    // Sector i covers [width i, width (i + 1)]; the planes chain to the right.
    for (VxInt32 i = 0; i < sectors; i++) {
        const VxBBox box{{width * VxReal(i + 1), height, 2 * depth},
                         {width * VxReal(i), -height, 0}};
        // Sector 0 reuses the created world's root, so this must run before rootSector is replaced
        // below.
        g.sectors[i] = i == 0 ? reinterpret_cast<VpWorldSector *>(g.world->rootSector)
                              : vxtest::newSector(box);
        g.sectors[i]->boundingBox = g.sectors[i]->tightBoundingBox = box;
        giveFloor(g.sectors[i], width * VxReal(i), width, height, depth, quads, quadsY);
    }
    // The tree grows from the right. With 3 sectors, the plane at 2 * width splits sectors 1 and
    // 2, then the plane at width splits sector 0 from that plane and becomes the root. A single
    // sector needs no plane and stays the root.
    VpSector *right = reinterpret_cast<VpSector *>(g.sectors[sectors - 1]);
    for (VxInt32 i = sectors - 2; i >= 0; i--) {
        auto *plane = static_cast<VpPlaneSector *>(_vxMalloc(sizeof(VpPlaneSector)));
        const VxReal at = width * VxReal(i + 1);
        *plane = VpPlaneSector{vpSECTORPLANEX, at, reinterpret_cast<VpSector *>(g.sectors[i]),
                               right,          at, at};
        right = reinterpret_cast<VpSector *>(plane);
    }
    g.world->rootSector = right;
    _vpWorldSetSectorBoxes(g.world);
    VpWorldDestroySectorMeshes(g.world); // the created world's empty one
    VpWorldBuildSectorMeshes(g.world);
    return g;
}

// The chain stops at the first step that fails and does not undo the earlier ones. Plugins attach
// between VxEngineInit and VxEngineOpen.
bool startPs2WorldEngine(const VxMemoryInterface *memory, VxInt32 arenaSize, bool pluginPipes)
{
    _vxEngineSetDriver(&vxSkyEngineDriver);
    VxInt32 parameter = 1;
    return VxEngineInit(memory, 0, arenaSize) && VpPdsPluginAttach(7) &&
           VpPdsRegisterDefaultPipeTable() && VpWorldPluginAttach() && VxPs2WorldPipesAttach() &&
           (!pluginPipes ||
            (VpSkinPluginAttach() && VpLightmapPluginAttach() && VpMatFxPluginAttach() &&
             VpPTankPluginAttach() && VpPatchPluginAttach() && VpPdsRegisterPipeTable())) &&
           VxEngineOpen(&parameter) && VxEngineSetVideoMode(77) && VxEngineStart();
}

ScreenCamera::ScreenCamera(const VxV3d &eye)
    : camera(VxCameraCreate()),
      frame(VxFrameCreate()),
      colour(VxRasterCreate(640, 448, 0, vxRASTERTYPECAMERA)),
      z(VxRasterCreate(640, 448, 0, vxRASTERTYPEZBUFFER))
{
    VxFrameTranslate(frame, &eye, vxCOMBINEREPLACE);
    VxCameraSetFrame(camera, frame);
    VxCameraSetRaster(camera, colour);
    VxCameraSetZRaster(camera, z);
    // 0.7 matches 448 / 640, which keeps pixels square.
    const VxV2d window{1.0f, 0.7f};
    VxCameraSetViewWindow(camera, &window);
    VxCameraSetFarClipPlane(camera, 500);
}

ScreenCamera::~ScreenCamera()
{
    // The frame is detached before it is destroyed, so the camera never refers to a dead one; the
    // rasters outlive the camera that uses them.
    VxCameraSetFrame(camera, nullptr);
    VxFrameDestroy(frame);
    VxCameraDestroy(camera);
    VxRasterDestroy(z);
    VxRasterDestroy(colour);
}

// The material needs no call here, since makeGridWorld already gave up its own reference.
void destroyGridWorld(GridWorld &grid)
{
    VpWorldDestroy(grid.world);
    grid = {};
}
