// Default world pipelines: the current and built-in default pipelines of
// atomics, world sectors and materials, their creation with the world
// module, and the partition of a geometry's vertices by material.
#pragma once

#include "pipe/p2/vxpipeline.h"

struct VpGeometry;

VxPipeline *VpAtomicSetDefaultPipeline(VxPipeline *pipeline);
VxPipeline *VpWorldSetDefaultSectorPipeline(VxPipeline *pipeline);
VxPipeline *VpMaterialSetDefaultPipeline(VxPipeline *pipeline);

VxBool _vpWorldPipelinesCreate();
void _vpWorldPipelinesDestroy();
VxBool _vpWorldPipelinesPluginAttach();

// The PS2 defaults (sky2/ps2pipes.cpp).
VxBool _vxPs2MaterialPipesCreate();
VxBool _vxPs2AtomicPipesCreate();
VxBool _vxPs2SectorPipesCreate();
void _vxPs2MaterialPipesDestroy();
void _vxPs2AtomicPipesDestroy();
void _vxPs2SectorPipesDestroy();
VxPipeline *VxPs2GetMaterialPipe();
VxPipeline *VxPs2GetSectorPipe();
VxPipeline *VxPs2GetAtomicPipe();
// The PS2 Im3D pipes installed into the Im3D module and taken out again.
VxBool _vxPs2Im3DPipesOpen();
void _vxPs2Im3DPipesClose();
VxPipeline *VxPs2Im3DGetFastTransformPipeline();
// The installed Im3D object pipe and material pipe of a primitive type
// (1-5: lines by the line pipes, triangles by the triangle pipes); null
// for any other type or while the pipes are not installed.
VxPipeline *VxPs2Im3DGetRenderPipeline(VxInt32 primType);
VxPipeline *VxPs2Im3DGetMaterialPipeline(VxInt32 primType);

// Attaches the PS2 world pipes: the instance-array extensions, instancing
// in the object node, the world module's pipeline hooks and the pipe
// lookups of the plugins. The prebuilt-pipes plugin must be attached (and
// its tables registered) before the world library, so that its pipes are
// built when the world module opens.
VxBool VxPs2WorldPipesAttach();

typedef void (*VpGeometryPartitionCallBack)(VpGeometry *source, VpGeometry *result, VxUInt16 *remap,
                                            VxUInt32 numVertices);
VpGeometry *VpGeometryIsPartitionedByMaterial(VpGeometry *geometry, VxBool *result);
VpGeometry *VpGeometryPartitionByMaterial(VpGeometry *geometry,
                                          VpGeometryPartitionCallBack callback);
