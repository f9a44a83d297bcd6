// Hierarchical animation: skeletons of frames animated from one
// interpolator, the node id every frame carries, and the standard
// interpolation scheme (quaternion and translation keys).
#pragma once

#include <cstddef>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "tool/anim/vtanim.h"
#include "tool/quat/vtquat.h"

struct VxFrame;
struct VxStream;

constexpr VxUInt32 vpID_HANIMPLUGIN = 0x11e;
constexpr VxInt32 vpHANIMSTREAMVERSION = 0x100;
constexpr VxInt32 vpSTDKEYTYPEID = 1;

// Node flags.
constexpr VxInt32 vpHANIMPOPPARENTMATRIX = 0x1;
constexpr VxInt32 vpHANIMPUSHPARENTMATRIX = 0x2;

// Hierarchy flags.
constexpr VxInt32 vpHANIMHIERARCHYSUBHIERARCHY = 0x1;
constexpr VxInt32 vpHANIMHIERARCHYNOMATRICES = 0x2;
constexpr VxInt32 vpHANIMHIERARCHYUPDATEMODELLINGMATRICES = 0x1000;
constexpr VxInt32 vpHANIMHIERARCHYUPDATELTMS = 0x2000;
constexpr VxInt32 vpHANIMHIERARCHYLOCALSPACEMATRICES = 0x4000;

// Pushes may nest this deep.
constexpr VxInt32 vpHANIMSTACKDEPTH = 31;

struct VpStdKeyFrame {
    VtAnimKeyHeader header;
    VtQuat q;
    VxV3d t;
};
static_assert(sizeof(VpStdKeyFrame) == 36);
static_assert(offsetof(VpStdKeyFrame, q) == 8);
static_assert(offsetof(VpStdKeyFrame, t) == 24);

struct VpStdInterpKey {
    VtAnimInterpKeyHeader header;
    VtQuat q;
    VxV3d t;
};
static_assert(sizeof(VpStdInterpKey) == 36);
static_assert(offsetof(VpStdInterpKey, q) == 8);
static_assert(offsetof(VpStdInterpKey, t) == 24);

struct VpHierarchyNode {
    VxInt32 nodeId;
    VxInt32 nodeIndex;
    VxInt32 flags;
    VxFrame *frame;
};

struct VpHierarchy {
    VxInt32 flags;
    VxInt32 numNodes;
    VxMatrix *matrices;
    void *matrixBlock;
    VpHierarchyNode *nodes;
    VxFrame *parentFrame;
    VpHierarchy *parentHierarchy;
    VxInt32 rootParentOffset;
    VtAnimInterpolator *interpolator;
};

// The frame extension.
struct VpHierarchyFrameData {
    VxInt32 nodeId;
    VpHierarchy *hierarchy;
};

VxBool VpHierarchySetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);
VxBool VpHierarchyPluginAttach();
void *_vpHierarchyModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vpHierarchyModuleClose(void *globals, VxInt32 offset, VxInt32 size);

VpHierarchy *VpHierarchyCreate(VxInt32 numNodes, const VxInt32 *nodeFlags, const VxInt32 *nodeIds,
                               VxInt32 flags, VxInt32 maxKeySize);
VpHierarchy *VpHierarchyCreateFromTemplate(const VpHierarchy *hierarchyTemplate, VxInt32 flags,
                                           VxInt32 maxKeySize);
VpHierarchy *VpHierarchyCreateSub(VpHierarchy *hierarchy, VxInt32 firstNode, VxInt32 flags,
                                  VxInt32 maxKeySize);
VpHierarchy *VpHierarchyDestroy(VpHierarchy *hierarchy);
VxBool VpHierarchySetOnFrame(VxFrame *frame, VpHierarchy *hierarchy);
VpHierarchy *VpHierarchyOfFrame(const VxFrame *frame);
VxInt32 VpFrameNodeId(const VxFrame *frame);
VxBool VpFrameSetNodeId(VxFrame *frame, VxInt32 nodeId);
VxMatrix *VpHierarchyMatrices(const VpHierarchy *hierarchy);
VxInt32 VpHierarchyIndexOfId(const VpHierarchy *hierarchy, VxInt32 nodeId);
VpHierarchy *VpHierarchyAttachFrames(VpHierarchy *hierarchy);
VpHierarchy *VpHierarchyAttachFrameIndex(VpHierarchy *hierarchy, VxInt32 nodeIndex);
VpHierarchy *VpHierarchyDetachFrames(VpHierarchy *hierarchy);
VpHierarchy *VpHierarchyDetachFrameIndex(VpHierarchy *hierarchy, VxInt32 nodeIndex);
VxBool VpHierarchyUpdateMatrices(VpHierarchy *hierarchy);

// Standard keys.
void VpStdKeyApply(VxMatrix *matrix, void *interpKey);
void VpStdKeyBlend(void *out, void *a, void *b, VxReal weight);
void VpStdKeyInterpolate(void *out, void *key1, void *key2, VxReal time, void *customData);
void VpStdKeyAdd(void *out, void *a, void *b);
void VpStdKeyMulRecip(void *key, void *reference);
VtAnimAnimation *VpStdKeyStreamRead(VxStream *stream, VtAnimAnimation *animation);
VxBool VpStdKeyStreamWrite(const VtAnimAnimation *animation, VxStream *stream);
VxInt32 VpStdKeyStreamGetSize(const VtAnimAnimation *animation);

// Shared by the schemes whose interpolated key is the standard one: the
// weights of two quaternions with dot product d >= 0 at parameter u,
// spherical unless they are closer than 0.999.
void _vpStdKeySlerpWeights(VxReal d, VxReal u, VxReal *w1, VxReal *w2);
// The sine polynomial used for those weights.
VxReal _vpStdKeySin(VxReal x);
// a (x) b, Hamilton product; out may alias either.
void _vpQuatMultiply(VtQuat *out, const VtQuat *a, const VtQuat *b);
