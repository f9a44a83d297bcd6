// Surfaces: the 32-bit surface word of every collision triangle and proxy
// face (a material index and surface flags), the nine material records
// with their friction, bounce, impact effects and impact sounds, the
// level's "SurfaceList" behaviour that sets them, and the pass that turns
// a collision world's "SURFACE" user data into material indices.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "event/gevent.h"

#include "fysx/surfacenames.h"

struct VpWorld;
struct VpWorldSector;
struct VpCollisionTriangle;
struct VxV3d;

namespace VXS::fysx {

// Low half the material index (0 to 8), high half the surface flags.
struct TriangleSurface {
    uint16_t material;
    uint16_t flags;
};
static_assert(sizeof(TriangleSurface) == 4);

enum SurfaceFlag : uint16_t {
    kSurfaceNoShoot = 0x0001,
    kSurfaceNoCameraCollide = 0x0002,
    kSurfaceOnlyCameraCollide = 0x0004,
    kSurfaceShadowed1 = 0x0008,
    kSurfaceShadowed2 = 0x0010,
    kSurfaceShadowed3 = 0x0020,
    kSurfaceShadowed4 = 0x0040,
    kSurfaceNotWalkable = 0x0080,
    kSurfaceSeeThru = 0x0100,
    kSurfaceShotRicochet = 0x0200,
    kSurfaceShotRefracted = 0x0400,
    kSurfaceShotPassThru = 0x0800,
    kSurfaceVaultable = 0x1000,
    kSurfaceNoCover = 0x2000,
    kSurfaceNoDecal = 0x4000,
};

constexpr int kImpactSoundLists = 4;
// Longest sound-list text read (longer ones are cut there).
constexpr int kMaxSoundListText = 127;

// The sounds of one kind of impact on a material.
struct ImpactSoundList {
    uint32_t count = 0;
    int32_t* ids = nullptr;  // -1: a sound that is not loaded
    uint32_t property = 1;   // the sound-property entry played with

    // Frees the ids.
    void Clear();
    // `n` zeroed ids; false when they cannot be had.
    bool Allocate(uint32_t n);
    // A comma-separated list of sound names (blanks around names ignored,
    // empty names skipped); false when it names none.
    bool Parse(const char* text, uint32_t soundProperty);
    // Plays sound `id` at `position`; false for -1.
    bool Play(int32_t id, const VxV3d* position) const;
};

struct SurfaceRecord {
    uint32_t nameHash;
    const char* name;
    GEventId impactEvent;
    uint32_t userValue;
    float friction;
    float bounce;
    uint32_t impactPuff;
    uint32_t impactSparks;
    ImpactSoundList impactSounds[kImpactSoundLists];
};

// Record `index` (0 to 8); any other index reads record 0.
SurfaceRecord* GetSurfaceRecord(uint32_t index);
// Index of the material named exactly `name`; 0 for none or null.
uint16_t FindMaterialByName(const char* name);
// "material_Flag_Flag...": the material and the named flags set; unknown
// parts are ignored.
void ParseSurfaceName(const char* name, TriangleSurface* out);
// The material's name, "*UNKNOWN SURFACE*" past the last.
void GetMaterialName(TriangleSurface surface, char* out);
// The names of the set flags in bit order, each followed by a blank.
void GetFlagNames(TriangleSurface surface, char* out);
float GetFriction(uint32_t material);
float GetBounce(uint32_t material);
// Turns the "SURFACE" user data of the world's sectors into surface words
// and points each sector's surface slot at them. A world runs through it
// once: a sector whose slot already points at its words is left alone.
// Fatal for a null world.
bool ProcessCollisionWorldSurfaces(VpWorld* world);

// The first frame at which a point response may play an impact sound.
extern uint32_t NextImpactSoundFrame;

}  // namespace VXS::fysx

namespace VXS {

// "SurfaceList": the level's material values. Command a sets property a % 9
// of record a / 9 (ids 81 and above: record 0):
//   0 u32 user value  1 f32 friction  2 f32 bounce  3 string sound list 1
//   4 u32 impact puff  5 u32 impact sparks  6 string sound list 2
//   7 string sound list 3  8 string impact game event
// One per level; a second is fatal.
class SurfaceList : public CAttributeHandler {
public:
    SurfaceList();
    ~SurfaceList() override;
    SurfaceList(const SurfaceList&) = delete;
    SurfaceList& operator=(const SurfaceList&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;

    // The triangle's word from its sector; false (and `out` untouched) when
    // the sector has no surface words.
    static bool GetTriangleSurface(VpWorldSector* sector, const VpCollisionTriangle* triangle,
                                   fysx::TriangleSurface* out);
    static uint16_t GetTriangleFlags(VpWorldSector* sector, const VpCollisionTriangle* triangle);
    static bool HasImpactPuff(uint32_t material);
    static bool HasImpactSparks(uint32_t material);
    static void SendImpactEvent(uint32_t material, void* data);
    // A random sound of list `list` of the material, else of default_surface;
    // whether one was started.
    static bool PlayImpactSound(uint32_t material, uint32_t list, const VxV3d* position);
};

// A surface list exists.
extern bool SurfaceListExists;

}  // namespace VXS
