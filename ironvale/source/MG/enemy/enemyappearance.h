// The soldiers' looks, shared by the whole roster: the joints where the
// appearance parts hang (a face, a hat, pouches, radios, bags, knives and
// pistols), the alternative hats and faces, and the two body sets (the
// plain bodies and the uniforms). Each set holds one geometry per level of
// detail: the nearest levels the finest. Made by the first soldier of a
// level from the level's clumps, released with the last one. Main game
// thread only.
#pragma once

#include <cstdint>

struct VpAtomic;
struct VpClump;
struct VpGeometry;
struct VxTexture;

namespace VXS::enemy {

// Levels of detail of every set.
constexpr int32_t kAppearanceLevels = 10;
constexpr int32_t kHeadwearKinds = 5;
constexpr int32_t kFaceKinds = 4;
// Appearance part indices (the joints of partJoints); 0 is unused.
enum AppearancePart : int32_t {
    kPartFace = 1,
    kPartHat = 2,
    kPartAmmoPouch = 3,
    kPartChestRadio = 4,
    kPartBackRadio = 5,
    kPartButtBag = 6,
    kPartRightBag = 7,
    kPartLeftBag = 8,
    kPartRightKnife = 9,
    kPartLeftKnife = 10,
    kPartRightPistol = 11,
    kPartLeftPistol = 12,
    kAppearanceJointCount = 13,
};
// The rank's appearance bytes (rankSettings).
enum RankLook : int32_t { kLookUniform = 0, kLookFace = 1 };
// The uniform set chosen by look byte 0 == 1; any other value the plain
// bodies.
constexpr int32_t kUniformSetKind = 1;

// A part's clump and its geometry at each level.
struct AppearanceSet {
    VpClump* clump = nullptr;
    VpGeometry* partChoices[kAppearanceLevels] = {};
};

// The name of the frame part `index` hangs on, or null outside 1-12.
const char* AppearancePartName(int32_t index);
// Node id (CRC-32 of the name) of the part joints, 0 for index 0.
extern uint32_t partJoints[kAppearanceJointCount];
// Hat kinds 1-5 at entries 0-4; face kinds 0-3.
extern AppearanceSet headwearSets[kHeadwearKinds];
extern AppearanceSet faceSets[kFaceKinds];
extern VpGeometry* bodyChoices[kAppearanceLevels];
extern VpGeometry* uniformChoices[kAppearanceLevels];
extern VpGeometry* defaultBodyGeometry;
extern VxTexture* desertBodyTexture;

// partJoints from the names (once a run).
void InitPartJoints();
// Fills a table of 10 from geometries a-e: entries 0-3 a, 4-5 b, 6-7 c,
// 8-9 e (d when e is null); a missing b, c or d repeats the one before.
// Each entry holds a reference.
void FillChoiceTable(VpGeometry** table, VpGeometry* a, VpGeometry* b, VpGeometry* c, VpGeometry* d,
                     VpGeometry* e);
// Drops the references of a table and clears it.
void ClearChoiceTable(VpGeometry** table);
// The geometry of the clump's first atomic, or null.
VpGeometry* FirstAtomicGeometry(VpClump* clump);
// The geometry of the clump's first skinned atomic; null for no clump;
// a clump without one is fatal.
VpGeometry* SkinnedGeometry(VpClump* clump);
void LoadHeadwearSet(int32_t kind, const char* name);
void LoadFaceSet(int32_t kind, const char* name);
// The whole set-up from the level's clumps; fatal without the soldier art.
void LoadAppearanceSets();
// Every reference dropped, every set cleared.
void ReleaseAppearanceSets();

// The level of detail of a soldier's body or part atomic: 3 nearer than 8
// units in front of the main camera, one more each time the depth doubles,
// 9 from 256 on (and behind the camera).
int32_t SelectBodyLod(VpAtomic* atomic);
// The same from a depth.
int32_t BodyLodOfDepth(float depth);
// The atomic draws table[level] at each level (levels without a geometry
// left as they are), chosen by SelectBodyLod.
void SetLevelGeometries(VpAtomic* atomic, VpGeometry* const* table);

}  // namespace VXS::enemy
