// Collision proxy text: whatever its bytes, the part parser reads no
// further than them, and every part it builds has faces of at least three
// vertices whose indices lie inside the part, so that line, sphere and box
// queries, scaling and surface changes stay inside its arrays.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Loader/levelloader.h"
#include "fysx/colproxy.h"
#include "fysx/fysxobject.h"
#include "fysx/queries.h"

using namespace VXS::fysx;

namespace {

int CountTriangle(const CollisionTriangleRef*, void* data) {
    ++*static_cast<int*>(data);
    return 1;
}

void Exercise(ColProxy& part) {
    uint32_t entries = 0, triangles = 0;
    for (uint32_t i = 0; i < part.faceCount; ++i) {
        const uint16_t* face = part.faces + entries;
        if (face[0] < 3) std::abort();
        for (uint32_t k = 0; k < face[0]; ++k)
            if (face[ColProxy::kFaceHeader + k] >= part.vertexCount) std::abort();
        triangles += face[0] - 2u;
        entries += ColProxy::kFaceHeader + face[0];
    }
    if (triangles != part.triangleCount) std::abort();
    const VxV3d a{0, 0, -50}, b{0.25f, 0.5f, 50};
    LineQuery q = MakeLineQuery(&a, &b, QueryProxyClumps);
    part.IntersectLine(&q);
    int reported = 0;
    SphereCollide sphere{fysxBSphere({0, 0, 0}, 4), CountTriangle, &reported, QueryProxyClumps, 0};
    part.CollideSphere(&sphere);
    SphereQuery box{fysxAABB({0, 0, 0}, {2, 2, 2}, 3.5f), CountTriangle, &reported, QueryProxyClumps, 0};
    part.QuerySphere(&box);
    part.SetScale(2);
    part.SetSurface(1, 2);
    part.Update();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Parts may be built (a manager exists); as while a level unloads, the
    // parts leave no deletion notes behind.
    FysxManagerExists = true;
    VXS::LevelUnloadInProgress = 1;
    // An exact copy with its terminator only, so that a read past it is
    // caught.
    auto text = std::make_unique<char[]>(size + 1);
    if (size) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    const char* cursor = text.get();
    for (int parts = 0; parts < 16; ++parts) {
        ColProxy part;
        const char* before = cursor;
        if (!part.Parse(cursor, nullptr)) break;
        if (cursor < before || cursor > text.get() + size) std::abort();
        Exercise(part);
    }
    return 0;
}
