// Seed inputs of engine_stream_fuzz: objects built through the engine's own
// calls and written by its own writers, one stream a file.
#include <cstdio>
#include <string>
#include <vector>

#include "animtestsupport.h"
#include "engine_up.h"
#include "plcore/vxchunk.h"
#include "plugin/collision/vpcollis.h"
#include "plugin/matfx/vpmatfx.h"
#include "plugin/patch/vppatch.h"
#include "plugin/userdata/vpusrdat.h"
#include "tool/2d/vt2d.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vximage.h"
#include "vxobjstream.h"
#include "vxraster.h"
#include "vxtexture.h"
#include "worldtestsupport.h"

namespace {

// Set once by main before the first call of seed, which builds its output paths from it.
std::string folder;
// Counts failed writers, files that could not be opened and objects that could not be built. A
// failure does not stop the run; it turns the exit code into 1 at the end.
int failures = 0;

// The callable gets an open memory stream and returns whether its writer succeeded. A false result
// or an empty stream counts as a failure and creates no file, so a seed file is never made from a
// writer that reported an error.
template <typename F>
void seed(const char *name, F &&write)
{
    VxMemory m{nullptr, 0};
    VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    const bool ok = write(s);
    // Filled by the close below; the base and length of the written data are known only after it.
    VxMemory out{nullptr, 0};
    VxStreamClose(s, &out);
    if (!ok || out.byteLength == 0) {
        std::fprintf(stderr, "seed %s: the writer failed\n", name);
        failures++;
    } else if (FILE *f = std::fopen((folder + "/" + name).c_str(), "wb")) {
        std::fwrite(out.base, 1, out.byteLength, f);
        std::fclose(f);
    } else {
        failures++;
    }
    // Outside the chain above, so the buffer is released after a failed write or a failed open
    // too.
    if (out.base != nullptr) {
        _vxFree(out.base);
    }
}

// Each call makes a new texture that the caller must destroy or hand to a dictionary. The mask
// name is set so that the written stream carries both names.
VxTexture *texture(const char *name)
{
    VxTexture *t = VxTextureCreate(VxRasterCreate(4, 4, 32, vxRASTERTYPETEXTURE));
    VxTextureSetName(t, name);
    VxTextureSetMaskName(t, "mask");
    return t;
}

// A bumpy 8 x 8 grid of quads, two triangles each.
VpGeometry *collisionGrid()
{
    constexpr VxInt32 n = 8;
    // For n = 8 this is 81 vertices and 128 triangles.
    VpGeometry *g = VpGeometryCreate((n + 1) * (n + 1), 2 * n * n, 0);
    for (VxInt32 y = 0; y <= n; y++) {
        for (VxInt32 x = 0; x <= n; x++) {
            // Heights run from 0 to 3 and differ between neighbours: (1, 1) gives 8 % 4 = 0, (2,
            // 1) gives 11 % 4 = 3.
            g->morphTarget[0].verts[y * (n + 1) + x] =
                VxV3d{VxReal(x), VxReal(y), VxReal((x * 3 + y * 5) % 4)};
        }
    }
    for (VxInt32 y = 0; y < n; y++) {
        for (VxInt32 x = 0; x < n; x++) {
            // The lower corner of the quad. For x = 2, y = 1 it is 11, and the quad fills
            // triangles 20 and 21 with (11, 12, 20) and (12, 21, 20), which share the edge from 12
            // to 20.
            const auto v = VxUInt16(y * (n + 1) + x);
            VpGeometryTriangle *t = &g->triangles[2 * (y * n + x)];
            VpGeometryTriangleSetVertexIndices(g, t, v, VxUInt16(v + 1), VxUInt16(v + n + 1));
            VpGeometryTriangleSetVertexIndices(g, t + 1, VxUInt16(v + 1), VxUInt16(v + n + 2),
                                               VxUInt16(v + n + 1));
        }
    }
    return g;
}

// Builds one clump that holds an atomic, a light and a camera, with their frames in a single
// hierarchy. The atomic handed out through atomicOut stays the clump's: it is valid until the
// clump is destroyed and must not be destroyed on its own.
VpClump *sampleClump(VpAtomic **atomicOut)
{
    VpGeometry *g = VpGeometryCreateSphere(2.0f);
    VpAtomic *atomic = VpAtomicCreate();
    VpAtomicSetGeometry(atomic, g, 0);
    // Gives up the creator's reference only. The atomic holds its own, which keeps g usable in the
    // rest of this function.
    VpGeometryDestroy(g);
    VpClump *clump = VpClumpCreate();
    VpClumpSetFrame(clump, VxFrameCreate());
    VpAtomicSetFrame(atomic, VpClumpGetFrame(clump));
    VpClumpAddAtomic(clump, atomic);
    *atomicOut = atomic;
    VpMaterial *m = VpMaterialCreate();
    // Makes sure the list has an entry 0. The new material is appended only if the sphere came
    // without one, and our reference to it is dropped either way.
    if (g->matList.numMaterials == 0) {
        VpMaterialListAppend(&g->matList, m);
    }
    VpMaterialDestroy(m);
    // From here m is the list's own material, borrowed, so it is not destroyed again.
    m = g->matList.materials[0];
    VxTexture *t = texture("skin");
    VpMaterialSetTexture(m, t);
    VpMatFxMaterialSetEffects(m, vpMATFXEFFECTENVMAP);
    VpMatFxMaterialSetEnvMapTexture(m, t);
    VpMatFxAtomicEnableEffects(atomic);
    // The material uses the texture twice, as its base and as its environment map; our reference
    // may go once both are set.
    VxTextureDestroy(t);
    const VxInt32 slot = VpUserDataGeometryAddArray(g, "ids", vpUSERDATAINT, 2);
    if (slot >= 0) {
        // Only the second of the two elements is set. A negative slot means that the array could
        // not be added.
        VpUserDataArraySetInt(VpUserDataGeometryGetArray(g, slot), 1, 7);
    }
    VxFrame *child = VxFrameCreate();
    // The light's and the camera's frames hang below the clump's root, which makes a hierarchy of
    // three frames. The framelist seed is later built from the same root.
    VxFrameAddChild(VpClumpGetFrame(clump), child);
    VpLight *light = VpLightCreate(vpLIGHTSPOT);
    _vxObjectHasFrameSetFrame(light, child);
    VpClumpAddLight(clump, light);
    VxCamera *camera = VxCameraCreate();
    VxCameraSetFrame(camera, VxFrameCreate());
    VxFrameAddChild(VpClumpGetFrame(clump), VxCameraGetFrame(camera));
    VpClumpAddCamera(clump, camera);
    return clump;
}

} // namespace

// A patch mesh of one quad patch and one triangular patch over 16 control
// points, with positions, prelit colours and a texture-coordinate set, and
// one material.
VpPatchMesh *patchMesh()
{
    // The number of texture-coordinate sets is packed into the flags from the shift upwards. One
    // set is asked for, so texCoords[0] is the only one filled below.
    const VxUInt32 flags = vpPATCHMESHPOSITIONS | vpPATCHMESHPRELIGHTS | vpPATCHMESHTEXTURED |
                           (1u << vpPATCHMESHTEXCOORDSETSSHIFT);
    VpPatchMesh *mesh = VpPatchMeshCreate(1, 1, 16, flags);
    if (mesh == nullptr) {
        // The caller counts the null as a failure.
        return nullptr;
    }
    VpQuadPatch quad;
    VpTriPatch tri;
    for (VxInt32 i = 0; i < 16; i++) {
        // The points form a 4 by 4 grid: i = 6 lies at (2, 1, 0). The division i / 4 is an integer
        // one, which gives the row.
        mesh->positions[i] = {VxReal(i % 4), VxReal(i / 4), 0};
        mesh->preLightColors[i] = {VxUInt8(16 * i), 0x80, 0x40, 0xFF};
        // Scales the grid to the range 0 to 1; i = 6 gives (2/3, 1/3).
        mesh->texCoords[0][i] = {VxReal(i % 4) / 3, VxReal(i / 4) / 3};
        quad.cpIndices[i] = i;
        // A triangular patch has fewer control indices than the 16 of the quad, so the loop stops
        // filling it early. Its indices run backwards from 15, so both patches draw on the same
        // points.
        if (i < vpTRIPATCHNUMCONTROLINDICES) {
            tri.cpIndices[i] = 15 - i;
        }
    }
    // Both patches name entry 0 of the material list, which is filled below.
    quad.matIndex = 0;
    tri.matIndex = 0;
    VpPatchMeshSetQuadPatch(mesh, 0, &quad);
    VpPatchMeshSetTriPatch(mesh, 0, &tri);
    VpMaterial *material = VpMaterialCreate();
    VpMaterialListAppend(&mesh->matList, material);
    // The list keeps its own reference, so the creator's is dropped.
    VpMaterialDestroy(material);
    return mesh;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        return 2;
    }
    folder = argv[1];
    // The engine must be up before any object or stream is made.
    enginefuzz::EngineUp();

    // Borrowed from the clump, as is g. The seeds for the atomic, geometry, material, material
    // list and frame list all read from them or the clump, so the clump is destroyed only after
    // the last of these.
    VpAtomic *atomic = nullptr;
    VpClump *clump = sampleClump(&atomic);
    VpGeometry *g = atomic->geometry;
    seed("clump", [&](VxStream *s) { return VpClumpStreamWrite(clump, s) != nullptr; });
    seed("atomic", [&](VxStream *s) { return VpAtomicStreamWrite(atomic, s) != nullptr; });
    seed("geometry", [&](VxStream *s) { return VpGeometryStreamWrite(g, s) != nullptr; });
    // A collision tree with splits, as our builder lays it out.
    VpGeometry *grid = collisionGrid();
    // Must come before the write, which can then store the tree in the geometry's extension.
    if (VpCollisionGeometryBuildData(grid) == nullptr) {
        failures++;
    }
    seed("geometry_collision",
         [&](VxStream *s) { return VpGeometryStreamWrite(grid, s) != nullptr; });
    VpGeometryDestroy(grid);
    // A patch mesh in its drawing geometry's extension, and on its own.
    if (VpPatchMesh *patches = patchMesh()) {
        // Belongs to the patch mesh and is not destroyed here. If it is null, the lambda returns
        // false and seed counts the failure.
        VpGeometry *drawn = _vpPatchMeshGetGeometry(patches);
        seed("geometry_patch", [&](VxStream *s) {
            return drawn != nullptr && VpGeometryStreamWrite(drawn, s) != nullptr;
        });
        seed("patchmesh",
             [&](VxStream *s) { return VpPatchMeshStreamWrite(patches, s) != nullptr; });
        VpPatchMeshDestroy(patches);
    } else {
        failures++;
    }
    seed("material",
         [&](VxStream *s) { return VpMaterialStreamWrite(g->matList.materials[0], s) != nullptr; });
    seed("matlist",
         [&](VxStream *s) { return VpMaterialListStreamWrite(&g->matList, s) != nullptr; });
    VpLight *light = VpLightCreate(vpLIGHTPOINT);
    VpLightSetRadius(light, 5);
    seed("light", [&](VxStream *s) { return VpLightStreamWrite(light, s) != nullptr; });
    VpLightDestroy(light);
    VxCamera *camera = VxCameraCreate();
    seed("camera", [&](VxStream *s) { return VxCameraStreamWrite(camera, s) != nullptr; });
    VxCameraDestroy(camera);
    VxFrameList frames{nullptr, 0};
    VxFrameListInitialize(&frames, VpClumpGetFrame(clump));
    seed("framelist", [&](VxStream *s) { return VxFrameListStreamWrite(&frames, s) != nullptr; });
    // Releases the list, not the frames; those go with the clump.
    VxFrameListDeinitialize(&frames);
    VpClumpDestroy(clump);

    VxTexture *t = texture("wall");
    seed("texture", [&](VxStream *s) { return VxTextureStreamWrite(t, s) != nullptr; });
    VxTexDictionary *dictionary = VxTexDictionaryCreate();
    // The dictionary takes the texture over, so there is no separate destroy for t or for the
    // floor texture.
    VxTexDictionaryAddTexture(dictionary, t);
    VxTexDictionaryAddTexture(dictionary, texture("floor"));
    seed("texdictionary",
         [&](VxStream *s) { return VxTexDictionaryStreamWrite(dictionary, s) != nullptr; });
    VxTexDictionaryDestroy(dictionary);

    for (VxInt32 depth : {4, 8, 32}) {
        VxImage *image = VxImageCreate(5, 3, depth);
        VxImageAllocatePixels(image);
        for (VxInt32 y = 0; y < 3; y++) {
            // Fills the whole stride and not just the five pixels, so that padding bytes have
            // fixed values too. In row 1, byte 2 is 15.
            for (VxInt32 x = 0; x < image->stride; x++)
                image->pixels[y * image->stride + x] = VxUInt8(x * 7 + y);
        }
        const std::string name = "image" + std::to_string(depth);
        seed(name.c_str(), [&](VxStream *s) { return VxImageStreamWrite(image, s) != nullptr; });
        VxImageDestroy(image);
    }

    vxtest::TreeWorld tree = vxtest::makeTreeWorld(1.0f);
    VpMaterial *wm = VpMaterialCreate();
    VpMaterialListAppend(&tree.world->materials, wm);
    VpMaterialDestroy(wm);
    vxtest::giveTriangles(tree.b, 3, {{0, {0, 1, 2}}});
    // Sorts the triangle given to sector b into a mesh by its material, so both must be in place
    // by now.
    VpWorldBuildSectorMeshes(tree.world);
    seed("world", [&](VxStream *s) { return VpWorldStreamWrite(tree.world, s) != nullptr; });
    // The same world is written once before and once after this call, so the first seed has no
    // collision data and the second does.
    if (VpCollisionWorldBuildData(tree.world) == nullptr) {
        failures++;
    }
    seed("world_collision",
         [&](VxStream *s) { return VpWorldStreamWrite(tree.world, s) != nullptr; });
    // Sector user data: an array of each format, one slot freed.
    const VxInt32 text = VpUserDataSectorAddArray(tree.a, "names", vpUSERDATASTRING, 2);
    const VxInt32 reals = VpUserDataSectorAddArray(tree.c, "heights", vpUSERDATAFLOAT, 2);
    // Added without a name, to cover an array whose name is null.
    const VxInt32 ints = VpUserDataSectorAddArray(tree.c, nullptr, vpUSERDATAINT, 1);
    if (text < 0 || reals < 0 || ints < 0) {
        failures++;
    } else {
        VpUserDataArraySetString(VpUserDataSectorGetArray(tree.a, text), 0, "gate");
        VpUserDataArraySetFloat(VpUserDataSectorGetArray(tree.c, reals), 0, -1.0f);
        VpUserDataArraySetFloat(VpUserDataSectorGetArray(tree.c, reals), 1, 2.5f);
        VpUserDataArraySetInt(VpUserDataSectorGetArray(tree.c, ints), 0, 7);
        VpUserDataSectorAddArray(tree.c, "gone", vpUSERDATAINT, 3);
        // The index 2 relies on reals and ints having taken slots 0 and 1 of this sector. Removing
        // the last array leaves the freed slot in the stream. The collision data built above is
        // still attached and is written as well.
        VpUserDataSectorRemoveArray(tree.c, 2);
        seed("world_userdata",
             [&](VxStream *s) { return VpWorldStreamWrite(tree.world, s) != nullptr; });
    }
    VpWorldDestroy(tree.world);

    // Two nodes, one with two keys and one with three, used for both the standard and the
    // compressed animation.
    const vxtest::NodeKeys keys = {vxtest::slide({{0, 0}, {1, 2}}),
                                   vxtest::slide({{0, 1}, {0.5f, 3}, {1, 0}})};
    VtAnimAnimation *standard = vxtest::makeStdAnimation(keys, 1.0f);
    seed("animation", [&](VxStream *s) { return VtAnimAnimationStreamWrite(standard, s) != 0; });
    VtAnimAnimationDestroy(standard);
    // Zeroed first, so the scale is the only part that is not zero.
    VpCompressedKeyCustomData custom{};
    custom.scale = VxV3d{1, 1, 1};
    VtAnimAnimation *compressed = vxtest::makeCompressedAnimation(keys, 1.0f, custom);
    seed("animation_compressed",
         [&](VxStream *s) { return VtAnimAnimationStreamWrite(compressed, s) != 0; });
    VtAnimAnimationDestroy(compressed);

    Vt2dPath *path = Vt2dPathCreate();
    Vt2dPathMoveto(path, 0, 0);
    Vt2dPathLineto(path, 1, 0);
    Vt2dPathCurveto(path, 1, 1, 0.5f, 2, 0, 1);
    Vt2dPathClose(path);
    // A second, separate outline after the closed one, so the path has more than one part.
    Vt2dPathRect(path, 2, 2, 1, 1);
    seed("path", [&](VxStream *s) { return Vt2dPathStreamWrite(path, s) != nullptr; });

    // 2D objects: a scene holding two shapes that share a node set (one
    // filled, one stroked), a nested scene with a pick region.
    Vt2dBrush *brush = Vt2dBrushCreate();
    const VxRGBA red = {255, 0, 0, 255};
    Vt2dBrushSetColours(brush, &red, &red, &red, &red);
    seed("brush", [&](VxStream *s) { return Vt2dBrushStreamWrite(brush, s) != nullptr; });
    Vt2dShape *shape = Vt2dShapeCreate();
    // The nodes get duplicates because the original path is used again for the next node and is
    // destroyed separately at the end.
    Vt2dShapeAddNode(shape, vt2dSHAPENODE_FILLED, Vt2dPathDuplicate(path), brush);
    Vt2dShapeAddNode(shape, 0, Vt2dPathDuplicate(path), brush);
    // Editing is ended before the shape is written; the scenes below follow the same order, the
    // inner one before the outer.
    Vt2dShapeEndEdit(shape);
    seed("shape", [&](VxStream *s) { return Vt2dShapeStreamWrite(shape, s) != nullptr; });
    Vt2dPickRegion *region = Vt2dPickRegionCreate();
    Vt2dPathRect(Vt2dPickRegionGetPath(region), 0, 0, 10, 10);
    seed("pickregion",
         [&](VxStream *s) { return Vt2dPickRegionStreamWrite(region, s) != nullptr; });
    Vt2dScene *scene = Vt2dSceneCreate();
    // The copy is made before the shape itself is handed to the scene.
    Vt2dSceneAddChild(scene, Vt2dObjectCopy(nullptr, shape));
    Vt2dSceneAddChild(scene, shape);
    Vt2dScene *inner = Vt2dSceneCreateChildScene(scene);
    Vt2dSceneAddChild(inner, region);
    Vt2dSceneEndEdit(inner);
    Vt2dSceneEndEdit(scene);
    seed("scene", [&](VxStream *s) { return Vt2dSceneStreamWrite(scene, s) != nullptr; });
    // Takes the shapes, the inner scene and the region with it, so none of them is destroyed
    // separately. The brush the shapes draw with is released after them.
    Vt2dSceneDestroy(scene);
    Vt2dBrushDestroy(brush);
    Vt2dPathDestroy(path);
    return failures == 0 ? 0 : 1;
}
