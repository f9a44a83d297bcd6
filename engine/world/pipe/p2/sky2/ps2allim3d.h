// Immediate-mode 3D through the PS2 object pipes (prebuilt pipes 4-7).
#pragma once

#include "pipe/p2/vxim3d.h"
#include "ps2allinst.h"

VxPipelineNodeDefinition *VxPs2Im3DFastTransformNodeDefinition();
VxBool _vxPs2Im3DFastTransformBody(VxPipelineNode *node, const VxPipelineNodeParam *param);

// The Im3D set-up and its steps.
VxBool VxPs2AllIm3DSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
void VxPs2AllIm3DSetMesh(VxIm3DRenderData *render, VxPs2AllPipeData *record);
void VxPs2AllIm3DSetFlags(VxPs2AllPipeData *record);
void VxPs2AllIm3DGetTransform(VxIm3DRenderData *render, VxMatrix **transformSlot);
void VxPs2AllIm3DClipTest(VxIm3DRenderData *render, VxInt32 *clipResult);
VxBool VxPs2AllIm3DPostMesh(VxPs2AllPipeData *record);

// Material callbacks of the Im3D pipes: instances live in frame memory.
VxResEntry *VxPs2AllIm3DResEntryAlloc(VxPs2AllPipeData *record, VxResEntry **slot, VxInt32 size,
                                      VxResEntryDestroyNotify destroy);
VxResEntry *VxPs2AllIm3DResEntryAllocSlot(VxPs2AllPipeData *record, VxResEntry **slot, VxInt32 size,
                                          VxResEntryDestroyNotify destroy);
VxBool VxPs2AllIm3DInstance(VxPs2AllPipeData *record, void **clusterData);
VxBool _vxPs2AllIm3DInstance(VxPs2AllPipeData *record);
void VxPs2AllMatIm3DBridge(VxPs2AllPipeData *record);
// The Im3D bridge with the program of the given code index (below 0: the
// program the switch bits choose).
void _vxPs2AllMatIm3DBridgeProgram(VxPs2AllPipeData *record, VxInt32 codeIndex);
