// The 2D animation player: maestros that own a 2D scene and play animations
// of its objects, with string labels, cels, message lists, a message queue
// and pointer-driven buttons. Included as "tool/2danim/vt2danim.h".
#pragma once

#include "plcore/vxchunk.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "plcore/vxtypes.h"
#include "tool/2d/vt2d.h"

constexpr VxUInt32 vt2dID_ANIM = 0x1a9;
constexpr VxUInt32 vt2dID_KEYFRAMELIST = 0x1b0;
constexpr VxUInt32 vtID_MAESTRO = 0x1b1;

// Declared ahead because the labels, cels and message callbacks take it by pointer, while its
// definition needs some of those types and so comes after them.
struct VtMaestro;

// ---------------------------------------------------------------------------
// Keyframe sets, keyframe lists and props

enum Vt2dKeyFrameKind : VxUInt32 {
    // Each kind is its own bit, so an entry's flags can name several at once: a transform with
    // display words is 0x01 | 0x08 = 0x09. Bit order also fixes the order of the data behind the
    // header, so renumbering a kind would change how existing blocks are read.
    vt2dKEYFRAMETRANSFORM = 0x01,
    vt2dKEYFRAMECOLOUROFFSET = 0x02,
    vt2dKEYFRAMECOLOURMULTIPLY = 0x04,
    vt2dKEYFRAMEDISPLAY = 0x08,
    vt2dKEYFRAMEOBJECTPAIR = 0x10,
    // Marks the closing entry, so a walk through a block needs no stored count.
    vt2dKEYFRAMEEND = 0x20,
};

// The change record of one child.
struct Vt2dKeyFrameSet {
    // Raised by every value setter along with the flag of its own kind, so one test tells whether
    // anything was set.
    VxInt32 pending;
    Vt2dObject *object;
    // Each such flag guards the value after it. While it is 0 the value means nothing: a cleared
    // transform is all zeros, not an identity.
    VxInt32 transformPending;
    VxMatrix transform;
    VxInt32 colourOffsetPending;
    VxRGBAReal colourOffset;
    VxInt32 colourMultiplyPending;
    VxRGBAReal colourMultiply;
    VxInt32 displayPending;
    VxInt32 display[4]; // visible, depth, two words carried with them
    VxInt32 pairPending;
    // Stored as given, without a check, so both objects must outlive their use through this
    // record.
    Vt2dObject *pairObject[2];
    VxInt32 pairWord[2];
};

// The object an animation drives, its direct children and one change record
// per child.
struct Vt2dAnimProps {
    // Not owned by the props: neither Vt2dAnimPropsDestroy nor the deinit destroys it. It may be
    // null or something other than a scene, and both lists then stay empty.
    Vt2dScene *object;
    // Runs parallel to records: index i in both lists means the same child. They are filled
    // together at init, and adding to one alone would break the lookups.
    VxGrowList *children; // of Vt2dObject *
    VxGrowList *records;  // of Vt2dKeyFrameSet
};

// Compact form: a block of 16-byte aligned entries, each this header and the
// data of every kind present in bit order (a matrix, then 16 bytes a kind),
// ended by an entry holding vt2dKEYFRAMEEND.
struct Vt2dKeyFrameEntryHeader {
    // Vt2dKeyFrameKind bits. With colour offset and display set, 0x02 | 0x08 = 0x0a, the entry is
    // 16 bytes of header, 16 of colour and 16 of display, so the next one starts 48 bytes on.
    VxUInt32 flags;
    // The place of the child in the props lists, which ties an entry to an object without storing
    // a pointer.
    VxInt32 index;
    // Fills the 8 bytes of flags and index up to 16, which keeps the data behind the header on a
    // 16-byte boundary.
    VxInt32 pad[2];
};
static_assert(sizeof(Vt2dKeyFrameEntryHeader) == 16);

struct Vt2dKeyFrameList {
    VxReal value;
    // Tells how data is to be read. Both forms share one untyped pointer, so check this before
    // casting.
    VxInt32 expanded;
    void *data; // compact: the block; expanded: VxGrowList of Vt2dKeyFrameSet
};

// Payload head of the keyframe list chunk.
struct Vt2dKeyFrameListChunkHeader {
    VxInt32 one;
    VxReal value;
    VxInt32 count;
};
// Three 4-byte fields without padding: what follows the head in the payload starts at byte 12.
static_assert(sizeof(Vt2dKeyFrameListChunkHeader) == 12);

Vt2dAnimProps *Vt2dAnimPropsCreate(Vt2dScene *object);
VxBool Vt2dAnimPropsDestroy(Vt2dAnimProps *props);
// Init and deinit work on memory the caller provides, such as the props inside VtMaestroAnimEntry.
// Create and Destroy wrap them around a record from the free list.
Vt2dAnimProps *_vt2dAnimPropsInit(Vt2dAnimProps *props, Vt2dScene *object);
Vt2dAnimProps *_vt2dAnimPropsDeinit(Vt2dAnimProps *props);
Vt2dAnimProps *Vt2dAnimPropsStreamRead(VxStream *stream);
Vt2dAnimProps *Vt2dAnimPropsStreamWrite(Vt2dAnimProps *props, VxStream *stream);
VxUInt32 Vt2dAnimPropsStreamGetSize(Vt2dAnimProps *props);
Vt2dObject *_vt2dAnimPropsGetObject(Vt2dAnimProps *props, VxInt32 index);
VxInt32 _vt2dAnimPropsGetObjectIndex(Vt2dAnimProps *props, const Vt2dObject *object);
VxInt32 _vt2dAnimPropsGetCount(const Vt2dAnimProps *props);
// Null for an index outside 0 to count - 1. The pointer leads into the records list itself, so
// changes made through it are changes to the props.
Vt2dKeyFrameSet *_vt2dAnimPropsGetRecord(Vt2dAnimProps *props, VxInt32 index);

Vt2dKeyFrameSet *Vt2dKeyFrameSetCreate(Vt2dObject *object);
VxBool Vt2dKeyFrameSetDestroy(Vt2dKeyFrameSet *set);
Vt2dKeyFrameSet *_vt2dKeyFrameSetInit(Vt2dKeyFrameSet *set);
Vt2dKeyFrameSet *Vt2dKeyFrameSetSetObject(Vt2dKeyFrameSet *set, Vt2dObject *object);
Vt2dKeyFrameSet *Vt2dKeyFrameSetSetTransform(Vt2dKeyFrameSet *set, const VxMatrix *matrix);
Vt2dKeyFrameSet *Vt2dKeyFrameSetSetColourOffset(Vt2dKeyFrameSet *set, VxReal r, VxReal g, VxReal b,
                                                VxReal a);
Vt2dKeyFrameSet *Vt2dKeyFrameSetSetColourMultiply(Vt2dKeyFrameSet *set, VxReal r, VxReal g,
                                                  VxReal b, VxReal a);
Vt2dKeyFrameSet *Vt2dKeyFrameSetSetDisplay(Vt2dKeyFrameSet *set, const VxInt32 words[4]);
// The two object references of the pair are given as objects.
Vt2dKeyFrameSet *Vt2dKeyFrameSetSetObjectPair(Vt2dKeyFrameSet *set, Vt2dObject *first,
                                              Vt2dObject *second, VxInt32 word0, VxInt32 word1);

Vt2dKeyFrameList *Vt2dKeyFrameListCreate(Vt2dAnimProps *props);
VxBool Vt2dKeyFrameListDestroy(Vt2dKeyFrameList *list);
Vt2dKeyFrameList *Vt2dKeyFrameListStreamRead(VxStream *stream);
Vt2dKeyFrameList *Vt2dKeyFrameListStreamWrite(Vt2dKeyFrameList *list, VxStream *stream);
VxUInt32 Vt2dKeyFrameListStreamGetSize(const Vt2dKeyFrameList *list);
Vt2dKeyFrameList *Vt2dKeyFrameListLock(Vt2dKeyFrameList *list, Vt2dAnimProps *props);
Vt2dKeyFrameList *Vt2dKeyFrameListUnlock(Vt2dKeyFrameList *list, Vt2dAnimProps *props);
Vt2dKeyFrameList *Vt2dKeyFrameListSetKeyFrameSet(Vt2dKeyFrameList *list,
                                                 const Vt2dKeyFrameSet *set);
Vt2dKeyFrameList *Vt2dKeyFrameListApply(Vt2dKeyFrameList *list, Vt2dAnimProps *props);
Vt2dKeyFrameList *Vt2dKeyFrameListUpdateObjects(Vt2dKeyFrameList *list, Vt2dAnimProps *props,
                                                VxReal t);
// Reads a list's payload (after its header) into a fresh record.
Vt2dKeyFrameList *_vt2dKeyFrameListStreamReadInto(Vt2dKeyFrameList *list, VxPayloadReader &r);
// The compact entries of a list: count, and the highest props index and
// object pair index they name (-1 when none).
VxInt32 _vt2dKeyFrameListCountEntries(const Vt2dKeyFrameList *list, VxInt32 *highestIndex);
// The expanded records of a list (null in compact form).
VxGrowList *_vt2dKeyFrameListGetSets(Vt2dKeyFrameList *list);

// ---------------------------------------------------------------------------
// Animations

struct Vt2dKeyFrame {
    VxReal time;
    Vt2dKeyFrameList *list;
};

constexpr VxUInt32 vt2dANIMFLAG_INTERPOLATE = 0x2;

// Keyframes are named by their index; -1 stands for none.
struct Vt2dAnim {
    VxGrowList *keyframes; // of Vt2dKeyFrame
    VxReal speed;
    VxReal time;
    VxUInt32 flags;
    // Indices stay valid when the keyframes table grows and its storage moves, which pointers to
    // its entries would not.
    VxInt32 current;
    VxInt32 next;
    VxInt32 final;
};

// Vt2dAnimEndCallBackLoop and Vt2dAnimEndCallBackNone below have this signature, so either can be
// handed to Vt2dAnimSetEndCallBack.
typedef Vt2dAnim *(*Vt2dAnimEndCallBack)(Vt2dAnim *anim, Vt2dAnimProps *props, VxReal overrun);
// The untyped data pointer is there for the caller's own state, also a parameter of
// _vt2dAnimForAllKeyFrameLists; the callback has to cast it back to the type that was passed.
typedef Vt2dAnim *(*Vt2dAnimKeyFrameListCallBack)(Vt2dAnim *anim, Vt2dAnimProps *props,
                                                  Vt2dKeyFrameList *list, void *data, VxReal time);

Vt2dAnim *Vt2dAnimCreate();
VxBool Vt2dAnimDestroy(Vt2dAnim *anim);
Vt2dAnim *_vt2dAnimInit(Vt2dAnim *anim, VxInt32 n);
Vt2dAnim *_vt2dAnimDeinit(Vt2dAnim *anim);
Vt2dAnim *Vt2dAnimAddKeyFrameList(Vt2dAnim *anim, Vt2dKeyFrameList *list, VxReal time);
Vt2dAnim *Vt2dAnimStreamRead(VxStream *stream);
Vt2dAnim *Vt2dAnimStreamWrite(Vt2dAnim *anim, VxStream *stream, Vt2dAnimProps *props);
VxUInt32 Vt2dAnimStreamGetSize(Vt2dAnim *anim, Vt2dAnimProps *props);
Vt2dAnim *_vt2dAnimStreamReadBody(Vt2dAnim *anim, VxPayloadReader &r);
Vt2dAnim *Vt2dAnimCopy(Vt2dAnim *destination, Vt2dAnim *source, Vt2dAnimProps *props);
Vt2dAnim *Vt2dAnimClone(Vt2dAnim *anim, Vt2dAnimProps *props);
Vt2dAnim *Vt2dAnimLock(Vt2dAnim *anim, Vt2dAnimProps *props);
Vt2dAnim *Vt2dAnimUnlock(Vt2dAnim *anim, Vt2dAnimProps *props);
VxInt32 Vt2dAnimGetInterpolate(const Vt2dAnim *anim);
Vt2dAnim *Vt2dAnimSetInterpolate(Vt2dAnim *anim, VxInt32 on);
Vt2dAnim *Vt2dAnimSetSpeed(Vt2dAnim *anim, VxReal speed);
VxInt32 Vt2dAnimGetNumberOfKeyFrames(const Vt2dAnim *anim);
Vt2dKeyFrameList *Vt2dAnimGetKeyFrameListByIndex(Vt2dAnim *anim, VxInt32 n);
VxReal Vt2dAnimGetCurrentTime(const Vt2dAnim *anim);
VxReal Vt2dAnimGetFinalKeyFrameTime(const Vt2dAnim *anim);
VxInt32 Vt2dAnimGetCurrentKeyFrameIndex(const Vt2dAnim *anim);
VxReal Vt2dAnimGetCurrentKeyFrameTime(const Vt2dAnim *anim);
VxInt32 Vt2dAnimGetNextKeyFrameIndex(const Vt2dAnim *anim);
VxReal Vt2dAnimGetNextKeyFrameTime(const Vt2dAnim *anim);
Vt2dAnim *Vt2dAnimReset(Vt2dAnim *anim, Vt2dAnimProps *props);
Vt2dAnim *Vt2dAnimStepKeyFrames(Vt2dAnim *anim, Vt2dAnimProps *props, VxInt32 n);
Vt2dAnim *Vt2dAnimGotoKeyFrame(Vt2dAnim *anim, Vt2dAnimProps *props, VxInt32 n);
Vt2dAnim *Vt2dAnimGotoTime(Vt2dAnim *anim, Vt2dAnimProps *props, VxReal time);
Vt2dAnim *Vt2dAnimAddDeltaTime(Vt2dAnim *anim, Vt2dAnimProps *props, VxReal delta);
Vt2dAnim *Vt2dAnimApply(Vt2dAnim *anim, Vt2dAnimProps *props);
Vt2dAnim *_vt2dAnimForAllKeyFrameLists(Vt2dAnim *anim, Vt2dAnimKeyFrameListCallBack fn,
                                       Vt2dAnimProps *props, void *data);
Vt2dAnimEndCallBack Vt2dAnimSetEndCallBack(Vt2dAnimEndCallBack callback);
Vt2dAnimEndCallBack Vt2dAnimGetEndCallBack();
Vt2dAnim *Vt2dAnimEndCallBackLoop(Vt2dAnim *anim, Vt2dAnimProps *props, VxReal overrun);
Vt2dAnim *Vt2dAnimEndCallBackNone(Vt2dAnim *anim, Vt2dAnimProps *props, VxReal overrun);

// ---------------------------------------------------------------------------
// String labels and the label bucket

struct Vt2dStringLabel {
    VxInt32 kind;
    VxInt32 name; // offset in the bucket, -1 for none
    VxInt32 value;
    // Set to 0 by init and not stored in a stream, where a nameless label takes 12 bytes instead
    // of the 16 of this struct.
    VxInt32 spare;
};

VxGrowList *_vt2dBucketCreate();
VxBool _vt2dBucketDestroy(VxGrowList *bucket);
// Returns the offset of the added bytes, negative on failure. With a null source the bytes are
// reserved for the caller to fill, as the label reader does.
VxInt32 _vt2dBucketAdd(VxGrowList *bucket, const void *source, VxInt32 n);
// Keep the offset, not the pointer: adding to the bucket may move its storage.
char *_vt2dBucketGet(VxGrowList *bucket, VxInt32 offset);

Vt2dStringLabel *Vt2dStringLabelCreate();
VxBool Vt2dStringLabelDestroy(Vt2dStringLabel *label);
Vt2dStringLabel *_vt2dStringLabelInit(Vt2dStringLabel *label);
Vt2dStringLabel *_vt2dStringLabelDeinit(Vt2dStringLabel *label);
// Updates the value if the kind and name are already present, otherwise appends. A non-null index
// receives the label's position in either case. Null is returned when the table, the bucket or the
// new entry cannot be made.
VtMaestro *VtMaestroAddStringLabel(VtMaestro *maestro, VxInt32 kind, const char *name,
                                   VxInt32 value, VxInt32 *index);
Vt2dStringLabel *VtMaestroFindStringLabel(VtMaestro *maestro, VxInt32 kind, const char *name,
                                          VxInt32 *index);
Vt2dStringLabel *VtMaestroGetStringLabelByIndex(VtMaestro *maestro, VxInt32 index);
// Null for a label without a name. The text lies in the maestro's bucket, so the label must belong
// to this same maestro.
const char *VtMaestroGetStringLabelName(VtMaestro *maestro, const Vt2dStringLabel *label);
VxUInt32 _vt2dStringLabelStreamGetSize(VtMaestro *maestro, const Vt2dStringLabel *label);
Vt2dStringLabel *_vt2dStringLabelStreamRead(VtMaestro *maestro, Vt2dStringLabel *label,
                                            VxPayloadReader &reader);
// Appends to the labels already present. On failure the entries added so far remain in the table,
// to be released with it.
VtMaestro *_vtMaestroStringLabelsStreamRead(VtMaestro *maestro, VxPayloadReader &r);
VtMaestro *_vtMaestroStringLabelsStreamWrite(VtMaestro *maestro, VxStream *stream);
VxUInt32 _vtMaestroStringLabelsStreamGetSize(VtMaestro *maestro);
void _vtMaestroStringLabelsDestroy(VtMaestro *maestro);

// ---------------------------------------------------------------------------
// Cels and cel lists

struct Vt2dCel {
    VxInt32 label;
    VxInt32 value;
    VxGrowList *buttons; // of VxInt32
    VxInt32 messageList;
};

struct Vt2dCelList {
    // The cels are stored by value, and each refers to its buttons list by pointer; a plain struct
    // copy would leave two cels sharing one list.
    VxGrowList *cels; // of Vt2dCel
};

Vt2dCel *Vt2dCelCreate(VtMaestro *maestro, const char *name, VxInt32 value, VxInt32 messageList);
VxBool Vt2dCelDestroy(Vt2dCel *cel);
Vt2dCel *Vt2dCelAddButtonIndex(Vt2dCel *cel, VxInt32 button, VxInt32 *index);
Vt2dCel *_vt2dCelInit(Vt2dCel *cel);
Vt2dCel *_vt2dCelDeinit(Vt2dCel *cel);
Vt2dCel *_vt2dCelCopy(Vt2dCel *destination, const Vt2dCel *source);
VxInt32 _vt2dCelGetButtonCount(const Vt2dCel *cel);
VxInt32 _vt2dCelGetButton(const Vt2dCel *cel, VxInt32 position);
Vt2dCelList *Vt2dCelListCreate();
VxBool Vt2dCelListDestroy(Vt2dCelList *list);
Vt2dCelList *_vt2dCelListInit(Vt2dCelList *list);
Vt2dCelList *_vt2dCelListDeinit(Vt2dCelList *list);
Vt2dCelList *Vt2dCelListAddCel(Vt2dCelList *list, const Vt2dCel *cel, VxInt32 *index);
Vt2dCelList *_vt2dCelListCopyCels(Vt2dCelList *destination, const Vt2dCelList *source);
Vt2dCelList *Vt2dCelListClone(const Vt2dCelList *list);
Vt2dCel *Vt2dCelListGetCel(Vt2dCelList *list, VxInt32 index);
VxInt32 Vt2dCelListGetCelCount(const Vt2dCelList *list);
Vt2dCelList *Vt2dCelListGetCelLabelIndex(Vt2dCelList *list, VxInt32 index, VxInt32 *label);
// The cel argument selects the entry of the list and position the button within that cel; the
// result is handed back through id.
VtMaestro *_vtMaestroGetCelButtonId(VtMaestro *maestro, Vt2dCelList *list, VxInt32 cel,
                                    VxInt32 position, VxInt32 *id);
Vt2dCelList *_vtMaestroGetAnimCelList(VtMaestro *maestro, VxInt32 index);
// Reads a cel list section into the list, or into a new one when none is
// given.
Vt2dCelList *Vt2dCelListStreamRead(Vt2dCelList *list, VxPayloadReader &r);
Vt2dCelList *Vt2dCelListStreamWrite(const Vt2dCelList *list, VxStream *stream);
VxUInt32 Vt2dCelListStreamGetSize(const Vt2dCelList *list);
VxUInt32 _vt2dCelStreamGetSize(const Vt2dCel *cel);
Vt2dCel *_vt2dCelStreamRead(Vt2dCel *cel, VxPayloadReader &reader);
const Vt2dCel *_vt2dCelStreamWrite(const Vt2dCel *cel, VxStream *stream);

// ---------------------------------------------------------------------------
// Messages

enum Vt2dMessageKindCode : VxInt32 {
    // Being 0, this is also the kind of a zero-filled message. The codes are spelled out, with no
    // name for 7 or 9; keep the existing numbers when adding one.
    vt2dMESSAGEEND = 0,
    vt2dMESSAGEPLAY = 1,
    vt2dMESSAGESTOP = 2,
    vt2dMESSAGENEXTKEYFRAME = 3,
    vt2dMESSAGEPREVKEYFRAME = 4,
    vt2dMESSAGEGOTOKEYFRAME = 5,
    vt2dMESSAGEGOTOLABEL = 6,
    vt2dMESSAGEPOSTLIST = 8,
    vt2dMESSAGEPOINTERMOVED = 10,
    vt2dMESSAGEPOINTERBUTTON = 11,
    vt2dMESSAGESELECTOR = 12,
    vt2dMESSAGEBUTTONTRIGGER = 13,
    vt2dMESSAGESTOPPROCESSING = 14,
};
// Sizes the kind table: 17 entries cover codes 0 to 16, while the highest code named above is 14.
// A code of 17 or more would need a larger table.
constexpr VxInt32 vt2dMESSAGEKINDS = 17;
// The processing limit below is derived from this, 16 * 64 = 1024, so changing the size changes
// both.
constexpr VxInt32 vt2dMESSAGEQUEUESIZE = 64;
// Messages one processing run hands to the handler at most.
constexpr VxInt32 vt2dMESSAGESPERPROCESSING = 16 * vt2dMESSAGEQUEUESIZE;

struct Vt2dMessage {
    VxInt32 kind;
    VxInt32 anim;
    VxInt32 p1;
    VxInt32 p2;
};
static_assert(sizeof(Vt2dMessage) == 16);

// The messages lie inside the struct, so the queue has a fixed size: 64 * 16 = 1024 bytes of
// messages and 8 for the two numbers behind them.
struct Vt2dMessageQueue {
    Vt2dMessage messages[vt2dMESSAGEQUEUESIZE];
    VxInt32 read;
    VxInt32 count;
};

typedef Vt2dMessage *(*VtMaestroMessageHandler)(VtMaestro *maestro, Vt2dMessage *message);
typedef VxInt32 (*Vt2dMessageSizeCallBack)(VtMaestro *maestro, Vt2dMessage *message);
// Reading and writing share this type, so the compiler will not notice if the two callbacks are
// swapped in a Vt2dMessageKind.
typedef Vt2dMessage *(*Vt2dMessageStreamCallBack)(VtMaestro *maestro, Vt2dMessage *message,
                                                  VxStream *stream);

struct Vt2dMessageKind {
    Vt2dMessageSizeCallBack size;
    Vt2dMessageStreamCallBack read;
    Vt2dMessageStreamCallBack write;
};

VtMaestro *VtMaestroAddMessageList(VtMaestro *maestro, const Vt2dMessage *messages, VxInt32 count,
                                   VxInt32 *index);
Vt2dMessage *VtMaestroGetMessageList(VtMaestro *maestro, VxInt32 index);
VtMaestro *VtMaestroPostMessageList(VtMaestro *maestro, VxInt32 index);
VtMaestro *VtMaestroPostMessages(VtMaestro *maestro, const Vt2dMessage *messages, VxInt32 count);
VtMaestro *VtMaestroProcessMessages(VtMaestro *maestro);
VtMaestroMessageHandler VtMaestroGetMessageHandler(VtMaestro *maestro);
VtMaestro *VtMaestroSetMessageHandler(VtMaestro *maestro, VtMaestroMessageHandler handler);
Vt2dMessage *VtMaestroDefaultMessageHandler(VtMaestro *maestro, Vt2dMessage *message);
VtMaestro *_vtMaestroResolveAnimSelector(VtMaestro *maestro, const Vt2dMessage *selector,
                                         VxInt32 base, VxInt32 *out);
Vt2dMessage *Vt2dMessageCreate();
VxBool Vt2dMessageDestroy(Vt2dMessage *message);
Vt2dMessage *_vt2dMessageInit(Vt2dMessage *message);
Vt2dMessage *_vt2dMessageDeinit(Vt2dMessage *message);
Vt2dMessageQueue *Vt2dMessageQueueCreate();
VxBool Vt2dMessageQueueDestroy(Vt2dMessageQueue *queue);
Vt2dMessageQueue *_vt2dMessageQueueInit(Vt2dMessageQueue *queue);
Vt2dMessageQueue *_vt2dMessageQueueDeinit(Vt2dMessageQueue *queue);
Vt2dMessage *_vt2dMessageQueuePop(Vt2dMessageQueue *queue);
VtMaestro *_vt2dMessageQueueAddMessages(VtMaestro *maestro, const Vt2dMessage *messages,
                                        VxInt32 count, VxInt32 base);
VxGrowList *_vt2dMessageListCreate();
VxBool _vt2dMessageListDestroy(VxGrowList *table);
VxGrowList *_vt2dMessageListAddMessages(VxGrowList *table, const Vt2dMessage *source, VxInt32 count,
                                        VxInt32 *first);
Vt2dMessage *_vt2dMessageListGetMessage(VxGrowList *table, VxInt32 index);
Vt2dMessageKind *_vt2dMessageKindTableInit(Vt2dMessageKind *table);
// The table is a bare pointer that carries no length, so kind is expected to lie in 0 to
// vt2dMESSAGEKINDS - 1, that is 0 to 16.
Vt2dMessageSizeCallBack Vt2dMessageKindGetSizeCallBack(Vt2dMessageKind *table, VxInt32 kind);
Vt2dMessageStreamCallBack Vt2dMessageKindGetReadCallBack(Vt2dMessageKind *table, VxInt32 kind);
Vt2dMessageStreamCallBack Vt2dMessageKindGetWriteCallBack(Vt2dMessageKind *table, VxInt32 kind);
Vt2dMessageKind *Vt2dMessageKindSetSizeCallBack(Vt2dMessageKind *table, VxInt32 kind,
                                                Vt2dMessageSizeCallBack callback);
Vt2dMessageKind *Vt2dMessageKindSetReadCallBack(Vt2dMessageKind *table, VxInt32 kind,
                                                Vt2dMessageStreamCallBack callback);
Vt2dMessageKind *Vt2dMessageKindSetWriteCallBack(Vt2dMessageKind *table, VxInt32 kind,
                                                 Vt2dMessageStreamCallBack callback);
// The toolkit-wide kind table the maestro's message sections use.
Vt2dMessageKind *Vt2dMessageKindGetTable();
VtMaestro *_vtMaestroListStartsStreamRead(VtMaestro *maestro, VxPayloadReader &r);
VtMaestro *_vtMaestroListStartsStreamWrite(VtMaestro *maestro, VxStream *stream);
VxUInt32 _vtMaestroListStartsStreamGetSize(VtMaestro *maestro);
VtMaestro *_vtMaestroMessagesStreamRead(VtMaestro *maestro, VxPayloadReader &r);
VtMaestro *_vtMaestroMessagesStreamWrite(VtMaestro *maestro, VxStream *stream);
VxUInt32 _vtMaestroMessagesStreamGetSize(VtMaestro *maestro);

// ---------------------------------------------------------------------------
// Buttons

constexpr VxUInt32 vt2dBUTTONFLAG_LIVE = 0x1;
// The button flags are separate bits and can be combined: up with over is 0x2 | 0x8 = 0xa.
constexpr VxUInt32 vt2dBUTTONFLAG_UP = 0x2;
constexpr VxUInt32 vt2dBUTTONFLAG_DOWN = 0x4;
constexpr VxUInt32 vt2dBUTTONFLAG_OVER = 0x8;
constexpr VxInt32 vt2dBUTTONSLOTS = 32;

struct Vt2dButton {
    VxInt32 id;
    VxInt32 objectIndex;
    VxUInt32 flags;
    VxUInt32 inside;
    VxInt32 slots[vt2dBUTTONSLOTS];
};
// Four 4-byte fields and 32 slots of 4 bytes: 16 + 128 = 144.
static_assert(sizeof(Vt2dButton) == 144);

// The slots parameter is a pointer despite its declared length, so the compiler does not check
// that the caller's array really has 32 entries.
VtMaestro *VtMaestroAddButton(VtMaestro *maestro, VxInt32 id, VxInt32 objectIndex, VxUInt32 flags,
                              const VxInt32 slots[vt2dBUTTONSLOTS], VxInt32 *index);
Vt2dButton *VtMaestroGetButtonByIndex(VtMaestro *maestro, VxInt32 index);
Vt2dButton *Vt2dButtonCreate();
VxBool Vt2dButtonDestroy(Vt2dButton *button);
Vt2dButton *_vt2dButtonInit(Vt2dButton *button);
Vt2dButton *_vt2dButtonDeinit(Vt2dButton *button);
Vt2dButton *_vt2dButtonReset(Vt2dButton *button, Vt2dObject *object);
VtMaestro *_vtMaestroButtonTransitionsInit(VtMaestro *maestro);
VtMaestro *_vtMaestroButtonsPointerMoved(VtMaestro *maestro, const VxV2d *point);
Vt2dMessage *_vtMaestroButtonsPointerButton(VtMaestro *maestro, Vt2dMessage *message);
Vt2dMessage *_vtMaestroButtonTrigger(VtMaestro *maestro, Vt2dMessage *message);
VtMaestro *_vtMaestroButtonsStreamRead(VtMaestro *maestro, VxPayloadReader &r);
VtMaestro *_vtMaestroButtonsStreamWrite(VtMaestro *maestro, VxStream *stream);
VxUInt32 _vtMaestroButtonsStreamGetSize(VtMaestro *maestro);
// The slot count is given from outside, not taken from the button. Reader and writer need the same
// number, or the records that follow would be read from the wrong place. The slots array has room
// for 32 at most.
Vt2dButton *_vt2dButtonStreamRead(Vt2dButton *button, VxPayloadReader &r, VxInt32 slotCount);
Vt2dButton *_vt2dButtonStreamWrite(const Vt2dButton *button, VxStream *stream, VxInt32 slotCount);
VxUInt32 _vt2dButtonStreamGetSize(VxInt32 slotCount);

// ---------------------------------------------------------------------------
// The maestro

constexpr VxUInt32 vtMAESTROFLAG_PROCESSING = 0x2;
// Time steps one update takes at most.
constexpr VxInt32 vtMAESTROSTEPSPERUPDATE = 256;
// These bits belong to one animation entry, apart from the maestro's own flags:
// vtMAESTROENTRY_KEYFRAMECHANGED and vtMAESTROFLAG_PROCESSING are both 0x2 but live in different
// fields.
constexpr VxUInt32 vtMAESTROENTRY_STOPPED = 0x1;
constexpr VxUInt32 vtMAESTROENTRY_KEYFRAMECHANGED = 0x2;

struct VtMaestroAnimEntry {
    VxUInt32 flags;
    // The animation and its props are embedded, not allocated, so they are to be set up and
    // released with the init and deinit functions. The Destroy functions would hand memory inside
    // this entry to a free list.
    Vt2dAnim anim;
    Vt2dAnimProps props;
    Vt2dCelList *cels;
    VxInt32 parent;
    VxInt32 objectIndex;
};

struct VtMaestro {
    VxUInt32 flags;
    VxInt32 reserved;
    // Entries are stored by value, so pointers to an entry, its anim or its props can go stale
    // once the table grows. Keep the index across calls that add animations.
    VxGrowList *animations; // of VtMaestroAnimEntry
    // May be null, which counts as no labels; adding or reading a label makes it.
    VxGrowList *labels;     // of Vt2dStringLabel
    VxGrowList *buttons;    // of Vt2dButton
    VxGrowList *messages;   // of Vt2dMessage
    VxGrowList *listStarts; // of VxInt32
    // Holds the label names, which labels refer to by offset. Replacing the bucket while labels
    // remain would leave their offsets naming other bytes.
    VxGrowList *bucket;     // of bytes
    Vt2dMessageQueue *queue;
    Vt2dScene *scene;
    VtMaestroMessageHandler handler;
    VxV2d pointer;
    VxInt32 pointerButton;
    VxReal inverseHeight;
    VxReal inverseWidth;
    VxReal aspect;
    VxInt32 currentAnim;
    VxReal box[4];
    VxInt32 buttonTransitions[16][4];
};

// Shared by VtMaestroForAllAnimations and VtMaestroForAllVisibleAnimations, so one callback can
// serve both; data is there for the caller's own state.
typedef VtMaestro *(*VtMaestroAnimCallBack)(VtMaestro *maestro, Vt2dAnim *anim,
                                            Vt2dAnimProps *props, void *data);

VxBool Vt2dAnimOpen();
VxBool Vt2dAnimClose();

VtMaestro *VtMaestroCreate();
VxInt32 VtMaestroDestroy(VtMaestro *maestro);
VtMaestro *_vtMaestroInit(VtMaestro *maestro);
VtMaestro *_vtMaestroDeinit(VtMaestro *maestro);
VtMaestro *VtMaestroStreamRead(VtMaestro *maestro, VxStream *stream);
VtMaestro *VtMaestroStreamWrite(VtMaestro *maestro, VxStream *stream);
VxInt32 VtMaestroStreamGetSize(VtMaestro *maestro);
VtMaestro *VtMaestroUpdateAnimations(VtMaestro *maestro, VxReal delta);
VtMaestro *VtMaestroApplyChanges(VtMaestro *maestro);
VtMaestro *VtMaestroRender(VtMaestro *maestro);
VtMaestro *VtMaestroForAllAnimations(VtMaestro *maestro, VtMaestroAnimCallBack fn, void *data);
VtMaestro *VtMaestroForAllVisibleAnimations(VtMaestro *maestro, VtMaestroAnimCallBack fn,
                                            void *data);
VtMaestro *VtMaestroAddAnimations(VtMaestro *maestro, VxInt32 parent, VxInt32 objectIndex,
                                  Vt2dAnim *anim, const Vt2dCelList *cels, VxInt32 *index);
Vt2dAnim *VtMaestroGetAnimationsByIndex(VtMaestro *maestro, VxInt32 index);
Vt2dAnimProps *VtMaestroGetPropsByIndex(VtMaestro *maestro, VxInt32 index);
VxInt32 VtMaestroGetAnimationCount(const VtMaestro *maestro);
VtMaestro *VtMaestroLock(VtMaestro *maestro);
VtMaestro *VtMaestroUnlock(VtMaestro *maestro);
Vt2dScene *VtMaestroGetScene(VtMaestro *maestro);
VtMaestro *VtMaestroSetScene(VtMaestro *maestro, Vt2dScene *scene);
VxReal *VtMaestroGetBBox(VtMaestro *maestro);
VtMaestro *VtMaestroSetBBox(VtMaestro *maestro, VxReal x, VxReal y, VxReal w, VxReal h);
VtMaestroAnimEntry *_vtMaestroGetAnimEntry(VtMaestro *maestro, VxInt32 index);
VtMaestroAnimEntry *_vtMaestroAnimEntryInit(VtMaestroAnimEntry *entry);
VtMaestroAnimEntry *_vtMaestroAnimEntryDeinit(VtMaestroAnimEntry *entry);
Vt2dObject *_vtMaestroGetAnimObject(VtMaestro *maestro, VxInt32 index);

// ---------------------------------------------------------------------------
// Toolkit state

enum Vt2dAnimFreeList : VxInt32 {
    // The values count up from 0 because they index freeLists in Vt2dAnimState.
    vt2dANIMFL_ANIM,
    vt2dANIMFL_BUTTON,
    vt2dANIMFL_MAESTRO,
    vt2dANIMFL_LABEL,
    vt2dANIMFL_MESSAGE,
    vt2dANIMFL_QUEUE,
    vt2dANIMFL_KEYFRAMESET,
    vt2dANIMFL_KEYFRAMELIST,
    vt2dANIMFL_PROPS,
    vt2dANIMFL_CELLIST,
    vt2dANIMFL_CEL,
    // Must stay last: it follows the 11 lists and so gives the freeLists array its size.
    vt2dANIMFL_COUNT,
};

// One state for the whole toolkit: there is a single end callback and a single kind table, not one
// per maestro, so a change to either is seen by all of them.
struct Vt2dAnimState {
    VxFreeList *freeLists[vt2dANIMFL_COUNT];
    Vt2dAnimEndCallBack endCallBack;
    Vt2dMessageKind kinds[vt2dMESSAGEKINDS];
};

extern Vt2dAnimState _vt2dAnimState;

// A record from one of the toolkit's free lists (out of memory posted), and
// its return.
void *_vt2dAnimAlloc(Vt2dAnimFreeList which);
// Pass the same list the record came from. Each list serves one record type, so a record returned
// to another could later be handed out as a type that does not fit it.
void _vt2dAnimFree(Vt2dAnimFreeList which, void *record);
// A growable table, out of memory posted when it cannot be made.
VxGrowList *_vt2dAnimGrowList(VxInt32 entryBytes);
// Appends n entries to a table, out of memory posted when it cannot grow.
void *_vt2dAnimGrow(VxGrowList *list, VxInt32 n);
// Reads the payload left in `child` into memory and hands a stream over it
// to `read`; false when either fails.
bool _vt2dAnimReadNested(VxPayloadReader &child, bool (*read)(VxStream *stream, void *data),
                         void *data);
