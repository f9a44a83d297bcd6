#include "vxframe.h"

#include <cstddef>
#include <cstring>

#include "plcore/vxengine.h"
#include "vxcoremodules.h"
#include "base/align.h"
#include "base/container_of.h"

VxPluginRegistry frameTKList = VxPluginRegistryInit(sizeof(VxFrame));

namespace {

VxInt32 frameBlockOffset = -1;
VxInt32 frameModuleOpens = 0;
VxInt32 framesPerBlock = 50;
VxInt32 frameBlocksAhead = 1;
VxFreeList frameListRecord;

VxFreeList *frameList() { return *_vxEngineBlockAs<VxFreeList *>(frameBlockOffset); }

VxFrame *frameOfDirtyLink(VxLLLink *link)
{
    return ContainerOf<VxFrame>(link, offsetof(VxFrame, inDirtyListLink));
}

VxObjectHasFrame *objectOfLink(VxLLLink *link)
{
    return ContainerOf<VxObjectHasFrame>(link, offsetof(VxObjectHasFrame, lFrame));
}

VxFrame *parentOf(const VxFrame *frame) { return static_cast<VxFrame *>(frame->object.parent); }

bool queued(const VxFrame *root)
{
    return (root->object.privateFlags & (vxFRAMEHIERARCHYSYNCLTM | vxFRAMEHIERARCHYSYNCOBJ)) != 0;
}

void initialise(VxFrame *f)
{
    f->object = VxObject{vxOBJECTFRAME, 0, 0, 0, nullptr};
    f->inDirtyListLink.next = f->inDirtyListLink.prev = nullptr;
    _vxLLInit(&f->objectList);
    VxMatrixSetIdentity(&f->modelling);
    VxMatrixSetIdentity(&f->ltm);
    f->child = nullptr;
    f->next = nullptr;
    f->root = f;
}

void setRoot(VxFrame *frame, VxFrame *root)
{
    frame->root = root;
    for (VxFrame *c = frame->child; c != nullptr; c = c->next) {
        setRoot(c, root);
    }
}

void dequeue(VxFrame *frame)
{
    if (frame->root == frame && queued(frame)) {
        _vxLLUnlink(&frame->inDirtyListLink);
        frame->object.privateFlags &= VxUInt8(~(vxFRAMEHIERARCHYSYNCLTM | vxFRAMEHIERARCHYSYNCOBJ));
    }
}

void syncObjects(VxFrame *frame)
{
    VxLLLink *head = &frame->objectList;
    for (VxLLLink *l = head->next; l != head;) {
        VxLLLink *next = l->next;
        VxObjectHasFrame *object = objectOfLink(l);
        if (object->sync != nullptr) {
            object->sync(object);
        }
        l = next;
    }
}

// LTM and objects of every descendant of a root, pre-order.
void syncChildren(VxFrame *parent, VxUInt8 inherited)
{
    for (VxFrame *c = parent->child; c != nullptr; c = c->next) {
        VxUInt8 flags = VxUInt8(inherited | c->object.privateFlags);
        if (flags & vxFRAMESUBTREESYNCLTM) {
            VxMatrixMultiply(&c->ltm, &c->modelling, &parent->ltm);
        }
        syncObjects(c);
        c->object.privateFlags &= VxUInt8(~(vxFRAMESUBTREESYNCLTM | vxFRAMESUBTREESYNCOBJ));
        syncChildren(c, VxUInt8(flags & vxFRAMESUBTREESYNCLTM));
    }
}

void syncChildObjects(VxFrame *parent)
{
    for (VxFrame *c = parent->child; c != nullptr; c = c->next) {
        syncObjects(c);
        c->object.privateFlags &= VxUInt8(~vxFRAMESUBTREESYNCOBJ);
        syncChildObjects(c);
    }
}

void updateChildLTMs(VxFrame *parent, VxUInt8 inherited)
{
    for (VxFrame *c = parent->child; c != nullptr; c = c->next) {
        VxUInt8 flags = VxUInt8(inherited | c->object.privateFlags);
        if (flags & vxFRAMESUBTREESYNCLTM) {
            VxMatrixMultiply(&c->ltm, &c->modelling, &parent->ltm);
        }
        c->object.privateFlags &= VxUInt8(~vxFRAMESUBTREESYNCLTM);
        updateChildLTMs(c, VxUInt8(flags & vxFRAMESUBTREESYNCLTM));
    }
}

// Plugin destructors, off the dirty list, record released.
void releaseFrame(VxFrame *frame)
{
    VxPluginRegistryDeInitObject(&frameTKList, frame);
    dequeue(frame);
    if (!(frame->object.privateFlags & vxFRAMESTATICPLUGINSINPLACE)) {
        _vxFreeListEntryFree(frameList(), frame);
    }
}

void destroyTree(VxFrame *frame)
{
    VxFrame *c = frame->child;
    while (c != nullptr) {
        VxFrame *next = c->next;
        destroyTree(c);
        c = next;
    }
    releaseFrame(frame);
}

// Destroy of one frame: its children become roots of their own subtrees.
void destroyOne(VxFrame *frame)
{
    VxPluginRegistryDeInitObject(&frameTKList, frame);
    if (parentOf(frame) != nullptr) {
        VxFrameRemoveChild(frame);
    }
    dequeue(frame);
    VxFrame *c = frame->child;
    while (c != nullptr) {
        VxFrame *next = c->next;
        c->object.parent = nullptr;
        c->next = nullptr;
        setRoot(c, c);
        VxFrameMarkDirty(c);
        c = next;
    }
    frame->child = nullptr;
}

} // namespace

VxFrame *VxFrameCreate()
{
    if (frameModuleOpens <= 0) {
        return nullptr;
    }
    auto *frame = static_cast<VxFrame *>(_vxFreeListEntryAlloc(frameList()));
    if (frame == nullptr) {
        return nullptr;
    }
    initialise(frame);
    if (VxPluginRegistryInitObject(&frameTKList, frame) == nullptr) {
        _vxFreeListEntryFree(frameList(), frame);
        return nullptr;
    }
    return frame;
}

VxBool VxFrameInitInPlace(VxFrame *frame)
{
    initialise(frame);
    VxPluginRegistryInitObject(&frameTKList, frame);
    frame->object.privateFlags |= vxFRAMESTATICPLUGINSINPLACE;
    return 1;
}

VxBool VxFrameDestroy(VxFrame *frame)
{
    destroyOne(frame);
    _vxFreeListEntryFree(frameList(), frame);
    return 1;
}

VxBool VxFrameDeinitInPlace(VxFrame *frame)
{
    destroyOne(frame);
    return 1;
}

VxBool VxFrameDestroyHierarchy(VxFrame *frame)
{
    if (frame != nullptr) {
        destroyTree(frame);
    }
    return 1;
}

VxFrame *VxFrameAddChild(VxFrame *parent, VxFrame *child)
{
    if (parentOf(child) != nullptr) {
        VxFrameRemoveChild(child);
    }
    child->object.parent = parent;
    child->next = parent->child;
    parent->child = child;
    setRoot(child, parent->root);
    if (queued(child)) {
        _vxLLUnlink(&child->inDirtyListLink);
        child->object.privateFlags &= VxUInt8(~(vxFRAMEHIERARCHYSYNCLTM | vxFRAMEHIERARCHYSYNCOBJ));
    }
    VxFrameMarkDirty(child);
    return parent;
}

VxFrame *VxFrameRemoveChild(VxFrame *child)
{
    VxFrame *parent = parentOf(child);
    if (parent->child == child) {
        parent->child = child->next;
    } else {
        VxFrame *p = parent->child;
        while (p != nullptr && p->next != child) {
            p = p->next;
        }
        if (p != nullptr) {
            p->next = child->next;
        }
    }
    child->object.parent = nullptr;
    child->next = nullptr;
    setRoot(child, child);
    VxFrameMarkDirty(child);
    return child;
}

VxFrame *VxFrameGetRoot(VxFrame *frame) { return frame->root; }

VxFrame *VxFrameForAllChildren(VxFrame *frame, VxFrameCallBack callback, void *data)
{
    VxFrame *c = frame->child;
    while (c != nullptr) {
        VxFrame *next = c->next;
        if (callback(c, data) == nullptr) {
            break;
        }
        c = next;
    }
    return frame;
}

VxFrame *VxFrameForAllObjects(VxFrame *frame, VxFrameObjectCallBack callback, void *data)
{
    VxLLLink *head = &frame->objectList;
    for (VxLLLink *l = head->next; l != head;) {
        VxLLLink *next = l->next;
        if (callback(objectOfLink(l), data) == nullptr) {
            break;
        }
        l = next;
    }
    return frame;
}

VxInt32 _vxFrameCountHierarchy(const VxFrame *frame)
{
    VxInt32 n = 1;
    for (const VxFrame *c = frame->child; c != nullptr; c = c->next) {
        n += _vxFrameCountHierarchy(c);
    }
    return n;
}

VxFrame *VxFrameTranslate(VxFrame *frame, const VxV3d *v, VxInt32 combine)
{
    VxMatrixTranslate(&frame->modelling, v, combine);
    return VxFrameMarkDirty(frame);
}

VxFrame *VxFrameRotate(VxFrame *frame, const VxV3d *axis, VxReal angle, VxInt32 combine)
{
    VxMatrixRotate(&frame->modelling, axis, angle, combine);
    return VxFrameMarkDirty(frame);
}

VxFrame *VxFrameScale(VxFrame *frame, const VxV3d *v, VxInt32 combine)
{
    VxMatrixScale(&frame->modelling, v, combine);
    return VxFrameMarkDirty(frame);
}

VxFrame *VxFrameTransform(VxFrame *frame, const VxMatrix *m, VxInt32 combine)
{
    VxMatrixTransform(&frame->modelling, m, combine);
    return VxFrameMarkDirty(frame);
}

VxFrame *VxFrameOrthoNormalize(VxFrame *frame)
{
    VxMatrixOrthoNormalize(&frame->modelling, &frame->modelling);
    return VxFrameMarkDirty(frame);
}

VxFrame *VxFrameSetIdentity(VxFrame *frame)
{
    VxMatrix &m = frame->modelling;
    m.right = {1, 0, 0};
    m.up = {0, 1, 0};
    m.at = {0, 0, 1};
    m.pos = {0, 0, 0};
    m.flags |= vxMATRIXINTERNALIDENTITY | vxMATRIXTYPEORTHONORMAL;
    return VxFrameMarkDirty(frame);
}

VxFrame *VxFrameMarkDirty(VxFrame *frame)
{
    VxFrame *root = frame->root;
    if (!queued(root)) {
        _vxLLAddFront(&ourGlobals.dirtyFrames, &root->inDirtyListLink);
    }
    root->object.privateFlags |= vxFRAMEHIERARCHYSYNCLTM | vxFRAMEHIERARCHYSYNCOBJ;
    frame->object.privateFlags |= vxFRAMESUBTREESYNCLTM | vxFRAMESUBTREESYNCOBJ;
    return frame;
}

VxBool VxFrameIsDirty(const VxFrame *frame) { return queued(frame->root) ? 1 : 0; }

VxMatrix *VxFrameGetLTM(VxFrame *frame)
{
    VxFrame *root = frame->root;
    VxUInt8 f = root->object.privateFlags;
    if (f & vxFRAMEHIERARCHYSYNCLTM) {
        if (f & vxFRAMESUBTREESYNCLTM) {
            VxMatrixCopy(&root->ltm, &root->modelling);
        }
        updateChildLTMs(root, VxUInt8(f & vxFRAMESUBTREESYNCLTM));
        root->object.privateFlags &= VxUInt8(~(vxFRAMEHIERARCHYSYNCLTM | vxFRAMESUBTREESYNCLTM));
    }
    return &frame->ltm;
}

void _vxFrameSyncHierarchy(VxFrame *root)
{
    VxUInt8 f = root->object.privateFlags;
    if (f & vxFRAMEHIERARCHYSYNCLTM) {
        if (f & vxFRAMESUBTREESYNCLTM) {
            VxMatrixCopy(&root->ltm, &root->modelling);
        }
        syncObjects(root);
        syncChildren(root, VxUInt8(f & vxFRAMESUBTREESYNCLTM));
    } else {
        syncObjects(root);
        syncChildObjects(root);
    }
    root->object.privateFlags &= VxUInt8(~0x0F);
}

VxBool _vxFrameSyncDirty()
{
    // The queued roots move to a list of this pass, each taken off before
    // it is synchronised: a root that a sync callback marks again, after
    // its own turn, is queued afresh for the next pass instead of being
    // left flagged but off every list.
    VxLLLink *head = &ourGlobals.dirtyFrames;
    if (_vxLLEmpty(head)) {
        return 1;
    }
    VxLLLink pass;
    pass.next = head->next;
    pass.prev = head->prev;
    pass.next->prev = &pass;
    pass.prev->next = &pass;
    _vxLLInit(head);
    while (!_vxLLEmpty(&pass)) {
        VxLLLink *l = pass.next;
        _vxLLUnlink(l);
        _vxFrameSyncHierarchy(frameOfDirtyLink(l));
    }
    return 1;
}

VxFrame *_vxFrameCloneRecurse(VxFrame *frame, VxFrame *root)
{
    auto *copy = static_cast<VxFrame *>(_vxFreeListEntryAlloc(frameList()));
    if (copy == nullptr) {
        return nullptr;
    }
    if (root == nullptr) {
        root = copy;
    }
    copy->object = frame->object;
    // A copy is always a free-list record, whatever the source was.
    copy->object.privateFlags &= VxUInt8(~vxFRAMESTATICPLUGINSINPLACE);
    copy->object.parent = nullptr;
    copy->inDirtyListLink.next = copy->inDirtyListLink.prev = nullptr;
    _vxLLInit(&copy->objectList);
    VxMatrixCopy(&copy->modelling, &frame->modelling);
    VxMatrixSetIdentity(&copy->ltm);
    copy->child = nullptr;
    copy->next = nullptr;
    copy->root = root;
    frame->root = copy;
    // Plugin data is set up before the children are cloned, so that a
    // failure below destroys only constructed frames.
    if (VxPluginRegistryInitObject(&frameTKList, copy) == nullptr) {
        _vxFreeListEntryFree(frameList(), copy);
        return nullptr;
    }
    VxPluginRegistryCopyObject(&frameTKList, copy, frame);
    for (VxFrame *c = frame->child; c != nullptr; c = c->next) {
        VxFrame *cc = _vxFrameCloneRecurse(c, root);
        if (cc == nullptr) {
            copy->object.privateFlags &=
                VxUInt8(~(vxFRAMEHIERARCHYSYNCLTM | vxFRAMEHIERARCHYSYNCOBJ));
            VxFrameDestroyHierarchy(copy);
            return nullptr;
        }
        cc->object.parent = copy;
        cc->next = copy->child;
        copy->child = cc;
    }
    return copy;
}

VxFrame *VxFrameCloneHierarchy(VxFrame *frame)
{
    VxFrame *copy = _vxFrameCloneRecurse(frame, nullptr);
    if (copy == nullptr) {
        return nullptr;
    }
    copy->object.privateFlags &= VxUInt8(~(vxFRAMEHIERARCHYSYNCLTM | vxFRAMEHIERARCHYSYNCOBJ));
    VxFrameMarkDirty(copy);
    return copy;
}

VxFrame *_vxFrameResetHierarchyRoot(VxFrame *frame)
{
    VxFrame *parent = parentOf(frame);
    setRoot(frame, parent != nullptr ? parent->root : frame);
    return frame;
}

VxFrame *VxFrameDuplicateHierarchy(VxFrame *frame)
{
    VxFrame *copy = VxFrameCloneHierarchy(frame);
    _vxFrameResetHierarchyRoot(frame);
    return copy;
}

void _vxObjectHasFrameSetFrame(void *object, VxFrame *frame)
{
    auto *o = static_cast<VxObjectHasFrame *>(object);
    if (o->object.parent != nullptr) {
        _vxLLUnlink(&o->lFrame);
    }
    o->object.parent = frame;
    if (frame != nullptr) {
        _vxLLAddFront(&frame->objectList, &o->lFrame);
        VxFrameMarkDirty(frame);
    }
}

void _vxObjectHasFrameReleaseFrame(void *object)
{
    auto *o = static_cast<VxObjectHasFrame *>(object);
    if (o->object.parent != nullptr) {
        _vxLLUnlink(&o->lFrame);
    }
}

VxInt32 VxFrameRegisterPlugin(VxInt32 size, VxUInt32 pluginId,
                              VxPluginObjectConstructor constructor,
                              VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&frameTKList, size, pluginId, constructor, destructor, copy);
}

VxInt32 VxFrameGetPluginOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&frameTKList, pluginId);
}

VxInt32 VxFrameRegisterPluginStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                    VxPluginDataChunkWriteCallBack write,
                                    VxPluginDataChunkGetSizeCallBack getSize)
{
    return VxPluginRegistryAddPluginStream(&frameTKList, pluginId, read, write, getSize);
}

VxInt32 VxFrameSetStreamPostReadCallback(VxUInt32 pluginId,
                                         VxPluginDataChunkPostReadCallBack callback)
{
    return VxPluginRegistrySetStreamPostReadCallback(&frameTKList, pluginId, callback);
}

VxBool VxFrameSetStaticPluginsSize(VxInt32 size)
{
    return VxPluginRegistrySetMaxSize(&frameTKList, AlignUp(size, 16));
}

VxBool VxFrameValidatePlugins() { return 1; }

VxBool VxFrameSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    framesPerBlock = entriesPerBlock;
    frameBlocksAhead = blocksAhead;
    return 1;
}

void *_vxFrameModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    VxFreeList *list = VxFreeListCreatePreallocated(frameTKList.objectSize, framesPerBlock, 16,
                                                    frameBlocksAhead, &frameListRecord);
    if (list == nullptr) {
        return nullptr;
    }
    frameBlockOffset = offset;
    *static_cast<VxFreeList **>(_vxEngineBlock(globals, offset)) = list;
    _vxLLInit(&ourGlobals.dirtyFrames);
    frameModuleOpens++;
    return globals;
}

void *_vxFrameModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto **slot = static_cast<VxFreeList **>(_vxEngineBlock(globals, offset));
    if (*slot != nullptr) {
        VxFreeListDestroy(*slot);
        *slot = nullptr;
    }
    frameModuleOpens--;
    return globals;
}
