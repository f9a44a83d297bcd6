// Keyframe lists: what changes at one keyframe, compact for playing and
// streaming, expanded (one change record per child) for editing.
#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxerror.h"
#include "tool/2danim/vt2danim.h"

namespace {

// Mask of the change kinds an entry may carry; other bits are dropped when a list is read and when
// a block is built.
constexpr VxUInt32 kKinds = 0x1f;
constexpr VxReal kOffsetToByte = 255.0f;
// The reciprocal of 255. Vt2dKeyFrameListUnlock multiplies colour offsets by 255 and
// Vt2dKeyFrameListLock by this, so 0.5 is held as 127.5 in the block and comes back as about 0.5.
constexpr VxReal kOffsetFromByte = 0.003921569f;

// One change as read or gathered, before it goes into a block.
struct Change {
    // Says which of the members below hold data; the others are ignored when the block is built.
    VxUInt32 flags;
    VxInt32 index;
    VxMatrix transform;
    VxRGBAReal colourOffset;
    VxRGBAReal colourMultiply;
    // Word 0 is the visibility and word 1 the depth. Only these two are streamed, although a
    // compact entry keeps room for all four.
    VxInt32 display[4];
    // Words 0 and 1 are child indices, turned into objects by copyInto; words 2 and 3 are carried
    // through unchanged.
    VxInt32 pair[4];
};

// Size of an entry in memory, not in the stream, where a display change takes 8 bytes instead of
// 16 and a matrix has its own chunk. It must agree with the walk in the Entry constructor, or
// following() lands in the middle of an entry.
VxUInt32 entryBytes(VxUInt32 flags)
{
    VxUInt32 n = sizeof(Vt2dKeyFrameEntryHeader);
    if (flags & vt2dKEYFRAMETRANSFORM) n += sizeof(VxMatrix);
    if (flags & vt2dKEYFRAMECOLOUROFFSET) n += 16;
    if (flags & vt2dKEYFRAMECOLOURMULTIPLY) n += 16;
    if (flags & vt2dKEYFRAMEDISPLAY) n += 16;
    if (flags & vt2dKEYFRAMEOBJECTPAIR) n += 16;
    return n;
}

// A view of one compact entry.
struct Entry {
    Vt2dKeyFrameEntryHeader *header;
    // The pointers refer into the block itself and stay null for kinds the entry lacks, so they
    // double as presence tests. They are valid only while the block is.
    VxMatrix *transform = nullptr;
    VxRGBAReal *colourOffset = nullptr;
    VxRGBAReal *colourMultiply = nullptr;
    VxInt32 *display = nullptr;
    VxInt32 *pair = nullptr;

    // The parts are packed without gaps in the order tested here, so each one's place depends on
    // the flags before it. With a transform and a display change, the display words start right
    // after the matrix.
    explicit Entry(VxUInt8 *at) : header(reinterpret_cast<Vt2dKeyFrameEntryHeader *>(at))
    {
        VxUInt8 *p = at + sizeof(Vt2dKeyFrameEntryHeader);
        const VxUInt32 f = header->flags;
        if (f & vt2dKEYFRAMETRANSFORM) {
            transform = reinterpret_cast<VxMatrix *>(p);
            p += sizeof(VxMatrix);
        }
        if (f & vt2dKEYFRAMECOLOUROFFSET) {
            colourOffset = reinterpret_cast<VxRGBAReal *>(p);
            p += 16;
        }
        if (f & vt2dKEYFRAMECOLOURMULTIPLY) {
            colourMultiply = reinterpret_cast<VxRGBAReal *>(p);
            p += 16;
        }
        if (f & vt2dKEYFRAMEDISPLAY) {
            display = reinterpret_cast<VxInt32 *>(p);
            p += 16;
        }
        if (f & vt2dKEYFRAMEOBJECTPAIR) {
            pair = reinterpret_cast<VxInt32 *>(p);
        }
    }
    bool end() const { return (header->flags & vt2dKEYFRAMEEND) != 0; }
    VxUInt8 *following() const
    {
        return reinterpret_cast<VxUInt8 *>(header) + entryBytes(header->flags);
    }
};

// Needs a compact list with a block, because the walk stops only at the end entry. The callback
// cannot break off the walk; callers that may fail keep a flag and skip the remaining work.
template <typename F>
void forEachEntry(const Vt2dKeyFrameList *list, F fn)
{
    for (Entry e(static_cast<VxUInt8 *>(list->data)); !e.end(); e = Entry(e.following())) {
        fn(e);
    }
}

// A compact block of the changes, ended by the end entry; null (out of
// memory posted) when it cannot be allocated.
VxUInt8 *buildBlock(const Change *changes, VxInt32 n)
{
    // Starts with one header for the end entry, so no changes at all still give a valid, empty
    // block. A transform and a display change need three headers, one matrix and 16 bytes.
    size_t bytes = sizeof(Vt2dKeyFrameEntryHeader);
    for (VxInt32 i = 0; i < n; i++) {
        bytes += entryBytes(changes[i].flags);
    }
    auto *block = static_cast<VxUInt8 *>(_vxMalloc(bytes));
    if (block == nullptr) {
        _vxErrorPost(vt2dMODULE, vt2dE_NOMEMORY);
        return nullptr;
    }
    std::memset(block, 0, bytes);
    VxUInt8 *at = block;
    for (VxInt32 i = 0; i < n; i++) {
        const Change &c = changes[i];
        *reinterpret_cast<Vt2dKeyFrameEntryHeader *>(at) = {c.flags & kKinds, c.index, {0, 0}};
        // Made only after the header is written, since the constructor reads the flags to place
        // its pointers.
        Entry e(at);
        if (e.transform) *e.transform = c.transform;
        if (e.colourOffset) *e.colourOffset = c.colourOffset;
        if (e.colourMultiply) *e.colourMultiply = c.colourMultiply;
        if (e.display) std::memcpy(e.display, c.display, 16);
        if (e.pair) std::memcpy(e.pair, c.pair, 16);
        at = e.following();
    }
    reinterpret_cast<Vt2dKeyFrameEntryHeader *>(at)->flags = vt2dKEYFRAMEEND;
    return block;
}

// The records come back zeroed, which callers rely on: Vt2dKeyFrameListUnlock only ORs bits into
// the flags, and the display words that are not streamed stay 0.
Change *allocChanges(VxInt32 n)
{
    // Room for at least one, so an empty list is not mistaken for lack of memory when an
    // allocation of zero bytes returns null.
    auto *changes = static_cast<Change *>(_vxMalloc(sizeof(Change) * size_t(n > 0 ? n : 1)));
    if (changes == nullptr) {
        _vxErrorPost(vt2dMODULE, vt2dE_NOMEMORY);
    } else {
        std::memset(static_cast<void *>(changes), 0, sizeof(Change) * size_t(n > 0 ? n : 1));
    }
    return changes;
}

// For expanded lists only: data is a table then, but a raw block of entries when the list is
// compact.
Vt2dKeyFrameSet *sets(Vt2dKeyFrameList *list)
{
    return static_cast<Vt2dKeyFrameSet *>(VxGrowListGetData(static_cast<VxGrowList *>(list->data)));
}
VxInt32 setCount(const Vt2dKeyFrameList *list)
{
    return VxGrowListGetCount(static_cast<const VxGrowList *>(list->data));
}

// A table with one fresh record per props child.
VxGrowList *freshSets(Vt2dAnimProps *props)
{
    VxGrowList *table = _vt2dAnimGrowList(sizeof(Vt2dKeyFrameSet));
    const VxInt32 n = _vt2dAnimPropsGetCount(props);
    // Props without children give an empty table, which is a success; only null means failure.
    if (table == nullptr || n == 0) {
        return table;
    }
    auto *records = static_cast<Vt2dKeyFrameSet *>(_vt2dAnimGrow(table, n));
    if (records == nullptr) {
        VxGrowListDestroy(table);
        return nullptr;
    }
    for (VxInt32 i = 0; i < n; i++) {
        records[i].object = _vt2dAnimPropsGetObject(props, i);
        _vt2dKeyFrameSetInit(&records[i]);
    }
    return table;
}

// Adapts the matrix reader to the untyped callback that _vt2dAnimReadNested takes.
bool readMatrix(VxStream *stream, void *data)
{
    return VxMatrixStreamRead(stream, static_cast<VxMatrix *>(data)) != nullptr;
}

// Copies an entry's changes into a record, the pair's indices made
// objects of the props; the colour offset scaled by `offsetScale`.
void copyInto(Vt2dKeyFrameSet *r, const Entry &e, Vt2dAnimProps *props, VxReal offsetScale)
{
    // Only the kinds present in the entry are written. Values and pending marks left by earlier
    // keyframes survive for the other kinds, so changes accumulate until they are used.
    if (e.transform) {
        r->transform = *e.transform;
        r->transformPending = 1;
    }
    if (e.colourOffset) {
        const VxRGBAReal &c = *e.colourOffset;
        r->colourOffset = {c.red * offsetScale, c.green * offsetScale, c.blue * offsetScale,
                           c.alpha * offsetScale};
        r->colourOffsetPending = 1;
    }
    if (e.colourMultiply) {
        r->colourMultiply = *e.colourMultiply;
        r->colourMultiplyPending = 1;
    }
    if (e.display) {
        std::memcpy(r->display, e.display, sizeof(r->display));
        r->displayPending = 1;
    }
    if (e.pair) {
        r->pairObject[0] = _vt2dAnimPropsGetObject(props, e.pair[0]);
        r->pairObject[1] = _vt2dAnimPropsGetObject(props, e.pair[1]);
        r->pairWord[0] = e.pair[2];
        r->pairWord[1] = e.pair[3];
        r->pairPending = 1;
    }
    // The overall mark must go with the marks per kind, because Vt2dKeyFrameListUpdateObjects and
    // Vt2dKeyFrameListUnlock skip a record without it.
    r->pending = 1;
}

// Linear: t = 0 gives from, and 10 to 20 at t = 0.25 gives 12.5. The range of t is not clamped
// here.
VxReal blend(VxReal from, VxReal to, VxReal t) { return from + (to - from) * t; }
VxV3d blend(const VxV3d &from, const VxV3d &to, VxReal t)
{
    return {blend(from.x, to.x, t), blend(from.y, to.y, t), blend(from.z, to.z, t)};
}
VxRGBAReal blend(const VxRGBAReal &from, const VxRGBAReal &to, VxReal t)
{
    return {blend(from.red, to.red, t), blend(from.green, to.green, t),
            blend(from.blue, to.blue, t), blend(from.alpha, to.alpha, t)};
}

} // namespace

// The new list is expanded, ready for Vt2dKeyFrameListSetKeyFrameSet. It must go through
// Vt2dKeyFrameListUnlock before it can be applied or written, as those calls refuse an expanded
// list.
Vt2dKeyFrameList *Vt2dKeyFrameListCreate(Vt2dAnimProps *props)
{
    auto *list = static_cast<Vt2dKeyFrameList *>(_vt2dAnimAlloc(vt2dANIMFL_KEYFRAMELIST));
    if (list == nullptr) {
        return nullptr;
    }
    list->value = 0.0f;
    list->expanded = 1;
    list->data = freshSets(props);
    if (list->data == nullptr) {
        _vt2dAnimFree(vt2dANIMFL_KEYFRAMELIST, list);
        return nullptr;
    }
    return list;
}

VxBool Vt2dKeyFrameListDestroy(Vt2dKeyFrameList *list)
{
    if (list == nullptr) {
        return 0;
    }
    if (list->data != nullptr) {
        // The expanded flag is the sole record of what data points to, so it must change together
        // with data or the wrong release is used here.
        if (list->expanded) {
            VxGrowListDestroy(static_cast<VxGrowList *>(list->data));
        } else {
            _vxFree(list->data);
        }
    }
    _vt2dAnimFree(vt2dANIMFL_KEYFRAMELIST, list);
    return 1;
}

VxGrowList *_vt2dKeyFrameListGetSets(Vt2dKeyFrameList *list)
{
    return list->expanded ? static_cast<VxGrowList *>(list->data) : nullptr;
}

// An expanded list, or one without data, reports 0 entries and a highest index of -1. Child
// indices inside object pairs count towards the highest as well as the entries' own.
VxInt32 _vt2dKeyFrameListCountEntries(const Vt2dKeyFrameList *list, VxInt32 *highestIndex)
{
    VxInt32 n = 0;
    VxInt32 highest = -1;
    if (!list->expanded && list->data != nullptr) {
        forEachEntry(list, [&](const Entry &e) {
            n++;
            auto note = [&](VxInt32 i) { highest = i > highest ? i : highest; };
            // A negative index is reported as the largest integer, so that a single comparison of
            // the highest index with a child count also catches it. Indices 2 and -1 yield
            // 0x7fffffff rather than 2.
            note(e.header->index < 0 ? 0x7fffffff : e.header->index);
            if (e.pair) {
                note(e.pair[0] < 0 ? 0x7fffffff : e.pair[0]);
                note(e.pair[1] < 0 ? 0x7fffffff : e.pair[1]);
            }
        });
    }
    if (highestIndex != nullptr) {
        *highestIndex = highest;
    }
    return n;
}

// Reads all changes into scratch records first, because the block's size is known only once every
// entry's flags are. The list is touched only after the block is built, so a failure leaves it as
// it was.
Vt2dKeyFrameList *_vt2dKeyFrameListStreamReadInto(Vt2dKeyFrameList *list, VxPayloadReader &r)
{
    Vt2dKeyFrameListChunkHeader head;
    if (!r.Take(&head)) {
        return nullptr;
    }
    // Every entry takes at least its 8-byte head.
    const VxInt32 n = head.count > 0 ? head.count : 0;
    // Tested before allocating, so the scratch memory is bounded by the payload really present. A
    // negative count has already become 0 and gives an empty list.
    if (!r.Holds(VxUInt32(n), 8)) {
        return nullptr;
    }
    Change *changes = allocChanges(n);
    if (changes == nullptr) {
        return nullptr;
    }
    bool ok = true;
    for (VxInt32 i = 0; ok && i < n; i++) {
        Change &c = changes[i];
        ok = r.UInt32s(&c.flags, 1) && r.Int32s(&c.index, 1);
        c.flags &= kKinds;
        if (ok && (c.flags & vt2dKEYFRAMETRANSFORM)) {
            // The matrix is a nested chunk with its own header, unlike the other kinds, which are
            // plain words in the payload.
            VxPayloadReader child;
            ok =
                r.Next(vxID_MATRIX, &child) && _vt2dAnimReadNested(child, readMatrix, &c.transform);
        }
        if (ok && (c.flags & vt2dKEYFRAMECOLOUROFFSET)) {
            ok = r.Reals(&c.colourOffset.red, 4);
        }
        if (ok && (c.flags & vt2dKEYFRAMECOLOURMULTIPLY)) {
            ok = r.Reals(&c.colourMultiply.red, 4);
        }
        if (ok && (c.flags & vt2dKEYFRAMEDISPLAY)) {
            ok = r.Int32s(c.display, 2);
            // Any value but 0 becomes 1, because Vt2dKeyFrameListUpdateObjects shows an object
            // only when this word equals 1; a streamed 5 would otherwise hide it.
            c.display[0] = c.display[0] != 0 ? 1 : 0;
        }
        if (ok && (c.flags & vt2dKEYFRAMEOBJECTPAIR)) {
            ok = r.Int32s(c.pair, 4);
        }
    }
    VxUInt8 *block = ok ? buildBlock(changes, n) : nullptr;
    // The block holds copies, so the scratch records go whether or not building it succeeded.
    _vxFree(changes);
    if (block == nullptr) {
        return nullptr;
    }
    list->value = head.value;
    list->expanded = 0;
    list->data = block;
    return list;
}

// Starts at the list's own header, so the chunk header that Vt2dKeyFrameListStreamWrite puts first
// must already have been consumed.
Vt2dKeyFrameList *Vt2dKeyFrameListStreamRead(VxStream *stream)
{
    VxPayloadReader r = VxPayloadReader::Rest(stream, vt2dMODULE);
    auto *list = static_cast<Vt2dKeyFrameList *>(_vt2dAnimAlloc(vt2dANIMFL_KEYFRAMELIST));
    if (list == nullptr) {
        return nullptr;
    }
    if (_vt2dKeyFrameListStreamReadInto(list, r) == nullptr) {
        _vt2dAnimFree(vt2dANIMFL_KEYFRAMELIST, list);
        return nullptr;
    }
    return list;
}

VxUInt32 Vt2dKeyFrameListStreamGetSize(const Vt2dKeyFrameList *list)
{
    // The chunk header and the list header, 12 bytes each. An expanded list yields just these 24,
    // and writing it is refused.
    VxUInt32 size = 12 + 12;
    if (list->expanded) {
        return size;
    }
    forEachEntry(list, [&](const Entry &e) {
        size += 8;
        // The extra 12 bytes are the header of the matrix chunk.
        if (e.transform) size += 12 + VxMatrixStreamGetSize(e.transform);
        if (e.colourOffset) size += 16;
        if (e.colourMultiply) size += 16;
        if (e.display) size += 8;
        if (e.pair) size += 16;
    });
    return size;
}

// Writes the parts of an entry in the order the reader expects them. A failure can leave part of
// the chunk in the stream.
Vt2dKeyFrameList *Vt2dKeyFrameListStreamWrite(Vt2dKeyFrameList *list, VxStream *stream)
{
    if (list->expanded) {
        return nullptr;
    }
    const VxUInt32 size = Vt2dKeyFrameListStreamGetSize(list);
    const Vt2dKeyFrameListChunkHeader head = {1, list->value,
                                              _vt2dKeyFrameListCountEntries(list, nullptr)};
    // The chunk length leaves out the chunk header itself, hence the 12 taken off.
    bool ok = VxStreamPutChunkHeader(stream, vt2dID_KEYFRAMELIST, VxInt32(size - 12),
                                     vxLIBRARYVERSION, vxLIBRARYBUILD) != nullptr &&
              VxStreamWrite(stream, &head, sizeof(head)) != nullptr;
    if (!ok) {
        return nullptr;
    }
    // The walk goes on after an error, so each write is guarded by the flag and nothing more is
    // written once one has failed.
    forEachEntry(list, [&](const Entry &e) {
        const VxInt32 word[2] = {VxInt32(e.header->flags), e.header->index};
        ok = ok && VxStreamWrite(stream, word, 8) != nullptr;
        if (ok && e.transform) ok = VxMatrixStreamWrite(e.transform, stream) != nullptr;
        if (ok && e.colourOffset) ok = VxStreamWrite(stream, e.colourOffset, 16) != nullptr;
        if (ok && e.colourMultiply) ok = VxStreamWrite(stream, e.colourMultiply, 16) != nullptr;
        if (ok && e.display) {
            const VxInt32 display[2] = {e.display[0] != 0 ? 1 : 0, e.display[1]};
            ok = VxStreamWrite(stream, display, 8) != nullptr;
        }
        if (ok && e.pair) ok = VxStreamWrite(stream, e.pair, 16) != nullptr;
    });
    return ok ? list : nullptr;
}

// Turns a compact list into records for editing, one per child and unmarked where the list has no
// change. An already expanded list is refused, and on failure the block is kept.
Vt2dKeyFrameList *Vt2dKeyFrameListLock(Vt2dKeyFrameList *list, Vt2dAnimProps *props)
{
    if (list->expanded) {
        return nullptr;
    }
    VxGrowList *table = freshSets(props);
    if (table == nullptr) {
        return nullptr;
    }
    auto *records = static_cast<Vt2dKeyFrameSet *>(VxGrowListGetData(table));
    const VxInt32 n = VxGrowListGetCount(table);
    forEachEntry(list, [&](const Entry &e) {
        // A change for a child the props do not have has nowhere to go.
        if (e.header->index >= 0 && e.header->index < n) {
            copyInto(&records[e.header->index], e, props, kOffsetFromByte);
        }
    });
    // Released only now, since the entries were read from it while the records were filled.
    _vxFree(list->data);
    list->data = table;
    list->expanded = 1;
    return list;
}

// The reverse of Vt2dKeyFrameListLock: gathers the pending records into a new block. If memory
// runs out, the list stays expanded with its edits intact.
Vt2dKeyFrameList *Vt2dKeyFrameListUnlock(Vt2dKeyFrameList *list, Vt2dAnimProps *props)
{
    if (!list->expanded) {
        return nullptr;
    }
    const VxInt32 n = setCount(list);
    Change *changes = allocChanges(n);
    if (changes == nullptr) {
        return nullptr;
    }
    VxInt32 count = 0;
    Vt2dKeyFrameSet *records = sets(list);
    for (VxInt32 i = 0; i < n; i++) {
        const Vt2dKeyFrameSet &r = records[i];
        // Children without changes take no room in the block: with 10 records and 2 pending, two
        // entries and the end entry are built.
        if (!r.pending) {
            continue;
        }
        Change &c = changes[count++];
        // Looked up from the object instead of using i, so the entry follows the child's place in
        // the props passed now.
        c.index = _vt2dAnimPropsGetObjectIndex(props, r.object);
        if (r.transformPending) {
            c.flags |= vt2dKEYFRAMETRANSFORM;
            c.transform = r.transform;
        }
        if (r.colourOffsetPending) {
            c.flags |= vt2dKEYFRAMECOLOUROFFSET;
            c.colourOffset = {
                r.colourOffset.red * kOffsetToByte, r.colourOffset.green * kOffsetToByte,
                r.colourOffset.blue * kOffsetToByte, r.colourOffset.alpha * kOffsetToByte};
        }
        if (r.colourMultiplyPending) {
            c.flags |= vt2dKEYFRAMECOLOURMULTIPLY;
            c.colourMultiply = r.colourMultiply;
        }
        if (r.displayPending) {
            c.flags |= vt2dKEYFRAMEDISPLAY;
            std::memcpy(c.display, r.display, sizeof(c.display));
        }
        if (r.pairPending) {
            c.flags |= vt2dKEYFRAMEOBJECTPAIR;
            c.pair[0] = _vt2dAnimPropsGetObjectIndex(props, r.pairObject[0]);
            c.pair[1] = _vt2dAnimPropsGetObjectIndex(props, r.pairObject[1]);
            c.pair[2] = r.pairWord[0];
            c.pair[3] = r.pairWord[1];
        }
    }
    VxUInt8 *block = buildBlock(changes, count);
    _vxFree(changes);
    if (block == nullptr) {
        return nullptr;
    }
    VxGrowListDestroy(static_cast<VxGrowList *>(list->data));
    list->data = block;
    list->expanded = 0;
    return list;
}

// Finds the record by its object and replaces it whole, pending marks included. The caller must
// therefore set those marks, or Vt2dKeyFrameListUnlock leaves the change out. Null means no record
// has that object.
Vt2dKeyFrameList *Vt2dKeyFrameListSetKeyFrameSet(Vt2dKeyFrameList *list, const Vt2dKeyFrameSet *set)
{
    if (!list->expanded) {
        return nullptr;
    }
    Vt2dKeyFrameSet *records = sets(list);
    for (VxInt32 i = 0; i < setCount(list); i++) {
        if (records[i].object == set->object) {
            records[i] = *set;
            return list;
        }
    }
    return nullptr;
}

// Only records the changes in the props; the objects themselves are altered later by
// Vt2dKeyFrameListUpdateObjects.
Vt2dKeyFrameList *Vt2dKeyFrameListApply(Vt2dKeyFrameList *list, Vt2dAnimProps *props)
{
    if (list->expanded) {
        return nullptr;
    }
    forEachEntry(list, [&](const Entry &e) {
        // The index comes with the data: a child the props do not have is
        // left alone.
        Vt2dKeyFrameSet *r = _vt2dAnimPropsGetRecord(props, e.header->index);
        if (r != nullptr) {
            copyInto(r, e, props, 1.0f);
        }
    });
    return list;
}

// Works in two passes. The first blends from the values in the props records towards this list's
// entries and clears the marks of what it handled; the second writes whatever is still pending to
// the objects in full.
Vt2dKeyFrameList *Vt2dKeyFrameListUpdateObjects(Vt2dKeyFrameList *list, Vt2dAnimProps *props,
                                                VxReal t)
{
    if (list->expanded) {
        return nullptr;
    }
    // At the ends of the range, or outside it, nothing is blended and only pending values are
    // written.
    if (t > 0.0f && t < 1.0f) {
        forEachEntry(list, [&](const Entry &e) {
            Vt2dKeyFrameSet *r = _vt2dAnimPropsGetRecord(props, e.header->index);
            Vt2dObject *o = r != nullptr ? r->object : nullptr;
            if (o == nullptr) {
                return;
            }
            if (e.transform) {
                // The at vector is left alone. The record's own transform is not changed either,
                // so the next call blends from the same start with its new t.
                o->matrix.right = blend(r->transform.right, e.transform->right, t);
                o->matrix.up = blend(r->transform.up, e.transform->up, t);
                o->matrix.pos = blend(r->transform.pos, e.transform->pos, t);
                VxMatrixMarkChanged(&o->matrix);
                Vt2dObjectTransformChanged(o);
                // Without this the second pass would overwrite the blended matrix with the
                // starting one.
                r->transformPending = 0;
            }
            if (e.colourOffset) {
                const VxRGBAReal c = blend(r->colourOffset, *e.colourOffset, t);
                o->colourOffset = {c.red * kOffsetToByte, c.green * kOffsetToByte,
                                   c.blue * kOffsetToByte, c.alpha * kOffsetToByte};
                o->flags |= vt2dOBJECTFLAG_COLOURCHANGED;
                r->colourOffsetPending = 0;
            }
            if (e.colourMultiply) {
                o->colourMultiply = blend(r->colourMultiply, *e.colourMultiply, t);
                o->flags |= vt2dOBJECTFLAG_COLOURCHANGED;
                r->colourMultiplyPending = 0;
            }
            if (e.pair) {
                r->pairPending = 0;
            }
        });
    }
    const VxInt32 n = _vt2dAnimPropsGetCount(props);
    for (VxInt32 i = 0; i < n; i++) {
        Vt2dKeyFrameSet *r = _vt2dAnimPropsGetRecord(props, i);
        Vt2dObject *o = r->object;
        // Skips children with no changes since the last call, so a still scene costs little more
        // than the loop.
        if (r->pending != 1 || o == nullptr) {
            continue;
        }
        if (r->transformPending) {
            Vt2dObjectSetMatrix(o, &r->transform);
            r->transformPending = 0;
        }
        if (r->colourOffsetPending) {
            const VxRGBAReal &c = r->colourOffset;
            Vt2dObjectSetColourOffset(o, c.red, c.green, c.blue, c.alpha);
            r->colourOffsetPending = 0;
        }
        if (r->colourMultiplyPending) {
            const VxRGBAReal &c = r->colourMultiply;
            Vt2dObjectSetColourMultiply(o, c.red, c.green, c.blue, c.alpha);
            r->colourMultiplyPending = 0;
        }
        if (r->displayPending) {
            // Display changes are not blended, so they take effect here at any t. The scene is
            // told only when the depth really differs.
            if (r->display[1] != Vt2dObjectGetDepth(o)) {
                Vt2dObjectSetDepth(o, r->display[1]);
                Vt2dSceneDepthChanged(props->object);
            }
            Vt2dObjectSetVisible(o, r->display[0] == 1 ? 1 : 0);
            r->displayPending = 0;
        }
        if (r->pairPending && r->pairObject[0] != nullptr) {
            r->pairPending = 0;
        }
        r->pending = 0;
    }
    return list;
}
