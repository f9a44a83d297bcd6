// Buttons: children of animated objects that react to the pointer through a
// 16-entry state table, showing state pictures and posting message lists.
#include <bit>
#include <cstring>

#include "tool/2danim/vt2danim.h"

namespace {

// Columns of a transition row: the transitions to post in flag encoding, then whether the up, down
// and over pictures are shown.
enum Column : VxInt32 { kBits, kUp, kDown, kOver };

// Rows follow tableIndex. Row 2, the pointer entering with the button up, posts 0x10 and shows the
// over picture; row 11, a press while inside, posts 0x40 and shows the down picture. Rows where
// nothing changes post 0.
constexpr VxInt32 kTransitions[16][4] = {
    {0, 1, 0, 0},     {0, 1, 0, 0},      {0x10, 0, 0, 1}, {0, 0, 1, 0},
    {0x400, 1, 0, 0}, {0, 1, 0, 0},      {0, 0, 0, 1},    {0xa00, 0, 1, 0},
    {0x20, 1, 0, 0},  {0, 0, 0, 1},      {0, 0, 0, 1},    {0x40, 0, 1, 0},
    {0, 1, 0, 0},     {0x1100, 1, 0, 0}, {0x80, 0, 0, 1}, {0, 0, 1, 0},
};

VxInt32 buttonCount(const VtMaestro *m)
{
    return m->buttons != nullptr ? VxGrowListGetCount(m->buttons) : 0;
}

// Packs four values of 0 or 1 into a row number from 0 to 15, so any other value would index the
// wrong row or leave the table. Leaving with the button held gives 8 + 4 + 0 + 1 = 13.
VxInt32 tableIndex(VxUInt32 wasInside, VxInt32 wasPressed, VxUInt32 nowInside, VxInt32 nowPressed)
{
    return VxInt32(wasInside) * 8 + wasPressed * 4 + VxInt32(nowInside) * 2 + nowPressed;
}

// Child `index` of a scene object, none for other objects or indices.
Vt2dObject *childOf(Vt2dObject *object, VxInt32 index)
{
    if (object == nullptr || !Vt2dObjectIsScene(object)) {
        return nullptr;
    }
    return Vt2dSceneGetChild(object, index);
}

// Child 0 of the button object is the pick area, so pictures start at child 1. They are packed: a
// button with up and over but no down has up as child 1 and over as child 2.
void showPictures(const VxInt32 *e, const Vt2dButton *b, Vt2dObject *o)
{
    VxInt32 n = 1;
    const VxUInt32 bits[3] = {vt2dBUTTONFLAG_UP, vt2dBUTTONFLAG_DOWN, vt2dBUTTONFLAG_OVER};
    for (VxInt32 i = 0; i < 3; i++) {
        if (b->flags & bits[i]) {
            if (Vt2dObject *picture = childOf(o, n)) {
                Vt2dObjectSetVisible(picture, e[kUp + i] == 1 ? 1 : 0);
            }
            n++;
        }
    }
}

// The slot a set of transitions (flag encoding) posts: the enabled
// transitions up to the highest of the set, less one; -1 for none.
VxInt32 slotOf(const Vt2dButton *b, VxUInt32 transitions)
{
    const VxUInt32 set = transitions >> 4;
    // Without a bit above the low four, the highest position below would be -1 and the shift
    // undefined.
    if ((transitions & b->flags) == 0 || set == 0) {
        return -1;
    }
    const VxInt32 highest = 31 - std::countl_zero(set);
    const VxUInt32 upTo = highest >= 31 ? 0xffffffffu : (2u << highest) - 1;
    // Slots are packed in the order of the enabled transitions. With 0x10, 0x40 and 0x80 enabled,
    // 0x40 is the second of them and uses slot 1.
    return std::popcount((b->flags >> 4) & upTo) - 1;
}

// A slot holding -1 has no message list, so nothing is posted for it.
void postSlot(VtMaestro *m, const Vt2dButton *b, VxUInt32 transitions)
{
    const VxInt32 slot = slotOf(b, transitions);
    if (slot >= 0 && slot < vt2dBUTTONSLOTS && b->slots[slot] >= 0) {
        VtMaestroPostMessageList(m, b->slots[slot]);
    }
}

// Calls fn(button, button object) for every live button of the current cel
// of every animation, the current animation index set to the animation's.
template <typename F>
void forLiveButtons(VtMaestro *m, F fn)
{
    const VxInt32 saved = m->currentAnim;
    const VxInt32 n = VtMaestroGetAnimationCount(m);
    for (VxInt32 i = 0; i < n; i++) {
        m->currentAnim = i;
        VtMaestroAnimEntry *e = _vtMaestroGetAnimEntry(m, i);
        // Cels are matched to keyframes by index, so an animation still before its first keyframe
        // has no buttons to visit.
        const VxInt32 k = Vt2dAnimGetCurrentKeyFrameIndex(&e->anim);
        Vt2dCel *cel = k >= 0 && e->cels != nullptr ? Vt2dCelListGetCel(e->cels, k) : nullptr;
        for (VxInt32 j = 0; cel != nullptr && j < _vt2dCelGetButtonCount(cel); j++) {
            Vt2dButton *b = VtMaestroGetButtonByIndex(m, _vt2dCelGetButton(cel, j));
            if (b != nullptr && (b->flags & vt2dBUTTONFLAG_LIVE)) {
                // The button pointer leads into the maestro's grow list, so fn must not add
                // buttons while it still uses it.
                fn(b, childOf(e->props.object, b->objectIndex));
            }
        }
    }
    m->currentAnim = saved;
}

} // namespace

// Slots of -1 post nothing, and the id of -1 is one that _vtMaestroButtonTrigger refuses to look
// for.
Vt2dButton *_vt2dButtonInit(Vt2dButton *b)
{
    b->id = -1;
    b->objectIndex = -1;
    b->flags = 0;
    b->inside = 0;
    for (VxInt32 &slot : b->slots) {
        slot = -1;
    }
    return b;
}

Vt2dButton *_vt2dButtonDeinit(Vt2dButton *b) { return _vt2dButtonInit(b); }

Vt2dButton *Vt2dButtonCreate()
{
    auto *b = static_cast<Vt2dButton *>(_vt2dAnimAlloc(vt2dANIMFL_BUTTON));
    return b != nullptr ? _vt2dButtonInit(b) : nullptr;
}

VxBool Vt2dButtonDestroy(Vt2dButton *b)
{
    _vt2dButtonDeinit(b);
    _vt2dAnimFree(vt2dANIMFL_BUTTON, b);
    return 1;
}

// Gives the maestro its own copy of the table. The pointer handlers read that copy, so it must be
// filled before the first pointer message.
VtMaestro *_vtMaestroButtonTransitionsInit(VtMaestro *m)
{
    std::memcpy(m->buttonTransitions, kTransitions, sizeof(kTransitions));
    return m;
}

// Creates the button list on first use and appends to it. Without slots the button keeps the -1
// entries from _vt2dButtonInit and posts nothing.
VtMaestro *VtMaestroAddButton(VtMaestro *m, VxInt32 id, VxInt32 objectIndex, VxUInt32 flags,
                              const VxInt32 slots[vt2dBUTTONSLOTS], VxInt32 *index)
{
    if (m->buttons == nullptr && (m->buttons = _vt2dAnimGrowList(sizeof(Vt2dButton))) == nullptr) {
        return nullptr;
    }
    // The count before growing is the index of the new button.
    const VxInt32 at = buttonCount(m);
    auto *b = static_cast<Vt2dButton *>(_vt2dAnimGrow(m->buttons, 1));
    if (b == nullptr) {
        return nullptr;
    }
    _vt2dButtonInit(b);
    b->id = id;
    b->objectIndex = objectIndex;
    b->flags = flags;
    if (slots != nullptr) {
        std::memcpy(b->slots, slots, sizeof(b->slots));
    }
    if (index != nullptr) {
        *index = at;
    }
    return m;
}

Vt2dButton *VtMaestroGetButtonByIndex(VtMaestro *m, VxInt32 index)
{
    if (index < 0 || index >= buttonCount(m)) {
        return nullptr;
    }
    return static_cast<Vt2dButton *>(VxGrowListGetEntry(m->buttons, index));
}

Vt2dButton *_vt2dButtonReset(Vt2dButton *b, Vt2dObject *object)
{
    if (b->flags & vt2dBUTTONFLAG_LIVE) {
        // The layout is that of a transition row; showPictures skips the first value and shows
        // just the up picture.
        const VxInt32 upShown[4] = {0, 1, 0, 0};
        showPictures(upShown, b, childOf(object, b->objectIndex));
    }
    return b;
}

// Tests the point against the pick regions under child 0 of each live button's object and runs the
// matching table row. A button without such regions counts as not hit.
VtMaestro *_vtMaestroButtonsPointerMoved(VtMaestro *m, const VxV2d *point)
{
    forLiveButtons(m, [&](Vt2dButton *b, Vt2dObject *o) {
        VxUInt32 hit = 0;
        Vt2dObject *area = childOf(o, 0);
        const VxInt32 regions =
            area != nullptr && Vt2dObjectIsScene(area) ? Vt2dSceneGetChildCount(area) : 0;
        for (VxInt32 i = 0; i < regions && !hit; i++) {
            Vt2dObject *region = Vt2dSceneGetChild(area, i);
            hit = Vt2dObjectIsPickRegion(region) && Vt2dPickRegionContainsPoint(region, point);
        }
        // Moving does not change the pressed state, so it fills both places. Staying inside with
        // the button up gives row 10, which posts nothing.
        const VxInt32 *e =
            m->buttonTransitions[tableIndex(b->inside, m->pointerButton, hit, m->pointerButton)];
        showPictures(e, b, o);
        postSlot(m, b, VxUInt32(e[kBits]));
        // Stored last, because the row above depends on the old value; the next move or press
        // starts from this one.
        b->inside = hit;
    });
    return m;
}

// Reuses the inside state from the last move instead of testing the position again. A press inside
// picks row 11 and the release row 14, which posts 0x80 and shows the over picture.
Vt2dMessage *_vtMaestroButtonsPointerButton(VtMaestro *m, Vt2dMessage *message)
{
    // The state indexes the table: only up (0) and down (1) exist.
    if (message->p1 != 0 && message->p1 != 1) {
        return nullptr;
    }
    const VxInt32 old = m->pointerButton;
    forLiveButtons(m, [&](Vt2dButton *b, Vt2dObject *o) {
        const VxInt32 *e = m->buttonTransitions[tableIndex(b->inside, old, b->inside, message->p1)];
        showPictures(e, b, o);
        postSlot(m, b, VxUInt32(e[kBits]));
    });
    // Updated after the loop, so code reached from a post still sees the old state.
    m->pointerButton = message->p1;
    return message;
}

// Posts for the button with id p1 in the current cel of the given animation, with p2 as the
// transitions in flag encoding. Pictures and inside state stay as they are, and the button need
// not be live. Just the first match posts, and finding none is no failure.
Vt2dMessage *_vtMaestroButtonTrigger(VtMaestro *m, Vt2dMessage *message)
{
    if (message->p1 < 0) {
        return nullptr;
    }
    VtMaestroAnimEntry *e = _vtMaestroGetAnimEntry(m, message->anim);
    if (e == nullptr) {
        return nullptr;
    }
    const VxInt32 k = Vt2dAnimGetCurrentKeyFrameIndex(&e->anim);
    Vt2dCel *cel = k >= 0 && e->cels != nullptr ? Vt2dCelListGetCel(e->cels, k) : nullptr;
    for (VxInt32 j = 0; cel != nullptr && j < _vt2dCelGetButtonCount(cel); j++) {
        Vt2dButton *b = VtMaestroGetButtonByIndex(m, _vt2dCelGetButton(cel, j));
        if (b == nullptr || b->id != message->p1) {
            continue;
        }
        const VxInt32 saved = m->currentAnim;
        m->currentAnim = message->anim;
        postSlot(m, b, VxUInt32(message->p2));
        m->currentAnim = saved;
        break;
    }
    return message;
}

VxUInt32 _vt2dButtonStreamGetSize(VxInt32 slotCount) { return 12 + 4 * VxUInt32(slotCount); }

VxUInt32 _vtMaestroButtonsStreamGetSize(VtMaestro *m)
{
    // Three header values take 12 bytes, and each button takes 140: 12 for id, object index and
    // flags, plus 32 slots of 4.
    return 12 + 140 * VxUInt32(buttonCount(m));
}

// Reads into the given button, or into a new one that the caller then owns. On failure a new
// button is destroyed, while a given one may be left partly filled.
Vt2dButton *_vt2dButtonStreamRead(Vt2dButton *b, VxPayloadReader &r, VxInt32 slotCount)
{
    const bool created = b == nullptr;
    if (created && (b = Vt2dButtonCreate()) == nullptr) {
        return nullptr;
    }
    // A button holds 32 slots.
    if (slotCount < 0 || slotCount > vt2dBUTTONSLOTS) {
        r.Fail();
    } else if (r.Int32s(&b->id, 1) && r.Int32s(&b->objectIndex, 1) && r.UInt32s(&b->flags, 1) &&
               r.Int32s(b->slots, VxUInt32(slotCount))) {
        return b;
    }
    if (created) {
        Vt2dButtonDestroy(b);
    }
    return nullptr;
}

Vt2dButton *_vt2dButtonStreamWrite(const Vt2dButton *b, VxStream *stream, VxInt32 slotCount)
{
    const VxInt32 head[3] = {b->id, b->objectIndex, VxInt32(b->flags)};
    if (VxStreamWrite(stream, head, 12) == nullptr ||
        VxStreamWrite(stream, b->slots, 4 * VxUInt32(slotCount)) == nullptr) {
        return nullptr;
    }
    return const_cast<Vt2dButton *>(b);
}

VtMaestro *_vtMaestroButtonsStreamRead(VtMaestro *m, VxPayloadReader &r)
{
    VxInt32 head[3];
    if (!r.Int32s(head, 3)) {
        return nullptr;
    }
    const VxInt32 n = head[0];
    const VxInt32 slotCount = head[2];
    // An empty set ends here, before the slot count is checked, and leaves the maestro without a
    // list if it had none.
    if (n <= 0) {
        return m;
    }
    // A button holds 32 slots: more than that in the stream cannot be kept.
    if (slotCount < 0 || slotCount > vt2dBUTTONSLOTS) {
        r.Fail();
        return nullptr;
    }
    // The stream must hold all the buttons it announces before memory is allocated for them.
    if (!r.Holds(VxUInt32(n), 12 + 4 * VxUInt32(slotCount))) {
        return nullptr;
    }
    if (m->buttons == nullptr && (m->buttons = _vt2dAnimGrowList(sizeof(Vt2dButton))) == nullptr) {
        return nullptr;
    }
    // Buttons are appended after those already present, so the first one read gets this index.
    const VxInt32 first = buttonCount(m);
    auto *added = static_cast<Vt2dButton *>(_vt2dAnimGrow(m->buttons, n));
    if (added == nullptr) {
        return nullptr;
    }
    // All new entries are initialised before the first read, so a read that fails midway leaves
    // valid buttons behind; they stay in the list. Slots the stream does not supply stay at -1.
    for (VxInt32 i = 0; i < n; i++) {
        _vt2dButtonInit(&added[i]);
    }
    for (VxInt32 i = 0; i < n; i++) {
        if (_vt2dButtonStreamRead(VtMaestroGetButtonByIndex(m, first + i), r, slotCount) ==
            nullptr) {
            return nullptr;
        }
    }
    return m;
}

VtMaestro *_vtMaestroButtonsStreamWrite(VtMaestro *m, VxStream *stream)
{
    const VxInt32 n = buttonCount(m);
    // With no button list at all the header is three zeros, which the reader accepts as an empty
    // set.
    const VxInt32 head[3] = {n, n > 0 || m->buttons != nullptr ? 4 : 0,
                             n > 0 || m->buttons != nullptr ? vt2dBUTTONSLOTS : 0};
    if (VxStreamWrite(stream, head, 12) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < n; i++) {
        if (_vt2dButtonStreamWrite(VtMaestroGetButtonByIndex(m, i), stream, vt2dBUTTONSLOTS) ==
            nullptr) {
            return nullptr;
        }
    }
    return m;
}
