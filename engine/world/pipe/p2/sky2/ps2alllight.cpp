// The lights block of the PS2 object pipes: a lighting matrix that takes
// world space into the object's, then one record per light, ended by a zero
// quadword that the object node appends.
#include <cstring>

#include "plcore/vxengine.h"
#include "ps2all.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpworld.h"
#include "base/container_of.h"

// The write pointer starts one quadword into the buffer, at the same place _vxPs2AllLightsReset
// puts it. The default limit is the number of quadwords between the lights address and the object
// constants, so a block within it can't run into those constants.
VxPs2AllLightsState _vxPs2AllLights = {
    {}, &_vxPs2AllLights.buffer[1], 0, vxPS2ALLOBJECTCONSTANTS - vxPS2ALLDEFAULTLIGHTSADDRESS};

namespace {

constexpr VxUInt32 kGeometryLit = 0x20;
constexpr VxUInt32 kWorldLit = 0x20;

// Copies the bit patterns of the four floats into the integer words of the quadword. A plain
// assignment would convert 1.0f to the integer 1.
void putQword(VxSkyQword *q, VxReal x, VxReal y, VxReal z, VxReal w)
{
    const VxReal v[4] = {x, y, z, w};
    std::memcpy(q->w, v, 16);
}

// Writes the four matrix quadwords at the write pointer and advances.
void writeLightingMatrix(const VxMatrix *m, VxReal scale, VxReal recipScale)
{
    // The w fields of the three axis rows carry the scale and the position row carries its
    // reciprocal. A null matrix gives identity. The count is left alone here, so each caller sets
    // it to match the four quadwords written.
    VxSkyQword *q = _vxPs2AllLights.write;
    if (m != nullptr) {
        putQword(&q[0], m->right.x, m->right.y, m->right.z, scale);
        putQword(&q[1], m->up.x, m->up.y, m->up.z, scale);
        putQword(&q[2], m->at.x, m->at.y, m->at.z, scale);
        putQword(&q[3], m->pos.x, m->pos.y, m->pos.z, recipScale);
    } else {
        putQword(&q[0], 1, 0, 0, scale);
        putQword(&q[1], 0, 1, 0, scale);
        putQword(&q[2], 0, 0, 1, scale);
        putQword(&q[3], 0, 0, 0, recipScale);
    }
    _vxPs2AllLights.write += 4;
}

// Quadwords of a light's record; 0 for types VU1 does not know.
VxUInt32 recordQwords(VxUInt32 type)
{
    switch (type) {
    case vpLIGHTAMBIENT: return 1;
    case vpLIGHTDIRECTIONAL:
    case vpLIGHTPOINT: return 2;
    case vpLIGHTSPOT:
    case vpLIGHTSPOTSOFT: return 3;
    default: return 0;
    }
}

VxFrame *frameOf(const VpLight *light)
{
    return static_cast<VxFrame *>(light->object.object.parent);
}

// A tie joins one object and one sector and sits in a list of each. The two helpers step back from
// the embedded link to the tie, so the link must come from the matching list: lObject from an
// atomic's list, lSector from a sector's light list.
VpTie *tieOfObjectLink(VxLLLink *link)
{
    return ContainerOf<VpTie>(link, offsetof(VpTie, lObject));
}
VpTie *tieOfSectorLink(VxLLLink *link)
{
    return ContainerOf<VpTie>(link, offsetof(VpTie, lSector));
}

} // namespace

// Starts a new block. A count of 0 also tells _vxPs2AllAddLight that the matrix has still to be
// written in front of the first light.
void _vxPs2AllLightsReset(VxUInt32 limit)
{
    _vxPs2AllLights.write = &_vxPs2AllLights.buffer[1];
    _vxPs2AllLights.count = 0;
    _vxPs2AllLights.limit = limit;
}

void _vxPs2AllAddLight(VpLight *light, const VxMatrix *matrix, VxReal scale, VxReal recipScale)
{
    VxPs2AllLightsState &s = _vxPs2AllLights;
    // The unsigned compare turns a negative count into a very large one, so a single test covers
    // both cases.
    if (VxUInt32(s.count) >= VxUInt32(vxPS2ALLLIGHTSMAXQWORDS)) {
        return; // full, or a special count
    }
    const VxUInt32 type = light->object.object.subType;
    const VxUInt32 size = recordQwords(type);
    // The block must fit its room in VU1 memory with the end marker: a
    // light that would not is left out.
    const VxUInt32 base = s.count == 0 ? 4 : VxUInt32(s.count);
    // The first light also pays for the matrix. A directional light in an empty block needs 4 + 2
    // + 1 = 7 quadwords, and a point light after it needs 6 + 2 + 1 = 9. The check comes before
    // any write, so a refused light leaves the block as it was.
    if (base + size + 1 > s.limit) {
        return;
    }
    if (s.count == 0) {
        writeLightingMatrix(matrix, scale, recipScale);
        s.count = 4;
    }
    // Read after the matrix step, which may have moved the write pointer on by four.
    VxSkyQword *q = s.write;
    putQword(&q[0], light->color.red, light->color.green, light->color.blue, 0);
    // The type goes in as an integer over the float zero just stored in w.
    q[0].w[3] = type;
    // An unknown type has used just the quadword reserved for the end marker. Neither pointer nor
    // count moves, though the matrix stays if this was the first light.
    if (size == 0) {
        return; // overwritten by the next light or the end marker
    }
    VxFrame *frame = frameOf(light);
    const VxMatrix *ltm = frame != nullptr ? VxFrameGetLTM(frame) : nullptr;
    static const VxMatrix identity = {
        {1, 0, 0}, vxMATRIXTYPEORTHONORMAL, {0, 1, 0}, 0, {0, 0, 1}, 0, {0, 0, 0}, 0};
    if (ltm == nullptr) {
        ltm = &identity; // a light without a frame sits at the origin looking along z
    }
    // A directional light has a direction and no position. Point and spot lights send position and
    // radius, and spots add a third quadword with the axis and cone angle. An ambient light ends
    // after its colour.
    if (type == vpLIGHTDIRECTIONAL) {
        putQword(&q[1], ltm->at.x, ltm->at.y, ltm->at.z, 0);
    } else if (size >= 2) {
        putQword(&q[1], ltm->pos.x, ltm->pos.y, ltm->pos.z, light->radius);
        if (size == 3) {
            putQword(&q[2], ltm->at.x, ltm->at.y, ltm->at.z, light->minusCosAngle);
        }
    }
    // Pointer and count advance together, so the count stays equal to the quadwords used, matrix
    // included.
    s.write += size;
    s.count += VxInt32(size);
}

// Sets up a block without lights. The special counts stored here make _vxPs2AllAddLight drop later
// lights until the next reset.
void VxPs2AllSetLightingMatrix(const VxMatrix *matrix, VxReal scale, VxReal recipScale)
{
    if (matrix == nullptr) {
        _vxPs2AllLights.count = vxPS2ALLLIGHTSNONE;
        return;
    }
    writeLightingMatrix(matrix, scale, recipScale);
    _vxPs2AllLights.count = vxPS2ALLLIGHTSMATRIXONLY;
}

VpLight *_vxPs2AllGlobalLightCallback(VpLight *light, void *data)
{
    if ((light->object.object.flags & vpLIGHTLIGHTATOMICS) != 0) {
        const auto *d = static_cast<const VxPs2AllLightingData *>(data);
        _vxPs2AllAddLight(light, &d->matrix, d->scale, d->recipScale);
    }
    return light;
}

VpLight *_vxPs2AllLocalLightCallback(VpLight *light, void *data)
{
    // A light can be reached through several sectors. The stamp lets it through once per value of
    // ourGlobals.lightFrame, and it is set even if the light turns out not to be meant for
    // atomics.
    if (light->lightFrame != ourGlobals.lightFrame) {
        light->lightFrame = ourGlobals.lightFrame;
        _vxPs2AllGlobalLightCallback(light, data);
    }
    return light;
}

VpLight *_vxPs2AllSectorLightCallback(VpLight *light, void *)
{
    if ((light->object.object.flags & vpLIGHTLIGHTWORLD) != 0) {
        // The null matrix selects identity with scale 1, so the light data stays in world space
        // for sectors.
        _vxPs2AllAddLight(light, nullptr, 1.0f, 1.0f);
    }
    return light;
}

void VxPs2AllAtomicLighting(VxPs2AllPipeData *record)
{
    auto *atomic = static_cast<VpAtomic *>(record->object);
    VpGeometry *geometry = atomic->geometry;
    if (geometry == nullptr || (geometry->flags & kGeometryLit) == 0) {
        return;
    }
    // A new number makes the stamps left by earlier atomics stale, so each local light can be
    // taken once for this atomic.
    ourGlobals.lightFrame++;

    VxPs2AllLightingData data;
    auto *frame = static_cast<VxFrame *>(atomic->object.object.parent);
    const VxMatrix *ltm = frame != nullptr ? VxFrameGetLTM(frame) : nullptr;
    data.scale = data.recipScale = 1.0f;
    if (ltm != nullptr) {
        VxMatrixInvert(&data.matrix, ltm);
        if ((ltm->flags & vxMATRIXTYPEORTHONORMAL) != vxMATRIXTYPEORTHONORMAL) {
            // The length of one axis of the inverse stands for the scale of all three. For an
            // atomic scaled by 2 the scale is 0.5 and recipScale 2. A zero length gives recipScale
            // 0 instead of a division by zero.
            data.scale = VxV3dLength(&data.matrix.at);
            data.recipScale = data.scale != 0 ? 1.0f / data.scale : 0.0f;
        }
    } else {
        std::memset(&data.matrix, 0, sizeof(data.matrix));
        data.matrix.right.x = data.matrix.up.y = data.matrix.at.z = 1;
        data.matrix.flags = vxMATRIXTYPEORTHONORMAL;
    }
    data.surfaceProperties = nullptr;
    if (geometry->mesh != nullptr && geometry->mesh->meshCount > 0) {
        VpMaterial *material = VpMeshHeaderGetMeshes(geometry->mesh)[0].material;
        data.surfaceProperties = material != nullptr ? &material->surfaceProps : nullptr;
    }

    // Global lights go first, so when room runs out it is local lights that are left out.
    _vpCurrentWorldEachGlobalLight(_vxPs2AllGlobalLightCallback, &data);

    const VxSphere &sphere = atomic->worldBoundingSphere;
    VxLLLink *sectors = &atomic->llWorldSectorsInAtomic;
    // The list is a ring that ends at its own head. The null tests also end the walk on links that
    // were never set up.
    for (VxLLLink *a = sectors->next; a != nullptr && a != sectors; a = a->next) {
        VpWorldSector *sector = tieOfObjectLink(a)->sector;
        if (sector == nullptr) {
            continue;
        }
        VxLLLink *lights = &sector->lightsInWorldSector;
        for (VxLLLink *l = lights->next; l != nullptr && l != lights; l = l->next) {
            auto *light = static_cast<VpLight *>(tieOfSectorLink(l)->object);
            if (light == nullptr || light->lightFrame == ourGlobals.lightFrame ||
                (light->object.object.flags & vpLIGHTLIGHTATOMICS) == 0) {
                continue;
            }
            // Stamped before the distance test, so a light out of reach isn't measured again when
            // another sector lists it.
            light->lightFrame = ourGlobals.lightFrame;
            VxFrame *lightFrame = frameOf(light);
            const VxMatrix *lightLtm = lightFrame != nullptr ? VxFrameGetLTM(lightFrame) : nullptr;
            const VxV3d position = lightLtm != nullptr ? lightLtm->pos : VxV3d{0, 0, 0};
            const VxReal dx = sphere.centre.x - position.x;
            const VxReal dy = sphere.centre.y - position.y;
            const VxReal dz = sphere.centre.z - position.z;
            const VxReal reach = sphere.radius + light->radius;
            // Compares squares to avoid a root. With radii 1 and 4 the reach is 5, and a light
            // exactly 5 away is left out because 25 < 25 is false.
            if (dx * dx + dy * dy + dz * dz < reach * reach) {
                _vxPs2AllAddLight(light, &data.matrix, data.scale, data.recipScale);
            }
        }
    }
}

void VxPs2AllSectorLighting(VxPs2AllPipeData *record)
{
    VpWorld *world = ourGlobals.currentWorld;
    if (world == nullptr || (world->flags & kWorldLit) == 0) {
        return;
    }
    // Global lights come first here too, so they get the room before the sector's local ones.
    _vpCurrentWorldEachGlobalLight(_vxPs2AllSectorLightCallback, nullptr);
    _vpWorldSectorEachLocalLight(static_cast<VpWorldSector *>(record->object),
                                 _vxPs2AllSectorLightCallback, nullptr);
}
