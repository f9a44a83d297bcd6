// The engine's own resources: worlds, clumps, atomics, texture
// dictionaries, animations, 2D fonts and 2D maestros read from engine chunks; wave
// dictionaries for the audio; raw text. One static handler of each kind
// registers itself with the resource registry.
#pragma once

#include <cstdint>

#include "ResourceManager/resource.h"

struct VxStream;
struct VxTexDictionary;

namespace ee {
struct VxaWaveDict;
}

namespace VXS {

// Engine chunk types a level asset may hold.
enum VexilChunk : uint32_t {
    kChunkWorld = 11,
    kChunkClump = 16,
    kChunkAtomic = 20,
    kChunkTexDictionary = 22,
    kChunkAnimation = 27,
    kChunkPITexDictionary = 35,
    kChunk2dFont = 400,
    kChunk2dMaestro = 433,
};

class CVexilResource : public CResourceHandler {
public:
    // A texture dictionary chunk's body (its header taken) as a level
    // keeps it: its textures without user data; no dictionary is current
    // afterwards. Null when it cannot be read.
    static VxTexDictionary* ReadTextureDictionary(VxStream* stream);
    bool IsHandled(const char* type) override;
    void* Load(const char* name, const char* type, const char* searchPath, VxStream* stream, uint32_t size,
               uint32_t* outSize) override;
    bool UnLoad(const char* type, void* data) override;
};

class CAudioResource : public CResourceHandler {
public:
    bool IsHandled(const char* type) override;
    void* Load(const char* name, const char* type, const char* searchPath, VxStream* stream, uint32_t size,
               uint32_t* outSize) override;
    bool UnLoad(const char* type, void* data) override;
};

// "TEXT": the bytes as stored, followed by one terminator so that text
// walkers stop at its end.
class CTextResource : public CResourceHandler {
public:
    bool IsHandled(const char* type) override;
    void* Load(const char* name, const char* type, const char* searchPath, VxStream* stream, uint32_t size,
               uint32_t* outSize) override;
    bool UnLoad(const char* type, void* data) override;
};

// The chunk's bytes in a new[] block (its length from the header); null
// when the stream ends first.
uint8_t* ReadChunkData(uint32_t length, VxStream* stream);

}  // namespace VXS
