// Props: the object an animation drives with one change record per direct
// child, and the change records (keyframe sets) themselves.
#include <cstring>

#include "tool/2danim/vt2danim.h"

// Builds two parallel lists: entry i of children and entry i of records belong to the same child.
// On failure both lists are released and null comes back, while the memory of props itself stays
// with the caller.
Vt2dAnimProps *_vt2dAnimPropsInit(Vt2dAnimProps *props, Vt2dScene *object)
{
    props->object = object;
    props->children = _vt2dAnimGrowList(sizeof(Vt2dObject *));
    props->records = _vt2dAnimGrowList(sizeof(Vt2dKeyFrameSet));
    if (props->children == nullptr || props->records == nullptr) {
        _vt2dAnimPropsDeinit(props);
        return nullptr;
    }
    // Only a scene has children; any other object (or none) gives none.
    const VxInt32 n =
        object != nullptr && Vt2dObjectIsScene(object) ? Vt2dSceneGetChildCount(object) : 0;
    if (n == 0) {
        return props;
    }
    auto **children = static_cast<Vt2dObject **>(_vt2dAnimGrow(props->children, n));
    auto *records = static_cast<Vt2dKeyFrameSet *>(_vt2dAnimGrow(props->records, n));
    if (children == nullptr || records == nullptr) {
        _vt2dAnimPropsDeinit(props);
        return nullptr;
    }
    for (VxInt32 i = 0; i < n; i++) {
        children[i] = Vt2dSceneGetChild(object, i);
        // The record is cleared before its object is set, because the clear carries over whatever
        // object value the new slot held.
        _vt2dKeyFrameSetInit(&records[i]);
        records[i].object = children[i];
    }
    return props;
}

// Releases the lists but leaves the scene alone. Nulling the pointers makes a second call harmless
// and lets the count read as 0.
Vt2dAnimProps *_vt2dAnimPropsDeinit(Vt2dAnimProps *props)
{
    if (props->children != nullptr) {
        VxGrowListDestroy(props->children);
    }
    if (props->records != nullptr) {
        VxGrowListDestroy(props->records);
    }
    props->children = nullptr;
    props->records = nullptr;
    return props;
}

Vt2dAnimProps *Vt2dAnimPropsCreate(Vt2dScene *object)
{
    auto *props = static_cast<Vt2dAnimProps *>(_vt2dAnimAlloc(vt2dANIMFL_PROPS));
    if (props == nullptr) {
        return nullptr;
    }
    if (_vt2dAnimPropsInit(props, object) == nullptr) {
        _vt2dAnimFree(vt2dANIMFL_PROPS, props);
        return nullptr;
    }
    return props;
}

VxBool Vt2dAnimPropsDestroy(Vt2dAnimProps *props)
{
    if (props == nullptr) {
        return 0;
    }
    _vt2dAnimPropsDeinit(props);
    _vt2dAnimFree(vt2dANIMFL_PROPS, props);
    return 1;
}

// The scene read here becomes the object of the props. If the props cannot be made, nothing else
// refers to the scene, so it is destroyed. On success it outlives Vt2dAnimPropsDestroy, which does
// not touch it.
Vt2dAnimProps *Vt2dAnimPropsStreamRead(VxStream *stream)
{
    Vt2dScene *scene = Vt2dSceneStreamRead(stream);
    if (scene == nullptr) {
        return nullptr;
    }
    Vt2dAnimProps *props = Vt2dAnimPropsCreate(scene);
    if (props == nullptr) {
        Vt2dSceneDestroy(scene);
    }
    return props;
}

// Writes the scene alone: pending change records are not stored, and reading builds cleared ones
// from the scene's children.
Vt2dAnimProps *Vt2dAnimPropsStreamWrite(Vt2dAnimProps *props, VxStream *stream)
{
    return Vt2dSceneStreamWrite(props->object, stream) != nullptr ? props : nullptr;
}

VxUInt32 Vt2dAnimPropsStreamGetSize(Vt2dAnimProps *props)
{
    return Vt2dSceneStreamGetSize(props->object);
}

VxInt32 _vt2dAnimPropsGetCount(const Vt2dAnimProps *props)
{
    return props->records != nullptr ? VxGrowListGetCount(props->records) : 0;
}

// The entry is a slot holding a pointer, hence the extra dereference. The bounds come from the
// records list, which works because both lists have the same length.
Vt2dObject *_vt2dAnimPropsGetObject(Vt2dAnimProps *props, VxInt32 index)
{
    if (index < 0 || index >= _vt2dAnimPropsGetCount(props)) {
        return nullptr;
    }
    return *static_cast<Vt2dObject **>(VxGrowListGetEntry(props->children, index));
}

VxInt32 _vt2dAnimPropsGetObjectIndex(Vt2dAnimProps *props, const Vt2dObject *object)
{
    const VxInt32 n = _vt2dAnimPropsGetCount(props);
    for (VxInt32 i = 0; i < n; i++) {
        if (_vt2dAnimPropsGetObject(props, i) == object) {
            return i;
        }
    }
    // An object that is not a child also gives 0, the same answer as for the first child.
    return 0;
}

Vt2dKeyFrameSet *_vt2dAnimPropsGetRecord(Vt2dAnimProps *props, VxInt32 index)
{
    if (index < 0 || index >= _vt2dAnimPropsGetCount(props)) {
        return nullptr;
    }
    return static_cast<Vt2dKeyFrameSet *>(VxGrowListGetEntry(props->records, index));
}

// ---------------------------------------------------------------------------
// Keyframe sets

Vt2dKeyFrameSet *_vt2dKeyFrameSetInit(Vt2dKeyFrameSet *set)
{
    // The object is saved across the clear, so a set can be reset for the same child. The
    // transform becomes all zeros, not an identity matrix, and no pending flag is left on.
    Vt2dObject *object = set->object;
    std::memset(static_cast<void *>(set), 0, sizeof(*set));
    set->object = object;
    return set;
}

Vt2dKeyFrameSet *Vt2dKeyFrameSetCreate(Vt2dObject *object)
{
    auto *set = static_cast<Vt2dKeyFrameSet *>(_vt2dAnimAlloc(vt2dANIMFL_KEYFRAMESET));
    if (set == nullptr) {
        return nullptr;
    }
    set->object = object;
    return _vt2dKeyFrameSetInit(set);
}

VxBool Vt2dKeyFrameSetDestroy(Vt2dKeyFrameSet *set)
{
    if (set == nullptr) {
        return 0;
    }
    _vt2dAnimFree(vt2dANIMFL_KEYFRAMESET, set);
    return 1;
}

Vt2dKeyFrameSet *Vt2dKeyFrameSetSetObject(Vt2dKeyFrameSet *set, Vt2dObject *object)
{
    set->object = object;
    return set;
}

// Copies the matrix, so the caller's may go away afterwards. Like the other value setters, it
// raises the flag of its own kind and the shared pending flag; setting a kind twice keeps the last
// value.
Vt2dKeyFrameSet *Vt2dKeyFrameSetSetTransform(Vt2dKeyFrameSet *set, const VxMatrix *matrix)
{
    set->transform = *matrix;
    set->transformPending = 1;
    set->pending = 1;
    return set;
}

Vt2dKeyFrameSet *Vt2dKeyFrameSetSetColourOffset(Vt2dKeyFrameSet *set, VxReal r, VxReal g, VxReal b,
                                                VxReal a)
{
    set->colourOffset = {r, g, b, a};
    set->colourOffsetPending = 1;
    set->pending = 1;
    return set;
}

Vt2dKeyFrameSet *Vt2dKeyFrameSetSetColourMultiply(Vt2dKeyFrameSet *set, VxReal r, VxReal g,
                                                  VxReal b, VxReal a)
{
    set->colourMultiply = {r, g, b, a};
    set->colourMultiplyPending = 1;
    set->pending = 1;
    return set;
}

Vt2dKeyFrameSet *Vt2dKeyFrameSetSetDisplay(Vt2dKeyFrameSet *set, const VxInt32 words[4])
{
    // The size is taken from the member: words is a pointer here despite its [4], so sizeof(words)
    // would give the size of a pointer instead of 16 bytes.
    std::memcpy(set->display, words, sizeof(set->display));
    set->displayPending = 1;
    set->pending = 1;
    return set;
}

Vt2dKeyFrameSet *Vt2dKeyFrameSetSetObjectPair(Vt2dKeyFrameSet *set, Vt2dObject *first,
                                              Vt2dObject *second, VxInt32 word0, VxInt32 word1)
{
    set->pairObject[0] = first;
    set->pairObject[1] = second;
    set->pairWord[0] = word0;
    set->pairWord[1] = word1;
    set->pairPending = 1;
    set->pending = 1;
    return set;
}
