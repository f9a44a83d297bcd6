// Posting message lists into the maestro's queue, processing the queue, and
// the default handling of the message kinds.
#include "tool/2danim/vt2danim.h"
#include "vxcamera.h"
#include "vxraster.h"

namespace {

VxInt32 countOf(const VxGrowList *table)
{
    return table != nullptr ? VxGrowListGetCount(table) : 0;
}

// The value of label `index`, false when there is no such label.
bool labelValue(VtMaestro *m, VxInt32 index, VxInt32 *value)
{
    const Vt2dStringLabel *label = VtMaestroGetStringLabelByIndex(m, index);
    if (label == nullptr) {
        return false;
    }
    *value = label->value;
    return true;
}

// An animation index moved by an operand; the sum wraps (an index outside
// the table is refused where it is used).
VxInt32 offset(VxInt32 index, VxInt32 operand)
{
    return VxInt32(VxUInt32(index) + VxUInt32(operand));
}

// The animation a selector picks from base; false when its operand names a
// label that does not exist.
bool resolve(VtMaestro *m, const Vt2dMessage *selector, VxInt32 base, VxInt32 *target)
{
    VxInt32 operand = selector->p2;
    if (selector->anim >= 0 && !labelValue(m, selector->p2, &operand)) {
        return false;
    }
    const VxInt32 mode = selector->p1;
    if (mode > 0) {
        VxInt32 at = base;
        // A parent comes before its child: a chain that does not go down
        // ends.
        for (VxInt32 i = 0; i < mode && at >= 0; i++) {
            const VtMaestroAnimEntry *e = _vtMaestroGetAnimEntry(m, at);
            at = e != nullptr && e->parent < at ? e->parent : -1;
        }
        *target = offset(at, operand);
    } else if (mode == 0) {
        *target = offset(base, operand);
    } else if (mode == -1) {
        *target = operand;
    } else {
        *target = base;
    }
    return true;
}

} // namespace

VtMaestro *_vtMaestroResolveAnimSelector(VtMaestro *m, const Vt2dMessage *selector, VxInt32 base,
                                         VxInt32 *out)
{
    return resolve(m, selector, base, out) ? m : nullptr;
}

VtMaestro *_vt2dMessageQueueAddMessages(VtMaestro *m, const Vt2dMessage *messages, VxInt32 count,
                                        VxInt32 base)
{
    Vt2dMessageQueue *q = m->queue;
    if (q == nullptr || count < 0 || q->count + count > vt2dMESSAGEQUEUESIZE) {
        return nullptr;
    }
    // Every label a message names must exist before any of the run is
    // queued.
    VxInt32 value = 0;
    for (VxInt32 i = 0; i < count; i++) {
        const Vt2dMessage &msg = messages[i];
        const VxInt32 label = msg.kind == vt2dMESSAGESELECTOR ? msg.p2 : msg.anim;
        if (msg.anim >= 0 && !labelValue(m, label, &value)) {
            return nullptr;
        }
    }
    VxInt32 target = base;
    for (VxInt32 i = 0; i < count; i++) {
        const Vt2dMessage &msg = messages[i];
        if (msg.kind == vt2dMESSAGESELECTOR) {
            resolve(m, &msg, base, &target);
            continue;
        }
        Vt2dMessage &queued = q->messages[q->count++];
        queued = msg;
        if (msg.anim >= 0) {
            labelValue(m, msg.anim, &queued.anim);
        } else {
            queued.anim = target;
        }
    }
    return m;
}

VtMaestro *VtMaestroPostMessages(VtMaestro *m, const Vt2dMessage *messages, VxInt32 count)
{
    return _vt2dMessageQueueAddMessages(m, messages, count, m->currentAnim);
}

VtMaestro *VtMaestroPostMessageList(VtMaestro *m, VxInt32 index)
{
    const Vt2dMessage *first = VtMaestroGetMessageList(m, index);
    if (first == nullptr) {
        return nullptr;
    }
    // The list runs to its terminator, and never past the table.
    const VxInt32 left =
        countOf(m->messages) - VxInt32(first - _vt2dMessageListGetMessage(m->messages, 0));
    VxInt32 n = 0;
    while (n < left && first[n].kind != vt2dMESSAGEEND) {
        n++;
    }
    if (n == 0) {
        return m;
    }
    return _vt2dMessageQueueAddMessages(m, first, n, m->currentAnim);
}

VtMaestroMessageHandler VtMaestroGetMessageHandler(VtMaestro *m) { return m->handler; }

VtMaestro *VtMaestroSetMessageHandler(VtMaestro *m, VtMaestroMessageHandler handler)
{
    m->handler = handler != nullptr ? handler : VtMaestroDefaultMessageHandler;
    return m;
}

VtMaestro *VtMaestroProcessMessages(VtMaestro *m)
{
    if (m->flags & vtMAESTROFLAG_PROCESSING) {
        return m;
    }
    m->flags |= vtMAESTROFLAG_PROCESSING;
    m->inverseWidth = 0.0f;
    m->inverseHeight = 0.0f;
    m->aspect = 0.0f;
    const VxCamera *camera = Vt2dDeviceGetCamera();
    if (camera != nullptr && camera->frameBuffer != nullptr && camera->frameBuffer->width > 0 &&
        camera->frameBuffer->height > 0 && camera->viewWindow.y != 0.0f) {
        m->inverseWidth = 1.0f / VxReal(camera->frameBuffer->width);
        m->inverseHeight = 1.0f / VxReal(camera->frameBuffer->height);
        m->aspect = camera->viewWindow.x / camera->viewWindow.y;
    }
    // Lists may post lists (or themselves) without end: one run takes a
    // bounded number of messages and leaves the rest for the next.
    for (VxInt32 taken = 0; m->queue != nullptr && taken < vt2dMESSAGESPERPROCESSING; taken++) {
        const Vt2dMessage *queued = _vt2dMessageQueuePop(m->queue);
        if (queued == nullptr) {
            break;
        }
        // The handler gets a copy: what it posts may take the popped slot.
        Vt2dMessage message = *queued;
        if (m->handler(m, &message) != &message) {
            m->flags &= ~vtMAESTROFLAG_PROCESSING;
            return nullptr;
        }
    }
    m->flags &= ~vtMAESTROFLAG_PROCESSING;
    return m;
}

Vt2dMessage *VtMaestroDefaultMessageHandler(VtMaestro *m, Vt2dMessage *message)
{
    VtMaestroAnimEntry *e = _vtMaestroGetAnimEntry(m, message->anim);
    // Goes to keyframe n of the message's animation, when it has one.
    auto go = [&](VxInt32 n) -> Vt2dMessage * {
        if (n < 0 || n >= Vt2dAnimGetNumberOfKeyFrames(&e->anim)) {
            return nullptr;
        }
        Vt2dAnimGotoKeyFrame(&e->anim, &e->props, n);
        e->flags |= vtMAESTROENTRY_KEYFRAMECHANGED;
        return message;
    };
    switch (message->kind) {
    case vt2dMESSAGEPLAY:
    case vt2dMESSAGESTOP:
    case vt2dMESSAGENEXTKEYFRAME:
    case vt2dMESSAGEPREVKEYFRAME:
    case vt2dMESSAGEGOTOKEYFRAME:
    case vt2dMESSAGEGOTOLABEL:
        if (e == nullptr) {
            return nullptr;
        }
        break;
    default: break;
    }
    switch (message->kind) {
    case vt2dMESSAGEPLAY: e->flags &= ~vtMAESTROENTRY_STOPPED; return message;
    case vt2dMESSAGESTOP: e->flags |= vtMAESTROENTRY_STOPPED; return message;
    case vt2dMESSAGENEXTKEYFRAME: {
        const VxInt32 next = Vt2dAnimGetNextKeyFrameIndex(&e->anim);
        return next < Vt2dAnimGetNumberOfKeyFrames(&e->anim) ? go(next) : message;
    }
    case vt2dMESSAGEPREVKEYFRAME: {
        const VxInt32 previous = Vt2dAnimGetCurrentKeyFrameIndex(&e->anim) - 1;
        return previous >= 0 ? go(previous) : message;
    }
    case vt2dMESSAGEGOTOKEYFRAME: return go(message->p1);
    case vt2dMESSAGEGOTOLABEL: {
        VxInt32 keyframe = 0;
        return labelValue(m, message->p1, &keyframe) ? go(keyframe) : nullptr;
    }
    case 7:
    case 9: return message;
    case vt2dMESSAGEPOSTLIST: VtMaestroPostMessageList(m, message->p1); return message;
    case vt2dMESSAGEPOINTERMOVED: {
        const VxV2d point = {VxReal(message->p1) * m->inverseWidth * m->aspect,
                             1.0f - VxReal(message->p2) * m->inverseHeight};
        m->pointer = point;
        _vtMaestroButtonsPointerMoved(m, &point);
        return message;
    }
    case vt2dMESSAGEPOINTERBUTTON: return _vtMaestroButtonsPointerButton(m, message);
    case vt2dMESSAGEBUTTONTRIGGER: return _vtMaestroButtonTrigger(m, message);
    default: return nullptr;
    }
}
