/*
 * Keeps a growing table of pipe descriptors under unique ids, turns them into pipelines and hands
 * these out by id. Attaching starts an empty table, so registration comes after it. The first
 * engine open builds everything registered so far, material pipes before object pipes, and later
 * registrations are built on the spot. The last close destroys the pipelines and drops the table.
 * Stream data reaches the same lookup through the select callbacks, which store the pipeline found
 * in the material, atomic or sector.
 */
#include "vppds.h"

#include <cstring>
#include <initializer_list>

#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"
#include "vpclump.h"
#include "vpmaterial.h"
#include "vpworld.h"

namespace {

constexpr VxInt32 kDefaultCapacity = 9;

VpPdsRegistry registry{};
VxInt32 initialCapacity = kDefaultCapacity;
VxInt32 openCount = 0;

bool makeRegistry()
{
    // Does nothing when the table exists, so both attach and registration can call it. After a
    // close it makes a new table with the capacity remembered from attach.
    if (registry.entries != nullptr) {
        return true;
    }
    const VxInt32 n = initialCapacity > 0 ? initialCapacity : kDefaultCapacity;
    registry.entries = static_cast<VpPdsPipeEntry *>(_vxMalloc(sizeof(VpPdsPipeEntry) * size_t(n)));
    if (registry.entries == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        return false;
    }
    registry.capacity = n;
    registry.count = 0;
    return true;
}

VpPdsPipeEntry *findEntry(VxUInt32 id)
{
    // The pointer returned leads into the table and goes stale when a registration makes the table
    // grow.
    for (VxInt32 i = 0; i < registry.count; i++) {
        if (registry.entries[i].pipeId == id) {
            return &registry.entries[i];
        }
    }
    return nullptr;
}

// Builds one entry; a pipeline that cannot be built is reported and left
// out.
void buildEntry(VpPdsPipeEntry &e)
{
    VxPipeline *pipeline = nullptr;
    if (e.kind == vpPDSMATERIALPIPE) {
        pipeline = VpPdsBuildMaterialPipe(static_cast<VpPdsPipeDescriptor *>(e.descriptor));
    } else if (e.kind == vpPDSOBJECTPIPE) {
        auto *d = static_cast<VpPdsObjectPipeDescriptor *>(e.descriptor);
        // The material pipe is resolved at this moment only. Id 0, an unknown id or one not built
        // yet leaves the object pipe without a material pipeline.
        const VpPdsPipeEntry *m = e.materialPipeId != 0 ? findEntry(e.materialPipeId) : nullptr;
        d->materialPipeline = m != nullptr ? m->pipeline : nullptr;
        pipeline = VpPdsBuildObjectPipe(d);
    } else {
        _vxErrorPost(vpID_PDSPLUGIN, vpPDS_E_KIND);
        return;
    }
    if (pipeline == nullptr) {
        _vxErrorPost(vpID_PDSPLUGIN, vpPDS_E_BUILD);
        return;
    }
    // Replaces the descriptor's pipe number, which the builders stored here, with the registered
    // id.
    pipeline->pluginData = e.pipeId;
    e.pipeline = pipeline;
}

void buildAll()
{
    // Two passes, since an object pipe copies the pointer of its material pipeline when built. An
    // object pipe registered ahead of its material pipe therefore still finds it.
    for (VxUInt32 kind : {VxUInt32(vpPDSMATERIALPIPE), VxUInt32(vpPDSOBJECTPIPE)}) {
        for (VxInt32 i = 0; i < registry.count; i++) {
            if (registry.entries[i].kind == kind) {
                buildEntry(registry.entries[i]);
            }
        }
    }
    // Entries of an unknown kind were skipped by both passes, so they are reported here.
    for (VxInt32 i = 0; i < registry.count; i++) {
        const VxUInt32 kind = registry.entries[i].kind;
        if (kind != vpPDSMATERIALPIPE && kind != vpPDSOBJECTPIPE) {
            _vxErrorPost(vpID_PDSPLUGIN, vpPDS_E_KIND);
        }
    }
    registry.built = 1;
}

void *pdsOpen(void *globals, VxInt32, VxInt32)
{
    // Opens are counted, and only the first one builds.
    if (openCount++ == 0) {
        buildAll();
    }
    return globals;
}

void *pdsClose(void *globals, VxInt32, VxInt32)
{
    // The registrations go along with the pipelines, and the built flag is cleared, so pipes have
    // to be registered again before the next open can build them.
    if (openCount > 0 && --openCount == 0) {
        for (VxInt32 i = 0; i < registry.count; i++) {
            if (registry.entries[i].pipeline != nullptr) {
                VxPipelineDestroy(registry.entries[i].pipeline);
            }
        }
        _vxFree(registry.entries);
        registry = {};
    }
    return globals;
}

// The extensions have size 0, so there is nothing to set up, tear down or copy. They attach the
// plugin's id to the three object types whose select callbacks are set under it.
void *noData(void *object, VxInt32, VxInt32) { return object; }
void *noCopy(void *dst, const void *, VxInt32, VxInt32) { return dst; }

void *selectMaterial(void *object, VxInt32, VxInt32, VxUInt32 value)
{
    // An id that is unknown or whose build failed stores null, and the object is still returned as
    // a success.
    static_cast<VpMaterial *>(object)->pipeline = VpPdsPipeById(value);
    return object;
}
void *selectAtomic(void *object, VxInt32, VxInt32, VxUInt32 value)
{
    static_cast<VpAtomic *>(object)->pipeline = VpPdsPipeById(value);
    return object;
}
void *selectSector(void *object, VxInt32, VxInt32, VxUInt32 value)
{
    static_cast<VpWorldSector *>(object)->pipeline = VpPdsPipeById(value);
    return object;
}

} // namespace

const VpPdsRegistry *_vpPdsRegistry() { return &registry; }

VxBool VpPdsPluginAttach(VxInt32 capacity)
{
    initialCapacity = capacity > 0 ? capacity : kDefaultCapacity;
    registry = {};
    openCount = 0;
    if (!makeRegistry()) {
        return 0;
    }
    // The results are gathered with &=, so every registration is tried even after one has failed,
    // and a single failure makes the result 0.
    VxBool ok = VxEngineRegisterPlugin(0, vpID_PDSPLUGIN, pdsOpen, pdsClose) >= 0;
    ok &= VpMaterialAddExtension(0, vpID_PDSPLUGIN, noData, noData, noCopy) >= 0;
    ok &= VpAtomicAddExtension(0, vpID_PDSPLUGIN, noData, noData, noCopy) >= 0;
    ok &= VpSectorAddExtension(0, vpID_PDSPLUGIN, noData, noData, noCopy) >= 0;
    ok &= VpMaterialSetStreamSelectCallback(vpID_PDSPLUGIN, selectMaterial) >= 0;
    ok &= VpAtomicSetStreamSelectCallback(vpID_PDSPLUGIN, selectAtomic) >= 0;
    ok &= VpSectorSetStreamSelectCallback(vpID_PDSPLUGIN, selectSector) >= 0;
    return ok;
}

const VpPdsPipeEntry *VpPdsRegisterPipe(const VpPdsPipeEntry *registration)
{
    if (!makeRegistry()) {
        return nullptr;
    }
    // The first registration of an id stays in force and the second is refused.
    if (findEntry(registration->pipeId) != nullptr) {
        _vxErrorPost(vpID_PDSPLUGIN, vpPDS_E_DUPLICATE);
        return nullptr;
    }
    if (registry.count == registry.capacity) {
        // Doubles from the default as 9, 18, 36. The new pointer is held apart until it is
        // checked, so a failed realloc leaves the old table whole.
        const VxInt32 capacity = 2 * registry.capacity;
        auto *grown = static_cast<VpPdsPipeEntry *>(
            _vxRealloc(registry.entries, sizeof(VpPdsPipeEntry) * size_t(capacity)));
        if (grown == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
            return nullptr;
        }
        registry.entries = grown;
        registry.capacity = capacity;
    }
    VpPdsPipeEntry &e = registry.entries[registry.count++];
    // The entry is copied but the descriptor behind it is not, so the descriptor must outlive the
    // build. The pipeline is cleared, as close destroys any that isn't null.
    e = *registration;
    e.pipeline = nullptr;
    // With the engine already open no later pass will come, so an object pipe registered now needs
    // its material pipe registered before it.
    if (registry.built) {
        buildEntry(e);
    }
    // Returns the caller's own entry, whose pipeline field is not filled in; use VpPdsPipeById for
    // the pipeline.
    return registration;
}

VxPipeline *VpPdsPipeById(VxUInt32 id)
{
    const VpPdsPipeEntry *e = findEntry(id);
    return e != nullptr ? e->pipeline : nullptr;
}

VxPipeline *VpPdsBuildMaterialPipe(VpPdsPipeDescriptor *d)
{
    VxPipeline *p = VxPipelineCreate();
    if (p == nullptr) {
        return nullptr;
    }
    p->pluginId = d->pluginId;
    p->pluginData = d->pipeNumber;
    VxUInt32 index = 0;
    VxPipelineNode *node = nullptr;
    // Clusters and buffer sizes are set while the pipeline is locked; the offset, code and
    // callbacks follow after the unlock.
    if (VxPipelineLock(p) != nullptr &&
        VxPipelineAddFragment(p, &index, VxPs2AllMatNodeDefinition(), nullptr) != nullptr) {
        node = VxPipelineGetNode(p, index);
    }
    bool ok = node != nullptr;
    // The list ends at the first null cluster or when all user slots are taken, so a full list
    // needs no terminator.
    for (VxUInt32 i = 0; ok && i < vxPS2ALLMATNUMUSERSLOTS && d->clusters[i].cluster != nullptr;
         i++) {
        ok = VxPs2AllMatAddCluster(node, d->clusters[i].cluster, d->clusters[i].slot) != nullptr;
    }
    if (ok) {
        // Kinds 1 and 2 are lines, 3 to 5 triangles in their list, strip and fan forms, and 6
        // points, which take no second buffer argument.
        switch (d->primitiveKind) {
        case 1:
        case 2:
            ok = VxPs2AllMatSetLineBufferSizes(node, d->stride, d->bufferArg1, d->bufferArg2) !=
                 nullptr;
            break;
        case 3:
        case 4:
        case 5:
            ok = VxPs2AllMatSetTriangleBufferSizes(node, d->stride, d->bufferArg1, d->bufferArg2) !=
                 nullptr;
            break;
        case 6:
            ok = VxPs2AllMatSetPointBufferSizes(node, d->stride, d->bufferArg1) != nullptr;
            break;
        default: _vxErrorPost(vpID_PDSPLUGIN, vpPDS_E_PRIMITIVE); break;
        }
    }
    if (ok && VxPipelineUnlock(p) == nullptr) {
        ok = false;
    }
    // The node is looked up again by name after the unlock rather than kept from the locked state.
    node = ok ? VxPipelineFindNodeByName(p, VxPs2AllMatNodeDefinition()->name, nullptr, nullptr)
              : nullptr;
    // The chain stops at the first failure. Only the instance test is optional; a descriptor
    // without code gives the node an empty program table.
    ok = node != nullptr && VxPs2AllMatSetBufferOffset(node, d->vifOffset) != nullptr &&
         VxPs2AllMatSetVuCode(node, d->code != nullptr ? d->code->code : nullptr,
                              d->code != nullptr ? d->code->count : 0) != nullptr &&
         (d->instanceTest == nullptr ||
          VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKINSTANCETEST, d->instanceTest)) &&
         VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKRESENTRYALLOC, d->resEntryAlloc) &&
         VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKINSTANCE, d->instance) &&
         VxPs2AllMatSetCallback(node, vxPS2ALLMATCALLBACKBRIDGE, d->bridge);
    // Whatever step failed, the half-built pipeline is destroyed here, so a caller gets a complete
    // one or null.
    if (!ok) {
        VxPipelineDestroy(p);
        return nullptr;
    }
    return p;
}

VxPipeline *VpPdsBuildObjectPipe(VpPdsObjectPipeDescriptor *d)
{
    VxPipeline *p = VxPipelineCreate();
    if (p == nullptr) {
        return nullptr;
    }
    p->pluginId = d->pluginId;
    p->pluginData = d->pipeNumber;
    bool ok = VxPipelineLock(p) != nullptr &&
              VxPipelineAddFragment(p, nullptr, VxPs2AllNodeDefinition(), nullptr) != nullptr &&
              VxPipelineUnlock(p) != nullptr;
    VxPipelineNode *node =
        ok ? VxPipelineFindNodeByName(p, VxPs2AllNodeDefinition()->name, nullptr, nullptr)
           : nullptr;
    // The material pipeline is taken from the descriptor, where buildEntry puts it just before
    // this call.
    ok = node != nullptr &&
         VxPs2AllSetCallback(node, vxPS2ALLCALLBACKOBJECTSETUP, d->objectSetup) != nullptr &&
         VxPs2AllSetCallback(node, vxPS2ALLCALLBACKOBJECTFINALIZE, d->objectFinalize) != nullptr &&
         VxPs2AllSetMaterialPipeline(node, d->materialPipeline) != nullptr;
    if (!ok) {
        VxPipelineDestroy(p);
        return nullptr;
    }
    return p;
}
