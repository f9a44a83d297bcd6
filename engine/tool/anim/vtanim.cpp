/*
 * Keeps a table of keyframe schemes and plays animations built on them: a scheme supplies key
 * sizes and function pointers, an animation holds its keys in one block, and an interpolator holds
 * one current pose key per node. Registration comes first, because creating or reading an
 * animation looks its scheme up by typeId. Attaching an animation sets each node to its first two
 * keys; Advance then consumes further keys in storage order, while StepBack follows the prevKey
 * links backwards. The resulting poses can be blended, added or copied between interpolators,
 * including ones that cover just a range of nodes.
 */
#include "tool/anim/vtanim.h"

#include <cmath>
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"

namespace {

// Animations store a pointer to their entry here, not a copy, so an entry must not move or be
// overwritten while an animation of that type is alive.
VtAnimScheme schemes[vtANIMMAXSCHEMES];
VxInt32 numSchemes = 0;

// Read once, when the module opens; a later change has no effect on a list that already exists.
VxInt32 animEntriesPerBlock = 128;
VxInt32 animBlocksAhead = 1;
VxFreeList animListRecord;
VxFreeList *animList = nullptr;

constexpr VxInt32 animRecordSize = 24;

void postAnimError(VxInt32 code) { _vxErrorPost(VxInt32(vtID_ANIMTOOLKIT), code); }

// Relies on each interpolated key starting with a VtAnimInterpKeyHeader, so a scheme's
// interpKeySize has to cover at least that header.
VtAnimInterpKeyHeader *pairOf(VtAnimInterpolator *interpolator, VxInt32 node)
{
    return static_cast<VtAnimInterpKeyHeader *>(VtAnimInterpolatorKey(interpolator, node));
}

// Steps by the scheme's key size, since a scheme's key may be larger than the header; plain
// pointer arithmetic on VtAnimKeyHeader would then land inside the same key.
VtAnimKeyHeader *nextInStorage(const VtAnimAnimation *animation, VtAnimKeyHeader *key)
{
    return reinterpret_cast<VtAnimKeyHeader *>(reinterpret_cast<VxUInt8 *>(key) +
                                               animation->scheme->animKeySize);
}

// Every node back to the first pair of keys at time 0.
void startPairs(VtAnimInterpolator *interpolator)
{
    VtAnimAnimation *animation = interpolator->animation;
    const VxInt32 n = interpolator->numNodes;
    // Relies on the storage order of keys: the first n are the nodes' first keys, the next n their
    // second keys. With 3 nodes, node 1 starts on keys 1 and 4, and key 6 is the first one left
    // for Advance.
    for (VxInt32 i = 0; i < n; i++) {
        VtAnimKeyHeader *k1 = VtAnimAnimationKey(animation, i);
        VtAnimKeyHeader *k2 = VtAnimAnimationKey(animation, n + i);
        interpolator->keyInterpolate(VtAnimInterpolatorKey(interpolator, i), k1, k2, 0.0f,
                                     animation->customData);
        VtAnimInterpKeyHeader *pair = pairOf(interpolator, i);
        // The pair holds links, the same form as prevKey, so Advance can match a key to its node
        // by comparing two integers.
        pair->key1 = _vtAnimKeyLink(animation, k1);
        pair->key2 = _vtAnimKeyLink(animation, k2);
    }
    interpolator->nextKey = VtAnimAnimationKey(animation, 2 * n);
    interpolator->currentTime = 0.0f;
}

// Brings t into (.., duration] by whole loops; true when the callback time
// was reached on the way. A duration that is not above zero, or a time so
// far out that a subtraction no longer changes it, cannot be unwound loop
// by loop.
bool unwindForward(VxReal &t, VxReal duration, VxReal callbackTime)
{
    bool fire = false;
    // Written as a negated comparison so that a NaN duration also ends here instead of entering
    // the loop.
    if (!(duration > 0.0f)) {
        t = 0.0f;
        return callbackTime <= t;
    }
    // With duration 1, t = 2.5 goes to 1.5 and then 0.5. A callback time of 0.8 fires on the first
    // pass, although the final 0.5 lies before it. A t equal to the duration is left there, not
    // wrapped to 0.
    do {
        VxReal less = t - duration;
        // In single precision 1e9 - 1 is still 1e9, so without this test the loop would not end.
        if (less == t) {
            less = std::fmod(t, duration);
        }
        t = less;
        fire = fire || callbackTime <= t;
    } while (t > duration);
    return fire;
}

// A callback stays registered by returning non-null. The slot is cleared after the call returns,
// so a callback that installs a replacement must not return null, or the replacement is dropped
// too.
void runCallbacks(VtAnimInterpolator *interpolator, bool fire, bool looped)
{
    if (fire && interpolator->timeCallback != nullptr) {
        if (interpolator->timeCallback(interpolator, interpolator->timeCallbackData) == nullptr) {
            interpolator->timeCallback = nullptr;
        }
    }
    if (looped && interpolator->loopCallback != nullptr) {
        if (interpolator->loopCallback(interpolator, interpolator->loopCallbackData) == nullptr) {
            interpolator->loopCallback = nullptr;
        }
    }
}

// Expects currentTime and both links of each pair to be up to date, as it computes every node's
// pose from them.
void interpolateAll(VtAnimInterpolator *interpolator)
{
    VtAnimAnimation *animation = interpolator->animation;
    for (VxInt32 i = 0; i < interpolator->numNodes; i++) {
        VtAnimInterpKeyHeader *pair = pairOf(interpolator, i);
        interpolator->keyInterpolate(pair, _vtAnimKeyFromLink(animation, pair->key1),
                                     _vtAnimKeyFromLink(animation, pair->key2),
                                     interpolator->currentTime, animation->customData);
    }
}

VtAnimInterpolator *newInterpolator(VxInt32 numNodes, VxInt32 maxKeySize)
{
    // A negative value cast to size_t would turn into an enormous size, so it is refused first.
    if (numNodes < 0 || maxKeySize < 0) {
        return nullptr;
    }
    // The key slots follow the struct in the same block, each with room for maxKeySize bytes, so
    // one free releases everything.
    const size_t bytes = sizeof(VtAnimInterpolator) + size_t(numNodes) * size_t(maxKeySize);
    auto *interpolator = static_cast<VtAnimInterpolator *>(_vxMalloc(bytes));
    if (interpolator == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(VX_E_NOMEM, bytes));
        return nullptr;
    }
    // Also leaves the scheme functions and callbacks null, which Blend, Add and runCallbacks test
    // for.
    std::memset(interpolator, 0, bytes);
    interpolator->animation = nullptr;
    interpolator->currentTime = 0.0f;
    interpolator->nextKey = nullptr;
    // Lies below the starting time 0, so the forward crossing test in Advance does not hold until
    // a real time is set.
    interpolator->timeCallbackTime = -1.0f;
    interpolator->maxKeySize = maxKeySize;
    interpolator->keySize = maxKeySize;
    interpolator->animKeySize = -1;
    interpolator->numNodes = numNodes;
    interpolator->isSub = 0;
    interpolator->offsetInParent = 0;
    // A whole interpolator is its own parent at offset 0; VtAnimInterpolatorCreateSub overwrites
    // these fields.
    interpolator->parent = interpolator;
    return interpolator;
}

// Copies as many bytes as out's key size, so both interpolators should be using the same scheme.
void copyKey(VtAnimInterpolator *out, VxInt32 i, VtAnimInterpolator *from, VxInt32 j)
{
    std::memcpy(VtAnimInterpolatorKey(out, i), VtAnimInterpolatorKey(from, j),
                size_t(out->keySize));
}

} // namespace

// Module and schemes.

VxBool VtAnimSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    // Once the engine no longer accepts free list settings, the call fails and the old values
    // stay.
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    animEntriesPerBlock = entriesPerBlock;
    animBlocksAhead = blocksAhead;
    return 1;
}

void *_vtAnimModuleOpen(void *globals, VxInt32, VxInt32)
{
    animList = VxFreeListCreatePreallocated(animRecordSize, animEntriesPerBlock, 4, animBlocksAhead,
                                            &animListRecord);
    // Null reports the failed open to the engine; otherwise globals is handed back unchanged.
    if (animList == nullptr) {
        return nullptr;
    }
    return globals;
}

void *_vtAnimModuleClose(void *globals, VxInt32, VxInt32)
{
    if (animList != nullptr) {
        VxFreeListDestroy(animList);
        animList = nullptr;
    }
    // Empties the scheme table, so schemes have to be registered again after a reopen.
    numSchemes = 0;
    return globals;
}

VxBool VtAnimPluginAttach()
{
    return VxEngineRegisterPlugin(0, vtID_ANIMTOOLKIT, _vtAnimModuleOpen, _vtAnimModuleClose) >= 0;
}

VxBool VtAnimRegisterScheme(const VtAnimScheme *scheme)
{
    // Duplicates are looked for before the table size is checked, so registering a known typeId in
    // a full table reports VT_EANIM_SCHEMEEXISTS.
    for (VxInt32 i = 0; i < numSchemes; i++) {
        if (schemes[i].typeId == scheme->typeId) {
            postAnimError(VT_EANIM_SCHEMEEXISTS);
            return 0;
        }
    }
    if (numSchemes >= vtANIMMAXSCHEMES) {
        postAnimError(VT_EANIM_SCHEMETABLEFULL);
        return 0;
    }
    // The struct is copied, so the caller's own need not outlive the call; whatever its pointers
    // refer to must.
    schemes[numSchemes++] = *scheme;
    return 1;
}

VtAnimScheme *VtAnimGetScheme(VxInt32 typeId)
{
    for (VxInt32 i = 0; i < numSchemes; i++) {
        if (schemes[i].typeId == typeId) {
            return &schemes[i];
        }
    }
    postAnimError(VT_EANIM_NOSCHEME);
    return nullptr;
}

VxInt32 _vtAnimGetNumSchemes() { return numSchemes; }

// An interpolator created with this maxKeySize has slots wide enough for any scheme registered so
// far. Gives 0 when there are none.
VxInt32 _vtAnimLargestInterpKeySize()
{
    VxInt32 largest = 0;
    for (VxInt32 i = 0; i < numSchemes; i++) {
        if (schemes[i].interpKeySize > largest) {
            largest = schemes[i].interpKeySize;
        }
    }
    return largest;
}

// Animations.

VtAnimAnimation *VtAnimAnimationCreate(VxInt32 typeId, VxInt32 numKeys, VxInt32 flags,
                                       VxReal duration)
{
    VtAnimScheme *scheme = VtAnimGetScheme(typeId);
    if (scheme == nullptr || numKeys < 0) {
        return nullptr;
    }
    // One block holds the struct, then the keys, then the custom data. Ten keys of 32 bytes put
    // customData 320 bytes after keys.
    const size_t keyBytes = size_t(numKeys) * size_t(scheme->animKeySize);
    const size_t customBytes = scheme->customDataSize > 0 ? size_t(scheme->customDataSize) : 0;
    const size_t bytes = sizeof(VtAnimAnimation) + keyBytes + customBytes;
    auto *animation = static_cast<VtAnimAnimation *>(_vxMalloc(bytes));
    if (animation == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(VX_E_NOMEM, bytes));
        return nullptr;
    }
    std::memset(animation, 0, bytes);
    animation->scheme = scheme;
    animation->numKeys = numKeys;
    animation->flags = flags;
    animation->duration = duration;
    animation->keys = animation + 1;
    animation->customData =
        customBytes != 0 ? static_cast<VxUInt8 *>(animation->keys) + keyBytes : nullptr;
    // Keys start with no previous key until the caller or a reader links them.
    for (VxInt32 i = 0; i < numKeys; i++) {
        // Needed because link 0 names key 0: the zeros from memset would make each key appear to
        // follow it.
        VtAnimAnimationKey(animation, i)->prevKey = vtANIMNOKEY;
    }
    return animation;
}

VxBool VtAnimAnimationDestroy(VtAnimAnimation *animation)
{
    // Keys and custom data go with the block. Interpolators keep a bare pointer to the animation,
    // so none may be advanced or stepped back on it afterwards.
    _vxFree(animation);
    return 1;
}

VtAnimKeyHeader *_vtAnimKeyFromLink(const VtAnimAnimation *animation, VxUInt32 link)
{
    // A link is a byte offset from the start of the keys. With 4 keys of 32 bytes, link 96 is key
    // 3, while 128 gives index 4 and so null.
    const VxUInt32 stride = VxUInt32(animation->scheme->animKeySize);
    if (link == vtANIMNOKEY || stride == 0 || link / stride >= VxUInt32(animation->numKeys)) {
        return nullptr;
    }
    return reinterpret_cast<VtAnimKeyHeader *>(static_cast<VxUInt8 *>(animation->keys) + link);
}

VxUInt32 _vtAnimKeyLinkFromStream(const VtAnimAnimation *animation, VxUInt32 offset)
{
    const VxUInt32 stride = VxUInt32(animation->scheme->animKeySize);
    // Rounds down to the start of a key, so that a link made from stream data does not point into
    // the middle of one. With 32-byte keys, offset 70 becomes index 2 and link 64.
    const VxUInt32 index = offset / stride;
    if (index >= VxUInt32(animation->numKeys)) {
        return vtANIMNOKEY;
    }
    return index * stride;
}

VxInt32 VtAnimAnimationStreamGetSize(const VtAnimAnimation *animation)
{
    // The 20 bytes are the five header fields that VtAnimAnimationStreamWrite puts before the
    // keys. The chunk header is not counted, since this total is the size written into it.
    return 20 + animation->scheme->keyStreamGetSize(animation);
}

VtAnimAnimation *VtAnimAnimationStreamRead(VxStream *stream)
{
    // The caller has taken the chunk header: the animation is bounded by
    // what the stream holds.
    VxPayloadReader in = VxPayloadReader::Rest(stream);
    VtAnimStreamHeader head;
    if (!in.Take(&head)) {
        return nullptr;
    }
    if (head.version != vtANIMSTREAMVERSION) {
        return nullptr;
    }
    VtAnimScheme *scheme = VtAnimGetScheme(head.typeId);
    if (scheme == nullptr) {
        return nullptr;
    }
    // The keys must be there before the animation is allocated for them.
    VtAnimAnimation probe{scheme, 0, 0, 0.0f, nullptr, nullptr};
    const VxInt32 fixed = scheme->keyStreamGetSize(&probe);
    probe.numKeys = 1;
    const VxInt32 perKey = scheme->keyStreamGetSize(&probe) - fixed;
    // Rules out negative values before the casts below; the sum of non-negative 32-bit values then
    // fits in 64 bits.
    if (head.numKeys < 0 || fixed < 0 || perKey < 0) {
        in.Fail();
        return nullptr;
    }
    if (!in.Holds(uint64_t(head.numKeys) * uint64_t(perKey) + uint64_t(fixed), 1)) {
        return nullptr;
    }
    VtAnimAnimation *animation =
        VtAnimAnimationCreate(head.typeId, head.numKeys, head.flags, head.duration);
    if (animation == nullptr) {
        return nullptr;
    }
    if (animation->scheme->keyStreamRead(stream, animation) == nullptr) {
        // The scheme may have filled in some keys before failing; the half-read animation is
        // dropped rather than returned.
        VtAnimAnimationDestroy(animation);
        return nullptr;
    }
    return animation;
}

VxBool VtAnimAnimationStreamWrite(const VtAnimAnimation *animation, VxStream *stream)
{
    const VtAnimStreamHeader head = {vtANIMSTREAMVERSION, animation->scheme->typeId,
                                     animation->numKeys, animation->flags, animation->duration};
    // The write order has to match reading: chunk header, then the animation header, then the
    // scheme's own key data.
    if (VxStreamPutChunkHeader(stream, vtID_ANIMANIMATION, VtAnimAnimationStreamGetSize(animation),
                               vxLIBRARYVERSION, vxLIBRARYBUILD) == nullptr ||
        VxStreamWrite(stream, &head, sizeof(head)) == nullptr) {
        return 0;
    }
    return animation->scheme->keyStreamWrite(animation, stream) ? 1 : 0;
}

VtAnimAnimation *VtAnimAnimationRead(const char *fileName)
{
    VxStream *stream = VxStreamOpen(vxSTREAMFILENAME, vxSTREAMREAD, fileName);
    if (stream == nullptr) {
        return nullptr;
    }
    VtAnimAnimation *animation = nullptr;
    // Leaves the stream just past the chunk header, where VtAnimAnimationStreamRead expects it.
    // Without such a chunk the result is null, and the stream is closed either way.
    if (VxStreamFindChunk(stream, vtID_ANIMANIMATION, nullptr, nullptr)) {
        animation = VtAnimAnimationStreamRead(stream);
    }
    VxStreamClose(stream, nullptr);
    return animation;
}

VxBool VtAnimAnimationWrite(const VtAnimAnimation *animation, const char *fileName)
{
    VxStream *stream = VxStreamOpen(vxSTREAMFILENAME, vxSTREAMWRITE, fileName);
    if (stream == nullptr) {
        return 0;
    }
    VxBool ok = VtAnimAnimationStreamWrite(animation, stream);
    VxStreamClose(stream, nullptr);
    return ok;
}

VxInt32 VtAnimAnimationGetNumNodes(const VtAnimAnimation *animation)
{
    // Key n is the first key that follows key 0; an animation where no
    // key does is not well formed and has no nodes.
    for (VxInt32 i = 0; i < animation->numKeys; i++) {
        if (VtAnimAnimationKey(animation, i)->prevKey == 0) {
            return i;
        }
    }
    return 0;
}

VxBool VtAnimAnimationMakeDelta(VtAnimAnimation *animation, VxInt32 numNodes, VxReal time)
{
    VtAnimInterpolator *pose = VtAnimInterpolatorCreate(numNodes, animation->scheme->interpKeySize);
    if (pose == nullptr) {
        return 0;
    }
    if (!VtAnimInterpolatorAttachAnimation(pose, animation)) {
        VtAnimInterpolatorDestroy(pose);
        return 0;
    }
    // The pose is sampled before any key is changed and lives in the interpolator's own block, so
    // all keys of a node are combined with the same reference. At time 0 the call does nothing
    // further, as attaching has already computed that pose.
    VtAnimInterpolatorSetTime(pose, time);
    for (VxInt32 i = 0; i < numNodes; i++) {
        VxInt32 index = i;
        // Walks node i's chain from its first key, changing the keys in place. The chain ends at a
        // key timed exactly at the duration, or when no later key links back to the current one.
        for (;;) {
            VtAnimKeyHeader *key = VtAnimAnimationKey(animation, index);
            animation->scheme->keyMulRecip(key, VtAnimInterpolatorKey(pose, i));
            if (key->time == animation->duration) {
                break;
            }
            const VxUInt32 link = _vtAnimKeyLink(animation, key);
            // The search starts behind the current key because a key is stored after the one it
            // follows.
            VxInt32 next = index + 1;
            while (next < animation->numKeys &&
                   VtAnimAnimationKey(animation, next)->prevKey != link) {
                next++;
            }
            if (next >= animation->numKeys) {
                break;
            }
            index = next;
        }
    }
    VtAnimInterpolatorDestroy(pose);
    return 1;
}

// Interpolators.

VtAnimInterpolator *VtAnimInterpolatorCreate(VxInt32 numNodes, VxInt32 maxKeySize)
{
    // maxKeySize is the limit for later use: attaching an animation whose interpolated keys are
    // wider will fail.
    return newInterpolator(numNodes, maxKeySize);
}

VtAnimInterpolator *VtAnimInterpolatorCreateSub(VtAnimInterpolator *parent, VxInt32 firstNode,
                                                VxInt32 numNodes, VxInt32 maxKeySize)
{
    // A maxKeySize of -1 takes over the parent's. The sub has key slots of its own and shares none
    // with the parent.
    VtAnimInterpolator *sub =
        newInterpolator(numNodes, maxKeySize == -1 ? parent->maxKeySize : maxKeySize);
    if (sub == nullptr) {
        return nullptr;
    }
    sub->isSub = 1;
    // Not checked against the parent: the caller has to keep firstNode + numNodes within the
    // parent's node count.
    sub->offsetInParent = firstNode;
    sub->parent = parent;
    return sub;
}

VxBool VtAnimInterpolatorDestroy(VtAnimInterpolator *interpolator)
{
    // Frees this block alone; the attached animation and the parent belong to the caller.
    _vxFree(interpolator);
    return 1;
}

VxBool VtAnimInterpolatorSetScheme(VtAnimInterpolator *interpolator, VxInt32 typeId)
{
    VtAnimScheme *scheme = VtAnimGetScheme(typeId);
    if (scheme == nullptr) {
        return 0;
    }
    // Sets just the functions, which is enough for an interpolator that receives blend or add
    // results and has no animation of its own.
    interpolator->keyApply = scheme->keyApply;
    interpolator->keyBlend = scheme->keyBlend;
    interpolator->keyInterpolate = scheme->keyInterpolate;
    interpolator->keyAdd = scheme->keyAdd;
    return 1;
}

VxBool VtAnimInterpolatorAttachAnimation(VtAnimInterpolator *interpolator,
                                         VtAnimAnimation *animation)
{
    const VtAnimScheme *scheme = animation->scheme;
    // Keys wider than the block was made for would overrun it, and an
    // animation of fewer nodes has no first pair of keys for every node.
    if (scheme->interpKeySize > interpolator->maxKeySize ||
        animation->numKeys < 2 * interpolator->numNodes) {
        return 0;
    }
    interpolator->animation = animation;
    // The slots may now be narrower than maxKeySize, which keeps the real capacity so that a wider
    // scheme can be attached later.
    interpolator->keySize = scheme->interpKeySize;
    interpolator->animKeySize = scheme->animKeySize;
    interpolator->keyApply = scheme->keyApply;
    interpolator->keyBlend = scheme->keyBlend;
    interpolator->keyInterpolate = scheme->keyInterpolate;
    interpolator->keyAdd = scheme->keyAdd;
    // Has to come after the functions are set, as it calls keyInterpolate for the pose at time 0.
    startPairs(interpolator);
    return 1;
}

VxBool VtAnimInterpolatorAdvance(VtAnimInterpolator *interpolator, VxReal dt)
{
    VtAnimAnimation *animation = interpolator->animation;
    // A zero, negative or NaN step changes nothing, fires no callback and still counts as success.
    if (!(dt > 0.0f) || animation == nullptr) {
        return 1;
    }
    const VxReal callbackTime = interpolator->timeCallbackTime;
    const VxReal t0 = interpolator->currentTime;
    VxReal t = t0 + dt;
    // The time callback covers the span after t0 up to and including t, so two steps that meet at
    // the callback time fire it once.
    bool fire = t0 < callbackTime && callbackTime <= t;
    bool looped = false;
    interpolator->currentTime = t;
    if (t > animation->duration) {
        // Catches a callback time passed after the wrap. From 0.8 by 0.5 with duration 1 and
        // callback time 0.2, the test above fails, but unwinding to 0.3 passes 0.2.
        fire = unwindForward(t, animation->duration, callbackTime) || fire;
        looped = true;
        startPairs(interpolator);
        // startPairs has set the time back to 0, so the wrapped time must be stored again.
        interpolator->currentTime = t;
    }
    // StepBack leaves nextKey null because its pairs no longer match a position in storage. The
    // pairs are rebuilt from the start, and the loop below replays the keys up to the current
    // time.
    if (interpolator->nextKey == nullptr) {
        startPairs(interpolator);
        interpolator->currentTime = t;
    }

    const VxInt32 n = interpolator->numNodes;
    VtAnimKeyHeader *end = VtAnimAnimationKey(animation, animation->numKeys);
    VtAnimKeyHeader *next = interpolator->nextKey;
    VxInt32 cursor = 0;
    // A key is taken once the time reaches the key before it, and becomes that node's key2. If key
    // 4 follows key 2 at time 0.5, then at 0.6 the pair (0, 2) becomes (2, 4). Stopping at the
    // first key that is not yet due depends on keys being stored in order of their previous key's
    // time.
    while (n > 0 && next < end) {
        const VtAnimKeyHeader *prev = _vtAnimKeyFromLink(animation, next->prevKey);
        if (prev != nullptr && prev->time > interpolator->currentTime) {
            break;
        }
        // A key that follows no node's current key breaks the key order;
        // it is passed over rather than searched for without end.
        if (prev != nullptr) {
            for (VxInt32 k = 0; k < n; k++) {
                // The search resumes after the last matched node and wraps round, so keys stored
                // in node order match on the first comparison; a key without a match costs n
                // comparisons.
                VxInt32 node = cursor + k;
                if (node >= n) {
                    node -= n;
                }
                VtAnimInterpKeyHeader *pair = pairOf(interpolator, node);
                if (pair->key2 == next->prevKey) {
                    pair->key1 = next->prevKey;
                    pair->key2 = _vtAnimKeyLink(animation, next);
                    cursor = node + 1 == n ? 0 : node + 1;
                    break;
                }
            }
        }
        next = nextInStorage(animation, next);
    }
    interpolator->nextKey = next;
    interpolateAll(interpolator);
    // Callbacks come last, so they see the new time and the finished pose.
    runCallbacks(interpolator, fire, looped);
    return 1;
}

VxBool VtAnimInterpolatorStepBack(VtAnimInterpolator *interpolator, VxReal dt)
{
    VtAnimAnimation *animation = interpolator->animation;
    if (animation == nullptr) {
        return 1;
    }
    const VxReal callbackTime = interpolator->timeCallbackTime;
    const VxReal t0 = interpolator->currentTime;
    VxReal t = t0 - dt;
    // Mirrors Advance: the callback time counts when it lies from t up to, but not including, t0.
    // Going from 0.8 to 0.4 passes 0.5.
    bool fire = callbackTime < t0 && t <= callbackTime;
    bool looped = false;
    interpolator->currentTime = t;
    if (t < 0.0f) {
        const VxReal duration = animation->duration;
        if (!(duration > 0.0f)) {
            t = 0.0f;
        }
        // Adds whole loops until t is no longer negative: 0.2 stepped back by 0.5 with duration 1
        // gives -0.3, then 0.7. If t is too large for the addition to change it, fmod takes the
        // remainder at once.
        while (t < 0.0f) {
            VxReal more = t + duration;
            if (more == t) {
                more = duration + std::fmod(t, duration);
            }
            t = more;
        }
        // Before the start there are no links to follow, so playback restarts at 0 and runs
        // forward to the wrapped time. Advance also computes the pose; when t is 0 it returns at
        // once and the pose from startPairs stands.
        startPairs(interpolator);
        VtAnimInterpolatorAdvance(interpolator, t);
        fire = fire || interpolator->currentTime < callbackTime;
        looped = true;
    } else {
        for (VxInt32 i = 0; i < interpolator->numNodes; i++) {
            VtAnimInterpKeyHeader *pair = pairOf(interpolator, i);
            VtAnimKeyHeader *a = _vtAnimKeyFromLink(animation, pair->key1);
            // While t is not before key1, the pair still spans it and needs no change.
            if (a == nullptr || !(t < a->time)) {
                continue;
            }
            VtAnimKeyHeader *b = _vtAnimKeyFromLink(animation, a->prevKey);
            // Each step must go to an earlier key; a chain that does not
            // ends the walk.
            while (b != nullptr && b < a && t < b->time) {
                a = b;
                b = _vtAnimKeyFromLink(animation, a->prevKey);
            }
            if (b != nullptr && b < a) {
                pair->key1 = _vtAnimKeyLink(animation, b);
                pair->key2 = _vtAnimKeyLink(animation, a);
            }
        }
        interpolateAll(interpolator);
        // Makes the next Advance rebuild its position, because the pairs have moved behind the
        // keys already consumed.
        interpolator->nextKey = nullptr;
    }
    runCallbacks(interpolator, fire, looped);
    return 1;
}

VxBool VtAnimInterpolatorSetTime(VtAnimInterpolator *interpolator, VxReal time)
{
    // Works as a relative step, so callbacks can fire and a time beyond the duration, or below 0,
    // wraps round. Setting the current time again does nothing.
    const VxReal d = time - interpolator->currentTime;
    if (d < 0.0f) {
        return VtAnimInterpolatorStepBack(interpolator, -d);
    }
    return VtAnimInterpolatorAdvance(interpolator, d);
}

void VtAnimInterpolatorSetTimeCallback(VtAnimInterpolator *interpolator, VtAnimCallback callback,
                                       void *data, VxReal time)
{
    // Replaces the earlier callback, as there is one slot; null turns it off.
    interpolator->timeCallback = callback;
    interpolator->timeCallbackData = data;
    interpolator->timeCallbackTime = time;
}

void VtAnimInterpolatorSetLoopCallback(VtAnimInterpolator *interpolator, VtAnimCallback callback,
                                       void *data)
{
    interpolator->loopCallback = callback;
    interpolator->loopCallbackData = data;
}

VxBool VtAnimInterpolatorBlend(VtAnimInterpolator *out, VtAnimInterpolator *a,
                               VtAnimInterpolator *b, VxReal weight)
{
    // out supplies the function, so it needs an attached animation or a call to
    // VtAnimInterpolatorSetScheme first.
    if (out->keyBlend == nullptr) {
        return 0;
    }
    // Nodes are matched by index, so a and b must each have at least as many as out and use the
    // same scheme.
    for (VxInt32 i = 0; i < out->numNodes; i++) {
        out->keyBlend(VtAnimInterpolatorKey(out, i), VtAnimInterpolatorKey(a, i),
                      VtAnimInterpolatorKey(b, i), weight);
    }
    return 1;
}

VxBool VtAnimInterpolatorAdd(VtAnimInterpolator *out, VtAnimInterpolator *a, VtAnimInterpolator *b)
{
    if (out->keyAdd == nullptr) {
        return 0;
    }
    for (VxInt32 i = 0; i < out->numNodes; i++) {
        out->keyAdd(VtAnimInterpolatorKey(out, i), VtAnimInterpolatorKey(a, i),
                    VtAnimInterpolatorKey(b, i));
    }
    return 1;
}

VxBool VtAnimInterpolatorCopy(VtAnimInterpolator *destination, VtAnimInterpolator *source)
{
    // Copies the pose keys in one go, sized by the destination; the source must have the same key
    // size and at least as many nodes. Time, animation and callbacks are not copied.
    std::memcpy(VtAnimInterpolatorKey(destination, 0), VtAnimInterpolatorKey(source, 0),
                size_t(destination->keySize) * size_t(destination->numNodes));
    return 1;
}

VxBool VtAnimInterpolatorBlendSub(VtAnimInterpolator *out, VtAnimInterpolator *a,
                                  VtAnimInterpolator *b, VxReal weight)
{
    if (out->keyBlend == nullptr) {
        return 0;
    }
    // With a partial out, just its own nodes are computed. Parent node o + d is turned into each
    // input's own index by subtracting that input's offset: for out at 4 and a at 2, the first key
    // read from a is key 2.
    if (out->isSub) {
        const VxInt32 o = out->offsetInParent;
        for (VxInt32 d = 0; d < out->numNodes; d++) {
            out->keyBlend(VtAnimInterpolatorKey(out, d),
                          VtAnimInterpolatorKey(a, o + d - a->offsetInParent),
                          VtAnimInterpolatorKey(b, o + d - b->offsetInParent), weight);
        }
        return 1;
    }
    // One of a and b covers a range of out; the other fills the rest.
    const bool aIsRange = a->isSub != 0;
    // When neither input is a sub, b counts as the range, starting at offset 0.
    VtAnimInterpolator *range = aIsRange ? a : b;
    VtAnimInterpolator *whole = aIsRange ? b : a;
    const VxInt32 first = range->offsetInParent;
    const VxInt32 last = first + range->numNodes;
    // With a range of 2 nodes at offset 3, nodes 3 and 4 are blended from range keys 0 and 1, and
    // the others are copied from the whole pose. The a and b arguments keep their order in both
    // cases, so weight keeps its meaning.
    for (VxInt32 i = 0; i < out->numNodes; i++) {
        if (i < first || i >= last) {
            copyKey(out, i, whole, i);
        } else if (aIsRange) {
            out->keyBlend(VtAnimInterpolatorKey(out, i), VtAnimInterpolatorKey(a, i - first),
                          VtAnimInterpolatorKey(b, i), weight);
        } else {
            out->keyBlend(VtAnimInterpolatorKey(out, i), VtAnimInterpolatorKey(a, i),
                          VtAnimInterpolatorKey(b, i - first), weight);
        }
    }
    return 1;
}

VxBool VtAnimInterpolatorAddSub(VtAnimInterpolator *out, VtAnimInterpolator *main,
                                VtAnimInterpolator *sub)
{
    if (out->keyAdd == nullptr) {
        return 0;
    }
    // Adds over sub's nodes alone; other keys in out are left as they were. main is indexed by
    // parent node, so it has to cover the range from its own key 0.
    const VxInt32 o = sub->offsetInParent;
    for (VxInt32 i = 0; i < sub->numNodes; i++) {
        // A partial out receives the result from its key 0 on, a whole one at the node's place in
        // the parent.
        const VxInt32 j = out->isSub ? i : o + i;
        out->keyAdd(VtAnimInterpolatorKey(out, j), VtAnimInterpolatorKey(main, o + i),
                    VtAnimInterpolatorKey(sub, i));
    }
    return 1;
}
