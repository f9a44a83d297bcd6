// 2D animations: a timeline of keyframes whose lists reach the props as the
// animation moves in time.
#include <cmath>
#include <cstring>

#include "plcore/vxengine.h"
#include "tool/2danim/vt2danim.h"

namespace {

// The index is not checked here, so callers must pass one from 0 to count() - 1. The pointer leads
// into the grow list's own storage and should not be kept across _vt2dAnimGrow, which may move the
// entries.
Vt2dKeyFrame *frame(const Vt2dAnim *anim, VxInt32 i)
{
    return static_cast<Vt2dKeyFrame *>(VxGrowListGetEntry(anim->keyframes, i));
}
// A missing list counts as zero keyframes, so loops over an animation cleared by _vt2dAnimDeinit
// do not run.
VxInt32 count(const Vt2dAnim *anim)
{
    return anim->keyframes != nullptr ? VxGrowListGetCount(anim->keyframes) : 0;
}

// Makes the next keyframe current and applies its list. With three keyframes, current 1 and next 2
// become current 2 and next -1. A next of -1 marks the end, where a further call returns false and
// changes nothing.
bool stepForward(Vt2dAnim *anim, Vt2dAnimProps *props)
{
    if (anim->next < 0) {
        return false;
    }
    Vt2dKeyFrame *k = frame(anim, anim->next);
    anim->time = k->time;
    if (k->list != nullptr) {
        Vt2dKeyFrameListApply(k->list, props);
    }
    anim->current = anim->next;
    anim->next = anim->next + 1 < count(anim) ? anim->next + 1 : -1;
    return true;
}

// Steps back over the current keyframe by applying that keyframe's own list, not the previous
// one's. Current 1 and next 2 become 0 and 1; from keyframe 0, current becomes -1, the position
// before the first keyframe.
bool stepBackward(Vt2dAnim *anim, Vt2dAnimProps *props)
{
    if (anim->current < 0) {
        return false;
    }
    Vt2dKeyFrame *k = frame(anim, anim->current);
    // The time becomes that of the keyframe being left, not of the one that becomes current.
    // GotoTime replaces it once its stepping is done.
    anim->time = k->time;
    if (k->list != nullptr) {
        Vt2dKeyFrameListApply(k->list, props);
    }
    anim->next = anim->current;
    anim->current = anim->current - 1;
    return true;
}

} // namespace

// Treats the struct as raw storage and releases nothing it held, so an animation in use must pass
// through _vt2dAnimDeinit first. On failure the struct itself still belongs to the caller.
Vt2dAnim *_vt2dAnimInit(Vt2dAnim *anim, VxInt32 n)
{
    *anim = {nullptr, 1.0f, 0.0f, 0, -1, -1, -1};
    anim->keyframes = _vt2dAnimGrowList(sizeof(Vt2dKeyFrame));
    if (anim->keyframes == nullptr) {
        return nullptr;
    }
    if (n > 0) {
        auto *k = static_cast<Vt2dKeyFrame *>(_vt2dAnimGrow(anim->keyframes, n));
        if (k == nullptr) {
            _vt2dAnimDeinit(anim);
            return nullptr;
        }
        // Zeroed entries have null lists, which lets _vt2dAnimDeinit run after a stream read has
        // filled in just some of them.
        std::memset(static_cast<void *>(k), 0, sizeof(Vt2dKeyFrame) * size_t(n));
    }
    return anim;
}

Vt2dAnim *_vt2dAnimDeinit(Vt2dAnim *anim)
{
    // The lists go before the grow list because the pointers to them are stored inside it.
    for (VxInt32 i = 0; i < count(anim); i++) {
        if (frame(anim, i)->list != nullptr) {
            Vt2dKeyFrameListDestroy(frame(anim, i)->list);
        }
    }
    if (anim->keyframes != nullptr) {
        VxGrowListDestroy(anim->keyframes);
    }
    *anim = {nullptr, 1.0f, 0.0f, 0, -1, -1, -1};
    return anim;
}

Vt2dAnim *Vt2dAnimCreate()
{
    auto *anim = static_cast<Vt2dAnim *>(_vt2dAnimAlloc(vt2dANIMFL_ANIM));
    if (anim == nullptr) {
        return nullptr;
    }
    if (_vt2dAnimInit(anim, 0) == nullptr) {
        // The failed init has already released its own allocations, so only the struct is left to
        // free.
        _vt2dAnimFree(vt2dANIMFL_ANIM, anim);
        return nullptr;
    }
    return anim;
}

VxBool Vt2dAnimDestroy(Vt2dAnim *anim)
{
    if (anim == nullptr) {
        return 0;
    }
    _vt2dAnimDeinit(anim);
    _vt2dAnimFree(vt2dANIMFL_ANIM, anim);
    return 1;
}

// Appends without sorting, and stepping follows list order, so callers add keyframes in ascending
// time. On success the animation owns the list and destroys it in _vt2dAnimDeinit; on failure it
// stays with the caller.
Vt2dAnim *Vt2dAnimAddKeyFrameList(Vt2dAnim *anim, Vt2dKeyFrameList *list, VxReal time)
{
    auto *k = static_cast<Vt2dKeyFrame *>(_vt2dAnimGrow(anim->keyframes, 1));
    if (k == nullptr) {
        return nullptr;
    }
    *k = {time, list};
    const VxInt32 added = count(anim) - 1;
    anim->next = 0;
    // The index of the latest time is kept, and on a tie the earlier entry stays. Adding times 0,
    // 2 and 1 leaves final at index 1.
    if (anim->final < 0 || time > frame(anim, anim->final)->time) {
        anim->final = added;
    }
    return anim;
}

// Initialises the animation afresh, then fills its keyframes in stream order. A negative count
// reads as an empty animation. After a failure the keyframes are already released, so callers free
// just the struct.
Vt2dAnim *_vt2dAnimStreamReadBody(Vt2dAnim *anim, VxPayloadReader &r)
{
    VxInt32 n = 0;
    // Every keyframe takes at least its time and a list chunk's header.
    if (!r.Int32s(&n, 1) || !r.Holds(VxUInt32(n > 0 ? n : 0), 16)) {
        return nullptr;
    }
    if (_vt2dAnimInit(anim, n > 0 ? n : 0) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < n; i++) {
        Vt2dKeyFrame *k = frame(anim, i);
        VxPayloadReader child;
        Vt2dKeyFrameList *list = nullptr;
        bool ok = r.Reals(&k->time, 1) && r.Next(vt2dID_KEYFRAMELIST, &child);
        if (ok) {
            list = static_cast<Vt2dKeyFrameList *>(_vt2dAnimAlloc(vt2dANIMFL_KEYFRAMELIST));
            ok = list != nullptr;
        }
        // A list whose read failed gives back only its memory, while one that was read but leaves
        // its chunk unfinished is destroyed with its contents.
        if (ok && _vt2dKeyFrameListStreamReadInto(list, child) == nullptr) {
            _vt2dAnimFree(vt2dANIMFL_KEYFRAMELIST, list);
            ok = false;
        } else if (ok && !child.Finish()) {
            Vt2dKeyFrameListDestroy(list);
            ok = false;
        }
        if (!ok) {
            _vt2dAnimDeinit(anim);
            return nullptr;
        }
        // Stored only after every check has passed, so the cleanup above cannot meet a list that
        // was already released.
        k->list = list;
        anim->next = 0;
        if (anim->final < 0 || frame(anim, anim->final)->time < k->time) {
            anim->final = i;
        }
    }
    return anim;
}

Vt2dAnim *Vt2dAnimStreamRead(VxStream *stream)
{
    VxPayloadReader r = VxPayloadReader::Rest(stream, vt2dMODULE);
    auto *anim = static_cast<Vt2dAnim *>(_vt2dAnimAlloc(vt2dANIMFL_ANIM));
    if (anim == nullptr) {
        return nullptr;
    }
    if (_vt2dAnimStreamReadBody(anim, r) == nullptr) {
        _vt2dAnimFree(vt2dANIMFL_ANIM, anim);
        return nullptr;
    }
    return anim;
}

VxUInt32 Vt2dAnimStreamGetSize(Vt2dAnim *anim, Vt2dAnimProps *)
{
    // The chunk header takes 12 bytes and the keyframe count 4; each keyframe then adds 4 for its
    // time plus its list chunk.
    VxUInt32 size = 12 + 4;
    for (VxInt32 i = 0; i < count(anim); i++) {
        size += 4 + Vt2dKeyFrameListStreamGetSize(frame(anim, i)->list);
    }
    return size;
}

Vt2dAnim *Vt2dAnimStreamWrite(Vt2dAnim *anim, VxStream *stream, Vt2dAnimProps *props)
{
    const VxInt32 n = count(anim);
    // All lists are checked before the first byte goes out, so a missing or expanded list fails
    // the call with the stream untouched.
    for (VxInt32 i = 0; i < n; i++) {
        if (frame(anim, i)->list == nullptr || frame(anim, i)->list->expanded) {
            return nullptr;
        }
    }
    // The header stores the payload size without its own 12 bytes. An empty animation has size 16
    // and stores 4.
    if (VxStreamPutChunkHeader(stream, vt2dID_ANIM,
                               VxInt32(Vt2dAnimStreamGetSize(anim, props) - 12), vxLIBRARYVERSION,
                               vxLIBRARYBUILD) == nullptr ||
        VxStreamWrite(stream, &n, 4) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < n; i++) {
        if (VxStreamWrite(stream, &frame(anim, i)->time, 4) == nullptr ||
            Vt2dKeyFrameListStreamWrite(frame(anim, i)->list, stream) == nullptr) {
            return nullptr;
        }
    }
    return anim;
}

// Copies by writing the source to a memory stream and reading it back, so it fails where
// StreamWrite does, for instance on expanded lists. The destination is initialised afresh:
// keyframes it already held are not released, and speed, flags and position are not taken from the
// source.
Vt2dAnim *Vt2dAnimCopy(Vt2dAnim *destination, Vt2dAnim *source, Vt2dAnimProps *props)
{
    VxMemory memory{nullptr, 0};
    VxStream *out = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &memory);
    if (out == nullptr) {
        return nullptr;
    }
    const bool written = Vt2dAnimStreamWrite(source, out, props) != nullptr;
    VxStreamClose(out, &memory);
    Vt2dAnim *result = nullptr;
    if (written) {
        VxStream *in = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &memory);
        if (in != nullptr) {
            VxPayloadReader whole = VxPayloadReader::Rest(in, vt2dMODULE);
            VxPayloadReader body;
            if (whole.Next(VxPayloadReader::anyType, &body)) {
                result = _vt2dAnimStreamReadBody(destination, body);
            }
            VxStreamClose(in, nullptr);
        }
    }
    // The memory block outlives both streams and is released here whether or not the read
    // succeeded.
    if (memory.base != nullptr) {
        _vxFree(memory.base);
    }
    return result;
}

Vt2dAnim *Vt2dAnimClone(Vt2dAnim *anim, Vt2dAnimProps *props)
{
    auto *clone = static_cast<Vt2dAnim *>(_vt2dAnimAlloc(vt2dANIMFL_ANIM));
    if (clone == nullptr) {
        return nullptr;
    }
    if (Vt2dAnimCopy(clone, anim, props) == nullptr) {
        _vt2dAnimFree(vt2dANIMFL_ANIM, clone);
        return nullptr;
    }
    return clone;
}

// Lists already expanded are skipped. A failure stops at once and leaves the lists before it
// locked.
Vt2dAnim *Vt2dAnimLock(Vt2dAnim *anim, Vt2dAnimProps *props)
{
    for (VxInt32 i = 0; i < count(anim); i++) {
        if (frame(anim, i)->list != nullptr && !frame(anim, i)->list->expanded &&
            Vt2dKeyFrameListLock(frame(anim, i)->list, props) == nullptr) {
            return nullptr;
        }
    }
    return anim;
}

Vt2dAnim *Vt2dAnimUnlock(Vt2dAnim *anim, Vt2dAnimProps *props)
{
    for (VxInt32 i = 0; i < count(anim); i++) {
        if (frame(anim, i)->list != nullptr && frame(anim, i)->list->expanded &&
            Vt2dKeyFrameListUnlock(frame(anim, i)->list, props) == nullptr) {
            return nullptr;
        }
    }
    return anim;
}

VxInt32 Vt2dAnimGetInterpolate(const Vt2dAnim *anim)
{
    return (anim->flags & vt2dANIMFLAG_INTERPOLATE) != 0 ? 1 : 0;
}

Vt2dAnim *Vt2dAnimSetInterpolate(Vt2dAnim *anim, VxInt32 on)
{
    if (on) {
        anim->flags |= vt2dANIMFLAG_INTERPOLATE;
    } else {
        anim->flags &= ~vt2dANIMFLAG_INTERPOLATE;
    }
    return anim;
}

Vt2dAnim *Vt2dAnimSetSpeed(Vt2dAnim *anim, VxReal speed)
{
    anim->speed = speed;
    return anim;
}

VxInt32 Vt2dAnimGetNumberOfKeyFrames(const Vt2dAnim *anim) { return count(anim); }

Vt2dKeyFrameList *Vt2dAnimGetKeyFrameListByIndex(Vt2dAnim *anim, VxInt32 n)
{
    return n >= 0 && n < count(anim) ? frame(anim, n)->list : nullptr;
}

VxReal Vt2dAnimGetCurrentTime(const Vt2dAnim *anim) { return anim->time; }

VxReal Vt2dAnimGetFinalKeyFrameTime(const Vt2dAnim *anim)
{
    return anim->final >= 0 ? frame(anim, anim->final)->time : 0.0f;
}

VxInt32 Vt2dAnimGetCurrentKeyFrameIndex(const Vt2dAnim *anim) { return anim->current; }

VxReal Vt2dAnimGetCurrentKeyFrameTime(const Vt2dAnim *anim)
{
    return anim->current >= 0 ? frame(anim, anim->current)->time : 0.0f;
}

// Past the last keyframe this gives the keyframe count, one beyond the valid indices, instead of
// the internal -1.
VxInt32 Vt2dAnimGetNextKeyFrameIndex(const Vt2dAnim *anim)
{
    return anim->next >= 0 ? anim->next : count(anim);
}

VxReal Vt2dAnimGetNextKeyFrameTime(const Vt2dAnim *anim)
{
    return anim->next >= 0 ? frame(anim, anim->next)->time : Vt2dAnimGetFinalKeyFrameTime(anim);
}

// Rewinds to before the first keyframe: its list is applied, yet current stays -1 until a forward
// step makes keyframe 0 current.
Vt2dAnim *Vt2dAnimReset(Vt2dAnim *anim, Vt2dAnimProps *props)
{
    anim->time = 0.0f;
    anim->current = -1;
    if (count(anim) == 0) {
        anim->next = -1;
        anim->final = -1;
        return anim;
    }
    anim->next = 0;
    anim->final = count(anim) - 1;
    if (frame(anim, 0)->list != nullptr) {
        Vt2dKeyFrameListApply(frame(anim, 0)->list, props);
    }
    return anim;
}

// The sign of n picks the loop that runs, and reaching either end stops it early. For n = -2 the
// second loop runs with i at 0 and -1.
Vt2dAnim *Vt2dAnimStepKeyFrames(Vt2dAnim *anim, Vt2dAnimProps *props, VxInt32 n)
{
    for (VxInt32 i = 0; i < n && stepForward(anim, props); i++) {}
    for (VxInt32 i = 0; i > n && stepBackward(anim, props); i--) {}
    return anim;
}

Vt2dAnim *Vt2dAnimGotoKeyFrame(Vt2dAnim *anim, Vt2dAnimProps *props, VxInt32 n)
{
    if (n < anim->current) {
        Vt2dAnimReset(anim, props);
        // Reset leaves current at -1; this step makes keyframe 0 current, so n further steps land
        // on keyframe n.
        stepForward(anim, props);
    }
    const VxInt32 steps = n - (anim->current >= 0 ? anim->current : 0);
    return Vt2dAnimStepKeyFrames(anim, props, steps);
}

// Moves to time x, applying the list of every keyframe crossed on the way. A call with the present
// time returns at once, so current stays -1 when time 0 is asked for right after a reset.
Vt2dAnim *Vt2dAnimGotoTime(Vt2dAnim *anim, Vt2dAnimProps *props, VxReal x)
{
    // Without keyframes there is no timeline to move along.
    if (x == anim->time || anim->final < 0) {
        return anim;
    }
    const bool forward = x > anim->time;
    bool clamped = false;
    VxReal overrun = 0.0f;
    const VxReal finalTime = Vt2dAnimGetFinalKeyFrameTime(anim);
    if (x < 0.0f) {
        // Dividing by the speed turns the excess back into the units AddDeltaTime takes. With a
        // final time of 2 and speed 2, a delta of 1.5 from time 0 asks for 3 and overruns by 0.5.
        overrun = x / anim->speed;
        x = 0.0f;
        clamped = true;
    } else if (x > finalTime) {
        overrun = (x - finalTime) / anim->speed;
        x = finalTime;
        clamped = true;
    }
    // Stepping ends once current is at or before x and next is after it. With keyframes at 0, 1
    // and 2, going from 1.5 to 0.5 steps back once, leaving current 0 and next 1.
    while ((anim->next >= 0 && frame(anim, anim->next)->time <= x) ||
           (anim->current >= 0 && frame(anim, anim->current)->time > x)) {
        if (!(forward ? stepForward(anim, props) : stepBackward(anim, props))) {
            break;
        }
    }
    // Each step set the time to a keyframe's own, so the exact target is restored before the
    // callback sees the animation.
    anim->time = x;
    if (clamped && _vt2dAnimState.endCallBack != nullptr) {
        return _vt2dAnimState.endCallBack(anim, props, overrun);
    }
    return anim;
}

Vt2dAnim *Vt2dAnimAddDeltaTime(Vt2dAnim *anim, Vt2dAnimProps *props, VxReal delta)
{
    return Vt2dAnimGotoTime(anim, props, anim->time + delta * anim->speed);
}

// Updates the objects from the next keyframe's list, or from the final one at the end of the
// timeline. Fails when there is no such keyframe or it has no list.
Vt2dAnim *Vt2dAnimApply(Vt2dAnim *anim, Vt2dAnimProps *props)
{
    VxReal t = 0.0f;
    if (Vt2dAnimGetInterpolate(anim) && anim->current >= 0 && anim->next >= 0) {
        const VxReal span = frame(anim, anim->next)->time - frame(anim, anim->current)->time;
        // The fraction of the way from current to next: time 1.5 between keyframes at 1 and 3
        // gives 0.25. Two keyframes at the same time give 0 instead of a division by zero.
        t = span != 0.0f ? (anim->time - frame(anim, anim->current)->time) / span : 0.0f;
    }
    const VxInt32 k = anim->next >= 0 ? anim->next : anim->final;
    if (k < 0 || frame(anim, k)->list == nullptr) {
        return nullptr;
    }
    return Vt2dKeyFrameListUpdateObjects(frame(anim, k)->list, props, t) != nullptr ? anim
                                                                                    : nullptr;
}

Vt2dAnim *_vt2dAnimForAllKeyFrameLists(Vt2dAnim *anim, Vt2dAnimKeyFrameListCallBack fn,
                                       Vt2dAnimProps *props, void *data)
{
    for (VxInt32 i = 0; i < count(anim); i++) {
        if (fn(anim, props, frame(anim, i)->list, data, frame(anim, i)->time) == nullptr) {
            return nullptr;
        }
    }
    return anim;
}

// One callback serves all animations, and null turns the end notification off. The previous one is
// returned so that a caller can put it back.
Vt2dAnimEndCallBack Vt2dAnimSetEndCallBack(Vt2dAnimEndCallBack callback)
{
    const Vt2dAnimEndCallBack previous = _vt2dAnimState.endCallBack;
    _vt2dAnimState.endCallBack = callback;
    return previous;
}

Vt2dAnimEndCallBack Vt2dAnimGetEndCallBack() { return _vt2dAnimState.endCallBack; }

Vt2dAnim *Vt2dAnimEndCallBackLoop(Vt2dAnim *anim, Vt2dAnimProps *props, VxReal overrun)
{
    if (overrun > 0.0f) {
        Vt2dAnimReset(anim, props);
        const VxReal finalTime = Vt2dAnimGetFinalKeyFrameTime(anim);
        // With a final time of zero, any positive move would overrun again and call back here
        // without end.
        if (finalTime > 0.0f) {
            // An overshoot of more than the whole timeline wraps round at
            // once rather than through one nested call per turn.
            VxReal ahead = overrun * anim->speed;
            if (ahead > finalTime) {
                ahead = std::fmod(ahead, finalTime);
                // A remainder of zero means whole turns, and the animation then stops at the final
                // time instead of the start. With a final time of 2 and speed 1, an overrun of 5
                // becomes 1 and an overrun of 4 becomes 2.
                overrun = (ahead > 0.0f ? ahead : finalTime) / anim->speed;
            }
            Vt2dAnimAddDeltaTime(anim, props, overrun);
        }
    }
    return anim;
}

Vt2dAnim *Vt2dAnimEndCallBackNone(Vt2dAnim *anim, Vt2dAnimProps *, VxReal) { return anim; }
