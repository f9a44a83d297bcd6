/*
 * Keeps a global table of surface records and leads from a collision triangle to its material and
 * flags, and from a material to friction, bounce, effects and sounds.
 * ProcessCollisionWorldSurfaces rewrites the sectors' SURFACE words in place, turning the name
 * hash in the low half into a table index, and stores their address in the sector's plugin data.
 * Triangle lookups read through that address, so they find nothing in a sector until the pass has
 * handled it. SurfaceList fills the same records from attribute packets and frees their sound
 * lists when it is destroyed.
 */
#include "fysx/surfaces.h"

#include <bit>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audiotoolkit.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "maths/gamerand.h"
#include "maths/mgmaths.h"
#include "pluginslots.h"
#include "ps2/addr.h"
#include "soundapi.h"
#include "vpcollis.h"
#include "vpusrdat.h"
#include "vpworld.h"

namespace VXS::fysx {

uint32_t NextImpactSoundFrame = 0;

namespace {

constexpr const char* kSurfacesSource = "source/MG/fysx/surfaces";
// Impact sounds and their pauses draw from the standard generator; it is
// seeded when a level's surface list is made so that a level plays the same
// sounds each run.
constexpr unsigned kImpactSoundSeed = 1;

SurfaceRecord MakeDefaultRecord() {
    SurfaceRecord r{};
    r.nameHash = 0;
    r.name = kMaterialNames[0];
    r.impactEvent = 0;
    r.userValue = 0xFFFFFFFFu;
    r.friction = 0.1f;
    r.bounce = 0.35f;
    return r;
}

SurfaceRecord records[kMaterialCount] = {
    MakeDefaultRecord(), MakeDefaultRecord(), MakeDefaultRecord(), MakeDefaultRecord(), MakeDefaultRecord(),
    MakeDefaultRecord(), MakeDefaultRecord(), MakeDefaultRecord(), MakeDefaultRecord(),
};

// Runs both when a surface list is made and before a collision world is processed, so either may
// come first; a repeat writes the same values. The hashes must be in place before
// ProcessSectorSurfaces compares against them.
void FillRecordNames() {
    for (int i = 0; i < kMaterialCount; ++i) {
        records[i].name = kMaterialNames[i];
        records[i].nameHash = Crc32String(Crc32Table, kMaterialNames[i], 0);
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The names of a sound-list text, each trimmed; empty ones skipped.
template <typename Fn>
void EachSoundName(const char* text, Fn fn) {
    // A local copy, because the names are cut out by writing terminators into the text. Text
    // beyond the limit is dropped, and a name handed to the callback is valid only during that
    // call.
    char copy[kMaxSoundListText + 1];
    std::strncpy(copy, text, kMaxSoundListText);
    // strncpy writes no terminator when the text fills the whole limit.
    copy[kMaxSoundListText] = '\0';
    char* p = copy;
    while (true) {
        char* comma = std::strchr(p, ',');
        if (comma) *comma = '\0';
        while (IsBlank(*p)) ++p;
        char* end = p + std::strlen(p);
        while (end > p && IsBlank(end[-1])) --end;
        *end = '\0';
        // The text " a , ,b " calls the function with "a" and "b"; the blank entry between the
        // commas is passed over.
        if (*p) fn(p);
        if (!comma) break;
        p = comma + 1;
    }
}

// Null when the plugin data has no place in the sector or holds no address yet.
TriangleSurface* SectorSurfaces(VpWorldSector* sector) {
    if (sector == nullptr || sectorDataOffset < 0) return nullptr;
    const auto* data =
        reinterpret_cast<const SectorData*>(reinterpret_cast<const uint8_t*>(sector) + sectorDataOffset);
    return data->surfaces ? FromAddr<TriangleSurface>(data->surfaces) : nullptr;
}

VpWorldSector* ProcessSectorSurfaces(VpWorldSector* sector, void*) {
    VpUserDataArray* surfaces = nullptr;
    const int32_t count = VpUserDataSectorCountArrays(sector);
    for (int32_t i = 0; i < count; ++i) {
        VpUserDataArray* a = VpUserDataSectorGetArray(sector, i);
        if (a && a->name && std::strcmp(a->name, "SURFACE") == 0) {
            surfaces = a;
            break;
        }
    }
    // Words are read by triangle index: an array that is not integers or
    // is shorter than the sector's triangles is not used.
    if (surfaces == nullptr || sectorDataOffset < 0) return sector;
    if (surfaces->format != vpUSERDATAINT || surfaces->numElements < sector->numTriangles) return sector;
    auto* data = reinterpret_cast<SectorData*>(reinterpret_cast<uint8_t*>(sector) + sectorDataOffset);
    const uint32_t words = ToAddr(surfaces->data);
    // Rewritten already: a second pass would read material indices as name
    // hashes and turn every material into default_surface.
    if (data->surfaces == words) return sector;
    data->surfaces = words;
    const int32_t n = VpUserDataArrayGetCount(surfaces);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t word = static_cast<uint32_t>(VpUserDataArrayGetInt(surfaces, i));
        const uint32_t h = word & 0xFFFFu;
        // Index 0 stands both for a word without a hash and for a hash that matches no name, so
        // unknown materials behave as the first record.
        uint32_t material = 0;
        if (h != 0) {
            for (uint32_t m = 0; m < kMaterialCount; ++m) {
                if ((records[m].nameHash & 0xFFFFu) == h) {
                    material = m;
                    break;
                }
            }
        }
        // The upper half is kept. If the low half of the hash of "metal" were 0xABCD, the word
        // 0x0004ABCD would become 0x00040002.
        VpUserDataArraySetInt(surfaces, i, static_cast<int32_t>((word & 0xFFFF0000u) | material));
    }
    return sector;
}

}  // namespace

void ImpactSoundList::Clear() {
    delete[] ids;
    ids = nullptr;
    count = 0;
}

// Releases the old ids first and sets the count only on success, so after a failure the list is
// empty. At least one element is allocated, so a size of 0 still succeeds.
bool ImpactSoundList::Allocate(uint32_t n) {
    Clear();
    ids = new (std::nothrow) int32_t[n ? n : 1]();
    if (ids == nullptr) return false;
    count = n;
    return true;
}

// Goes over the text twice, once to count and once to fill. Both passes split it alike, so the
// index stays below the allocated count. A text without names returns false and leaves the earlier
// ids in place, though the property has already changed.
bool ImpactSoundList::Parse(const char* text, uint32_t soundProperty) {
    property = soundProperty;
    if (text == nullptr) return false;
    uint32_t n = 0;
    EachSoundName(text, [&](const char*) { ++n; });
    if (n == 0 || !Allocate(n)) return false;
    uint32_t i = 0;
    EachSoundName(text, [&](const char* name) { ids[i++] = AudioToolkitManager::FindSoundByName(name); });
    return true;
}

bool ImpactSoundList::Play(int32_t id, const VxV3d* position) const {
    // The id -1 stands for no sound; the false result lets PlayImpactSound try its fallback.
    if (id == -1) return false;
    VXS::Sound::PlayByIndexWithProperty(id, position, static_cast<int>(property), 0, 1.0f);
    return true;
}

// An index outside the table gives record 0, so callers get a valid record for any material
// number.
SurfaceRecord* GetSurfaceRecord(uint32_t index) { return &records[index < kMaterialCount ? index : 0]; }

uint16_t FindMaterialByName(const char* name) {
    if (name == nullptr) return 0;
    for (uint16_t i = 0; i < kMaterialCount; ++i) {
        if (std::strcmp(records[i].name, name) == 0) return i;
    }
    // The same result as for "default_surface", so a caller cannot tell an unknown name from the
    // default.
    return 0;
}

// The first word names the material, the later ones flags: "metal_NoShoot_NoDecal" gives material
// 2 and adds the flags 0x4001. "default_surface" is itself split at its underscore, yet still ends
// as material 0 with no flag. Flags are added to those already in the output, so the caller must
// start from a cleared value.
void ParseSurfaceName(const char* name, TriangleSurface* out) {
    if (name == nullptr) return;
    const char* part = name;
    bool first = true;
    while (true) {
        const char* underscore = std::strchr(part, '_');
        const size_t length = underscore ? size_t(underscore - part) : std::strlen(part);
        char word[64];
        // Longer words are cut to 63 characters, which leaves room for the terminator.
        const size_t n = length < sizeof word - 1 ? length : sizeof word - 1;
        std::memcpy(word, part, n);
        word[n] = '\0';
        if (first) {
            out->material = FindMaterialByName(word);
            first = false;
        } else {
            for (int bit = 0; bit < 15; ++bit) {
                if (std::strcmp(word, kFlagNames[bit]) == 0) out->flags |= uint16_t(1u << bit);
            }
        }
        if (!underscore) break;
        part = underscore + 1;
    }
}

// The buffer needs at least 18 bytes, for the 17 characters of the unknown text and the
// terminator. Unlike GetSurfaceRecord, a number outside the table is reported as unknown here
// rather than taken as the default.
void GetMaterialName(TriangleSurface surface, char* out) {
    std::strcpy(out,
                surface.material < kMaterialCount ? records[surface.material].name : "*UNKNOWN SURFACE*");
}

// Each name is followed by a blank, the last one too. With all fifteen flags set the text takes
// 169 bytes including the terminator, so the buffer must hold that many.
void GetFlagNames(TriangleSurface surface, char* out) {
    out[0] = '\0';
    for (int bit = 0; bit < 15; ++bit) {
        if (surface.flags & (1u << bit)) {
            std::strcat(out, kFlagNames[bit]);
            std::strcat(out, " ");
        }
    }
}

float GetFriction(uint32_t material) { return GetSurfaceRecord(material)->friction; }
float GetBounce(uint32_t material) { return GetSurfaceRecord(material)->bounce; }

bool ProcessCollisionWorldSurfaces(VpWorld* world) {
    if (world == nullptr) FatalError(kSurfacesSource, 496, "asked to process NULL collision world");
    FillRecordNames();
    VpWorldEachSector(world, ProcessSectorSurfaces, nullptr);
    return true;
}

}  // namespace VXS::fysx

namespace VXS {

bool SurfaceListExists = false;

using fysx::GetSurfaceRecord;
using fysx::SurfaceRecord;

SurfaceList::SurfaceList() {
    // The lists would share the one global table, and destroying either would free the sounds of
    // the other.
    if (SurfaceListExists) FatalError(fysx::kSurfacesSource, 524, "Two surface lists in level?");
    SurfaceListExists = true;
    fysx::FillRecordNames();
    SeedGameRand(fysx::kImpactSoundSeed);
}

SurfaceList::~SurfaceList() {
    // Only the sound ids are owned memory; the other values stay in the shared records.
    for (int m = 0; m < fysx::kMaterialCount; ++m) {
        for (fysx::ImpactSoundList& list : GetSurfaceRecord(m)->impactSounds) list.Clear();
    }
    SurfaceListExists = false;
}

void SurfaceList::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "SurfaceList"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& command = it.GetCommand();
        const uint32_t a = command.GetCommandId();
        // The command id holds both numbers, record times 9 plus property: id 21 is record 2,
        // "metal", and property 3, its sound list 1. Ids from 81 up fall back to record 0.
        SurfaceRecord* r = GetSurfaceRecord(a / 9);
        const uint32_t property = a % 9;
        const bool isText = property == 3 || property == 6 || property == 7 || property == 8;
        if (isText) {
            // The text must end inside its command.
            const char* text = command.GetString();
            if (command.DataSize() == 0 || std::memchr(text, '\0', command.DataSize()) == nullptr) continue;
            switch (property) {
            case 3: r->impactSounds[1].Parse(text, 1); break;
            case 6: r->impactSounds[2].Parse(text, 1); break;
            case 7: r->impactSounds[3].Parse(text, 1); break;
            default: r->impactEvent = GameEventIdFromName(text); break;
            }
            continue;
        }
        // The word is read only when the command carries all four of its bytes.
        if (command.DataSize() < 4) continue;
        const uint32_t word = command.GetWord();
        switch (property) {
        case 0: r->userValue = word; break;
        // The word carries the bits of a real, so it is reinterpreted, not converted.
        case 1: r->friction = std::bit_cast<float>(word); break;
        case 2: r->bounce = std::bit_cast<float>(word); break;
        case 4: r->impactPuff = word != 0; break;
        case 5: r->impactSparks = word != 0; break;
        default: break;
        }
    }
}

bool SurfaceList::GetTriangleSurface(VpWorldSector* sector, const VpCollisionTriangle* triangle,
                                     fysx::TriangleSurface* out) {
    // The words already hold material indices by now, since the address found here is stored by
    // the pass that rewrites them.
    fysx::TriangleSurface* words = fysx::SectorSurfaces(sector);
    if (words == nullptr || triangle == nullptr || triangle->index < 0) return false;
    *out = words[triangle->index];
    return true;
}

uint16_t SurfaceList::GetTriangleFlags(VpWorldSector* sector, const VpCollisionTriangle* triangle) {
    fysx::TriangleSurface s{0, 0};
    // A failed lookup reads as a triangle without flags.
    return GetTriangleSurface(sector, triangle, &s) ? s.flags : 0;
}

bool SurfaceList::HasImpactPuff(uint32_t material) { return GetSurfaceRecord(material)->impactPuff != 0; }
bool SurfaceList::HasImpactSparks(uint32_t material) { return GetSurfaceRecord(material)->impactSparks != 0; }

void SurfaceList::SendImpactEvent(uint32_t material, void* data) {
    SendGameEvent(GetSurfaceRecord(material)->impactEvent, data);
}

bool SurfaceList::PlayImpactSound(uint32_t material, uint32_t list, const VxV3d* position) {
    if (list >= fysx::kImpactSoundLists) return false;
    // The material's own record is tried first and the default one second, so a material without
    // sounds still makes the default's. For material 0 both turns use the same record.
    for (SurfaceRecord* r : {GetSurfaceRecord(material), GetSurfaceRecord(0)}) {
        const fysx::ImpactSoundList& sounds = r->impactSounds[list];
        // The cast keeps the remainder from being negative, and the test on the count avoids a
        // division by zero for an empty list.
        const int32_t id = sounds.count > 0 ? sounds.ids[uint32_t(GameRand()) % sounds.count] : -1;
        if (sounds.Play(id, position)) return true;
    }
    return false;
}

namespace {

CAttributeHandler* CreateSurfaceList(const CAttributePacket&) { return new SurfaceList; }

// Lets a level create the list by its class name; the packet itself is not needed to construct it.
const CClassRegistrar surfaceListRegistrar("SurfaceList", CreateSurfaceList);

}  // namespace

}  // namespace VXS
