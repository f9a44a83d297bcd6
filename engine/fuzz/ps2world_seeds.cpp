// Seed inputs of engine_ps2world_fuzz, written on the console by our own
// writers after the PS2 world pipes made the objects native: a textured
// quad geometry, a geometry of three meshes and a two-sector world.
#include <cstdio>
#include <functional>
#include <string>

#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "ps2/testing.h"
#include "ps2worldsupport.h"
#include "skydevice.h"
#include "testsupport.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vppds.h"
#include "vpworld.h"
#include "vpworldpipes.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

// Runs the writer on a stream in memory and creates the file only when the writer reports success,
// so a failed write leaves no partial seed. The result is the writer's own verdict.
bool save(const std::string &path, const std::function<bool(VxStream *)> &write)
{
    VxMemory m{nullptr, 0};
    VxStream *w = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    const bool ok = write(w);
    VxMemory out{nullptr, 0};
    VxStreamClose(w, &out);
    if (ok) {
        if (FILE *f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(out.base, 1, out.byteLength, f);
            std::fclose(f);
        }
    }
    // The buffer is freed whether or not the writer succeeded.
    if (out.base != nullptr) {
        _vxFree(out.base);
    }
    return ok;
}

// A geometry of `materials` meshes over a quad, made native.
bool nativeGeometry(VxCamera *camera, VxInt32 materials, VxTexture *texture,
                    const std::string &path)
{
    // The count of materials must be 1 to 3: m has three slots, and triangles without a material
    // of their own fall back on m[0].
    VpGeometry *g = VpGeometryCreate(4, 3, vpGEOMETRYNORMALS | vpGEOMETRYTEXTURED);
    const VxV3d corners[4] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
    for (int i = 0; i < 4; i++) {
        g->morphTarget[0].verts[i] = corners[i];
        g->morphTarget[0].normals[i] = {0, 0, -1};
        // The two bits of i give the texture coordinates in the order of the corners: i = 2
        // becomes (0, 1), i = 3 becomes (1, 1).
        g->texCoords[0][i] = {VxReal(i & 1), VxReal(i >> 1)};
    }
    // The first two triangles cover the quad. The third overlaps them, so that with three
    // materials every mesh has a triangle.
    const VxUInt16 tris[3][3] = {{0, 1, 2}, {1, 3, 2}, {0, 3, 2}};
    VpMaterial *m[3] = {};
    for (int i = 0; i < 3; i++) {
        m[i] = i < materials ? VpMaterialCreate() : m[0];
        if (i < materials) {
            VpMaterialSetTexture(m[i], texture);
        }
        VpGeometryTriangleSetVertexIndices(g, &g->triangles[i], tris[i][0], tris[i][1], tris[i][2]);
        VpGeometryTriangleSetMaterial(g, &g->triangles[i], m[i]);
    }
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    // Meshes are grouped by material, so this follows the loop that assigns the materials.
    VpGeometryBuildMeshes(g);
    VpAtomic *a = VpAtomicCreate();
    VxFrame *f = VxFrameCreate();
    // Ten units along z from the origin, where main leaves the camera's frame.
    const VxV3d at{0, 0, 10};
    VxFrameTranslate(f, &at, vxCOMBINEREPLACE);
    VpAtomicSetFrame(a, f);
    VpAtomicSetGeometry(a, g, 0);
    // Instancing runs inside a camera update, and the geometry is saved only after it has produced
    // the native data.
    VxCameraBeginUpdate(camera);
    const bool made = VpAtomicInstance(a) != 0;
    VxCameraEndUpdate(camera);
    const bool ok =
        made && save(path, [&](VxStream *s) { return VpGeometryStreamWrite(g, s) != nullptr; });
    // The frame is detached first, so that neither object refers to the other when both are
    // destroyed.
    VpAtomicSetFrame(a, nullptr);
    VpAtomicDestroy(a);
    VxFrameDestroy(f);
    VpGeometryDestroy(g);
    // Runs to materials, not to 3: the remaining slots repeat m[0], which would otherwise be
    // released more than once.
    for (VxInt32 i = 0; i < materials; i++) {
        VpMaterialDestroy(m[i]);
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        return 2;
    }
    const std::string folder = argv[1];
    int failures = 0;
    ps2::testing::RunOnEE([&] {
        if (!startPs2WorldEngine(&vxtest::countingMemory, 1 << 20)) {
            failures++;
            return;
        }
        VxRaster *colour = VxRasterCreate(640, 448, 0, vxRASTERTYPECAMERA);
        VxCamera *camera = VxCameraCreate();
        VxFrame *frame = VxFrameCreate();
        VxCameraSetFrame(camera, frame);
        VxCameraSetRaster(camera, colour);
        VxTexture *texture = VxTextureCreate(VxRasterCreate(8, 8, 32, vxRASTERTYPETEXTURE | 0x500));
        VxTextureSetName(texture, "floor");
        // A false result adds one to failures, and the following seeds are still attempted.
        failures += !nativeGeometry(camera, 1, texture, folder + "/geometry_quad");
        failures += !nativeGeometry(camera, 3, texture, folder + "/geometry_three_meshes");
        GridWorld grid = makeGridWorld(2, 10, 10, 20, 2, texture);
        // The camera joins the world before the update that instances it, and leaves before the
        // world is destroyed.
        VpWorldAddCamera(grid.world, camera);
        VxCameraBeginUpdate(camera);
        failures += !VpWorldInstance(grid.world);
        VxCameraEndUpdate(camera);
        failures += !save(folder + "/world_two_sectors", [&](VxStream *s) {
            return VpWorldStreamWrite(grid.world, s) != nullptr;
        });
        VpWorldRemoveCamera(grid.world, camera);
        destroyGridWorld(grid);
        // The geometries and the world all used this one texture, so it goes after them.
        VxTextureDestroy(texture);
        VxCameraSetFrame(camera, nullptr);
        VxFrameDestroy(frame);
        VxCameraDestroy(camera);
        VxRasterDestroy(colour);
        VxEngineStop();
        VxEngineClose();
        VxEngineTerm();
    });
    return failures == 0 ? 0 : 1;
}
