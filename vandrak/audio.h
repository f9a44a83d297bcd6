// The game's sound front end: starts Ruvo and checks TVSND, renders it once
// a frame, pauses every player but "Frontend", sets the master volume,
// keeps each WAD slot's sound data in a memory layer of its own, and makes
// the emitters strats play on. `CAudioStreamServices` hands a streamed WAD's
// sound memory and banks to it.
#pragma once
#include <cstdint>

#include "Common/SndPool.h"
#include "streammanager.h"

namespace MathLib {
struct Matrix;
}

namespace Ruvo {
class ISndSystem;
class ISndResource;
class ISndFile;
class ISndEmitter;
}  // namespace Ruvo

class CAudio {
public:
    static constexpr int kLayers = 9;  // WAD slots -4..4
    static constexpr int kNodes = 256;

    CAudio();
    static CAudio* _instance;
    // The one front end, made on first use.
    static CAudio* Instance();

    int Init();
    void Shutdown();
    void Reset() {}
    void Pause(bool pause);
    // Renders the frame with the camera strat as listener; `matrix` is not read.
    void Update(MathLib::Matrix* matrix);
    void SetMasterVolume(float volume);

    void SetMemoryLayer(int layer);
    unsigned AllocSPUMemory(unsigned first, unsigned size);
    void FreeSPUMemory(int layer);
    Ruvo::ISndResource* LoadFromMemory(unsigned char* data, int layer);
    // Binds a loaded resource to its sample data and disc stream and records
    // it in the layer; false when it could not be recorded (it is then let go).
    bool PatchResource(Ruvo::ISndResource* resource, unsigned spuBase, int layer, unsigned streamSector,
                       Ruvo::ISndFile* file);
    Ruvo::ISndEmitter* CreateEmitter(const char* playerName, unsigned flags);

    Ruvo::ISndSystem* System() const { return system; }
    const Ruvo::ISndMemory::CState& LayerState(int layer) const { return layerState[layer + 4]; }
    int FreeNodes() const;
    int LayerCount(int layer) const;

private:
    struct ResourceNode {
        ResourceNode* next;
        ResourceNode* prev;
        Ruvo::ISndResource* resource;
    };
    static void Unlink(ResourceNode* n);
    static void Append(ResourceNode* head, ResourceNode* n);
    static int Count(const ResourceNode* head);
    void Patch(Ruvo::ISndResource* r, unsigned spuBase, unsigned streamSector, Ruvo::ISndFile* file,
               const uint8_t* image, uint32_t imageSize);

    Ruvo::ISndSystem* system = nullptr;
    Ruvo::ISndMemory::CState layerState[kLayers];
    ResourceNode resourceNodes[kNodes];
    ResourceNode layerResources[kLayers];
    // The bank image loaded last: a stream's data inside it is not on the disc.
    const uint8_t* loadedImage = nullptr;
    uint32_t loadedSize = 0;
};

// The stream manager's sound hooks, answered by the front end.
class CAudioStreamServices : public CStreamServices {
public:
    void SetMemoryLayer(int slot) override;
    u32 AllocSPUMemory(u32 direction, u32 size) override;
    void FreeSPUMemory(int slot) override;
    u32 LoadSoundBank(void* bank, int slot, u32 soundAddress, u32 streamSector,
                      AsyncFileWrapper* file) override;
};
