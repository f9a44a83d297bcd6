// String labels: a kind and a name with a value, the names kept in the
// maestro's bucket.
#include <cstring>

#include "plcore/vxengine.h"
#include "tool/2danim/vt2danim.h"

namespace {
// A maestro without a label table counts as having no labels, so searching, sizing and writing
// work before the first label is added.
VxInt32 labelCount(const VtMaestro *m)
{
    return m->labels != nullptr ? VxGrowListGetCount(m->labels) : 0;
}
Vt2dStringLabel *label(VtMaestro *m, VxInt32 i)
{
    return static_cast<Vt2dStringLabel *>(VxGrowListGetEntry(m->labels, i));
}
// Makes whichever of the table and the bucket is missing. If one cannot be made, the other stays
// on the maestro, and the next call tries just the missing one.
bool ensureTable(VtMaestro *m)
{
    if (m->labels == nullptr) {
        m->labels = _vt2dAnimGrowList(sizeof(Vt2dStringLabel));
    }
    if (m->bucket == nullptr) {
        m->bucket = _vt2dBucketCreate();
    }
    return m->labels != nullptr && m->bucket != nullptr;
}
} // namespace

// A name of -1 means none; 0 would be a valid bucket offset.
Vt2dStringLabel *_vt2dStringLabelInit(Vt2dStringLabel *l)
{
    *l = {0, -1, 0, 0};
    return l;
}

Vt2dStringLabel *_vt2dStringLabelDeinit(Vt2dStringLabel *l) { return _vt2dStringLabelInit(l); }

Vt2dStringLabel *Vt2dStringLabelCreate()
{
    auto *l = static_cast<Vt2dStringLabel *>(_vt2dAnimAlloc(vt2dANIMFL_LABEL));
    return l != nullptr ? _vt2dStringLabelInit(l) : nullptr;
}

VxBool Vt2dStringLabelDestroy(Vt2dStringLabel *l)
{
    _vt2dStringLabelDeinit(l);
    _vt2dAnimFree(vt2dANIMFL_LABEL, l);
    return 1;
}

Vt2dStringLabel *VtMaestroFindStringLabel(VtMaestro *m, VxInt32 kind, const char *name,
                                          VxInt32 *index)
{
    for (VxInt32 i = 0; i < labelCount(m); i++) {
        Vt2dStringLabel *l = label(m, i);
        // Kind and name together form the key, so one name may appear under several kinds. The
        // offset is tested first because -1 has no bytes in the bucket to compare.
        if (l->kind == kind && l->name >= 0 &&
            ourGlobals.stringInterface.strcmp(_vt2dBucketGet(m->bucket, l->name), name) == 0) {
            if (index != nullptr) {
                *index = i;
            }
            return l;
        }
    }
    return nullptr;
}

// Adding an existing kind and name replaces its value, so this path makes no duplicates. A new
// label is appended: with three labels present, at becomes 3.
VtMaestro *VtMaestroAddStringLabel(VtMaestro *m, VxInt32 kind, const char *name, VxInt32 value,
                                   VxInt32 *index)
{
    VxInt32 at = -1;
    Vt2dStringLabel *l = VtMaestroFindStringLabel(m, kind, name, &at);
    if (l == nullptr) {
        if (!ensureTable(m)) {
            return nullptr;
        }
        at = labelCount(m);
        l = static_cast<Vt2dStringLabel *>(_vt2dAnimGrow(m->labels, 1));
        if (l == nullptr) {
            return nullptr;
        }
        _vt2dStringLabelInit(l);
        // The terminator is stored too, so the bytes in the bucket can be used as a C string: the
        // name play takes 5.
        const VxInt32 n = VxInt32(ourGlobals.stringInterface.strlen(name)) + 1;
        l->name = _vt2dBucketAdd(m->bucket, name, n);
    }
    if (index != nullptr) {
        *index = at;
    }
    l->value = value;
    l->kind = kind;
    return m;
}

Vt2dStringLabel *VtMaestroGetStringLabelByIndex(VtMaestro *m, VxInt32 index)
{
    return index >= 0 && index < labelCount(m) ? label(m, index) : nullptr;
}

const char *VtMaestroGetStringLabelName(VtMaestro *m, const Vt2dStringLabel *l)
{
    return l->name >= 0 ? _vt2dBucketGet(m->bucket, l->name) : nullptr;
}

// Counts what the write puts out: length, kind and value at 4 bytes each, plus the name with its
// terminator. The name play gives 4 + 13 = 17 bytes, and a label without a name 12. Change it
// together with the writer.
VxUInt32 _vt2dStringLabelStreamGetSize(VtMaestro *m, const Vt2dStringLabel *l)
{
    if (l->name < 0) {
        return 12;
    }
    return VxUInt32(ourGlobals.stringInterface.strlen(_vt2dBucketGet(m->bucket, l->name))) + 13;
}

VxUInt32 _vtMaestroStringLabelsStreamGetSize(VtMaestro *m)
{
    VxUInt32 size = 4;
    for (VxInt32 i = 0; i < labelCount(m); i++) {
        size += _vt2dStringLabelStreamGetSize(m, label(m, i));
    }
    return size;
}

// Reads one label record (name length, name, kind, value) into the label.
Vt2dStringLabel *_vt2dStringLabelStreamRead(VtMaestro *m, Vt2dStringLabel *l, VxPayloadReader &r)
{
    VxInt32 length = 0;
    if (!r.Int32s(&length, 1)) {
        return nullptr;
    }
    if (length >= 1) {
        if (!r.Holds(VxUInt32(length), 1)) {
            return nullptr;
        }
        // A null source reserves the bytes, which the read then fills in place.
        const VxInt32 at = _vt2dBucketAdd(m->bucket, nullptr, length);
        if (at < 0 || !r.Read(_vt2dBucketGet(m->bucket, at), VxUInt32(length))) {
            return nullptr;
        }
        // A name is compared as a string: it ends inside its own bytes.
        _vt2dBucketGet(m->bucket, at)[length - 1] = '\0';
        // Set once the bytes are in, so a failed read leaves the label nameless.
        l->name = at;
    }
    if (!r.Int32s(&l->kind, 1) || !r.Int32s(&l->value, 1)) {
        return nullptr;
    }
    return l;
}

VtMaestro *_vtMaestroStringLabelsStreamRead(VtMaestro *m, VxPayloadReader &r)
{
    VxInt32 n = 0;
    if (!r.Int32s(&n, 1)) {
        return nullptr;
    }
    if (n <= 0) {
        return m;
    }
    // The smallest record, one without a name, takes 12 bytes, so a count the payload cannot back
    // is refused before the table grows.
    if (!r.Holds(VxUInt32(n), 12) || !ensureTable(m)) {
        return nullptr;
    }
    const VxInt32 first = labelCount(m);
    auto *labels = static_cast<Vt2dStringLabel *>(_vt2dAnimGrow(m->labels, n));
    if (labels == nullptr) {
        return nullptr;
    }
    // The new entries are all initialised before the first is read: a failure midway leaves the
    // rest as nameless labels instead of raw memory.
    for (VxInt32 i = 0; i < n; i++) {
        _vt2dStringLabelInit(&labels[i]);
    }
    for (VxInt32 i = 0; i < n; i++) {
        // New labels go after those already present: reading two into a table of three gives
        // indices 3 and 4.
        if (_vt2dStringLabelStreamRead(m, label(m, first + i), r) == nullptr) {
            return nullptr;
        }
    }
    return m;
}

VtMaestro *_vtMaestroStringLabelsStreamWrite(VtMaestro *m, VxStream *stream)
{
    const VxInt32 n = labelCount(m);
    if (VxStreamWrite(stream, &n, 4) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < n; i++) {
        const Vt2dStringLabel *l = label(m, i);
        const char *name = l->name >= 0 ? _vt2dBucketGet(m->bucket, l->name) : nullptr;
        // A missing name is stored as length 0, which the reader takes to mean that no name bytes
        // follow.
        const VxInt32 length =
            name != nullptr ? VxInt32(ourGlobals.stringInterface.strlen(name)) + 1 : 0;
        if (VxStreamWrite(stream, &length, 4) == nullptr ||
            (length > 0 && VxStreamWrite(stream, name, VxUInt32(length)) == nullptr) ||
            VxStreamWrite(stream, &l->kind, 4) == nullptr ||
            VxStreamWrite(stream, &l->value, 4) == nullptr) {
            return nullptr;
        }
    }
    return m;
}

// Releases the label table alone; the bucket with the name bytes stays on the maestro.
void _vtMaestroStringLabelsDestroy(VtMaestro *m)
{
    if (m->labels == nullptr) {
        return;
    }
    for (VxInt32 i = 0; i < labelCount(m); i++) {
        _vt2dStringLabelDeinit(label(m, i));
    }
    VxGrowListDestroy(m->labels);
    m->labels = nullptr;
}
