#include "ps2all.h"
#include "base/align.h"

#include <cstdint>
#include <cstring>

#include "ps2/vif.h"

namespace {

VxPipelineNodeDefinition objectDefinition = {
    "PS2All.csl",
    _vxPs2AllNodeBody,
    nullptr,
    nullptr,
    _vxPs2AllPipelineNodeInit,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
    0,
    nullptr,
    sizeof(VxPs2AllNodeData),
    0,
    0,
};

VxPs2AllNodeData *privateOf(VxPipelineNode *node)
{
    return node != nullptr ? static_cast<VxPs2AllNodeData *>(node->privateData) : nullptr;
}

// Quadword 0 of the template: unpack one quadword (the end marker) just
// after where a lighting matrix would be.
void buildTemplateHeader(VxPs2AllNodeData *d)
{
    d->lightsTemplate[0] = {{0, 0, ps2::vif::Stcycl(4, 4),
                             ps2::vif::Unpack(ps2::vif::kV4_32, 1, d->lightsBlockAddress + 4)}};
}

// The material node of a material pipeline, or null when its first node
// is not one.
VxPs2AllMatNodeData *materialNodeOf(VxPipeline *pipeline)
{
    VxPipelineNode *node = pipeline != nullptr ? VxPipelineGetNode(pipeline, 0) : nullptr;
    if (node == nullptr || node->privateData == nullptr || node->definition == nullptr ||
        node->definition->nodeBody != VxPs2AllMatNodeDefinition()->nodeBody) {
        return nullptr;
    }
    return static_cast<VxPs2AllMatNodeData *>(node->privateData);
}

VxPipeline *currentDefaultMaterialPipeline()
{
    _VxPipelineModuleBlock *pipes = _vxPipelineModuleBlock();
    return pipes != nullptr ? pipes->defaultPipelines[2] : nullptr;
}

} // namespace

VxPs2AllInstanceFunction _vxPs2AllMatInstanceFunction = nullptr;

VxPipelineNodeDefinition *VxPs2AllNodeDefinition() { return &objectDefinition; }

VxBool _vxPs2AllPipelineNodeInit(VxPipelineNode *node)
{
    VxPs2AllNodeData *d = privateOf(node);
    if (d == nullptr) {
        return 0;
    }
    d->lightsBlockAddress = vxPS2ALLDEFAULTLIGHTSADDRESS;
    d->lightsBlockSize = vxPS2ALLOBJECTCONSTANTS - vxPS2ALLDEFAULTLIGHTSADDRESS;
    d->lightsTemplate = reinterpret_cast<VxSkyQword *>(AlignUp(d->templateRoom, 16));
    d->lightsTemplate[1] = {{0, 0, 0, 0}};
    d->objectSetupCallback = nullptr;
    d->objectFinalizeCallback = nullptr;
    d->materialPipeline = nullptr;
    buildTemplateHeader(d);
    return 1;
}

VxPipelineNode *VxPs2AllSetCallback(VxPipelineNode *node, VxPs2AllCallbackType which,
                                    VxPs2AllCallback callback)
{
    VxPs2AllNodeData *d = privateOf(node);
    if (d == nullptr) {
        return nullptr;
    }
    if (which == vxPS2ALLCALLBACKOBJECTSETUP && callback.kind == vxPS2ALLCALLBACKOBJECTSETUP) {
        d->objectSetupCallback = callback.setup;
        return node;
    }
    if (which == vxPS2ALLCALLBACKOBJECTFINALIZE &&
        (callback.kind == 0 || callback.kind == vxPS2ALLCALLBACKOBJECTFINALIZE)) {
        d->objectFinalizeCallback = callback.kind != 0 ? callback.finalize : nullptr;
        return node;
    }
    return nullptr;
}

VxPipelineNode *VxPs2AllSetMaterialPipeline(VxPipelineNode *node, VxPipeline *pipeline)
{
    VxPs2AllNodeData *d = privateOf(node);
    if (d == nullptr) {
        return nullptr;
    }
    d->materialPipeline = pipeline;
    return node;
}

VxPipelineNode *VxPs2AllSetLightsBlockAddress(VxPipelineNode *node, VxUInt32 address)
{
    VxPs2AllNodeData *d = privateOf(node);
    if (d == nullptr || address > vxPS2ALLMAXLIGHTSADDRESS) {
        return nullptr;
    }
    d->lightsBlockAddress = address != 0 ? address : vxPS2ALLDEFAULTLIGHTSADDRESS;
    d->lightsBlockSize = vxPS2ALLOBJECTCONSTANTS - d->lightsBlockAddress;
    buildTemplateHeader(d);
    return node;
}

void VxPs2AllSetPrimitiveSwitch(VxPs2AllPipeData *record, VxInt32 clipResult)
{
    const VxUInt32 flags = record->meshHeader != nullptr ? record->meshHeader->flags : 0;
    VxUInt8 bits = 0;
    if ((flags & (vpMESHHEADERTRISTRIP | vpMESHHEADERPRIM6)) != 0) {
        record->gsPrimitive = 4;
    } else if ((flags & vpMESHHEADERPOLYLINE) != 0) {
        record->gsPrimitive = 2;
        bits = 0x10;
    } else if ((flags & vpMESHHEADERLINELIST) != 0) {
        record->gsPrimitive = 1;
        bits = 0x14;
    } else {
        record->gsPrimitive = 3; // triangle lists and fans
        bits = 0x04;
    }
    bits |= vxSkyState.regs.flags; // the driver's fog, culling and bit 3
    if (clipResult != 2) {
        bits |= 0x02;
    }
    record->switchBits = bits;
}

VxBool _vxPs2AllNodeBody(VxPipelineNode *node, const VxPipelineNodeParam *param)
{
    VxPs2AllNodeData *d = privateOf(node);
    if (d == nullptr) {
        return 0;
    }
    _vxPs2AllLightsReset(d->lightsBlockSize);

    VxPs2AllPipeData record;
    std::memset(&record, 0, sizeof(record));
    record.objectNodeData = d;
    record.object = param != nullptr ? param->data : nullptr;
    record.objectFlags = 1;
    record.numMorphTargets = 1;
    record.gsPrimitive = 0xFF;
    record.transformPointer = &record.transform;
    record.defaultMaterialPipeline = currentDefaultMaterialPipeline();

    if (d->objectSetupCallback == nullptr ||
        !d->objectSetupCallback(&record, &record.transformPointer)) {
        return 1; // nothing to draw
    }
    if (record.numMorphTargets >= 2) {
        record.extraClusters = 2;
    }

    // Finish the lights block.
    VxPs2AllLightsState &lights = _vxPs2AllLights;
    const void *source = lights.buffer;
    VxUInt32 quadwords = 0;
    VxUInt32 unpacked = 0;
    if (lights.count == 0) {
        source = d->lightsTemplate;
        quadwords = 2;
    } else if (lights.count == vxPS2ALLLIGHTSMATRIXONLY) {
        unpacked = 4;
    } else if (lights.count > 0) {
        *lights.write = d->lightsTemplate[1];
        unpacked = VxUInt32(lights.count) + 1;
    }
    if (unpacked != 0) {
        lights.buffer[0] = {{0, 0, ps2::vif::Stcycl(4, 4),
                             ps2::vif::Unpack(ps2::vif::kV4_32, unpacked, d->lightsBlockAddress)}};
        quadwords = unpacked + 1;
    }
    lights.count = VxInt32(quadwords);
    _vxSkyObjectUpload(reinterpret_cast<const float *>(record.transformPointer), source, quadwords);

    // The meshes.
    if (record.meshHeader != nullptr) {
        VpMesh *meshes = VpMeshHeaderGetMeshes(record.meshHeader);
        VxResEntry **entries = record.instanceArray != nullptr
                                   ? VxPs2AllInstanceArrayEntries(record.instanceArray)
                                   : nullptr;
        const VxUInt32 numEntries =
            record.instanceArray != nullptr ? record.instanceArray->count : 0;
        VxPipeline *previous = nullptr;
        for (VxUInt32 i = 0; i < record.meshHeader->meshCount; i++) {
            VpMesh *mesh = &meshes[i];
            VpMaterial *material = mesh->material;
            VxPipeline *pipeline = d->materialPipeline;
            if (pipeline == nullptr && material != nullptr) {
                pipeline = material->pipeline;
            }
            if (pipeline == nullptr) {
                pipeline = record.defaultMaterialPipeline;
            }
            if (pipeline != previous || record.matNodeData == nullptr) {
                record.matNodeData = materialNodeOf(pipeline);
                previous = pipeline;
            }
            VxPs2AllMatNodeData *m = record.matNodeData;
            if (m == nullptr) {
                continue; // no material pipeline to draw the mesh with
            }
            record.codeIndex = record.switchBits & 0x1F;
            record.mesh = mesh;
            record.instanceSlot = i < numEntries ? &entries[i] : nullptr;
            record.meshFlags = record.objectFlags;
            record.surfaceProperties = material != nullptr ? &material->surfaceProps : nullptr;
            record.texture = material != nullptr ? material->texture : nullptr;
            record.colour = record.modulate && material != nullptr ? material->color
                                                                   : VxRGBA{255, 255, 255, 255};
            if (record.objectFlags != 1) {
                if (record.instanceSlot == nullptr) {
                    continue; // the object has no instance entry for this mesh
                }
                record.meshFlags |= vxPS2ALLMESHACTIVE;
                if (*record.instanceSlot == nullptr) {
                    record.meshFlags |= vxPS2ALLALLPARTS | vxPS2ALLREBUILD;
                } else if (m->instanceTestCallback != nullptr) {
                    m->instanceTestCallback(&record);
                }
                if ((record.meshFlags & (vxPS2ALLPARTS | vxPS2ALLREFILL | vxPS2ALLREBUILD)) != 0) {
                    if (_vxPs2AllMatInstanceFunction == nullptr ||
                        !_vxPs2AllMatInstanceFunction(&record)) {
                        return 0;
                    }
                }
                _vxResourcesUseEntry(*record.instanceSlot);
            }
            if (m->bridgeCallback != nullptr) {
                m->bridgeCallback(&record);
            }
            if (m->postMeshCallback != nullptr) {
                m->postMeshCallback(&record);
            }
        }
    }
    if (d->objectFinalizeCallback != nullptr) {
        d->objectFinalizeCallback(&record);
    }
    return 1;
}
