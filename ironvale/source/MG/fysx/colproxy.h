// Collision proxies. Characters, weapons and static scenery collide through
// a set of small convex polyhedra, the parts, each following one bone or
// frame of the model. A ColProxyClump stands for the whole model in the
// "FysxProxyClump" list (or, moved there, "FysxStatic"); each ColProxy part
// is a physics object of the "FysxProxy" list that only its clump drives.
//
// The parts come from the model's frame user data: ".NumProxyStrings"
// (integer element 0: the number of parts on the frame) and ".CProxyString"
// (string element 0: their text, one part after another; line ends are
// removed before parsing, words are separated by blanks). One part:
//   node id       decimal integer: the bone's hierarchy node id
//   [s m names]   a word beginning with "s", a surface count m and m
//                 surface names (material_Flag_Flag...)
//   v             vertex count, then v x, y, z reals
//   f             face count, then per face: its vertex count n (at least
//                 3), its surface index (below m, only with surfaces) and n
//                 vertex indices (each below v)
// A part that breaks these rules, or whose text ends early, is not built.
// Main thread only.
#pragma once

#include <cstdint>

#include "fysx/fysxobject.h"
#include "fysx/queries.h"
#include "plcore/vxmatrix.h"

struct VpClump;
struct VpHierarchy;
struct VxFrame;

namespace VXS::fysx {

class ColProxy final : public FysxObject {
public:
    // An empty part in the "FysxProxy" list.
    ColProxy();
    ~ColProxy() override;
    ColProxy(const ColProxy&) = delete;
    ColProxy& operator=(const ColProxy&) = delete;

    // Reads one part from `cursor` (moved past it) and follows `owner`;
    // false, with the cursor anywhere in the text, when the text breaks the
    // format. Never reads past the text's terminator.
    bool Parse(const char*& cursor, VxFrame* owner);
    // From now on the part follows node `tag` of the hierarchy; fatal when
    // the hierarchy has no such node.
    void SetHierarchy(VpHierarchy** h);
    // The part takes this size relative to its text: vertices, radius and
    // plane distances by newScale / scale; the world data follows at once.
    void SetScale(float newScale);
    void SetSurface(uint16_t material, uint16_t surfaceFlags);

    // The world pose of this update; the world vertices and planes only
    // when it moved.
    void Update() override;
    void Render() override {}
    void SetMatrix(const VxMatrix*) override {}
    VxMatrix* GetMatrix() override { return &matrices[current]; }
    const VxMatrix& PreviousMatrix() const { return matrices[current ^ 1]; }
    int IntersectLine(LineQuery* q) override;
    // A contact only when the query asks for the proxies' spheres.
    int IntersectCapsule(CapsuleQuery* q) override;
    int CollideSphere(SphereCollide* q) override;
    int QuerySphere(SphereQuery* q) override;

    // One face in `faces`: vertex count, material, surface flags, indices.
    static constexpr uint32_t kFaceHeader = 3;

    VpHierarchy** hierarchy = nullptr;
    int32_t nodeIndex = 0;
    VxFrame* frame = nullptr;
    VxMatrix matrices[2];
    uint32_t current = 0;
    float scale = 1.0f;
    uint32_t vertexCount = 0;
    uint32_t faceCount = 0;
    uint32_t triangleCount = 0;
    FacePlane* localPlanes = nullptr;
    VxV3d* localVertices = nullptr;
    uint16_t* faces = nullptr;
    FacePlane* worldPlanes = nullptr;
    VxV3d* worldVertices = nullptr;

private:
    void Free();
    void RefreshWorld();
    // Calls the callback for every fan triangle of the face at `offset`;
    // false when a callback stopped.
    bool ReportFace(uint32_t offset, uint32_t face, CollisionTriangleCallback callback, void* data) const;
};

class ColProxyClump final : public FysxObject {
public:
    // Empty (no clump, no parts), in the "FysxProxyClump" list.
    ColProxyClump();
    ~ColProxyClump() override;
    ColProxyClump(const ColProxyClump&) = delete;
    ColProxyClump& operator=(const ColProxyClump&) = delete;

    // Builds the parts of the clump's proxy strings; with a hierarchy the
    // parts follow its nodes. Fatal when not every announced part builds.
    bool Build(VpClump* c, VpHierarchy** h);
    // Every part takes this size relative to its strings.
    void SetScale(float newScale);
    // Every face of every part takes this surface.
    void SetSurface(uint16_t material, uint16_t surfaceFlags);
    // A line from p to the origin of some part is not blocked by the scene
    // (shots and camera-only faces aside); false when p lies outside the
    // proxy's bound grown by `r`.
    bool IsExposedToPoint(const VxV3d* p, float r);
    // Called by owners that store themselves as the owner: no effect.
    void OwnerHook(void*) {}

    void SetState(uint32_t s) override;
    void Update() override;
    void Render() override;
    // The clump's root frame at `matrix`, then an update.
    void SetMatrix(const VxMatrix* matrix) override;
    VxMatrix* GetMatrix() override;
    int IntersectLine(LineQuery* q) override;
    int IntersectCapsule(CapsuleQuery* q) override;
    int CollideSphere(SphereCollide* q) override;
    int QuerySphere(SphereQuery* q) override;

    VpClump* clump = nullptr;
    uint32_t partCount = 0;
    ColProxy* parts = nullptr;
};

}  // namespace VXS::fysx
