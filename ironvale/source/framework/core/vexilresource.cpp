/*
 * Reads level assets from a stream into engine objects, audio wave dictionaries or plain text, and
 * takes them apart again when they are unloaded. Each handler answers for its own type strings: a
 * load builds the object that the type string names, and an unload given the same string casts the
 * pointer back and picks the matching way to release it. For engine types the chunk header chooses
 * the reader, so the chunk kind is checked against the type string before anything is built.
 * Worlds, clumps and atomics also get mipmap values and a default environment map, the former when
 * a main camera exists. An unloaded world is first taken out of the shared world slots.
 */
#include "vexilresource.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "MG/hooks/hooks.h"
#include "audiotoolkit.h"
#include "modules/FX/fxenvmap.h"
#include "plcore/vxchunk.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "plugin/userdata/vpusrdat.h"
#include "pluginslots.h"
#include "startup/sky/sky.h"
#include "tool/2d/vt2d.h"
#include "tool/2danim/vt2danim.h"
#include "tool/anim/vtanim.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vtmipmapk.h"
#include "vximage.h"
#include "vxa_wavedict_ee.h"
#include "vxframe.h"
#include "vxobjstream.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS {

namespace {

CVexilResource vexilResource;
CAudioResource audioResource;
CTextResource textResource;

// The engine types after "vxID" and one separator character.
constexpr const char* kEngineTypes[] = {"WORLD",          "TEXDICTIONARY", "CLUMP",    "ATOMIC",
                                        "HANIMANIMATION", "2DMAESTRO",     "2DPLUGIN", "PITEXDICTIONARY"};

// The part of an engine type after "vxID" and its separator.
const char* EngineTypeTail(const char* type) {
    // The separator itself is not checked: "vxID_CLUMP" and "vxID CLUMP" both give "CLUMP". A bare
    // "vxID" is refused here, because stepping five characters on would pass its terminator.
    // "vxID_" gives an empty tail, which equals no known type.
    if (!type || std::strncmp(type, "vxID", 4) != 0 || type[4] == '\0') return nullptr;
    return type + 5;
}

// Whether a chunk of `chunkType` may be held under the engine type `tail`.
// The unload destroys what the type names (a world, a clump, a dictionary,
// ...), so each of those types holds only its own chunk; the others (2D
// plug-in data) hold whatever chunk.
bool ChunkFitsType(const char* tail, uint32_t chunkType) {
    struct Kind {
        const char* tail;
        uint32_t chunk, alternative;
    };
    // Both dictionary names accept both dictionary chunks, since their unload is the same. Load
    // still returns null for a kChunkPITexDictionary chunk, so passing this table does not mean
    // that the chunk can be read.
    static constexpr Kind kKinds[] = {
        {"WORLD", kChunkWorld, kChunkWorld},
        {"CLUMP", kChunkClump, kChunkClump},
        {"ATOMIC", kChunkAtomic, kChunkAtomic},
        {"HANIMANIMATION", kChunkAnimation, kChunkAnimation},
        {"2DMAESTRO", kChunk2dMaestro, kChunk2dMaestro},
        {"TEXDICTIONARY", kChunkTexDictionary, kChunkPITexDictionary},
        {"PITEXDICTIONARY", kChunkTexDictionary, kChunkPITexDictionary},
    };
    // A type without the engine prefix limits nothing here, and neither does a tail missing from
    // the table, such as "2DPLUGIN".
    if (!tail) return true;
    for (const Kind& k : kKinds)
        if (std::strcmp(tail, k.tail) == 0) return chunkType == k.chunk || chunkType == k.alternative;
    return true;
}

// Mipmap K of an atomic: for a moment in a clump of its own on a frame of
// its own.
void AtomicMipmapK(VpAtomic* atomic) {
    // The computation takes a clump, so the atomic is lent to a temporary one. If the clump or its
    // frame cannot be created, the atomic is left as it was, without computed values.
    VpClump* clump = VpClumpCreate();
    VxFrame* frame = clump ? VxFrameCreate() : nullptr;
    if (!frame) {
        if (clump) VpClumpDestroy(clump);
        return;
    }
    VpClumpSetFrame(clump, frame);
    // Remembered because the next line replaces it; the caller's atomic must end up on the frame
    // it came with.
    VxFrame* own = VpAtomicGetFrame(atomic);
    VpAtomicSetFrame(atomic, frame);
    VpClumpAddAtomic(clump, atomic);
    VtMipmapKClumpCompute(clump, mainCamera);
    // The atomic leaves the clump and gets its own frame back before the temporary pair is
    // destroyed, so it never refers to either of them afterwards.
    VpClumpRemoveAtomic(clump, atomic);
    VpAtomicSetFrame(atomic, own);
    VpClumpSetFrame(clump, nullptr);
    VpClumpDestroy(clump);
    VxFrameDestroy(frame);
}

}  // namespace

uint8_t* ReadChunkData(uint32_t length, VxStream* stream) {
    VxPayloadReader payload(stream, length);
    // Checked before allocating, so that a false length in a damaged header cannot ask for a huge
    // block. A failed allocation also gives null, and a short read frees the block again.
    if (!payload.Holds(length, 1)) return nullptr;
    auto* block = new (std::nothrow) uint8_t[length];
    if (block && !payload.Read(block, length)) {
        delete[] block;
        return nullptr;
    }
    return block;
}

VxTexDictionary* CVexilResource::ReadTextureDictionary(VxStream* stream) {
    VxTexDictionary* dictionary = VxTexDictionaryStreamRead(stream);
    if (dictionary) VxTexDictionaryForAllTextures(dictionary, DropTextureUserData, nullptr);
    // Runs after a failed read too, so the current dictionary is null whatever the result.
    VxTexDictionarySetCurrent(nullptr);
    return dictionary;
}

bool CVexilResource::IsHandled(const char* type) {
    const char* tail = EngineTypeTail(type);
    if (!tail) return false;
    for (const char* known : kEngineTypes)
        if (std::strcmp(tail, known) == 0) return true;
    return false;
}

void* CVexilResource::Load(const char* name, const char* type, const char* searchPath, VxStream* stream,
                           uint32_t size, uint32_t*) {
    if (searchPath) VxImageSetPath(searchPath);
    VxChunkHeaderInfo header{};
    // This takes the header off the stream, so the readers below start at the chunk's body.
    if (!VxStreamReadChunkInfo(stream, &header)) return nullptr;
    // What the type names is what its unload destroys: another chunk under
    // it is refused (a raw block unloaded as a dictionary would be taken
    // apart as one).
    if (!ChunkFitsType(EngineTypeTail(type), header.type)) return nullptr;
    switch (header.type) {
    case kChunkWorld: {
        VpWorld* world = VpWorldStreamRead(stream);
        if (world) {
            // The computation needs a camera; a world loaded before the main camera exists goes
            // without it.
            if (mainCamera) VtMipmapKWorldCompute(world, mainCamera);
            FX::AssignDefaultEnvironmentMap(world);
        }
        return world;
    }
    case kChunkClump: {
        VpClump* clump = VpClumpStreamRead(stream);
        if (clump) {
            if (mainCamera) VtMipmapKClumpCompute(clump, mainCamera);
            FX::AssignDefaultEnvironmentMap(clump);
        }
        return clump;
    }
    case kChunkAtomic: {
        VpAtomic* atomic = VpAtomicStreamRead(stream);
        if (atomic) {
            if (mainCamera) AtomicMipmapK(atomic);
            FX::AssignDefaultEnvironmentMap(atomic);
        }
        return atomic;
    }
    case kChunkTexDictionary: return ReadTextureDictionary(stream);
    case kChunkAnimation: return VtAnimAnimationStreamRead(stream);
    case kChunkPITexDictionary: return nullptr;
    case kChunk2dFont: {
        Vt2dFont* font = Vt2dFontStreamRead(stream);
        // A font without a name is still returned, but cannot be entered in the dictionary.
        if (font && name) _vt2dFontDictionaryAdd(name, font);
        return font;
    }
    case kChunk2dMaestro: return VtMaestroStreamRead(nullptr, stream);
    default:
        // The payload lies inside the resource's bytes after its header: a
        // length past them is refused before anything is allocated.
        if (size < sizeof(VxChunkHeader) || header.length > size - sizeof(VxChunkHeader)) return nullptr;
        return ReadChunkData(header.length, stream);
    }
}

bool CVexilResource::UnLoad(const char* type, void* data) {
    const char* tail = EngineTypeTail(type);
    if (!tail) return false;
    if (std::strcmp(tail, "WORLD") == 0) {
        auto* world = static_cast<VpWorld*>(data);
        for (int slot : {1, 0}) {
            // The globals let go of the world before it is destroyed, so nothing reached through a
            // slot points at freed memory. currentWorld is cleared when the world was found in a
            // slot.
            if (world == worldSlots[slot]) {
                worldSlots[slot] = nullptr;
                currentWorld = nullptr;
            }
        }
        return VpWorldDestroy(world);
    }
    if (std::strcmp(tail, "TEXDICTIONARY") == 0 || std::strcmp(tail, "PITEXDICTIONARY") == 0) {
        // The dictionary is queued for destruction rather than destroyed here, and success is
        // reported at once.
        QueueTexDictionaryDestroy(static_cast<VxTexDictionary*>(data));
        return true;
    }
    if (std::strcmp(tail, "CLUMP") == 0) return VpClumpDestroy(static_cast<VpClump*>(data));
    if (std::strcmp(tail, "ATOMIC") == 0) return VpAtomicDestroy(static_cast<VpAtomic*>(data));
    if (std::strcmp(tail, "HANIMANIMATION") == 0)
        return VtAnimAnimationDestroy(static_cast<VtAnimAnimation*>(data));
    if (std::strcmp(tail, "2DMAESTRO") == 0) return VtMaestroDestroy(static_cast<VtMaestro*>(data)) != 0;
    if (std::strcmp(tail, "2DPLUGIN") == 0) return true;
    return false;
}

bool CAudioResource::IsHandled(const char* type) { return type && std::strcmp(type, "vxaID_WAVEDICT") == 0; }

void* CAudioResource::Load(const char*, const char* type, const char*, VxStream* stream, uint32_t,
                           uint32_t*) {
    if (!IsHandled(type)) return nullptr;
    // Looks for the wave dictionary chunk, and gives up if the stream holds none.
    if (!VxStreamFindChunk(stream, ee::kVxaChunkWaveDict, nullptr, nullptr)) return nullptr;
    ee::VxaWaveDict* dictionary = ee::VxaWaveDictStreamRead(nullptr, stream, nullptr, nullptr, nullptr, 0);
    if (dictionary) AudioToolkitManager::AddWaveDictionary(dictionary);
    return dictionary;
}

bool CAudioResource::UnLoad(const char*, void* data) {
    // The sound system lets the dictionary's voices go and destroys it.
    AudioToolkitManager::RemoveWaveDictionary(static_cast<ee::VxaWaveDict*>(data));
    return true;
}

bool CTextResource::IsHandled(const char* type) { return type && std::strcmp(type, "TEXT") == 0; }

void* CTextResource::Load(const char*, const char*, const char*, VxStream* stream, uint32_t size,
                          uint32_t* outSize) {
    VxPayloadReader text(stream, size);
    if (!text.Holds(size, 1)) return nullptr;
    // Room for the terminator: a size of 5 allocates 6 bytes, with the zero at index 5, while
    // outSize reports 5. The block comes from operator new, so UnLoad must return it through
    // operator delete.
    auto* chars = static_cast<char*>(::operator new(size_t(size) + 1, std::nothrow));
    if (!chars) return nullptr;
    if (!text.Read(chars, size)) {
        ::operator delete(chars);
        return nullptr;
    }
    chars[size] = '\0';
    if (outSize) *outSize = size;
    return chars;
}

bool CTextResource::UnLoad(const char*, void* data) {
    ::operator delete(data);
    return true;
}

}  // namespace VXS
