// Animation toolkit: keyframe animations for any number of nodes, played
// by interpolators through interpolation schemes registered by type id.
// The toolkit knows nothing of what a key means; a scheme supplies the key
// sizes and the operations on keys.
#pragma once

#include <cstddef>

#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"

struct VxStream;
struct VtAnimAnimation;
struct VtAnimInterpolator;

constexpr VxUInt32 vtID_ANIMTOOLKIT = 0x1b7;
constexpr VxUInt32 vtID_ANIMANIMATION = 0x1b;
constexpr VxInt32 vtANIMSTREAMVERSION = 0x100;
constexpr VxInt32 vtANIMMAXSCHEMES = 16;

// Error codes posted with the toolkit's id.
constexpr VxInt32 VT_EANIM_SCHEMEEXISTS = 0;
constexpr VxInt32 VT_EANIM_SCHEMETABLEFULL = 1;
constexpr VxInt32 VT_EANIM_NOSCHEME = 2;

// A link to a stored key: the byte distance from the animation's first
// key, or vtANIMNOKEY. Stored keys and interpolated keys keep 4-byte
// links so that their sizes stay those of the stored formats.
constexpr VxUInt32 vtANIMNOKEY = 0xFFFFFFFFu;

// Payload head of the animation chunk; the scheme's keys and custom data
// follow it.
struct VtAnimStreamHeader {
    VxInt32 version;
    VxInt32 typeId;
    VxInt32 numKeys;
    VxInt32 flags;
    VxReal duration;
};
static_assert(sizeof(VtAnimStreamHeader) == 20);
static_assert(offsetof(VtAnimStreamHeader, typeId) == 4);
static_assert(offsetof(VtAnimStreamHeader, numKeys) == 8);
static_assert(offsetof(VtAnimStreamHeader, flags) == 12);
static_assert(offsetof(VtAnimStreamHeader, duration) == 16);

// Head of every stored key.
struct VtAnimKeyHeader {
    VxUInt32 prevKey; // link to the previous key of the same node
    VxReal time;      // seconds
};
static_assert(sizeof(VtAnimKeyHeader) == 8);
static_assert(offsetof(VtAnimKeyHeader, time) == 4);

// Head of every interpolated key: the node's current pair of stored keys.
struct VtAnimInterpKeyHeader {
    VxUInt32 key1;
    VxUInt32 key2;
};
static_assert(sizeof(VtAnimInterpKeyHeader) == 8);

typedef void (*VtAnimKeyApplyCallback)(VxMatrix *matrix, void *interpKey);
typedef void (*VtAnimKeyBlendCallback)(void *out, void *a, void *b, VxReal weight);
typedef void (*VtAnimKeyInterpolateCallback)(void *out, void *key1, void *key2, VxReal time,
                                             void *customData);
typedef void (*VtAnimKeyAddCallback)(void *out, void *a, void *b);
typedef void (*VtAnimKeyMulRecipCallback)(void *key, void *reference);
typedef VtAnimAnimation *(*VtAnimKeyStreamReadCallback)(VxStream *stream,
                                                        VtAnimAnimation *animation);
typedef VxBool (*VtAnimKeyStreamWriteCallback)(const VtAnimAnimation *animation, VxStream *stream);
typedef VxInt32 (*VtAnimKeyStreamGetSizeCallback)(const VtAnimAnimation *animation);

struct VtAnimScheme {
    VxInt32 typeId;
    VxInt32 interpKeySize;
    VxInt32 animKeySize;
    VtAnimKeyApplyCallback keyApply;
    VtAnimKeyBlendCallback keyBlend;
    VtAnimKeyInterpolateCallback keyInterpolate;
    VtAnimKeyAddCallback keyAdd;
    VtAnimKeyMulRecipCallback keyMulRecip;
    VtAnimKeyStreamReadCallback keyStreamRead;
    VtAnimKeyStreamWriteCallback keyStreamWrite;
    VtAnimKeyStreamGetSizeCallback keyStreamGetSize;
    VxInt32 customDataSize;
};

// An animation: this header, then in the same block the stored keys and
// the scheme's custom data.
struct VtAnimAnimation {
    VtAnimScheme *scheme;
    VxInt32 numKeys;
    VxInt32 flags;
    VxReal duration;
    void *keys;
    void *customData;
};

typedef VtAnimInterpolator *(*VtAnimCallback)(VtAnimInterpolator *interpolator, void *data);

// An interpolator: this header, then one interpolated key per node.
struct VtAnimInterpolator {
    VtAnimAnimation *animation;
    VxReal currentTime;
    VtAnimKeyHeader *nextKey; // null: rebuild the pairs on the next advance
    VtAnimCallback timeCallback;
    void *timeCallbackData;
    VxReal timeCallbackTime;
    VtAnimCallback loopCallback;
    void *loopCallbackData;
    VxInt32 maxKeySize;
    VxInt32 keySize;
    VxInt32 animKeySize;
    VxInt32 numNodes;
    VxInt32 isSub;
    VxInt32 offsetInParent;
    VtAnimInterpolator *parent;
    VtAnimKeyApplyCallback keyApply;
    VtAnimKeyBlendCallback keyBlend;
    VtAnimKeyInterpolateCallback keyInterpolate;
    VtAnimKeyAddCallback keyAdd;
};

// Module and schemes.
VxBool VtAnimSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);
VxBool VtAnimPluginAttach();
void *_vtAnimModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vtAnimModuleClose(void *globals, VxInt32 offset, VxInt32 size);
VxBool VtAnimRegisterScheme(const VtAnimScheme *scheme);
VtAnimScheme *VtAnimGetScheme(VxInt32 typeId);
VxInt32 _vtAnimGetNumSchemes();
// The largest interpolated key of the registered schemes: no interpolator
// needs room for a larger one.
VxInt32 _vtAnimLargestInterpKeySize();

// Animations.
VtAnimAnimation *VtAnimAnimationCreate(VxInt32 typeId, VxInt32 numKeys, VxInt32 flags,
                                       VxReal duration);
VxBool VtAnimAnimationDestroy(VtAnimAnimation *animation);
VtAnimAnimation *VtAnimAnimationStreamRead(VxStream *stream);
VxBool VtAnimAnimationStreamWrite(const VtAnimAnimation *animation, VxStream *stream);
VxInt32 VtAnimAnimationStreamGetSize(const VtAnimAnimation *animation);
VtAnimAnimation *VtAnimAnimationRead(const char *fileName);
VxBool VtAnimAnimationWrite(const VtAnimAnimation *animation, const char *fileName);
VxInt32 VtAnimAnimationGetNumNodes(const VtAnimAnimation *animation);
VxBool VtAnimAnimationMakeDelta(VtAnimAnimation *animation, VxInt32 numNodes, VxReal time);

// Stored keys of an animation and their links.
inline VtAnimKeyHeader *VtAnimAnimationKey(const VtAnimAnimation *animation, VxInt32 index)
{
    return reinterpret_cast<VtAnimKeyHeader *>(static_cast<VxUInt8 *>(animation->keys) +
                                               size_t(index) *
                                                   size_t(animation->scheme->animKeySize));
}
inline VxUInt32 _vtAnimKeyLink(const VtAnimAnimation *animation, const void *key)
{
    return VxUInt32(static_cast<const VxUInt8 *>(key) -
                    static_cast<const VxUInt8 *>(animation->keys));
}
// The key a link names; null for no key or a link outside the keys.
VtAnimKeyHeader *_vtAnimKeyFromLink(const VtAnimAnimation *animation, VxUInt32 link);
// The link stored for a previous-key offset read from a stream: the key
// with number offset / key size, or no key when there is no such key.
VxUInt32 _vtAnimKeyLinkFromStream(const VtAnimAnimation *animation, VxUInt32 offset);

// Interpolators.
VtAnimInterpolator *VtAnimInterpolatorCreate(VxInt32 numNodes, VxInt32 maxKeySize);
VtAnimInterpolator *VtAnimInterpolatorCreateSub(VtAnimInterpolator *parent, VxInt32 firstNode,
                                                VxInt32 numNodes, VxInt32 maxKeySize);
VxBool VtAnimInterpolatorDestroy(VtAnimInterpolator *interpolator);
VxBool VtAnimInterpolatorSetScheme(VtAnimInterpolator *interpolator, VxInt32 typeId);
VxBool VtAnimInterpolatorAttachAnimation(VtAnimInterpolator *interpolator,
                                         VtAnimAnimation *animation);
VxBool VtAnimInterpolatorAdvance(VtAnimInterpolator *interpolator, VxReal dt);
VxBool VtAnimInterpolatorStepBack(VtAnimInterpolator *interpolator, VxReal dt);
VxBool VtAnimInterpolatorSetTime(VtAnimInterpolator *interpolator, VxReal time);
void VtAnimInterpolatorSetTimeCallback(VtAnimInterpolator *interpolator, VtAnimCallback callback,
                                       void *data, VxReal time);
void VtAnimInterpolatorSetLoopCallback(VtAnimInterpolator *interpolator, VtAnimCallback callback,
                                       void *data);
VxBool VtAnimInterpolatorBlend(VtAnimInterpolator *out, VtAnimInterpolator *a,
                               VtAnimInterpolator *b, VxReal weight);
VxBool VtAnimInterpolatorAdd(VtAnimInterpolator *out, VtAnimInterpolator *a, VtAnimInterpolator *b);
VxBool VtAnimInterpolatorCopy(VtAnimInterpolator *destination, VtAnimInterpolator *source);
VxBool VtAnimInterpolatorBlendSub(VtAnimInterpolator *out, VtAnimInterpolator *a,
                                  VtAnimInterpolator *b, VxReal weight);
VxBool VtAnimInterpolatorAddSub(VtAnimInterpolator *out, VtAnimInterpolator *main,
                                VtAnimInterpolator *sub);

// Interpolated key i of an interpolator.
inline void *VtAnimInterpolatorKey(VtAnimInterpolator *interpolator, VxInt32 index)
{
    return reinterpret_cast<VxUInt8 *>(interpolator + 1) +
           size_t(index) * size_t(interpolator->keySize);
}
