// Cels: per keyframe, the message list to post when the keyframe becomes
// current and the buttons that are live while it is.
#include <cstring>

#include "tool/2danim/vt2danim.h"

namespace {
// A list whose table is null, as after _vt2dCelListDeinit, counts as empty, so loops over it run
// zero times.
VxInt32 celCount(const Vt2dCelList *list)
{
    return list->cels != nullptr ? VxGrowListGetCount(list->cels) : 0;
}
// Makes no range check: i must lie between 0 and celCount - 1. The result points into the list's
// own table.
Vt2dCel *cel(const Vt2dCelList *list, VxInt32 i)
{
    return static_cast<Vt2dCel *>(VxGrowListGetEntry(list->cels, i));
}
} // namespace

// Overwrites the buttons pointer without freeing it, so a cel that already owns buttons must go
// through _vt2dCelDeinit instead.
Vt2dCel *_vt2dCelInit(Vt2dCel *c)
{
    *c = {-1, -1, nullptr, -1};
    return c;
}

// Frees the button list the cel owns, then resets the cel, so a second call finds null and frees
// nothing.
Vt2dCel *_vt2dCelDeinit(Vt2dCel *c)
{
    if (c->buttons != nullptr) {
        VxGrowListDestroy(c->buttons);
    }
    return _vt2dCelInit(c);
}

VxInt32 _vt2dCelGetButtonCount(const Vt2dCel *c)
{
    return c->buttons != nullptr ? VxGrowListGetCount(c->buttons) : 0;
}

// The position must already be checked against _vt2dCelGetButtonCount; a cel without buttons has
// no list to read from.
VxInt32 _vt2dCelGetButton(const Vt2dCel *c, VxInt32 position)
{
    return *static_cast<VxInt32 *>(VxGrowListGetEntry(c->buttons, position));
}

// The button list is made on the first add, so a cel without buttons carries none. Duplicates are
// not looked for. The index handed back is the position within this cel: the third button added
// gives 2.
Vt2dCel *Vt2dCelAddButtonIndex(Vt2dCel *c, VxInt32 button, VxInt32 *index)
{
    if (c->buttons == nullptr && (c->buttons = _vt2dAnimGrowList(sizeof(VxInt32))) == nullptr) {
        return nullptr;
    }
    // Read before growing, because the old count is the position of the new slot.
    const VxInt32 at = VxGrowListGetCount(c->buttons);
    auto *slot = static_cast<VxInt32 *>(_vt2dAnimGrow(c->buttons, 1));
    if (slot == nullptr) {
        return nullptr;
    }
    *slot = button;
    if (index != nullptr) {
        *index = at;
    }
    return c;
}

// Buttons are added after those the destination already has, so an exact copy needs a fresh
// destination. The copy gets its own button list, while label and messageList are carried over as
// plain numbers.
Vt2dCel *_vt2dCelCopy(Vt2dCel *destination, const Vt2dCel *source)
{
    destination->label = source->label;
    destination->value = source->value;
    destination->messageList = source->messageList;
    for (VxInt32 i = 0; i < _vt2dCelGetButtonCount(source); i++) {
        if (Vt2dCelAddButtonIndex(destination, _vt2dCelGetButton(source, i), nullptr) == nullptr) {
            return nullptr;
        }
    }
    return destination;
}

Vt2dCel *Vt2dCelCreate(VtMaestro *maestro, const char *name, VxInt32 value, VxInt32 messageList)
{
    VxInt32 label = -1;
    // Looked up before allocating, so a name that is not found fails with nothing to release. A
    // null name is allowed and leaves the label at -1.
    if (name != nullptr && VtMaestroFindStringLabel(maestro, 2, name, &label) == nullptr) {
        return nullptr;
    }
    auto *c = static_cast<Vt2dCel *>(_vt2dAnimAlloc(vt2dANIMFL_CEL));
    if (c == nullptr) {
        return nullptr;
    }
    _vt2dCelInit(c);
    c->label = label;
    c->value = value;
    c->messageList = messageList;
    return c;
}

// Meant for cels from Vt2dCelCreate. A cel inside a list lives in the list's table and is released
// by _vt2dCelListDeinit.
VxBool Vt2dCelDestroy(Vt2dCel *c)
{
    _vt2dCelDeinit(c);
    _vt2dAnimFree(vt2dANIMFL_CEL, c);
    return 1;
}

Vt2dCelList *_vt2dCelListInit(Vt2dCelList *list)
{
    list->cels = _vt2dAnimGrowList(sizeof(Vt2dCel));
    return list->cels != nullptr ? list : nullptr;
}

Vt2dCelList *_vt2dCelListDeinit(Vt2dCelList *list)
{
    // The cels go before the table, since each may own a button list that is reachable only
    // through it.
    for (VxInt32 i = 0; i < celCount(list); i++) {
        _vt2dCelDeinit(cel(list, i));
    }
    if (list->cels != nullptr) {
        VxGrowListDestroy(list->cels);
    }
    list->cels = nullptr;
    return list;
}

Vt2dCelList *Vt2dCelListCreate()
{
    auto *list = static_cast<Vt2dCelList *>(_vt2dAnimAlloc(vt2dANIMFL_CELLIST));
    if (list == nullptr) {
        return nullptr;
    }
    if (_vt2dCelListInit(list) == nullptr) {
        _vt2dAnimFree(vt2dANIMFL_CELLIST, list);
        return nullptr;
    }
    return list;
}

VxBool Vt2dCelListDestroy(Vt2dCelList *list)
{
    _vt2dCelListDeinit(list);
    _vt2dAnimFree(vt2dANIMFL_CELLIST, list);
    return 1;
}

namespace {
// Appends n fresh cels; the first, or null.
Vt2dCel *appendFresh(Vt2dCelList *list, VxInt32 n)
{
    // Lets a list emptied by _vt2dCelListDeinit be filled again.
    if (list->cels == nullptr && _vt2dCelListInit(list) == nullptr) {
        return nullptr;
    }
    auto *cels = static_cast<Vt2dCel *>(_vt2dAnimGrow(list->cels, n));
    for (VxInt32 i = 0; cels != nullptr && i < n; i++) {
        // Buttons must be null before anything adds to, reads into or deinitialises the new cel,
        // as those tests rely on it.
        _vt2dCelInit(&cels[i]);
    }
    return cels;
}
} // namespace

// Stores a copy, so the caller still owns the cel passed in. The index is written only on success.
Vt2dCelList *Vt2dCelListAddCel(Vt2dCelList *list, const Vt2dCel *c, VxInt32 *index)
{
    const VxInt32 at = celCount(list);
    Vt2dCel *added = appendFresh(list, 1);
    if (added == nullptr || _vt2dCelCopy(added, c) == nullptr) {
        return nullptr;
    }
    if (index != nullptr) {
        *index = at;
    }
    return list;
}

// Appends to the cels already in the destination rather than replacing them.
Vt2dCelList *_vt2dCelListCopyCels(Vt2dCelList *destination, const Vt2dCelList *source)
{
    for (VxInt32 i = 0; i < celCount(source); i++) {
        if (Vt2dCelListAddCel(destination, cel(source, i), nullptr) == nullptr) {
            return nullptr;
        }
    }
    return destination;
}

Vt2dCelList *Vt2dCelListClone(const Vt2dCelList *list)
{
    Vt2dCelList *clone = Vt2dCelListCreate();
    if (clone != nullptr && _vt2dCelListCopyCels(clone, list) == nullptr) {
        Vt2dCelListDestroy(clone);
        return nullptr;
    }
    return clone;
}

Vt2dCel *Vt2dCelListGetCel(Vt2dCelList *list, VxInt32 index)
{
    return index >= 0 && index < celCount(list) ? cel(list, index) : nullptr;
}

VxInt32 Vt2dCelListGetCelCount(const Vt2dCelList *list) { return celCount(list); }

// Success does not mean the cel has a label: one created without a name yields -1.
Vt2dCelList *Vt2dCelListGetCelLabelIndex(Vt2dCelList *list, VxInt32 index, VxInt32 *label)
{
    Vt2dCel *c = Vt2dCelListGetCel(list, index);
    if (c == nullptr) {
        return nullptr;
    }
    *label = c->label;
    return list;
}

// A cel stores button indices, not ids, so the position is first turned into an index and the
// maestro then finds the button. The id is written only when both steps succeed.
VtMaestro *_vtMaestroGetCelButtonId(VtMaestro *maestro, Vt2dCelList *list, VxInt32 index,
                                    VxInt32 position, VxInt32 *id)
{
    Vt2dCel *c = Vt2dCelListGetCel(list, index);
    if (c == nullptr || position < 0 || position >= _vt2dCelGetButtonCount(c)) {
        return nullptr;
    }
    Vt2dButton *b = VtMaestroGetButtonByIndex(maestro, _vt2dCelGetButton(c, position));
    if (b == nullptr) {
        return nullptr;
    }
    *id = b->id;
    return maestro;
}

Vt2dCelList *_vtMaestroGetAnimCelList(VtMaestro *maestro, VxInt32 index)
{
    VtMaestroAnimEntry *e = _vtMaestroGetAnimEntry(maestro, index);
    return e != nullptr ? e->cels : nullptr;
}

VxUInt32 _vt2dCelStreamGetSize(const Vt2dCel *c)
{
    // Four words are fixed: label, value, button count and message list. A cel with 3 buttons
    // takes 16 + 12 = 28 bytes.
    return 16 + 4 * VxUInt32(_vt2dCelGetButtonCount(c));
}

VxUInt32 Vt2dCelListStreamGetSize(const Vt2dCelList *list)
{
    // The leading word is the cel count. Two cels with 0 and 3 buttons give 4 + 16 + 28 = 48.
    VxUInt32 size = 4;
    for (VxInt32 i = 0; i < celCount(list); i++) {
        size += _vt2dCelStreamGetSize(cel(list, i));
    }
    return size;
}

// One cel: label, value, button count, the buttons, message list.
Vt2dCel *_vt2dCelStreamRead(Vt2dCel *c, VxPayloadReader &r)
{
    VxInt32 buttons = 0;
    if (!r.Int32s(&c->label, 1) || !r.Int32s(&c->value, 1) || !r.Int32s(&buttons, 1)) {
        return nullptr;
    }
    if (buttons > 0) {
        // Checked before allocating, so a count larger than the remaining payload cannot cause a
        // huge allocation. A negative count is read as no buttons.
        if (!r.Holds(VxUInt32(buttons), 4)) {
            return nullptr;
        }
        // The cel must be fresh, as its buttons pointer is replaced. If a later read fails, the
        // list stays with the cel for its owner to free.
        if ((c->buttons = _vt2dAnimGrowList(sizeof(VxInt32))) == nullptr ||
            _vt2dAnimGrow(c->buttons, buttons) == nullptr ||
            !r.Int32s(static_cast<VxInt32 *>(VxGrowListGetEntry(c->buttons, 0)),
                      VxUInt32(buttons))) {
            return nullptr;
        }
    }
    if (!r.Int32s(&c->messageList, 1)) {
        return nullptr;
    }
    return c;
}

const Vt2dCel *_vt2dCelStreamWrite(const Vt2dCel *c, VxStream *stream)
{
    const VxInt32 buttons = _vt2dCelGetButtonCount(c);
    const VxInt32 head[3] = {c->label, c->value, buttons};
    if (VxStreamWrite(stream, head, 12) == nullptr ||
        (buttons > 0 && VxStreamWrite(stream, VxGrowListGetEntry(c->buttons, 0),
                                      4 * VxUInt32(buttons)) == nullptr) ||
        VxStreamWrite(stream, &c->messageList, 4) == nullptr) {
        return nullptr;
    }
    return c;
}

namespace {
Vt2dCelList *readCels(Vt2dCelList *list, VxPayloadReader &r);
} // namespace

// Given a list, the cels read are appended to it and it stays the caller's even on failure. Given
// null, a new list is made, and destroyed again if reading fails.
Vt2dCelList *Vt2dCelListStreamRead(Vt2dCelList *list, VxPayloadReader &r)
{
    if (list != nullptr) {
        return readCels(list, r);
    }
    Vt2dCelList *created = Vt2dCelListCreate();
    if (created != nullptr && readCels(created, r) == nullptr) {
        Vt2dCelListDestroy(created);
        return nullptr;
    }
    return created;
}

namespace {
Vt2dCelList *readCels(Vt2dCelList *list, VxPayloadReader &r)
{
    VxInt32 n = 0;
    if (!r.Int32s(&n, 1)) {
        return nullptr;
    }
    if (n <= 0) {
        return list;
    }
    // Taken before growing, so existing cels are kept: with 2 present and 3 read, entries 2 to 4
    // are filled.
    const VxInt32 first = celCount(list);
    // A cel takes at least 16 bytes in the stream, which bounds n before the table grows.
    if (!r.Holds(VxUInt32(n), 16) || appendFresh(list, n) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < n; i++) {
        if (_vt2dCelStreamRead(cel(list, first + i), r) == nullptr) {
            return nullptr;
        }
    }
    return list;
}
} // namespace

Vt2dCelList *Vt2dCelListStreamWrite(const Vt2dCelList *list, VxStream *stream)
{
    const VxInt32 n = celCount(list);
    if (VxStreamWrite(stream, &n, 4) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < n; i++) {
        if (_vt2dCelStreamWrite(cel(list, i), stream) == nullptr) {
            return nullptr;
        }
    }
    return const_cast<Vt2dCelList *>(list);
}
