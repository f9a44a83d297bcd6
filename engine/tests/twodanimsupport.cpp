#include "twodanimsupport.h"

#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"

namespace twodanimtest {

Bytes &Bytes::raw(const void *data, size_t n)
{
    const auto *p = static_cast<const VxUInt8 *>(data);
    b.insert(b.end(), p, p + n);
    return *this;
}

Bytes &Bytes::i32(VxInt32 v) { return raw(&v, 4); }
Bytes &Bytes::f32(VxReal v) { return raw(&v, 4); }

Bytes &Bytes::fill(VxInt32 n, VxInt32 v)
{
    for (VxInt32 i = 0; i < n; i++) {
        i32(v);
    }
    return *this;
}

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
    VxStreamClose(out, &memory);
    std::vector<VxUInt8> bytes;
    if (ok) {
        bytes.assign(memory.base, memory.base + memory.byteLength);
    }
    _vxFree(memory.base);
    return bytes;
}

VxStream *openRead(const std::vector<VxUInt8> &bytes)
{
    VxMemory memory{const_cast<VxUInt8 *>(bytes.data()), VxUInt32(bytes.size())};
    return VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &memory);
}

VtMaestro *readMaestro(const std::vector<VxUInt8> &bytes)
{
    VxStream *in = openRead(bytes);
    VtMaestro *m = nullptr;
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
    Vt2dKeyFrameSet set = *_vt2dAnimPropsGetRecord(props, child);
    VxMatrix m;
    VxMatrixSetIdentity(&m);
    m.pos.x = x;
    m.pos.y = y;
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
        Vt2dObject *picture = pictures != nullptr ? pictures[i] : closedScene();
        Vt2dObjectSetVisible(picture, i == 0 ? 1 : 0);
        Vt2dSceneAddChild(button, picture);
    }
    Vt2dSceneEndEdit(button);
    return button;
}

} // namespace twodanimtest
