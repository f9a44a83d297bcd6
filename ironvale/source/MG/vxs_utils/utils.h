// The game's small engine helpers: destroying lights and clumps with their
// frames, projecting points with the main camera, walks over clumps and
// atomics, frame matrices, proxy-string counts and clumps made from an
// entity's resources.
#pragma once

#include <cstdint>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "vpclump.h"

struct VxFrame;
struct VxTexture;
struct VpLight;

namespace VXS {
struct CAttributePacket;
class CEventHandler;
}  // namespace VXS

void RemoveAndDestroyLight(VpLight* light);
void RemoveAndDestroyClump(VpClump* clump);
VpClump* FindClumpResourceByName(const char* name);
// The n-th (from 0) loaded resource of that type among the packet's
// resource ids, in packet order.
void* FindNthPacketResource(const VXS::CAttributePacket& packet, const char* type, int n);

// Screen pixels of the main camera's raster (depth as transformed); 0 when
// the point is not strictly between the near and far distances.
int ProjectToScreen(VxV3d* out, const VxV3d* point);
// The same in view-window units (x / z, y / z).
int ProjectToViewWindow(VxV3d* out, const VxV3d* point);

VxTexture* GetClumpFirstTexture(VpClump* clump);
VpAtomic* GetClumpFirstAtomic(VpClump* clump);
void ScaleClump(VpClump* clump, float factor);
void TransformClump(VpClump* clump, const VxMatrix* matrix);
// Makes the frame's world matrix `matrix` whatever its parent; `matrix` is
// overwritten with the local matrix when the frame has a parent.
void SetFrameWorldMatrix(VxFrame* frame, VxMatrix* matrix);
void SetObjectWorldMatrix(VpAtomic* atomic, VxMatrix* matrix);
void SetObjectWorldMatrix(VpClump* clump, VxMatrix* matrix);
void HideAtomic(VpAtomic* atomic);
// Null restores the engine's default.
void SetAtomicRenderCallback(VpAtomic* atomic, VpAtomicRenderCallback callback);
void HideClump(VpClump* clump);
void SetClumpRenderCallback(VpClump* clump, VpAtomicRenderCallback callback);
int32_t CountProxyStrings(VpClump* clump);
void DebugShowMatrix(const VxMatrix* matrix);
void DebugShowCollision();
void DebugShowSphere(float radius);
// A clump of the packet's atomic (on a frame of its own) or a clone of its
// clump, tagged with the owner, in the main world.
VpClump* CreateClumpFromResource(const VXS::CAttributePacket& packet, VXS::CEventHandler* owner);
VpClump* ClonePacketClump(const VXS::CAttributePacket& packet);
// Frees what the slot holds (global delete) and stores a heap copy of the
// text, or null.
void ReplaceString(char** slot, const char* text);
// h in degrees (-1 for a grey of value 0, which also returns -1), s and v
// in the channels' range.
float RgbToHsv(float r, float g, float b, float* h, float* s, float* v);
void HsvToRgb(float h, float s, float v, float* r, float* g, float* b);
inline float IdentityValue(float value) { return value; }
