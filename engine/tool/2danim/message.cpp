// Messages: records, message tables, the queue, the kind table and the
// message sections of the maestro chunk.
#include <cstring>

#include "tool/2danim/vt2danim.h"

namespace {
// Kinds without callbacks of their own add nothing to the 16 bytes of the message record.
VxInt32 defaultSize(VtMaestro *, Vt2dMessage *) { return 0; }
// Reads or writes nothing and returns the message, because null would mean failure to the caller.
Vt2dMessage *defaultStream(VtMaestro *, Vt2dMessage *message, VxStream *) { return message; }
// Guards each access to the kind table by a message's kind.
bool validKind(VxInt32 kind) { return kind >= 0 && kind < vt2dMESSAGEKINDS; }
VxInt32 messageCountOf(const VxGrowList *table)
{
    return table != nullptr ? VxGrowListGetCount(table) : 0;
}

// Makes whichever table is missing. Both are needed together, because a list start is an index
// into the message table.
bool ensureTables(VtMaestro *m)
{
    if (m->messages == nullptr) {
        m->messages = _vt2dMessageListCreate();
    }
    if (m->listStarts == nullptr) {
        m->listStarts = _vt2dAnimGrowList(sizeof(VxInt32));
    }
    return m->messages != nullptr && m->listStarts != nullptr;
}
} // namespace

Vt2dMessage *_vt2dMessageInit(Vt2dMessage *message)
{
    message->kind = vt2dMESSAGEEND;
    message->anim = -1;
    message->p1 = 0;
    return message;
}

// A message owns no memory here, so releasing it only sets it back to an end message.
Vt2dMessage *_vt2dMessageDeinit(Vt2dMessage *message) { return _vt2dMessageInit(message); }

Vt2dMessage *Vt2dMessageCreate()
{
    auto *message = static_cast<Vt2dMessage *>(_vt2dAnimAlloc(vt2dANIMFL_MESSAGE));
    return message != nullptr ? _vt2dMessageInit(message) : nullptr;
}

VxBool Vt2dMessageDestroy(Vt2dMessage *message)
{
    _vt2dMessageDeinit(message);
    _vt2dAnimFree(vt2dANIMFL_MESSAGE, message);
    return 1;
}

Vt2dMessageQueue *_vt2dMessageQueueInit(Vt2dMessageQueue *queue)
{
    // Unread messages lie from read up to but not including count, so setting both to 0 empties
    // the queue without touching the records.
    queue->read = 0;
    queue->count = 0;
    return queue;
}

Vt2dMessageQueue *_vt2dMessageQueueDeinit(Vt2dMessageQueue *queue)
{
    return _vt2dMessageQueueInit(queue);
}

Vt2dMessageQueue *Vt2dMessageQueueCreate()
{
    auto *queue = static_cast<Vt2dMessageQueue *>(_vt2dAnimAlloc(vt2dANIMFL_QUEUE));
    return queue != nullptr ? _vt2dMessageQueueInit(queue) : nullptr;
}

VxBool Vt2dMessageQueueDestroy(Vt2dMessageQueue *queue)
{
    _vt2dMessageQueueDeinit(queue);
    _vt2dAnimFree(vt2dANIMFL_QUEUE, queue);
    return 1;
}

// Returns the oldest unread message, or null when there is none. The pointer leads into the
// queue's own array: it must not be freed, and it should be used before the slot is filled again.
Vt2dMessage *_vt2dMessageQueuePop(Vt2dMessageQueue *queue)
{
    if (queue->read >= queue->count) {
        return nullptr;
    }
    Vt2dMessage *message = &queue->messages[queue->read++];
    // Once the last message is taken both indices go back to 0, making the whole array available
    // again. With count 3 and read 2, messages[2] is returned and the queue is then empty.
    if (queue->read == queue->count) {
        queue->read = 0;
        queue->count = 0;
    }
    return message;
}

VxGrowList *_vt2dMessageListCreate() { return _vt2dAnimGrowList(sizeof(Vt2dMessage)); }

VxBool _vt2dMessageListDestroy(VxGrowList *table)
{
    // Accepts a missing table and returns 0 for it.
    return table != nullptr ? VxGrowListDestroy(table) : 0;
}

VxGrowList *_vt2dMessageListAddMessages(VxGrowList *table, const Vt2dMessage *source, VxInt32 count,
                                        VxInt32 *first)
{
    // The old count is the index of the first new message. Adding 3 messages to a table of 5 gives
    // 5 and leaves 8 in the table. A count of 0 adds nothing but still reports the position. The
    // table itself must not be null.
    const VxInt32 at = VxGrowListGetCount(table);
    if (count > 0) {
        auto *added = static_cast<Vt2dMessage *>(_vt2dAnimGrow(table, count));
        if (added == nullptr) {
            return nullptr;
        }
        // Without a source the new records are left for the caller to fill.
        if (source != nullptr) {
            std::memcpy(added, source, sizeof(Vt2dMessage) * size_t(count));
        }
    }
    if (first != nullptr) {
        *first = at;
    }
    return table;
}

Vt2dMessage *_vt2dMessageListGetMessage(VxGrowList *table, VxInt32 index)
{
    return static_cast<Vt2dMessage *>(VxGrowListGetEntry(table, index));
}

// Stores a list as its messages followed by an end message, plus one start index. Adding 2
// messages to a table of 5 puts them at 5 and 6, the end message at 7, and 5 into the starts. The
// index returned is the position among the starts, not among the messages, and is what
// VtMaestroGetMessageList expects.
VtMaestro *VtMaestroAddMessageList(VtMaestro *m, const Vt2dMessage *messages, VxInt32 count,
                                   VxInt32 *index)
{
    if (!ensureTables(m)) {
        return nullptr;
    }
    VxInt32 first = 0;
    // Only the start of a list is stored, not its length, so the end message is what separates it
    // from the next one.
    const Vt2dMessage end = {vt2dMESSAGEEND, -1, -1, -1};
    if (_vt2dMessageListAddMessages(m->messages, messages, count, &first) == nullptr ||
        _vt2dMessageListAddMessages(m->messages, &end, 1, nullptr) == nullptr) {
        return nullptr;
    }
    const VxInt32 lists = messageCountOf(m->listStarts);
    auto *start = static_cast<VxInt32 *>(_vt2dAnimGrow(m->listStarts, 1));
    if (start == nullptr) {
        return nullptr;
    }
    *start = first;
    if (index != nullptr) {
        *index = lists;
    }
    return m;
}

// Gives the first message of a list; the rest follow it in the table up to the end message. The
// pointer may go stale when messages are added.
Vt2dMessage *VtMaestroGetMessageList(VtMaestro *m, VxInt32 index)
{
    if (index < 0 || index >= messageCountOf(m->listStarts)) {
        return nullptr;
    }
    const VxInt32 start = *static_cast<VxInt32 *>(VxGrowListGetEntry(m->listStarts, index));
    // The start is checked as well as the list index, because a failed read can leave starts of -1
    // behind.
    if (start < 0 || start >= messageCountOf(m->messages)) {
        return nullptr;
    }
    return _vt2dMessageListGetMessage(m->messages, start);
}

// ---------------------------------------------------------------------------
// Kind table

Vt2dMessageKind *_vt2dMessageKindTableInit(Vt2dMessageKind *table)
{
    // Filling in all three callbacks lets the stream code call them without a null test.
    for (VxInt32 i = 0; i < vt2dMESSAGEKINDS; i++) {
        table[i] = {defaultSize, defaultStream, defaultStream};
    }
    return table;
}

// This is the live table shared by all maestros, so a change made through it affects each of them.
Vt2dMessageKind *Vt2dMessageKindGetTable() { return _vt2dAnimState.kinds; }

Vt2dMessageSizeCallBack Vt2dMessageKindGetSizeCallBack(Vt2dMessageKind *table, VxInt32 kind)
{
    return validKind(kind) ? table[kind].size : nullptr;
}

Vt2dMessageStreamCallBack Vt2dMessageKindGetReadCallBack(Vt2dMessageKind *table, VxInt32 kind)
{
    return validKind(kind) ? table[kind].read : nullptr;
}

Vt2dMessageStreamCallBack Vt2dMessageKindGetWriteCallBack(Vt2dMessageKind *table, VxInt32 kind)
{
    return validKind(kind) ? table[kind].write : nullptr;
}

namespace {
// Sets one callback of a kind; none restores the default.
template <typename F>
Vt2dMessageKind *setCallBack(Vt2dMessageKind *table, VxInt32 kind, F Vt2dMessageKind::*field,
                             F callback, F fallback)
{
    // A kind outside the table gives null and changes nothing.
    if (!validKind(kind)) {
        return nullptr;
    }
    table[kind].*field = callback != nullptr ? callback : fallback;
    return table;
}
} // namespace

// The size, read and write callbacks of a kind have to agree on the number of extra bytes. The
// size goes into the chunk header, and the next message is expected right after those bytes.
Vt2dMessageKind *Vt2dMessageKindSetSizeCallBack(Vt2dMessageKind *table, VxInt32 kind,
                                                Vt2dMessageSizeCallBack callback)
{
    return setCallBack(table, kind, &Vt2dMessageKind::size, callback,
                       Vt2dMessageSizeCallBack(defaultSize));
}

Vt2dMessageKind *Vt2dMessageKindSetReadCallBack(Vt2dMessageKind *table, VxInt32 kind,
                                                Vt2dMessageStreamCallBack callback)
{
    return setCallBack(table, kind, &Vt2dMessageKind::read, callback,
                       Vt2dMessageStreamCallBack(defaultStream));
}

Vt2dMessageKind *Vt2dMessageKindSetWriteCallBack(Vt2dMessageKind *table, VxInt32 kind,
                                                 Vt2dMessageStreamCallBack callback)
{
    return setCallBack(table, kind, &Vt2dMessageKind::write, callback,
                       Vt2dMessageStreamCallBack(defaultStream));
}

// ---------------------------------------------------------------------------
// Sections of the maestro chunk

VxUInt32 _vtMaestroListStartsStreamGetSize(VtMaestro *m)
{
    // A count and 4 bytes for each start, so 3 lists take 16 bytes.
    return 4 + 4 * VxUInt32(messageCountOf(m->listStarts));
}

// Appends the starts from the stream to those already there; a count of 0 or less reads as an
// empty section. Their range is not checked here, since the messages they refer to come later in
// the stream.
VtMaestro *_vtMaestroListStartsStreamRead(VtMaestro *m, VxPayloadReader &r)
{
    VxInt32 n = 0;
    if (!r.Int32s(&n, 1)) {
        return nullptr;
    }
    if (n <= 0) {
        return m;
    }
    if (!r.Holds(VxUInt32(n), 4) || !ensureTables(m)) {
        return nullptr;
    }
    const VxInt32 first = messageCountOf(m->listStarts);
    if (_vt2dAnimGrow(m->listStarts, n) == nullptr) {
        return nullptr;
    }
    auto *starts = static_cast<VxInt32 *>(VxGrowListGetEntry(m->listStarts, first));
    // Bytes of 0xff make each start -1, so if the read below fails the new starts are refused by
    // VtMaestroGetMessageList.
    std::memset(starts, 0xff, 4 * size_t(n));
    return r.Int32s(starts, VxUInt32(n)) ? m : nullptr;
}

VtMaestro *_vtMaestroListStartsStreamWrite(VtMaestro *m, VxStream *stream)
{
    const VxInt32 n = messageCountOf(m->listStarts);
    // An empty table is written as its count alone, as there is no entry 0 to take an address
    // from.
    if (VxStreamWrite(stream, &n, 4) == nullptr ||
        (n > 0 &&
         VxStreamWrite(stream, VxGrowListGetEntry(m->listStarts, 0), 4 * VxUInt32(n)) == nullptr)) {
        return nullptr;
    }
    return m;
}

VxUInt32 _vtMaestroMessagesStreamGetSize(VtMaestro *m)
{
    VxUInt32 size = 4;
    for (VxInt32 i = 0; i < messageCountOf(m->messages); i++) {
        Vt2dMessage *message = _vt2dMessageListGetMessage(m->messages, i);
        // Each record takes 16 bytes, plus what its kind adds. Three messages with default
        // callbacks come to 4 + 48 = 52 bytes with the count.
        size += 16;
        if (validKind(message->kind)) {
            size += VxUInt32(_vt2dAnimState.kinds[message->kind].size(m, message));
        }
    }
    return size;
}

VtMaestro *_vtMaestroMessagesStreamRead(VtMaestro *m, VxPayloadReader &r)
{
    VxInt32 n = 0;
    if (!r.Int32s(&n, 1)) {
        return nullptr;
    }
    if (n <= 0) {
        return m;
    }
    // The count is checked against the payload, at 16 bytes a message, before the table grows.
    if (!r.Holds(VxUInt32(n), 16) || !ensureTables(m)) {
        return nullptr;
    }
    const VxInt32 first = messageCountOf(m->messages);
    auto *added = static_cast<Vt2dMessage *>(_vt2dAnimGrow(m->messages, n));
    if (added == nullptr) {
        return nullptr;
    }
    // All new records become end messages before the first is read, so a failure midway leaves no
    // uninitialised records in the table.
    for (VxInt32 i = 0; i < n; i++) {
        _vt2dMessageInit(&added[i]);
        added[i].p2 = -1;
    }
    for (VxInt32 i = 0; i < n; i++) {
        // Fetched anew for each message, because a read callback gets the maestro and may grow the
        // table, which would make the added pointer stale.
        Vt2dMessage *message = _vt2dMessageListGetMessage(m->messages, first + i);
        // Reads four values in a row starting at kind, filling the whole 16 byte record.
        if (!r.Int32s(&message->kind, 4)) {
            return nullptr;
        }
        // The kind table has an entry for kinds 0 to 16 only.
        if (!validKind(message->kind)) {
            r.Fail();
            return nullptr;
        }
        // The callback reads from the underlying stream and has to consume exactly what the write
        // callback of this kind produced, or the next record starts at the wrong place.
        if (_vt2dAnimState.kinds[message->kind].read(m, message, r.Stream()) == nullptr) {
            return nullptr;
        }
    }
    return m;
}

VtMaestro *_vtMaestroMessagesStreamWrite(VtMaestro *m, VxStream *stream)
{
    const VxInt32 n = messageCountOf(m->messages);
    if (VxStreamWrite(stream, &n, 4) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < n; i++) {
        Vt2dMessage *message = _vt2dMessageListGetMessage(m->messages, i);
        // The record is written first and the kind's extra data directly after it, the order the
        // reader expects. A kind outside the table gets no extra data, in step with the size
        // calculation.
        if (VxStreamWrite(stream, message, 16) == nullptr ||
            (validKind(message->kind) &&
             _vt2dAnimState.kinds[message->kind].write(m, message, stream) == nullptr)) {
            return nullptr;
        }
    }
    return m;
}
