// The 2D animation toolkit and the maestro: a 2D scene with a table of
// animations, each driving one object of the scene, played by time steps
// that stop at the master animation's keyframes.
#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "tool/2danim/vt2danim.h"

// State shared by the whole toolkit: the record free lists and the message kind table.
// Vt2dAnimOpen fills it and Vt2dAnimClose destroys the lists, so records can be allocated only
// between the two calls.
Vt2dAnimState _vt2dAnimState;

namespace {

// Start value of both pointer coordinates, 2 to the power 32, which keeps the pointer far away
// from ordinary scene coordinates until a real position replaces it.
constexpr VxReal kFarAway = 4294967296.0f;
// Replaces a step of exactly zero, so that time still moves when the master animation already
// stands on its next keyframe time.
constexpr VxReal kLeastStep = 0.00001f;
// Every animation table entry in the stream takes at least its cel count,
// parent, object index and animation chunk header.
constexpr VxUInt32 kLeastEntryBytes = 24;

// Record sizes by free list index. Vt2dAnimOpen pairs entry i with free list i, so the order here
// has to match the Vt2dAnimFreeList values that callers pass to _vt2dAnimAlloc.
constexpr VxInt32 kRecordBytes[vt2dANIMFL_COUNT] = {
    sizeof(Vt2dAnim),        sizeof(Vt2dButton),       sizeof(VtMaestro),
    sizeof(Vt2dStringLabel), sizeof(Vt2dMessage),      sizeof(Vt2dMessageQueue),
    sizeof(Vt2dKeyFrameSet), sizeof(Vt2dKeyFrameList), sizeof(Vt2dAnimProps),
    sizeof(Vt2dCelList),     sizeof(Vt2dCel),
};

// A missing table counts as empty, so loops over the entries need no null test of their own.
VxInt32 entryCount(const VtMaestro *m)
{
    return m->animations != nullptr ? VxGrowListGetCount(m->animations) : 0;
}
// The pointer leads into the grow list and may go stale when the table grows. Fetch it again after
// an append or after message handlers have run. The index must be in range; _vtMaestroGetAnimEntry
// is the checked form.
VtMaestroAnimEntry *entry(VtMaestro *m, VxInt32 i)
{
    return static_cast<VtMaestroAnimEntry *>(VxGrowListGetEntry(m->animations, i));
}

// Binds an entry's props to the object it drives.
bool bindProps(VtMaestro *m, VxInt32 i)
{
    // Dropping the old props first lets the same entry be bound repeatedly, as VtMaestroLock and
    // VtMaestroUnlock do.
    _vt2dAnimPropsDeinit(&entry(m, i)->props);
    // The lookup goes through the parent entry's props, so entries have to be bound in rising
    // index order.
    Vt2dObject *object = _vtMaestroGetAnimObject(m, i);
    return _vt2dAnimPropsInit(&entry(m, i)->props, object) != nullptr;
}

// Appends an initialised entry; its index, or -1.
VxInt32 appendEntry(VtMaestro *m)
{
    // The table may be missing if its creation failed in _vtMaestroInit; this is the second
    // attempt.
    if (m->animations == nullptr &&
        (m->animations = _vt2dAnimGrowList(sizeof(VtMaestroAnimEntry))) == nullptr) {
        return -1;
    }
    auto *e = static_cast<VtMaestroAnimEntry *>(_vt2dAnimGrow(m->animations, 1));
    if (e == nullptr) {
        return -1;
    }
    // The new entry is cleared before its initialiser runs, so fields the initialiser does not set
    // start as zero.
    std::memset(static_cast<void *>(e), 0, sizeof(*e));
    _vtMaestroAnimEntryInit(e);
    return entryCount(m) - 1;
}

// Releases the animation and then the cels and props. The slot stays in the table, and removing it
// is up to the caller.
void releaseEntry(VtMaestroAnimEntry *e)
{
    _vt2dAnimDeinit(&e->anim);
    _vtMaestroAnimEntryDeinit(e);
}

// Callback for _vt2dAnimReadNested; data points to the Vt2dScene pointer that receives the result.
bool readScene(VxStream *stream, void *data)
{
    *static_cast<Vt2dScene **>(data) = Vt2dSceneStreamRead(stream);
    return *static_cast<Vt2dScene **>(data) != nullptr;
}

// Whether every index the entry's data names lies inside its tables: the
// keyframe lists' children against the props, the cels' buttons against
// the maestro's.
bool entryIndicesValid(VtMaestro *m, VtMaestroAnimEntry *e)
{
    // An entry without keyframes is refused, because playing starts by stepping to the first one.
    const VxInt32 n = Vt2dAnimGetNumberOfKeyFrames(&e->anim);
    if (n < 1) {
        return false;
    }
    for (VxInt32 k = 0; k < n; k++) {
        // Starting at -1 lets a keyframe list without entries pass even when the props are empty.
        // With 3 props a highest index of 2 passes and 3 is refused.
        VxInt32 highest = -1;
        _vt2dKeyFrameListCountEntries(Vt2dAnimGetKeyFrameListByIndex(&e->anim, k), &highest);
        if (highest >= _vt2dAnimPropsGetCount(&e->props)) {
            return false;
        }
    }
    const VxInt32 buttons = m->buttons != nullptr ? VxGrowListGetCount(m->buttons) : 0;
    for (VxInt32 c = 0; c < Vt2dCelListGetCelCount(e->cels); c++) {
        const Vt2dCel *cel = Vt2dCelListGetCel(e->cels, c);
        for (VxInt32 j = 0; j < _vt2dCelGetButtonCount(cel); j++) {
            const VxInt32 b = _vt2dCelGetButton(cel, j);
            if (b < 0 || b >= buttons) {
                return false;
            }
        }
    }
    return true;
}

// Reads the sections in the order VtMaestroStreamWrite puts them after the chunk header. New
// entries are appended behind those the maestro already has. On failure what was read so far stays
// in the maestro, and the caller decides whether to destroy it.
bool readBody(VtMaestro *m, VxPayloadReader &r)
{
    VxInt32 reserved = 0;
    VxInt32 sceneSize = 0;
    if (!r.Int32s(&reserved, 1) || !r.Reals(m->box, 4) ||
        _vtMaestroStringLabelsStreamRead(m, r) == nullptr || !r.Int32s(&sceneSize, 1)) {
        return false;
    }
    // The stored size only tells whether a scene follows; the length actually used comes from the
    // scene's own chunk header.
    if (sceneSize >= 1) {
        VxPayloadReader child;
        Vt2dScene *scene = nullptr;
        if (!r.Next(vt2dID_SCENE, &child) || !_vt2dAnimReadNested(child, readScene, &scene)) {
            return false;
        }
        // The old scene is destroyed only after the new one has been read, so a failed read leaves
        // the maestro with the scene it had.
        if (m->scene != nullptr) {
            Vt2dSceneDestroy(m->scene);
        }
        m->scene = scene;
    }
    if (_vtMaestroButtonsStreamRead(m, r) == nullptr ||
        _vtMaestroListStartsStreamRead(m, r) == nullptr ||
        _vtMaestroMessagesStreamRead(m, r) == nullptr) {
        return false;
    }
    // A list starts at a message of the table.
    const VxInt32 messages = m->messages != nullptr ? VxGrowListGetCount(m->messages) : 0;
    // The starts come before the messages in the stream, so they can be checked only here, when
    // both tables are complete.
    const VxInt32 lists = m->listStarts != nullptr ? VxGrowListGetCount(m->listStarts) : 0;
    for (VxInt32 i = 0; i < lists; i++) {
        const VxInt32 start = *static_cast<VxInt32 *>(VxGrowListGetEntry(m->listStarts, i));
        if (start < 0 || start >= messages) {
            return r.Fail();
        }
    }
    VxInt32 n = 0;
    if (!r.Int32s(&n, 1)) {
        return false;
    }
    if (n <= 0) {
        return true;
    }
    // The count is tested against the payload before anything is allocated, so a damaged count
    // cannot make the table grow without bound. A count of 10, for example, needs at least 240
    // bytes.
    if (!r.Holds(VxUInt32(n), kLeastEntryBytes)) {
        return false;
    }
    // All n entries are appended before the first is read. The table does not grow inside the read
    // loop, so the entry pointer there stays good.
    const VxInt32 first = entryCount(m);
    for (VxInt32 i = 0; i < n; i++) {
        if (appendEntry(m) < 0) {
            return false;
        }
    }
    for (VxInt32 i = first; i < first + n; i++) {
        VtMaestroAnimEntry *e = entry(m, i);
        VxPayloadReader child;
        // Parent and object index have to be known before the object can be looked up, and in the
        // stream they stand before the animation chunk.
        if (Vt2dCelListStreamRead(e->cels, r) == nullptr || !r.Int32s(&e->parent, 1) ||
            !r.Int32s(&e->objectIndex, 1) || !r.Next(VxPayloadReader::anyType, &child)) {
            return false;
        }
        // The entry must drive an object of the scene.
        if (i > 0 && _vtMaestroGetAnimObject(m, i) == nullptr) {
            return r.Fail();
        }
        // The props are bound within this pass because a later entry may name this one as its
        // parent and find its object through them.
        if (!bindProps(m, i) || _vt2dAnimStreamReadBody(&e->anim, child) == nullptr ||
            !child.Finish()) {
            return false;
        }
        if (!entryIndicesValid(m, e)) {
            return r.Fail();
        }
    }
    // Starting the animations waits for a second pass, when all entries are read and their button
    // indices are known to lie inside the table. Cel k belongs to keyframe k; there may be fewer
    // cels than keyframes, hence the null test.
    for (VxInt32 i = first; i < first + n; i++) {
        VtMaestroAnimEntry *e = entry(m, i);
        for (VxInt32 k = 0; k < Vt2dAnimGetNumberOfKeyFrames(&e->anim); k++) {
            const Vt2dCel *cel = Vt2dCelListGetCel(e->cels, k);
            for (VxInt32 j = 0; cel != nullptr && j < _vt2dCelGetButtonCount(cel); j++) {
                _vt2dButtonReset(VtMaestroGetButtonByIndex(m, _vt2dCelGetButton(cel, j)),
                                 e->props.object);
            }
        }
        // Puts the animation at its start and steps it onto its first keyframe, so that it is
        // ready for the first update.
        Vt2dAnimReset(&e->anim, &e->props);
        Vt2dAnimStepKeyFrames(&e->anim, &e->props, 1);
    }
    return true;
}

// Advances entry i by step.
bool advance(VtMaestro *m, VxInt32 i, VxReal step)
{
    VtMaestroAnimEntry *e = entry(m, i);
    // Taken before any handler runs, so a keyframe change made by a handler also shows up in the
    // comparison at the end.
    const VxInt32 old = Vt2dAnimGetCurrentKeyFrameIndex(&e->anim);
    // The flag is set on new entries and after a loop. It makes the messages of the keyframe the
    // entry already stands on go out before time moves on, since the comparison below sees only
    // changes made during this call.
    if (e->flags & vtMAESTROENTRY_KEYFRAMECHANGED) {
        e->flags &= ~vtMAESTROENTRY_KEYFRAMECHANGED;
        const Vt2dCel *cel = old >= 0 ? Vt2dCelListGetCel(e->cels, old) : nullptr;
        if (cel != nullptr && cel->messageList >= 0) {
            VtMaestroPostMessageList(m, cel->messageList);
        }
        // The messages are handled at once, so a handler that stops this animation or hides its
        // object takes effect before the step is added.
        VtMaestroProcessMessages(m);
        _vtMaestroButtonsPointerMoved(m, &m->pointer);
        // Handlers may have grown the table.
        e = entry(m, i);
    }
    // A stopped, unbound or invisible entry keeps its time, and that counts as success, so the
    // other entries go on.
    if ((e->flags & vtMAESTROENTRY_STOPPED) || e->props.object == nullptr ||
        !Vt2dObjectIsVisible(e->props.object)) {
        return true;
    }
    if (Vt2dAnimAddDeltaTime(&e->anim, &e->props, step) == nullptr) {
        return false;
    }
    const VxInt32 now = Vt2dAnimGetCurrentKeyFrameIndex(&e->anim);
    const Vt2dCel *cel = now >= 0 ? Vt2dCelListGetCel(e->cels, now) : nullptr;
    // Messages posted here stay in the queue. VtMaestroUpdateAnimations handles them when the
    // master reaches its keyframe, unless another entry with the changed flag does so earlier.
    if (now != old && cel != nullptr && cel->messageList >= 0) {
        VtMaestroPostMessageList(m, cel->messageList);
    }
    return true;
}

// Rewinds an animation that has reached its final keyframe time. A negative final index means that
// it does not loop.
void loopCheck(VtMaestro *m, VxInt32 i)
{
    VtMaestroAnimEntry *e = entry(m, i);
    if ((e->flags & vtMAESTROENTRY_STOPPED) || e->anim.final < 0 ||
        Vt2dAnimGetFinalKeyFrameTime(&e->anim) > Vt2dAnimGetCurrentTime(&e->anim)) {
        return;
    }
    Vt2dAnimGotoKeyFrame(&e->anim, &e->props, 0);
    // Going back to keyframe 0 happens outside advance, so the flag is needed to have the messages
    // of that keyframe posted on the next step.
    e->flags |= vtMAESTROENTRY_KEYFRAMECHANGED;
}

// The callback has to return m to go on; another result ends the walk and gives null. While it
// runs, currentAnim holds the entry's index, and it is set back to -1 on each way out. Count and
// entry are fetched anew for each round, so the callback may add entries.
VtMaestro *forAll(VtMaestro *m, VtMaestroAnimCallBack fn, void *data, bool visibleOnly)
{
    for (VxInt32 i = 0; i < entryCount(m); i++) {
        VtMaestroAnimEntry *e = entry(m, i);
        if (visibleOnly && (e->props.object == nullptr || !Vt2dObjectIsVisible(e->props.object))) {
            continue;
        }
        m->currentAnim = i;
        if (fn(m, &e->anim, &e->props, data) != m) {
            m->currentAnim = -1;
            return nullptr;
        }
    }
    m->currentAnim = -1;
    return m;
}

} // namespace

// ---------------------------------------------------------------------------
// Toolkit

void *_vt2dAnimAlloc(Vt2dAnimFreeList which)
{
    // A free list that does not exist, as before Vt2dAnimOpen, is reported as out of memory just
    // like a failed allocation. The record comes back without being initialised here.
    void *record = _vt2dAnimState.freeLists[which] != nullptr
                       ? _vxFreeListEntryAlloc(_vt2dAnimState.freeLists[which])
                       : nullptr;
    if (record == nullptr) {
        _vxErrorPost(vt2dMODULE, vt2dE_NOMEMORY);
    }
    return record;
}

// The record has to go back to the list it came from, and before Vt2dAnimClose destroys that list.
void _vt2dAnimFree(Vt2dAnimFreeList which, void *record)
{
    _vxFreeListEntryFree(_vt2dAnimState.freeLists[which], record);
}

VxGrowList *_vt2dAnimGrowList(VxInt32 entryBytes) { return VxGrowListCreate(entryBytes); }

void *_vt2dAnimGrow(VxGrowList *list, VxInt32 n)
{
    // A missing list or a count below 1 gives null, which callers treat as failure. Callers for
    // which zero entries are valid must test for that first.
    return list != nullptr && n > 0 ? VxGrowListAddEntries(list, n) : nullptr;
}

// Copies the rest of the child's payload to memory and runs the read callback on a memory stream
// over it. The callback therefore sees only the child's bytes and cannot run on into the data that
// follows.
bool _vt2dAnimReadNested(VxPayloadReader &child, bool (*read)(VxStream *, void *), void *data)
{
    const VxUInt32 n = child.Left();
    // The length is tested before it is used as an allocation size.
    if (!child.Holds(n, 1)) {
        return false;
    }
    // An allocation of 0 bytes may return null, which would look like lack of memory, so an empty
    // payload takes 1 byte.
    void *bytes = _vxMalloc(n > 0 ? n : 1);
    if (bytes == nullptr) {
        _vxErrorPost(vt2dMODULE, vt2dE_NOMEMORY);
        return false;
    }
    bool ok = child.Read(bytes, n);
    if (ok) {
        VxMemory memory{static_cast<VxUInt8 *>(bytes), n};
        VxStream *stream = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &memory);
        ok = stream != nullptr && read(stream, data);
        // The stream is closed before the bytes are freed, because it reads directly from them.
        if (stream != nullptr) {
            VxStreamClose(stream, nullptr);
        }
    }
    _vxFree(bytes);
    return ok;
}

VxBool Vt2dAnimOpen()
{
    for (VxInt32 i = 0; i < vt2dANIMFL_COUNT; i++) {
        _vt2dAnimState.freeLists[i] = VxFreeListCreate(kRecordBytes[i], 20, 16);
        if (_vt2dAnimState.freeLists[i] == nullptr) {
            // Closing releases the lists made so far. It skips null ones, so it works on a
            // half-filled table.
            Vt2dAnimClose();
            return 0;
        }
    }
    _vt2dAnimState.endCallBack = nullptr;
    // Sets each kind back to its default callbacks, so an application has to install its own after
    // opening the toolkit.
    _vt2dMessageKindTableInit(_vt2dAnimState.kinds);
    return 1;
}

VxBool Vt2dAnimClose()
{
    // Taken by reference so that the slot itself is cleared; a second close then finds nothing to
    // destroy.
    for (VxFreeList *&list : _vt2dAnimState.freeLists) {
        if (list != nullptr) {
            VxFreeListDestroy(list);
            list = nullptr;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Maestro

VtMaestro *_vtMaestroInit(VtMaestro *m)
{
    std::memset(static_cast<void *>(m), 0, sizeof(*m));
    // A table that cannot be made now is made by the first reader that
    // needs it.
    m->animations = _vt2dAnimGrowList(sizeof(VtMaestroAnimEntry));
    m->labels = _vt2dAnimGrowList(sizeof(Vt2dStringLabel));
    m->buttons = _vt2dAnimGrowList(sizeof(Vt2dButton));
    m->messages = _vt2dMessageListCreate();
    m->listStarts = _vt2dAnimGrowList(sizeof(VxInt32));
    m->bucket = _vt2dBucketCreate();
    m->queue = Vt2dMessageQueueCreate();
    // A new maestro has a working handler from the start, so messages can be processed before the
    // application sets its own.
    m->handler = VtMaestroDefaultMessageHandler;
    m->pointer = {kFarAway, kFarAway};
    // -1 means that no animation is being stepped or visited at the moment.
    m->currentAnim = -1;
    return _vtMaestroButtonTransitionsInit(m);
}

VtMaestro *_vtMaestroDeinit(VtMaestro *m)
{
    // The entries go first, because their props refer to objects of the scene, which is destroyed
    // further down.
    for (VxInt32 i = 0; i < entryCount(m); i++) {
        releaseEntry(entry(m, i));
    }
    if (m->animations != nullptr) {
        VxGrowListDestroy(m->animations);
    }
    _vtMaestroStringLabelsDestroy(m);
    if (m->buttons != nullptr) {
        VxGrowListDestroy(m->buttons);
    }
    _vt2dMessageListDestroy(m->messages);
    if (m->listStarts != nullptr) {
        VxGrowListDestroy(m->listStarts);
    }
    if (m->scene != nullptr) {
        Vt2dSceneDestroy(m->scene);
    }
    if (m->queue != nullptr) {
        Vt2dMessageQueueDestroy(m->queue);
    }
    _vt2dBucketDestroy(m->bucket);
    // Leaves no stale pointers behind. The record itself is not freed here; VtMaestroDestroy
    // returns it to its free list.
    std::memset(static_cast<void *>(m), 0, sizeof(*m));
    return m;
}

VtMaestro *VtMaestroCreate()
{
    auto *m = static_cast<VtMaestro *>(_vt2dAnimAlloc(vt2dANIMFL_MAESTRO));
    return m != nullptr ? _vtMaestroInit(m) : nullptr;
}

VxInt32 VtMaestroDestroy(VtMaestro *m)
{
    _vtMaestroDeinit(m);
    _vt2dAnimFree(vt2dANIMFL_MAESTRO, m);
    return 1;
}

VtMaestroAnimEntry *_vtMaestroAnimEntryInit(VtMaestroAnimEntry *e)
{
    // The flag makes the first advance post the messages of the keyframe the entry starts on.
    e->flags = vtMAESTROENTRY_KEYFRAMECHANGED;
    e->anim = {nullptr, 1.0f, 0.0f, 0, -1, -1, -1};
    e->props = {nullptr, nullptr, nullptr};
    e->cels = Vt2dCelListCreate();
    // Parent and object index both at -1 stand for the scene itself in _vtMaestroGetAnimObject.
    e->parent = -1;
    e->objectIndex = -1;
    return e->cels != nullptr ? e : nullptr;
}

// Releases the cels and props but not the animation, which releaseEntry handles before calling
// this.
VtMaestroAnimEntry *_vtMaestroAnimEntryDeinit(VtMaestroAnimEntry *e)
{
    if (e->cels != nullptr) {
        Vt2dCelListDestroy(e->cels);
        e->cels = nullptr;
    }
    _vt2dAnimPropsDeinit(&e->props);
    return e;
}

VtMaestroAnimEntry *_vtMaestroGetAnimEntry(VtMaestro *m, VxInt32 index)
{
    return index >= 0 && index < entryCount(m) ? entry(m, index) : nullptr;
}

VxInt32 VtMaestroGetAnimationCount(const VtMaestro *m) { return entryCount(m); }

// Finds the object an entry drives, or null. Entry 0 drives the scene whatever its indices say.
// With parent 1 and object index 2, entry 3 drives child 2 of the scene that entry 1 drives; with
// parent -1 it would be child 2 of the maestro's scene.
Vt2dObject *_vtMaestroGetAnimObject(VtMaestro *m, VxInt32 index)
{
    if (index <= 0) {
        return m->scene;
    }
    const VtMaestroAnimEntry *e = _vtMaestroGetAnimEntry(m, index);
    if (e == nullptr) {
        return nullptr;
    }
    if (e->parent == -1 && e->objectIndex == -1) {
        return m->scene;
    }
    // A parent comes before its child; its props hold the object it drives.
    Vt2dObject *parent = nullptr;
    if (e->parent == -1) {
        parent = m->scene;
    } else if (e->parent >= 0 && e->parent < index) {
        // Accepting only parents below index rules out cycles, and the parent's props are already
        // bound when entries are bound in order.
        parent = entry(m, e->parent)->props.object;
    }
    // Only a scene has children, so a parent that drives another kind of object gives no result.
    if (parent == nullptr || !Vt2dObjectIsScene(parent)) {
        return nullptr;
    }
    return Vt2dSceneGetChild(parent, e->objectIndex);
}

// Reads into the given maestro, or into a new one when it is null. On failure only a maestro
// created here is destroyed; one passed in stays with the caller and may hold part of the data.
// The maestro's own chunk header is not read here.
VtMaestro *VtMaestroStreamRead(VtMaestro *maestro, VxStream *stream)
{
    VtMaestro *m = maestro != nullptr ? maestro : VtMaestroCreate();
    if (m == nullptr) {
        return nullptr;
    }
    VxPayloadReader r = VxPayloadReader::Rest(stream, vt2dMODULE);
    if (!readBody(m, r)) {
        if (maestro == nullptr) {
            VtMaestroDestroy(m);
        }
        return nullptr;
    }
    return m;
}

VxInt32 VtMaestroStreamGetSize(VtMaestro *m)
{
    // Chunk header 12, reserved value 4, box 16, labels, scene size field 4. This has to follow
    // VtMaestroStreamWrite field by field, since the length in the chunk header is derived from
    // it.
    VxUInt32 size = 12 + 4 + 16 + _vtMaestroStringLabelsStreamGetSize(m) + 4;
    if (m->scene != nullptr) {
        // The scene's size excludes its 12 byte chunk header, which is therefore added here.
        size += 12 + Vt2dSceneStreamGetSize(m->scene);
    }
    size += _vtMaestroButtonsStreamGetSize(m) + _vtMaestroListStartsStreamGetSize(m) +
            _vtMaestroMessagesStreamGetSize(m) + 4;
    for (VxInt32 i = 0; i < entryCount(m); i++) {
        VtMaestroAnimEntry *e = entry(m, i);
        // The 8 bytes are the parent and the object index.
        size += Vt2dCelListStreamGetSize(e->cels) + 8 + Vt2dAnimStreamGetSize(&e->anim, &e->props);
    }
    return VxInt32(size);
}

VtMaestro *VtMaestroStreamWrite(VtMaestro *m, VxStream *stream)
{
    const VxInt32 sceneSize = m->scene != nullptr ? VxInt32(Vt2dSceneStreamGetSize(m->scene)) : 0;
    const VxInt32 n = entryCount(m);
    // The chunk header states the payload length without itself, hence the 12 taken off. The chain
    // stops at the first write that fails.
    bool ok = VxStreamPutChunkHeader(stream, vtID_MAESTRO, VtMaestroStreamGetSize(m) - 12,
                                     vxLIBRARYVERSION, vxLIBRARYBUILD) != nullptr &&
              VxStreamWrite(stream, &m->reserved, 4) != nullptr &&
              VxStreamWrite(stream, m->box, 16) != nullptr &&
              _vtMaestroStringLabelsStreamWrite(m, stream) != nullptr &&
              VxStreamWrite(stream, &sceneSize, 4) != nullptr &&
              (m->scene == nullptr || Vt2dSceneStreamWrite(m->scene, stream) != nullptr) &&
              _vtMaestroButtonsStreamWrite(m, stream) != nullptr &&
              _vtMaestroListStartsStreamWrite(m, stream) != nullptr &&
              _vtMaestroMessagesStreamWrite(m, stream) != nullptr &&
              VxStreamWrite(stream, &n, 4) != nullptr;
    for (VxInt32 i = 0; ok && i < n; i++) {
        VtMaestroAnimEntry *e = entry(m, i);
        ok = Vt2dCelListStreamWrite(e->cels, stream) != nullptr &&
             VxStreamWrite(stream, &e->parent, 4) != nullptr &&
             VxStreamWrite(stream, &e->objectIndex, 4) != nullptr &&
             Vt2dAnimStreamWrite(&e->anim, stream, &e->props) != nullptr;
    }
    return ok ? m : nullptr;
}

// Moves all animations on by delta, cut into steps that end at the master's keyframes, so that
// messages are handled at those times and not only at the end. The master is the first entry that
// is not stopped, chosen once per update. Null means that an entry could not be advanced.
VtMaestro *VtMaestroUpdateAnimations(VtMaestro *m, VxReal delta)
{
    VxInt32 master = -1;
    for (VxInt32 i = 0; i < entryCount(m) && master < 0; i++) {
        if (!(entry(m, i)->flags & vtMAESTROENTRY_STOPPED)) {
            master = i;
        }
    }
    if (master < 0) {
        return m;
    }
    // Keyframes may lie closer together than any frame: an update takes a
    // bounded number of steps and drops what is left of its delta.
    for (VxInt32 steps = 0; delta > 0.0f && steps < vtMAESTROSTEPSPERUPDATE; steps++) {
        const Vt2dAnim *anim = &entry(m, master)->anim;
        const VxReal a = Vt2dAnimGetCurrentTime(anim);
        const VxReal b = Vt2dAnimGetNextKeyFrameTime(anim);
        // With the master at 0.25, its next keyframe at 0.5 and a delta of 1, the first step is
        // 0.25 and 0.75 remains. A keyframe exactly at the end of the delta does not count as
        // reached, and the step is then the whole delta.
        const bool reaches = b < a + delta;
        VxReal step = reaches ? b - a : delta;
        if (step == 0.0f) {
            step = kLeastStep;
        }
        // The count is read again each round, because handlers run inside advance may add entries.
        for (VxInt32 i = 0; i < entryCount(m); i++) {
            m->currentAnim = i;
            if (!advance(m, i, step)) {
                m->currentAnim = -1;
                return nullptr;
            }
        }
        m->currentAnim = -1;
        // The messages posted by this step are handled before the loop check, so a handler can
        // still stop an animation at its final keyframe and keep it from rewinding.
        if (reaches) {
            VtMaestroProcessMessages(m);
            _vtMaestroButtonsPointerMoved(m, &m->pointer);
        }
        for (VxInt32 i = 0; i < entryCount(m); i++) {
            m->currentAnim = i;
            loopCheck(m, i);
        }
        m->currentAnim = -1;
        // A step too small to change what is left (keyframes closer than
        // the delta's precision) would never end the update.
        if (b <= a || !(delta - step < delta)) {
            break;
        }
        delta -= step;
    }
    return m;
}

// Goes in index order and ends at the first failure; entries before that one keep their applied
// changes.
VtMaestro *VtMaestroApplyChanges(VtMaestro *m)
{
    for (VxInt32 i = 0; i < entryCount(m); i++) {
        VtMaestroAnimEntry *e = entry(m, i);
        if (Vt2dAnimApply(&e->anim, &e->props) == nullptr) {
            return nullptr;
        }
    }
    return m;
}

VtMaestro *VtMaestroRender(VtMaestro *m)
{
    // A maestro without a scene has nothing to draw, and that counts as success.
    if (m->scene != nullptr && Vt2dSceneRender(m->scene) == nullptr) {
        return nullptr;
    }
    return m;
}

VtMaestro *VtMaestroForAllAnimations(VtMaestro *m, VtMaestroAnimCallBack fn, void *data)
{
    return forAll(m, fn, data, false);
}

VtMaestro *VtMaestroForAllVisibleAnimations(VtMaestro *m, VtMaestroAnimCallBack fn, void *data)
{
    return forAll(m, fn, data, true);
}

// Appends an entry holding copies of the animation and the cels; cels may be null, which leaves
// the entry's own cel list empty. On success index, if given, receives the position in the table,
// which later entries can use as their parent.
VtMaestro *VtMaestroAddAnimations(VtMaestro *m, VxInt32 parent, VxInt32 objectIndex, Vt2dAnim *anim,
                                  const Vt2dCelList *cels, VxInt32 *index)
{
    // An entry plays from its first keyframe: an animation needs one.
    if (Vt2dAnimGetNumberOfKeyFrames(anim) < 1) {
        return nullptr;
    }
    const VxInt32 i = appendEntry(m);
    if (i < 0) {
        return nullptr;
    }
    VtMaestroAnimEntry *e = entry(m, i);
    e->parent = parent;
    e->objectIndex = objectIndex;
    // The object is resolved first, because the copy needs props that are bound. Entry 0 is exempt
    // from the object test since it stands for the scene, which may not be set yet.
    const bool ok = (i == 0 || _vtMaestroGetAnimObject(m, i) != nullptr) && bindProps(m, i) &&
                    Vt2dAnimCopy(&e->anim, anim, &e->props) != nullptr &&
                    (cels == nullptr || _vt2dCelListCopyCels(e->cels, cels) != nullptr);
    if (!ok) {
        // The entry's contents are released before its slot is removed, as removing the slot knows
        // nothing of what it holds. The failed entry is the last one, so the indices of the others
        // stay valid.
        releaseEntry(e);
        VxGrowListRemoveEntries(m->animations, 1);
        return nullptr;
    }
    if (index != nullptr) {
        *index = i;
    }
    return m;
}

Vt2dAnim *VtMaestroGetAnimationsByIndex(VtMaestro *m, VxInt32 index)
{
    VtMaestroAnimEntry *e = _vtMaestroGetAnimEntry(m, index);
    return e != nullptr ? &e->anim : nullptr;
}

Vt2dAnimProps *VtMaestroGetPropsByIndex(VtMaestro *m, VxInt32 index)
{
    VtMaestroAnimEntry *e = _vtMaestroGetAnimEntry(m, index);
    return e != nullptr ? &e->props : nullptr;
}

// Opens the scene and the animations for editing. The scene comes first, and the props are bound
// again afterwards so that they refer to the objects as they are during editing.
VtMaestro *VtMaestroLock(VtMaestro *m)
{
    if (m->scene != nullptr && Vt2dSceneBeginEdit(m->scene) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < entryCount(m); i++) {
        m->currentAnim = i;
        if (!bindProps(m, i) || Vt2dAnimLock(&entry(m, i)->anim, &entry(m, i)->props) == nullptr) {
            m->currentAnim = -1;
            return nullptr;
        }
    }
    m->currentAnim = -1;
    return m;
}

// Undoes VtMaestroLock in reverse: the animations first, while the props still refer to the
// objects being edited, then the scene.
VtMaestro *VtMaestroUnlock(VtMaestro *m)
{
    for (VxInt32 i = 0; i < entryCount(m); i++) {
        m->currentAnim = i;
        if (Vt2dAnimUnlock(&entry(m, i)->anim, &entry(m, i)->props) == nullptr) {
            m->currentAnim = -1;
            return nullptr;
        }
    }
    m->currentAnim = -1;
    if (m->scene != nullptr && Vt2dSceneEndEdit(m->scene) == nullptr) {
        return nullptr;
    }
    // Ending the edit may change the scene's objects, so all entries are bound again, parents
    // before children.
    for (VxInt32 i = 0; i < entryCount(m); i++) {
        if (!bindProps(m, i)) {
            return nullptr;
        }
    }
    return m;
}

Vt2dScene *VtMaestroGetScene(VtMaestro *m) { return m->scene; }

// Only stores the pointer: the former scene is not destroyed, and entries bound to it keep their
// props until they are bound again. The maestro destroys the scene it holds in _vtMaestroDeinit.
VtMaestro *VtMaestroSetScene(VtMaestro *m, Vt2dScene *scene)
{
    m->scene = scene;
    return m;
}

// Returns the maestro's own four values in the order x, y, width, height, so writing through the
// pointer changes the maestro.
VxReal *VtMaestroGetBBox(VtMaestro *m) { return m->box; }

VtMaestro *VtMaestroSetBBox(VtMaestro *m, VxReal x, VxReal y, VxReal w, VxReal h)
{
    m->box[0] = x;
    m->box[1] = y;
    m->box[2] = w;
    m->box[3] = h;
    return m;
}
