/*
 * Builds test data for the 2D animation toolkit and moves it through memory streams. Bytes
 * assembles chunks by hand, writeBytes captures what a writer callback emits, and openRead and
 * readMaestro turn such bytes back into objects. The scene helpers stack up: closedScene supplies
 * placeholder children, buttonObject combines them with a hit area, and sampleMaestro uses both,
 * plus moveList, to fill a whole maestro. Scenes are closed with Vt2dSceneEndEdit before they are
 * added to a parent or handed out.
 */
#include "twodanimsupport.h"

#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"

namespace twodanimtest {

// Appends to whatever is already there and returns the same object, which is what lets calls be
// chained. The other builders all end up here.
Bytes &Bytes::raw(const void *data, size_t n)
{
    const auto *p = static_cast<const VxUInt8 *>(data);
    b.insert(b.end(), p, p + n);
    return *this;
}

// Copies the four bytes as they lie in memory, so the byte order is that of the host.
Bytes &Bytes::i32(VxInt32 v) { return raw(&v, 4); }
Bytes &Bytes::f32(VxReal v) { return raw(&v, 4); }

// A count of zero or less appends nothing.
Bytes &Bytes::fill(VxInt32 n, VxInt32 v)
{
    for (VxInt32 i = 0; i < n; i++) {
        i32(v);
    }
    return *this;
}

// The size word counts the body alone, not the three header words. An 8 byte body gives type, 8,
// stamp and then the body, 20 bytes in all.
Bytes &Bytes::chunk(VxUInt32 type, const Bytes &body)
{
    i32(VxInt32(type)).i32(VxInt32(body.b.size()));
    i32(VxInt32(_vxChunkStampEncode(0x35000, 0xffff)));
    return raw(body);
}

std::vector<VxUInt8> writeBytes(const std::function<bool(VxStream *)> &write)
{
    VxMemory memory{nullptr, 0};
    VxStream *out = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &memory);
    const bool ok = write(out);
    // Closing comes before any use of the buffer, because it is the close that hands the base
    // pointer and length back through memory.
    VxStreamClose(out, &memory);
    std::vector<VxUInt8> bytes;
    if (ok) {
        // The bytes are copied out here since the stream's buffer is freed just below, whether or
        // not the write succeeded.
        bytes.assign(memory.base, memory.base + memory.byteLength);
    }
    _vxFree(memory.base);
    return bytes;
}

VxStream *openRead(const std::vector<VxUInt8> &bytes)
{
    // The cast is there only because VxMemory takes a non-const pointer; the stream is opened for
    // reading. Nothing is copied into a buffer here, so the vector must stay alive and unresized
    // while the stream is open.
    VxMemory memory{const_cast<VxUInt8 *>(bytes.data()), VxUInt32(bytes.size())};
    return VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &memory);
}

VtMaestro *readMaestro(const std::vector<VxUInt8> &bytes)
{
    VxStream *in = openRead(bytes);
    VtMaestro *m = nullptr;
    // With no maestro chunk in the bytes, m stays null and the caller gets null; the stream is
    // closed either way.
    if (VxStreamFindChunk(in, vtID_MAESTRO, nullptr, nullptr)) {
        m = VtMaestroStreamRead(nullptr, in);
    }
    VxStreamClose(in, nullptr);
    return m;
}

Vt2dScene *closedScene()
{
    Vt2dScene *scene = Vt2dSceneCreate();
    Vt2dSceneEndEdit(scene);
    return scene;
}

Vt2dKeyFrameList *moveList(Vt2dAnimProps *props, VxInt32 child, VxReal x, VxReal y)
{
    Vt2dKeyFrameList *list = Vt2dKeyFrameListCreate(props);
    // The record is copied by value, so the edits below change this local set and leave the props'
    // own record alone.
    Vt2dKeyFrameSet set = *_vt2dAnimPropsGetRecord(props, child);
    VxMatrix m;
    VxMatrixSetIdentity(&m);
    m.pos.x = x;
    m.pos.y = y;
    // The position was written straight into the fields of an identity matrix, so the matrix must
    // be told it changed before it is used.
    VxMatrixMarkChanged(&m);
    Vt2dKeyFrameSetSetTransform(&set, &m);
    Vt2dKeyFrameListSetKeyFrameSet(list, &set);
    return Vt2dKeyFrameListUnlock(list, props);
}

Vt2dScene *buttonObject(VxReal x, VxReal y, VxReal w, VxReal h, Vt2dObject *const *pictures)
{
    Vt2dScene *area = Vt2dSceneCreate();
    Vt2dPickRegion *region = Vt2dSceneCreateChildPickRegion(area);
    Vt2dPathRect(Vt2dPickRegionGetPath(region), x, y, w, h);
    Vt2dSceneEndEdit(area);
    Vt2dScene *button = Vt2dSceneCreate();
    Vt2dSceneAddChild(button, area);
    for (VxInt32 i = 0; i < 3; i++) {
        // A non-null pictures must hold three objects, in the order up, down, over. With null,
        // every slot gets a new empty scene of its own.
        Vt2dObject *picture = pictures != nullptr ? pictures[i] : closedScene();
        // Only the first picture, i == 0, starts visible.
        Vt2dObjectSetVisible(picture, i == 0 ? 1 : 0);
        Vt2dSceneAddChild(button, picture);
    }
    Vt2dSceneEndEdit(button);
    return button;
}

VtMaestro *sampleMaestro()
{
    Vt2dScene *scene = Vt2dSceneCreate();
    Vt2dSceneAddChild(scene, closedScene());
    Vt2dSceneAddChild(scene, buttonObject(0.5f, 0.5f, 0.2f, 0.2f, nullptr));
    Vt2dSceneEndEdit(scene);
    VtMaestro *m = VtMaestroCreate();
    VtMaestroSetScene(m, scene);
    VtMaestroSetBBox(m, 0, 0, 1.5f, 1);
    VxInt32 second = -1, start = -1;
    // Labels come first because the message lists below embed the indices returned in second and
    // start. The chain stops at the first failure.
    bool ok = VtMaestroAddStringLabel(m, 0, "second", 1, &second) != nullptr &&
              VtMaestroAddStringLabel(m, 2, "start", 0, &start) != nullptr &&
              VtMaestroAddStringLabel(m, 1, "", 7, nullptr) != nullptr;
    const Vt2dMessage lists[][3] = {
        {{vt2dMESSAGEPLAY, second, 0, 0}, {vt2dMESSAGEGOTOLABEL, -1, start, 0}, {9, -1, 1, 0}},
        {{vt2dMESSAGESELECTOR, -1, 0, 1},
         {vt2dMESSAGESTOP, -1, 0, 0},
         {vt2dMESSAGEPOSTLIST, 0, 0, 0}},
        {{vt2dMESSAGEBUTTONTRIGGER, -1, 3, 0x10},
         {vt2dMESSAGENEXTKEYFRAME, -1, 0, 0},
         {7, -1, 0, 0}},
    };
    VxInt32 list[3];
    for (VxInt32 i = 0; i < 3; i++) {
        ok = ok && VtMaestroAddMessageList(m, lists[i], 3, &list[i]) != nullptr;
    }
    VxInt32 slots[vt2dBUTTONSLOTS];
    for (VxInt32 i = 0; i < vt2dBUTTONSLOTS; i++) {
        // The first three slots point at the three message lists in order; the remaining slots
        // hold -1.
        slots[i] = i < 3 ? list[i] : -1;
    }
    VxInt32 button = -1;
    ok = ok && VtMaestroAddButton(m, 3, 1,
                                  vt2dBUTTONFLAG_LIVE | vt2dBUTTONFLAG_UP | vt2dBUTTONFLAG_DOWN |
                                      vt2dBUTTONFLAG_OVER | 0x10 | 0x40 | 0x80,
                                  slots, &button) != nullptr;

    Vt2dCelList *cels = Vt2dCelListCreate();
    Vt2dCel cel;
    _vt2dCelInit(&cel);
    Vt2dCelAddButtonIndex(&cel, button, nullptr);
    for (VxInt32 k = 0; k < 3; k++) {
        // Only the middle one of the three cels carries a message list; the first and last hold
        // -1.
        cel.messageList = k == 1 ? list[0] : -1;
        Vt2dCelListAddCel(cels, &cel, nullptr);
    }
    Vt2dAnimProps *props = Vt2dAnimPropsCreate(scene);
    Vt2dAnim *anim = Vt2dAnimCreate();
    for (VxInt32 k = 0; k < 3; k++) {
        // Child 0 moves to x = 0, 0.25 and 0.5 at times 0, 0.5 and 1, with y kept at 0.
        Vt2dAnimAddKeyFrameList(anim, moveList(props, 0, 0.25f * VxReal(k), 0.0f),
                                0.5f * VxReal(k));
    }
    Vt2dAnimSetInterpolate(anim, 1);
    ok = ok && VtMaestroAddAnimations(m, -1, -1, anim, cels, nullptr) != nullptr;
    Vt2dAnimDestroy(anim);
    Vt2dAnimPropsDestroy(props);
    Vt2dCelListDestroy(cels);

    // These props cover scene child 1, the button object, so child numbers now count inside it: 0
    // is the hit area and 1 to 3 are the pictures.
    props = Vt2dAnimPropsCreate(Vt2dSceneGetChild(scene, 1));
    anim = Vt2dAnimCreate();
    for (VxInt32 k = 0; k < 2; k++) {
        Vt2dKeyFrameList *l = Vt2dKeyFrameListCreate(props);
        // k = 0 edits the record of child 1 and k = 1 that of child 2, with display values {1, 3,
        // 0, 0} and {1, 4, 0, 0}.
        Vt2dKeyFrameSet set = *_vt2dAnimPropsGetRecord(props, 1 + k);
        Vt2dKeyFrameSetSetColourOffset(&set, 0.1f, 0.2f, 0.3f, 0.0f);
        Vt2dKeyFrameSetSetColourMultiply(&set, 1.0f, 0.5f, 0.5f, 1.0f);
        const VxInt32 display[4] = {1, 3 + k, 0, 0};
        Vt2dKeyFrameSetSetDisplay(&set, display);
        Vt2dKeyFrameSetSetObjectPair(&set, _vt2dAnimPropsGetObject(props, 0),
                                     _vt2dAnimPropsGetObject(props, 2), 5, 6);
        Vt2dKeyFrameListSetKeyFrameSet(l, &set);
        Vt2dKeyFrameListUnlock(l, props);
        Vt2dAnimAddKeyFrameList(anim, l, VxReal(k));
    }
    cels = Vt2dCelListCreate();
    _vt2dCelDeinit(&cel);
    cel.messageList = list[1];
    Vt2dCelListAddCel(cels, &cel, nullptr);
    ok = ok && VtMaestroAddAnimations(m, 0, 1, anim, cels, nullptr) != nullptr;
    _vt2dCelDeinit(&cel);
    Vt2dCelListDestroy(cels);
    Vt2dAnimDestroy(anim);
    Vt2dAnimPropsDestroy(props);
    // Failures gather in ok and are handled once here, after the temporary cels, animations and
    // props are gone, leaving only the maestro to destroy.
    if (!ok) {
        VtMaestroDestroy(m);
        return nullptr;
    }
    return m;
}

} // namespace twodanimtest
