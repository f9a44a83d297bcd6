// System commands, instancing from packet resources, world placement,
// destruction and the material watcher.
#include "syscommands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ResourceManager/resource.h"
#include "pluginslots.h"
#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxmemory.h"
#include "plcore/vxplugin.h"
#include "plugin/skin/vpskin.h"
#include "ps2/addr.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS {

namespace {

// Turns attribute packets into engine objects and looks after those objects until they are
// destroyed. A packet's resource id leads to a loaded atomic or clump, which is cloned, given an
// owner and a frame, and added to a world; the system commands in the packet then set its matrix
// and flags. The destroy functions undo this in order, taking an object off its frame, clump and
// world before freeing it. The last part keeps a watcher's address in each material and lets
// watchers count their references to materials, with nodes from one pool shared by all watchers.
constexpr const char* kClassName = "CSystemCommands";

// Works for objects that begin with a VxObject whose parent is their frame, so callers may pass an
// atomic or a light as a plain pointer.
VxFrame* FrameOf(void* object) { return static_cast<VxFrame*>(static_cast<VxObject*>(object)->parent); }
VxFrame* ParentOf(VxFrame* frame) { return static_cast<VxFrame*>(frame->object.parent); }

void SetMatrix(VxFrame* frame, const CAttributeCommand& command) {
    // Too little data leaves the frame as it was; bytes beyond one matrix are ignored.
    if (frame == nullptr || command.DataSize() < sizeof(VxMatrix)) return;
    std::memcpy(&frame->modelling, command.GetData(), sizeof(VxMatrix));
    // The matrix arrives as raw bytes, so it is classified again from its contents, and the frame
    // is marked dirty so that what depends on it is brought up to date.
    VxMatrixClassify(&frame->modelling, nullptr);
    VxFrameMarkDirty(frame);
}

void SetAtomicFlag(VpAtomic* atomic, uint8_t flag, bool set) {
    if (set)
        atomic->object.object.flags |= flag;
    else
        atomic->object.object.flags &= uint8_t(~flag);
}

// Applies one command to one atomic (the matrix goes to its frame).
void ApplyToAtomic(VpAtomic* atomic, const CAttributeCommand& c) {
    // The commands below read a whole word, so a shorter one is ignored.
    if (c.DataSize() < 4) return;
    switch (c.GetCommandId()) {
    case kSysCustomFlag: SetAtomicCustomFlag(atomic, c.GetWord() != 0); break;
    case kSysCollision: SetAtomicFlag(atomic, vpATOMICCOLLISIONTEST, c.GetWord() != 0); break;
    // The sense is turned round: a word of 1 clears the render flag and 0 sets it.
    case kSysHidden: SetAtomicFlag(atomic, vpATOMICRENDER, c.GetWord() == 0); break;
    default: break;
    }
}

// The packet's first resource: its data and its type, or null.
void* FirstResource(const CAttributePacket& packet, const char** type) {
    *type = nullptr;
    const char* id = CSystemCommands::GetResourceId(packet);
    if (id == nullptr) return nullptr;
    void* data = FindResourceById(id, type, nullptr, nullptr);
    // Data counts only when the lookup also gave a type, because callers compare the type string
    // without testing it for null.
    return *type ? data : nullptr;
}

VxFrame* IdentityFrame() {
    VxFrame* frame = VxFrameCreate();
    if (frame) VxFrameSetIdentity(frame);
    return frame;
}

VxFrame* DetachChild(VxFrame* child, void*) {
    // The world matrix must be read while the child still hangs on its parent. With no rotation, a
    // child at 2 under a parent at 10 gets 12 as its own position and so stays in place once it
    // has no parent.
    std::memcpy(&child->modelling, VxFrameGetLTM(child), sizeof(VxMatrix));
    VxFrameRemoveChild(child);
    return child;
}

// Step 1 of destroying an atomic or light: children keep their place in the
// world, the frame goes when nothing else hangs on it.
void ReleaseFrame(void* object) {
    VxFrame* frame = FrameOf(object);
    if (frame == nullptr) return;
    while (frame->child) DetachChild(frame->child, nullptr);
    if (ParentOf(frame)) VxFrameRemoveChild(frame);
    // The object has to leave the frame's list before the next call, which destroys the frame only
    // when that list is empty. A frame shared with a clump therefore survives its atomic.
    _vxObjectHasFrameSetFrame(object, nullptr);
    DestroyFrameIfEmpty(frame);
}

}  // namespace

// ---------------------------------------------------------------- commands

bool CSystemCommands::IsResourceId(const CAttributeCommand& c) {
    // The terminator must lie inside the command's data, since the id is then used as a C string.
    return c.GetCommandId() == kSysResourceId && std::memchr(c.GetData(), 0, c.DataSize()) != nullptr;
}

const char* CSystemCommands::GetResourceId(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, kClassName); !it.IsFinished(); it.Next())
        if (IsResourceId(it.GetCommand())) return it.GetCommand().GetString();
    return nullptr;
}

// Unlike GetResourceId this does not stop at the first id: it goes on until one is loaded and has
// the wanted type, and gives null when none does.
void* CSystemCommands::FindResourceByType(const CAttributePacket& packet, const char* type) {
    for (CAttributeIterator it(packet, kClassName); !it.IsFinished(); it.Next()) {
        if (!IsResourceId(it.GetCommand())) continue;
        const char* found = nullptr;
        void* data = FindResourceById(it.GetCommand().GetString(), &found, nullptr, nullptr);
        if (data && found && std::strcmp(found, type) == 0) return data;
    }
    return nullptr;
}

// Commands take effect in packet order, so a later one overrides an earlier one. A matrix moves
// the clump's frame once, while other commands go to each atomic.
void CSystemCommands::HandleSystemCommands(VpClump* clump, const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, kClassName); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() == kSysMatrix)
            SetMatrix(VpClumpGetFrame(clump), c);
        else
            EachAtomic(clump, [&c](VpAtomic* a) { ApplyToAtomic(a, c); });
    }
}

void CSystemCommands::HandleAtomicSystemCommands(VpAtomic* atomic, const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, kClassName); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() == kSysMatrix)
            SetMatrix(VpAtomicGetFrame(atomic), c);
        else
            ApplyToAtomic(atomic, c);
    }
}

// For objects that have a frame but no atomic flags: the matrix is the only command obeyed.
void CSystemCommands::HandleFrameSystemCommands(void* object, const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, kClassName); !it.IsFinished(); it.Next())
        if (it.GetCommand().GetCommandId() == kSysMatrix) SetMatrix(FrameOf(object), it.GetCommand());
}

// ---------------------------------------------------------------- worlds

void AddAtomicToWorld(VpAtomic* atomic) {
    VpWorld* world = GetAtomicWorld(atomic);
    // An atomic that has no world of its own goes into the current one.
    VpWorldAddAtomic(world ? world : currentWorld, atomic);
}

void AddClumpToWorld(VpClump* clump) {
    VpWorld* world = GetClumpWorld(clump);
    VpWorldAddClump(world ? world : currentWorld, clump);
}

void AddLightToWorld(VpLight* light) { VpWorldAddLight(currentWorld, light); }

namespace {

// Objects gathered by an engine walk before any of them is moved.
template <typename T>
T* Gather(T* object, void* list) {
    auto* v = static_cast<std::vector<T*>*>(list);
    // The same object can be met more than once, as an atomic that touches several sectors is, and
    // must be moved only once.
    if (std::find(v->begin(), v->end(), object) == v->end()) v->push_back(object);
    return object;
}

}  // namespace

// Each kind is gathered in full and then moved, because removing objects during the engine's walk
// would change the lists being walked. Moving a world's contents to itself does nothing.
void MoveWorldContents(VpWorld* from, VpWorld* to) {
    if (from == to) return;
    std::vector<VpClump*> clumps;
    VpWorldEachClump(from, Gather<VpClump>, &clumps);
    for (VpClump* c : clumps) {
        VpWorldRemoveClump(from, c);
        VpWorldAddClump(to, c);
    }
    std::vector<VpLight*> lights;
    VpWorldEachLight(from, Gather<VpLight>, &lights);
    for (VpLight* l : lights) {
        VpWorldRemoveLight(from, l);
        VpWorldAddLight(to, l);
    }
    std::vector<VpAtomic*> atomics;
    VpWorldEachSector(
        from,
        [](VpWorldSector* sector, void* list) { return VpSectorEachAtomic(sector, Gather<VpAtomic>, list); },
        &atomics);
    for (VpAtomic* a : atomics) {
        // Atomics that belong to a clump may have gone over with it above; only those still in the
        // old world are moved here.
        if (VpAtomicGetWorld(a) != from) continue;
        VpWorldRemoveAtomic(from, a);
        VpWorldAddAtomic(to, a);
    }
}

void RenderClumpAtomics(VpClump* clump) {
    const VxCamera* camera = ourGlobals.currentCamera;
    EachAtomic(clump, [camera](VpAtomic* a) {
        // Hidden atomics are dropped before the bounding sphere is worked out, and without a
        // current camera nothing is drawn.
        if (!(a->object.object.flags & vpATOMICRENDER) || camera == nullptr) return;
        if (VxCameraFrustumTestSphere(camera, VpAtomicGetWorldBoundingSphere(a))) a->renderCallBack(a);
    });
}

VpWorld* CreateMainWorld() {
    // The high corner is given first, then the low one, so the world reaches from -10000 to 10000
    // on each axis.
    const VxBBox box{{10000, 10000, 10000}, {-10000, -10000, -10000}};
    return VpWorldCreate(&box);
}

// ---------------------------------------------------------------- instancing

VpClump* CloneClumpFromPacket(const CAttributePacket& packet, CEventHandler* owner) {
    const char* type;
    void* data = FirstResource(packet, &type);
    if (data == nullptr) return nullptr;
    VpClump* clump = nullptr;
    if (std::strcmp(type, "vxID_ATOMIC") == 0) {
        clump = VpClumpCreate();
        VpAtomic* atomic = clump ? VpAtomicClone(static_cast<VpAtomic*>(data)) : nullptr;
        VxFrame* frame = atomic ? IdentityFrame() : nullptr;
        // This one test covers all three steps, since a missing clump leaves the atomic null and a
        // missing atomic leaves the frame null. What was made before the failure is destroyed.
        if (frame == nullptr) {
            if (atomic) VpAtomicDestroy(atomic);
            if (clump) VpClumpDestroy(clump);
            return nullptr;
        }
        // Atomic and clump share the one frame, so moving the clump moves the atomic with no
        // offset between them.
        VpAtomicSetFrame(atomic, frame);
        VpClumpAddAtomic(clump, atomic);
        VpClumpSetFrame(clump, frame);
    } else if (std::strcmp(type, "vxID_CLUMP") == 0) {
        clump = VpClumpClone(static_cast<VpClump*>(data));
    }
    if (clump && owner) SetClumpOwner(clump, owner);
    return clump;
}

VpClump* CreateClumpFromPacket(const CAttributePacket& packet, CEventHandler* owner) {
    VpClump* clump = CloneClumpFromPacket(packet, owner);
    if (clump == nullptr) return nullptr;
    // A frame is needed before the clump enters a world, as its place there comes from the frame.
    if (VpClumpGetFrame(clump) == nullptr) VpClumpSetFrame(clump, IdentityFrame());
    AddClumpToWorld(clump);
    return clump;
}

VpAtomic* CloneAtomicFromPacket(const CAttributePacket& packet, CEventHandler* owner) {
    const char* type;
    void* data = FirstResource(packet, &type);
    if (data == nullptr) return nullptr;
    VpAtomic* atomic = nullptr;
    if (std::strcmp(type, "vxID_ATOMIC") == 0) {
        atomic = VpAtomicClone(static_cast<VpAtomic*>(data));
    } else if (std::strcmp(type, "vxID_CLUMP") == 0) {
        VpClump* clone = VpClumpClone(static_cast<VpClump*>(data));
        if (clone == nullptr) return nullptr;
        // Only a clump of exactly one atomic can stand for an atomic. With 0 or 3 atomics the
        // clone is destroyed and the result is null.
        if (VpClumpGetNumAtomics(clone) == 1) {
            EachAtomic(clone, [&atomic](VpAtomic* a) { atomic = a; });
            // The atomic is taken out first, so that destroying the clump does not take it along.
            VpClumpRemoveAtomic(clone, atomic);
            // The clump also lets go of its frame, because the atomic's frame may be that same
            // frame or hang below it.
            VpClumpSetFrame(clone, nullptr);
        }
        VpClumpDestroy(clone);
    }
    if (atomic && owner) SetAtomicOwner(atomic, owner);
    return atomic;
}

VpAtomic* CreateAtomicFromPacket(const CAttributePacket& packet, CEventHandler* owner) {
    VpAtomic* atomic = CloneAtomicFromPacket(packet, owner);
    if (atomic == nullptr) return nullptr;
    if (VpAtomicGetFrame(atomic) == nullptr) VpAtomicSetFrame(atomic, IdentityFrame());
    AddAtomicToWorld(atomic);
    return atomic;
}

VpSkin* GetClumpSkin(VpClump* clump) {
    VpSkin* skin = nullptr;
    EachAtomic(clump, [&skin](VpAtomic* a) {
        // The first skin found wins; atomics without geometry are passed over.
        if (!skin && a->geometry) skin = VpSkinOfGeometry(a->geometry);
    });
    return skin;
}

// ---------------------------------------------------------------- destruction

void DestroyClump(VpClump* clump) {
    if (clump == nullptr) return;
    VxFrame* frame = VpClumpGetFrame(clump);
    // Sent while the clump and its frame are still whole, so that receivers can let go of the
    // frame. What they get is the frame's address, not the clump's, and it is 0 for a clump
    // without a frame.
    if (iMsgPreCClumpPtrDestroy.node) SendMsg(CMsg(iMsgPreCClumpPtrDestroy, ToAddr(frame)));
    if (frame && ParentOf(frame)) VxFrameRemoveChild(frame);
    if (VpClumpGetWorld(clump)) VpWorldRemoveClump(VpClumpGetWorld(clump), clump);
    VpClumpDestroy(clump);
}

void DestroyAtomic(VpAtomic* atomic) {
    if (atomic == nullptr) return;
    // Frame, clump and world each hold a link to the atomic, and these are undone before its
    // memory goes.
    ReleaseFrame(atomic);
    if (atomic->clump) VpClumpRemoveAtomic(atomic->clump, atomic);
    if (VpAtomicGetWorld(atomic)) VpWorldRemoveAtomic(VpAtomicGetWorld(atomic), atomic);
    VpAtomicDestroy(atomic);
}

void DestroyLight(VpLight* light) {
    if (light == nullptr) return;
    ReleaseFrame(light);
    if (VpLightGetWorld(light)) VpWorldRemoveLight(VpLightGetWorld(light), light);
    VpLightDestroy(light);
}

bool DestroyFrameIfEmpty(VxFrame* frame) {
    // The object list is a ring, empty when its head points back to itself. Child frames are not
    // looked at, so a caller that wants to keep them must detach them first, as ReleaseFrame does.
    if (frame == nullptr || frame->objectList.next != &frame->objectList) return false;
    VxFrameDestroy(frame);
    return true;
}

void SetClumpVisible(VpClump* clump, bool visible) {
    EachAtomic(clump, [visible](VpAtomic* a) { SetAtomicFlag(a, vpATOMICRENDER, visible); });
}

void SetClumpCollision(VpClump* clump, bool collide) {
    EachAtomic(clump, [collide](VpAtomic* a) { SetAtomicFlag(a, vpATOMICCOLLISIONTEST, collide); });
}

// ---------------------------------------------------------------- material events

namespace MaterialHelper {

namespace {

// Where the watcher's address lies inside a material; -1 until the plugin is attached, and no slot
// may be touched before then.
int32_t watcherOffset = -1;
int instances = 0;
VxFreeList* nodePool = nullptr;
// Nodes in use by all watchers together, not by one.
int liveNodes = 0;

uint32_t& WatcherSlot(void* material) { return *VxPluginData<uint32_t>(material, watcherOffset); }
uint32_t WatcherSlot(const void* material) { return *VxPluginData<uint32_t>(material, watcherOffset); }

void* WatcherConstruct(void* material, VxInt32, VxInt32) {
    // New materials start unwatched; the other callbacks take 0 to mean that there is no watcher.
    WatcherSlot(material) = 0;
    return material;
}

void* WatcherDestruct(void* material, VxInt32, VxInt32) {
    // The slot holds a bare address, so a watcher must outlive the materials that name it or be
    // taken out of them with SetMaterialEvent(material, nullptr).
    if (uint32_t w = WatcherSlot(material))
        FromAddr<CMaterialEvent>(w)->OnMaterialDestroy(static_cast<VpMaterial*>(material));
    return material;
}

void* WatcherCopy(void* destination, const void* source, VxInt32, VxInt32) {
    const uint32_t w = WatcherSlot(source);
    // The copy gets the watcher before the watcher is told, so in OnMaterialCopy both materials
    // already name it.
    WatcherSlot(destination) = w;
    if (w)
        FromAddr<CMaterialEvent>(w)->OnMaterialCopy(static_cast<VpMaterial*>(const_cast<void*>(source)),
                                                    static_cast<VpMaterial*>(destination));
    return destination;
}

}  // namespace

// One watched material in a watcher's doubly linked list. Links are 32-bit addresses with 0 for
// none, which keeps a node at 16 bytes whatever the size of a host pointer.
struct CMaterialEvent::Node {
    uint32_t next;  // console addresses
    uint32_t prev;
    uint32_t material;
    int32_t count;
};

int32_t CMaterialEvent::NodeSize() { return sizeof(Node); }

bool MaterialWatcherPluginAttach() {
    watcherOffset = VpMaterialAddExtension(4, 0x7FE, WatcherConstruct, WatcherDestruct, WatcherCopy);
    return watcherOffset >= 0;
}

int LiveMaterialNodes() { return liveNodes; }

CMaterialEvent::CMaterialEvent() {
    // The first watcher makes the pool for all of them. If that fails the pool stays null, and
    // AddMaterialReference returns false.
    if (instances++ == 0 && nodePool == nullptr) nodePool = VxFreeListCreate(sizeof(Node), 10, 0);
}

CMaterialEvent::~CMaterialEvent() {
    // The last watcher takes the pool along with any nodes still in it, which is why the live
    // count is set to 0 and not counted down.
    if (--instances == 0 && nodePool) {
        VxFreeListDestroy(nodePool);
        nodePool = nullptr;
        liveNodes = 0;
    }
}

void CMaterialEvent::SetMaterialEvent(VpMaterial* material, CMaterialEvent* watcher) {
    // Replaces the watcher named before without telling it, and leaves the reference lists alone.
    WatcherSlot(material) = watcher ? ToAddr(watcher) : 0;
}

CMaterialEvent* CMaterialEvent::GetMaterialEvent(VpMaterial* material) {
    const uint32_t w = WatcherSlot(material);
    return w ? FromAddr<CMaterialEvent>(w) : nullptr;
}

CMaterialEvent::Node* CMaterialEvent::Find(VpMaterial* material) const {
    const uint32_t m = ToAddr(material);
    for (Node* n = head; n; n = n->next ? FromAddr<Node>(n->next) : nullptr)
        if (n->material == m) return n;
    return nullptr;
}

// The first reference puts a node at the head with count 0, raised to 1 below; a second one for
// the same material only raises it to 2. False means that no node could be had and nothing
// changed.
bool CMaterialEvent::AddMaterialReference(VpMaterial* material) {
    Node* node = Find(material);
    if (node == nullptr) {
        node = nodePool ? static_cast<Node*>(VxFreeListAlloc(nodePool)) : nullptr;
        if (node == nullptr) return false;
        ++liveNodes;
        *node = Node{head ? ToAddr(head) : 0, 0, ToAddr(material), 0};
        if (head) head->prev = ToAddr(node);
        head = node;
    }
    ++node->count;
    return true;
}

void CMaterialEvent::RemoveMaterialReference(VpMaterial* material) {
    Node* node = Find(material);
    // Unknown materials are ignored. A count of 2 drops to 1 and the node stays; a count of 1
    // drops to 0 and the node is unlinked and freed.
    if (node == nullptr || --node->count > 0) return;
    // Both neighbours are read before the node goes back to the pool. No previous node means that
    // this one is the head, so the head moves on.
    Node* prev = node->prev ? FromAddr<Node>(node->prev) : nullptr;
    Node* next = node->next ? FromAddr<Node>(node->next) : nullptr;
    if (prev)
        prev->next = node->next;
    else
        head = next;
    if (next) next->prev = node->prev;
    VxFreeListFree(nodePool, node);
    --liveNodes;
}

void CMaterialEvent::ClearMaterialReferences() {
    while (Node* n = head) {
        // The head moves on before its node is freed, as the link is inside the node. All counts
        // are dropped, however high.
        head = n->next ? FromAddr<Node>(n->next) : nullptr;
        VxFreeListFree(nodePool, n);
        --liveNodes;
    }
}

// Gives the result of the last callback, or null for an empty list; a result does not stop the
// walk. The next link is read after the callback returns, so the callback must not remove the
// material it is given.
void* CMaterialEvent::ForEachMaterial(Callback callback, void* data) {
    void* result = nullptr;
    for (Node* n = head; n; n = n->next ? FromAddr<Node>(n->next) : nullptr)
        result = callback(FromAddr<VpMaterial>(n->material), data);
    return result;
}

int32_t CMaterialEvent::ReferenceCount(VpMaterial* material) const {
    Node* n = Find(material);
    return n ? n->count : 0;
}

}  // namespace MaterialHelper

}  // namespace VXS
