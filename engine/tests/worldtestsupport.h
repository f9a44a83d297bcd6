// A fixture with the world library attached, and helpers for the world
// object tests.
#pragma once

#include <functional>
#include <vector>

#include "chunkbytes.h"
#include "objdevice.h"
#include "sectorsupport.h"
#include "vpworld.h"

struct VxTexture;

namespace vxtest {

class WorldTest : public ObjTest {
protected:
    void registerPlugins() override;
    // Extra registrations of a test, after the world library's.
    virtual void registerWorldPlugins() {}
    // A named texture in the current dictionary (one reference, the
    // dictionary's).
    VxTexture *dictionaryTexture(const char *name);
};

// A world over [0,30] x [0,10] x [0,10] split at x = 10 and x = 20 into
// the atomic sectors a, b and c, left to right; the plane at 10 lets its two
// sides reach overlap past it. The tree is allocated separately, as a
// created world's is.
struct TreeWorld {
    VpWorld *world;
    VpPlaneSector *at10;
    VpPlaneSector *at20;
    VpWorldSector *a, *b, *c;
};
TreeWorld makeTreeWorld(VxReal overlap = 0);
// Gives a sector vertices (all at the box's inf) and triangles {material
// index, v0, v1, v2}.
void giveTriangles(VpWorldSector *sector, VxUInt16 numVertices,
                   const std::vector<VpSectorTriangle> &triangles);

// A parallel camera on its own frame at the position, looking along +z
// with the half-width w.
VxCamera *parallelCamera(const VxV3d &position, VxReal w);

// Reads a stream over the bytes with read(), closing it afterwards.
template <typename T>
T readBytes(std::vector<VxUInt8> bytes, const std::function<T(VxStream *)> &read)
{
    VxStream *s = openBytes(bytes);
    T result = read(s);
    VxStreamClose(s, nullptr);
    return result;
}

// The extension chunk the registry writes for the object.
template <typename T>
std::vector<VxUInt8> extensionBytes(VxPluginRegistry *registry, const T *object)
{
    return written([&](VxStream *s) {
        ASSERT_NE(VxPluginRegistryWriteExtensionChunk(registry, s, object), nullptr);
    });
}

// Reads an extension chunk onto the object; whether the read worked.
template <typename T>
bool readExtension(VxPluginRegistry *registry, std::vector<VxUInt8> bytes, T *object)
{
    VxStream *s = openBytes(bytes);
    const bool ok = VxPluginRegistryReadExtensionChunk(registry, s, object) != nullptr;
    VxStreamClose(s, nullptr);
    return ok;
}

// Reads a geometry extension chunk onto g; g, or null (g destroyed) unless the
// read worked and loaded(g) holds.
inline VpGeometry *readGeometryExtension(VxStream *s, VpGeometry *g,
                                         const std::function<bool(VpGeometry *)> &loaded)
{
    if (VxPluginRegistryReadExtensionChunk(&geometryTKList, s, g) == nullptr || !loaded(g)) {
        VpGeometryDestroy(g);
        return nullptr;
    }
    return g;
}

// Every proper prefix of the bytes must fail to read and leak nothing;
// release() frees what a read that wrongly succeeded made.
template <typename T>
void everyPrefixFails(const std::vector<VxUInt8> &bytes, const std::function<T *(VxStream *)> &read,
                      const std::function<void(T *)> &release)
{
    for (size_t n = 0; n < bytes.size(); n++) {
        std::vector<VxUInt8> cut(bytes.begin(), bytes.begin() + long(n));
        long live = MemoryCounter::live();
        VxStream *s = openBytes(cut);
        T *got = read(s);
        VxStreamClose(s, nullptr);
        EXPECT_EQ(got, nullptr) << "prefix " << n;
        if (got != nullptr) {
            release(got);
        }
        EXPECT_EQ(MemoryCounter::live(), live) << "prefix " << n;
        takeError();
    }
}

} // namespace vxtest
