/*
 * Builds small fixed scenes for the world tests: textures in the current dictionary, a
 * three-sector split world, sector geometry and a parallel camera. A test typically takes the tree
 * from makeTreeWorld, fills its sectors through giveTriangles and views them with parallelCamera.
 * Boxes are written upper corner first, then lower corner.
 */
#include "worldtestsupport.h"

#include <cstring>

#include "plcore/vxmatrix.h"
#include "vpmesh.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace vxtest {

void WorldTest::registerPlugins()
{
    // A failed ASSERT_TRUE returns from this method, so the test's own registrations run only once
    // the world library is attached.
    ASSERT_TRUE(VpWorldPluginAttach());
    registerWorldPlugins();
}

VxTexture *WorldTest::dictionaryTexture(const char *name)
{
    VxTexture *t = VxTextureCreate(VxRasterCreate(2, 2, 32, vxRASTERTYPETEXTURE));
    VxTextureSetName(t, name);
    VxTexDictionaryAddTexture(VxTexDictionaryGetCurrent(), t);
    return t;
}

TreeWorld makeTreeWorld(VxReal overlap)
{
    const VxBBox all{{30, 10, 10}, {0, 0, 0}};
    TreeWorld t{};
    t.world = VpWorldCreate(&all);
    // The sector the new world starts with becomes leaf a; the root is later pointed at the plane
    // at 10 instead.
    t.a = reinterpret_cast<VpWorldSector *>(t.world->rootSector);
    t.a->tightBoundingBox = VxBBox{{10, 10, 10}, {0, 0, 0}};
    t.b = newSector(VxBBox{{20, 10, 10}, {10, 0, 0}});
    t.c = newSector(VxBBox{{30, 10, 10}, {20, 0, 0}});
    t.at10 = static_cast<VpPlaneSector *>(_vxMalloc(sizeof(VpPlaneSector)));
    t.at20 = static_cast<VpPlaneSector *>(_vxMalloc(sizeof(VpPlaneSector)));
    *t.at20 = VpPlaneSector{vpSECTORPLANEX,
                            20,
                            reinterpret_cast<VpSector *>(t.b),
                            reinterpret_cast<VpSector *>(t.c),
                            20,
                            20};
    *t.at10 = VpPlaneSector{vpSECTORPLANEX,
                            10,
                            reinterpret_cast<VpSector *>(t.a),
                            reinterpret_cast<VpSector *>(t.at20),
                            10 + overlap,
                            10 - overlap};
    // The box and mesh calls below take the world, so the finished tree must hang from it first.
    // With overlap 2 the left side reaches to 12 and the right side starts at 8.
    t.world->rootSector = reinterpret_cast<VpSector *>(t.at10);
    _vpWorldSetSectorBoxes(t.world);
    VpWorldBuildSectorMeshes(t.world);
    return t;
}

void giveTriangles(VpWorldSector *sector, VxUInt16 numVertices,
                   const std::vector<VpSectorTriangle> &triangles)
{
    sector->numVertices = numVertices;
    sector->vertices = static_cast<VxV3d *>(_vxMalloc(sizeof(VxV3d) * numVertices));
    for (VxUInt16 i = 0; i < numVertices; i++) {
        // Vertices step by one along x: a box starting at x = 10 gets them at 10, 11, 12.
        sector->vertices[i] = VxV3d{sector->boundingBox.inf.x + i, 1, 1};
    }
    sector->numTriangles = VxUInt16(triangles.size());
    sector->triangles =
        static_cast<VpSectorTriangle *>(_vxMalloc(sizeof(VpSectorTriangle) * triangles.size()));
    std::memcpy(sector->triangles, triangles.data(), sizeof(VpSectorTriangle) * triangles.size());
}

VxCamera *parallelCamera(const VxV3d &position, VxReal w)
{
    VxCamera *camera = VxCameraCreate();
    VxFrame *frame = VxFrameCreate();
    VxFrameTranslate(frame, &position, vxCOMBINEREPLACE);
    VxCameraSetFrame(camera, frame);
    VxCameraSetProjection(camera, vxPARALLEL);
    const VxV2d window{w, w};
    VxCameraSetViewWindow(camera, &window);
    VxCameraSetFarClipPlane(camera, 100);
    return camera;
}

} // namespace vxtest
