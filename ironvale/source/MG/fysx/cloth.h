// Cloth: parts of a model's mesh that hang and swing. Every atomic of the
// model whose geometry carries the real user-data array "4099.flexibility"
// (one value per vertex: 0 fixed to the model, 1 hanging free) becomes a
// ClothMesh: one particle per vertex, sticks along the triangle edges and
// bend sticks between particles two edges apart. Each update the particles
// fall, are pulled toward the animated rest pose by their pin weight
// (1 - flexibility), relax their constraints and collide with the static
// objects and the world; drawing writes them back into the geometry.
//
// The write-back goes into the geometry's first morph target, which is
// also the rest pose the pull reads and which clones of the model share.
//
// "ClumpCloth" commands (after the "CSystemCommands" ones, applied to the
// clump):
//   0 u32: non-zero: the cloth is active and snaps to its rest pose; 0: it
//          stops where it is
//   1 f32: bend stiffness (0 skips the bend sticks)
//   2 f32: gravity reduction (gravity x (1 - this))
//   3 f32: pin floor: the least pull toward the rest pose of every particle
// Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "fysx/fysxobject.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpAtomic;
struct VpClump;
struct VpGeometry;
struct VpUserDataArray;

namespace VXS::fysx {

// Two particles, a < b, and their squared distance in the rest pose.
struct ClothStick {
    uint32_t a, b;
    float restLengthSq;
};

// The name of the flexibility array, compared exactly.
constexpr const char* kClothFlexibilityName = "4099.flexibility";
// The scratch of the constraint build holds this many sticks per particle;
// a mesh with more edges or bend sticks is refused.
constexpr uint32_t kClothSticksPerParticle = 9;
// A model that moves this far (squared) between two updates snaps its cloth
// back to the rest pose.
constexpr float kClothSnapDistanceSq = 100.0f;

class ClothMesh {
public:
    ClothMesh() = default;
    ~ClothMesh();
    ClothMesh(const ClothMesh&) = delete;
    ClothMesh& operator=(const ClothMesh&) = delete;

    // Particles, pin weights and constraints of the atomic's flexible
    // geometry; false (and nothing kept) without flexibility data, when its
    // count is 0 or above the vertex count, without rest positions or
    // triangles, when a triangle names a vertex without a particle, or when
    // the constraints do not fit the scratch.
    bool Init(VpAtomic* a);
    bool BuildConstraints();
    // One update while enabled.
    void Step();
    void ComputeBound();
    // Both position sets at the rest pose where the model stands now.
    void ResetToRest();
    // The free particles into the geometry's vertices, in model space.
    void WriteBack();

    void Integrate();
    // False when the model jumped and the cloth snapped to the rest pose.
    bool FollowRest();
    void RelaxSticks();
    void RelaxBends();
    void CollideWorld();

    VxV3d* Current() { return positions[currentSet]; }
    VxV3d* Previous() { return positions[currentSet ^ 1]; }

    VpAtomic* atomic = nullptr;
    VpGeometry* geometry = nullptr;
    uint32_t enabled = 0;
    uint32_t collide = 0;
    float bendStiffness = 1.0f;
    float gravityReduction = 0;
    // No floor until set: the pin weights alone decide.
    float pinFloor = 0;
    uint32_t currentSet = 0;
    uint32_t particleCount = 0;
    uint32_t stickCount = 0;
    uint32_t bendCount = 0;
    float* pinWeights = nullptr;
    VxV3d* positions[2] = {};
    ClothStick* sticks = nullptr;
    ClothStick* bends = nullptr;
    VxV3d framePositions[2] = {};
    fysxBSphere bound;

private:
    void Free();
    void RelaxPass(const ClothStick* list, uint32_t count, float factor);
};

// The geometry's flexibility array, or null.
VpUserDataArray* FindClothFlexibility(VpGeometry* geometry);

class Clothes : public FysxObject {
public:
    // No meshes, inactive, in the "Cloth" list.
    Clothes();
    ~Clothes() override;
    Clothes(const Clothes&) = delete;
    Clothes& operator=(const Clothes&) = delete;

    // A mesh for every flexible atomic of the clump; true when each got
    // one.
    bool Init(VpClump* c);
    // 2: every mesh enabled at its rest pose; 0: every mesh stopped.
    void SetState(uint32_t s) override;
    void Update() override;
    void Render() override;
    void SetMatrix(const VxMatrix*) override {}
    VxMatrix* GetMatrix() override { return nullptr; }

    void SetBendStiffness(float value);
    void SetGravityReduction(float value);
    void SetPinFloor(float value);
    void SetCollide(uint32_t on);

    VpClump* clump = nullptr;
    uint32_t meshCount = 0;
    ClothMesh* meshes = nullptr;
};

class ClumpCloth : public CSystemCommands, public CAttributeHandler, public CEventHandler {
public:
    // The packet's clump with its cloth, inactive, colliding.
    explicit ClumpCloth(const CAttributePacket& packet);
    ~ClumpCloth() override;
    ClumpCloth(const ClumpCloth&) = delete;
    ClumpCloth& operator=(const ClumpCloth&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}

    Clothes clothes;
    VpClump* clump = nullptr;
};

}  // namespace VXS::fysx
