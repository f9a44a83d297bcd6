// The soldiers' shared looks: part joints, hat and face sets, body sets,
// and the level of detail their atomics are drawn at.
#include "enemy/enemyappearance.h"

#include "animblend/animblend.h"
#include "error/fatalerror.h"
#include "hero/hero.h"
#include "maths/mgmaths.h"
#include "plugin/skin/vpskin.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::enemy {

// Keeps one shared copy of the geometries that the soldiers' bodies, hats and faces are drawn
// with, and picks a level of detail from the depth in the camera's view. LoadAppearanceSets fills
// the global tables from named clumps and takes references, SetLevelGeometries hands a table to an
// atomic with SelectBodyLod as its chooser, and ReleaseAppearanceSets gives the references back.
// The tables are plain globals without locking, and a table must be cleared before it is filled
// again.
uint32_t partJoints[kAppearanceJointCount] = {};
AppearanceSet headwearSets[kHeadwearKinds];
AppearanceSet faceSets[kFaceKinds];
VpGeometry* bodyChoices[kAppearanceLevels] = {};
VpGeometry* uniformChoices[kAppearanceLevels] = {};
VpGeometry* defaultBodyGeometry = nullptr;
VxTexture* desertBodyTexture = nullptr;

namespace {

constexpr const char* kAppearanceFile = "enemy1";
constexpr const char* kPartNames[kAppearanceJointCount] = {
    nullptr,    "iraqfacea", "hat",       "ammopouch", "chestradio",  "backradio", "butttbag",
    "rightbag", "leftbag",   "rightknif", "leftknif",  "rightpistol", "leftpistol"};
constexpr const char* kHeadwearNames[kHeadwearKinds] = {"headwraper", "iraqbarret", "iraqhelmet1",
                                                        "iraqhelmet2", "iraqsmallhat"};
constexpr const char* kFaceNames[kFaceKinds] = {"iraqfacea", "iraqfaceb", "iraqfacec", "iraqmask"};
constexpr const char* kBodyArt = "V001_run";
constexpr const char* kBodyNames[] = {"soldierbody1", "soldierbody2", "soldierbody3"};
constexpr const char* kUniformNames[] = {"swatuniform0", "swatuniform1", "swatuniform2", "swatuniform3"};
constexpr const char* kDesertBodyTexture = "desertbody2";
// The uniform's material that wears the desert texture.
constexpr int32_t kUniformClothMaterial = 1;
// Level of detail: the depth of the first band, and the levels used.
constexpr float kFirstLodDepth = 4.0f;
constexpr int32_t kNearestBodyLod = 3;
constexpr int32_t kFarthestBodyLod = 9;

void LoadPartSet(AppearanceSet& set, const char* name) {
    set.clump = FindClumpResourceByName(name);
    VpGeometry* g = FirstAtomicGeometry(set.clump);
    FillChoiceTable(set.partChoices, g, nullptr, nullptr, nullptr, nullptr);
}

// The clump was found by name and no reference was taken on it, so its pointer is just forgotten.
void ReleaseSet(AppearanceSet& set) {
    ClearChoiceTable(set.partChoices);
    set.clump = nullptr;
}

}  // namespace

const char* AppearancePartName(int32_t index) {
    return index > 0 && index < kAppearanceJointCount ? kPartNames[index] : nullptr;
}

void InitPartJoints() {
    // The face's id doubles as the done flag. Index 0 has a null name, so the hashing starts at 1.
    if (partJoints[kPartFace] != 0) return;
    for (int32_t i = 1; i < kAppearanceJointCount; ++i) partJoints[i] = Crc32String(kPartNames[i]);
}

void FillChoiceTable(VpGeometry** table, VpGeometry* a, VpGeometry* b, VpGeometry* c, VpGeometry* d,
                     VpGeometry* e) {
    // Order matters: a gap is filled from the entry before it, so a alone gives ten equal entries.
    // Entries are overwritten without a release, so a filled table goes through ClearChoiceTable
    // first. d has no level of its own and counts just when e is null.
    if (!b) b = a;
    if (!c) c = b;
    if (!d) d = c;
    if (!e) e = d;
    VpGeometry* const picks[kAppearanceLevels] = {a, a, a, a, b, b, c, c, e, e};
    for (int32_t level = 0; level < kAppearanceLevels; ++level) {
        table[level] = picks[level];
        if (table[level]) VpGeometryAddRef(table[level]);
    }
}

void ClearChoiceTable(VpGeometry** table) {
    for (int32_t level = 0; level < kAppearanceLevels; ++level) {
        if (table[level]) VpGeometryDestroy(table[level]);
        table[level] = nullptr;
    }
}

VpGeometry* FirstAtomicGeometry(VpClump* clump) {
    VpAtomic* first = clump ? GetClumpFirstAtomic(clump) : nullptr;
    return first ? first->geometry : nullptr;
}

VpGeometry* SkinnedGeometry(VpClump* clump) {
    if (!clump) return nullptr;
    VpAtomic* skinned = nullptr;
    // The callback stores its find through the pointer, so skinned staying null means that no
    // atomic of the clump had a skin.
    VpClumpEachAtomic(clump, MG::FirstSkinnedAtomicCallback, &skinned);
    if (!skinned) FatalError(kAppearanceFile, __LINE__, "No skin in level of detail!");
    return skinned->geometry;
}

void LoadHeadwearSet(int32_t kind, const char* name) {
    // Hat kinds count from 1 and the array from 0; a kind outside 1 to 5 is ignored.
    if (kind >= 1 && kind <= kHeadwearKinds) LoadPartSet(headwearSets[kind - 1], name);
}

void LoadFaceSet(int32_t kind, const char* name) {
    if (kind >= 0 && kind < kFaceKinds) LoadPartSet(faceSets[kind], name);
}

void LoadAppearanceSets() {
    // Drops the references of an earlier load, which the fills below would otherwise overwrite and
    // leak.
    ReleaseAppearanceSets();
    for (int32_t kind = 1; kind <= kHeadwearKinds; ++kind) LoadHeadwearSet(kind, kHeadwearNames[kind - 1]);
    for (int32_t kind = 0; kind < kFaceKinds; ++kind) LoadFaceSet(kind, kFaceNames[kind]);
    VpClump* art = FindClumpResourceByName(kBodyArt);
    if (!art) FatalError(kAppearanceFile, __LINE__, "Bad art for enemy");
    // Read before the uniforms, whose cloth material receives it below.
    desertBodyTexture = VxTextureRead(kDesertBodyTexture, nullptr);
    defaultBodyGeometry = SkinnedGeometry(art);
    // A reference for the global pointer itself, apart from those bodyChoices takes, so the two
    // can be released independently.
    if (defaultBodyGeometry) VpGeometryAddRef(defaultBodyGeometry);
    VpGeometry* bodies[3];
    for (int i = 0; i < 3; ++i) bodies[i] = SkinnedGeometry(FindClumpResourceByName(kBodyNames[i]));
    FillChoiceTable(bodyChoices, defaultBodyGeometry, bodies[0], bodies[1], nullptr, bodies[2]);
    VpGeometry* uniforms[4];
    for (int i = 0; i < 4; ++i) {
        uniforms[i] = SkinnedGeometry(FindClumpResourceByName(kUniformNames[i]));
        // Index 1 needs at least two materials; a uniform with fewer keeps its own textures.
        if (uniforms[i] && uniforms[i]->matList.numMaterials > kUniformClothMaterial)
            VpMaterialSetTexture(uniforms[i]->matList.materials[kUniformClothMaterial], desertBodyTexture);
    }
    FillChoiceTable(uniformChoices, uniforms[0], uniforms[1], uniforms[2], nullptr, uniforms[3]);
}

void ReleaseAppearanceSets() {
    for (AppearanceSet& set : headwearSets) ReleaseSet(set);
    for (AppearanceSet& set : faceSets) ReleaseSet(set);
    ClearChoiceTable(bodyChoices);
    ClearChoiceTable(uniformChoices);
    if (defaultBodyGeometry) VpGeometryDestroy(defaultBodyGeometry);
    defaultBodyGeometry = nullptr;
    if (desertBodyTexture) VxTextureDestroy(desertBodyTexture);
    desertBodyTexture = nullptr;
}

int32_t BodyLodOfDepth(float depth) {
    // Behind the camera, or too deep to count.
    if (!(depth >= 0.0f) || depth >= 2147483648.0f) return kFarthestBodyLod;
    // Counts how often the depth doubles. For depth 20, 20 / 4 gives 5, which takes three halvings
    // to reach 0 (2, 1, 0), so the level is 3 - 1 + 3 = 5. The loop body runs at least once, so
    // depths under 4 still give 3.
    auto n = static_cast<uint32_t>(static_cast<int32_t>(depth)) / uint32_t(kFirstLodDepth);
    int32_t halvings = 0;
    do {
        n >>= 1;
        ++halvings;
    } while (n != 0);
    const int32_t level = halvings - 1 + kNearestBodyLod;
    return level < kFarthestBodyLod ? level : kFarthestBodyLod;
}

int32_t SelectBodyLod(VpAtomic* atomic) {
    VxFrame* cameraFrame = mainCamera ? VxCameraGetFrame(mainCamera) : nullptr;
    VxFrame* frame = atomic ? VpAtomicGetFrame(atomic) : nullptr;
    if (!cameraFrame || !frame) return kNearestBodyLod;
    const VxMatrix* view = VxFrameGetLTM(cameraFrame);
    const VxV3d at = VxFrameGetLTM(frame)->pos;
    const VxV3d d{at.x - view->pos.x, at.y - view->pos.y, at.z - view->pos.z};
    // Depth along the view direction, not distance, so a soldier far to the side can still count
    // as near.
    float depth = d.x * view->at.x + d.y * view->at.y + d.z * view->at.z;
    // Through the scope things look nearer by its magnification.
    if (hero::HeroIsScoped() && hero::HeroInstance->zoomFactorB > 0) depth /= hero::HeroInstance->zoomFactorB;
    return BodyLodOfDepth(depth);
}

void SetLevelGeometries(VpAtomic* atomic, VpGeometry* const* table) {
    for (int32_t level = 0; level < kAppearanceLevels; ++level)
        if (table[level]) MG::SetAtomicLOD(atomic, table[level], level, SelectBodyLod);
}

}  // namespace VXS::enemy
