// The framework's own attribute class "CSystemCommands" (which resource an
// entity shows, where, whether it collides, whether it is hidden), the
// instancing of clumps and atomics from the resources it names, their
// placement in the world slots and their clean destruction, and the
// watcher of materials that a behaviour changes. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"

struct VpAtomic;
struct VpClump;
struct VpLight;
struct VpMaterial;
struct VpSkin;
struct VpWorld;
struct VxFrame;

namespace VXS {

class CEventHandler;

enum SystemCommandId : uint32_t {
    kSysResourceId = 0,
    kSysMatrix = 1,
    kSysCustomFlag = 2,
    kSysCollision = 3,
    kSysHidden = 4,
};

class CSystemCommands {
public:
    static const char* GetResourceId(const CAttributePacket& packet);
    // A resource id command whose id is terminated inside the command.
    static bool IsResourceId(const CAttributeCommand& command);
    static void* FindResourceByType(const CAttributePacket& packet, const char* type);
    static void HandleSystemCommands(VpClump* clump, const CAttributePacket& packet);
    static void HandleAtomicSystemCommands(VpAtomic* atomic, const CAttributePacket& packet);
    // Only the matrix, to the frame of a light, camera or other framed object.
    static void HandleFrameSystemCommands(void* object, const CAttributePacket& packet);
};

void AddAtomicToWorld(VpAtomic* atomic);
void AddClumpToWorld(VpClump* clump);
void AddLightToWorld(VpLight* light);
VpWorld* CreateMainWorld();
// Clumps, then lights, then atomics still tied to `from`'s sectors, into `to`.
void MoveWorldContents(VpWorld* from, VpWorld* to);
// Draws the clump's visible atomics that the current camera sees.
void RenderClumpAtomics(VpClump* clump);

VpClump* CloneClumpFromPacket(const CAttributePacket& packet, CEventHandler* owner);
VpClump* CreateClumpFromPacket(const CAttributePacket& packet, CEventHandler* owner);
VpAtomic* CloneAtomicFromPacket(const CAttributePacket& packet, CEventHandler* owner);
VpAtomic* CreateAtomicFromPacket(const CAttributePacket& packet, CEventHandler* owner);
VpSkin* GetClumpSkin(VpClump* clump);

void DestroyClump(VpClump* clump);
void DestroyAtomic(VpAtomic* atomic);
void DestroyLight(VpLight* light);
inline void DestroyClumpAndClear(VpClump*& clump) { DestroyClump(clump), clump = nullptr; }
inline void DestroyAtomicAndClear(VpAtomic*& atomic) { DestroyAtomic(atomic), atomic = nullptr; }
inline void DestroyLightAndClear(VpLight*& light) { DestroyLight(light), light = nullptr; }
bool DestroyFrameIfEmpty(VxFrame* frame);
void SetClumpVisible(VpClump* clump, bool visible);
void SetClumpCollision(VpClump* clump, bool collide);

namespace MaterialHelper {

class CMaterialEvent {
public:
    CMaterialEvent();
    virtual ~CMaterialEvent();
    virtual void Unused() = 0;
    virtual void OnMaterialCopy(VpMaterial* source, VpMaterial* destination) = 0;
    virtual void OnMaterialDestroy(VpMaterial* material) = 0;

    static void SetMaterialEvent(VpMaterial* material, CMaterialEvent* watcher);
    static CMaterialEvent* GetMaterialEvent(VpMaterial* material);
    bool AddMaterialReference(VpMaterial* material);
    void RemoveMaterialReference(VpMaterial* material);
    void ClearMaterialReferences();
    using Callback = void* (*)(VpMaterial* material, void* data);
    void* ForEachMaterial(Callback callback, void* data);
    // The node's reference count, 0 when the material is not listed.
    int32_t ReferenceCount(VpMaterial* material) const;
    // 16 bytes: next, previous, material, count.
    static int32_t NodeSize();

private:
    struct Node;
    Node* Find(VpMaterial* material) const;
    Node* head = nullptr;
};

// Entry 16 of the plugin table: the watcher slot on materials (id 0x7FE).
bool MaterialWatcherPluginAttach();
// Nodes in the shared free list (tests).
int LiveMaterialNodes();

}  // namespace MaterialHelper

}  // namespace VXS
