/*
 * Configures the material node of the PS2 pipes and works out how many vertices fit one VU1 batch.
 * Cluster choices and buffer sizes are gathered in the node's init data, and node initialisation
 * then checks them, copies them to the private data and computes strip and list layouts, each with
 * a plain and a morph variant. VU1 code, callbacks and the buffer offset live in the private data,
 * which initialisation clears, so they must be set after it, while clusters and sizes must be set
 * before it. Some refusals leave a text in one message buffer shared by all nodes.
 */
#include "ps2allmat.h"

#include <cstring>
#include <initializer_list>

#include "plcore/vxengine.h"
#include "skyvu1code.h"

namespace {

namespace vif = ps2::vif;

// The UNPACK command each fixed slot's cluster must have.
constexpr VxUInt32 kSlotCommand[6] = {
    vif::Unpack(vif::kV3_32, 0, 0), vif::Unpack(vif::kV4_32, 0, 0), vif::Unpack(vif::kV2_32, 0, 0),
    vif::Unpack(vif::kV4_32, 0, 0), vif::Unpack(vif::kV4_8, 0, 0),  vif::Unpack(vif::kV4_8, 0, 0)};
constexpr const char *kSlotNames[vxPS2ALLMATNUMUSERSLOTS] = {
    "XYZ", "XYZW", "UV", "UV2", "RGBA", "Normal", "User1", "User2", "User3", "User4"};
// The end clusters hold the second key of a morph. Users can't choose them, so their formats are
// fixed here and written into the cluster table by _vxPs2AllMatComputeBatchLayouts.
constexpr VxUInt32 kEndXyzAttributes = vxPs2AllMatClusterAttributes(ps2::vif::kV3_32, 0x2001);
constexpr VxUInt32 kEndNormalAttributes = vxPs2AllMatClusterAttributes(ps2::vif::kV4_8, 0x2001);

char lastMessage[256];

// Formats a refusal into the message buffer. Cluster names are the
// builder's and of any length, so they are cut to fit the buffer.
void report(const char *format, const char *name)
{
    // Without a sprintf in the string interface the refusal still happens but leaves no text.
    // Formats without a %s are passed a name too, which printf-style functions ignore.
    VxStringInterface &s = ourGlobals.stringInterface;
    if (s.sprintf != nullptr) {
        s.sprintf(lastMessage, format, name != nullptr ? name : "");
    }
}

// Returns the existing block when it is large enough, so successive set-up calls add to each
// other. A new block starts with no clusters, default sizes and primitiveKinds 0, which means no
// kind has been chosen yet. Null means the block could not be made.
VxPs2AllMatPipeData *initData(VxPipelineNode *node)
{
    if (node->initData != nullptr && node->initDataSize >= sizeof(VxPs2AllMatPipeData)) {
        return static_cast<VxPs2AllMatPipeData *>(node->initData);
    }
    auto *d = static_cast<VxPs2AllMatPipeData *>(
        VxPipelineNodeCreateInitData(node, sizeof(VxPs2AllMatPipeData)));
    if (d != nullptr) {
        std::memset(d, 0, sizeof(*d));
        d->stripBufferSize = vxPS2ALLMATDEFAULTBUFFER;
        d->listBufferSize = vxPS2ALLMATDEFAULTBUFFER;
        d->stride = vxPS2ALLMATDEFAULTSTRIDE;
    }
    return d;
}

// Null for a missing node and for one that has no private data yet. The setters built on this then
// refuse the call.
VxPs2AllMatNodeData *matPrivateOf(VxPipelineNode *node)
{
    return node != nullptr ? static_cast<VxPs2AllMatNodeData *>(node->privateData) : nullptr;
}

// Compares the text, not the pointer, so a definition from another module with its own copy of the
// string matches. A cluster without a set does not count as PS2.
bool isPS2Set(const VxClusterDefinition *cluster)
{
    return cluster->attributeSet != nullptr && std::strcmp(cluster->attributeSet, "PS2") == 0;
}

VxBool matBody(VxPipelineNode *, const VxPipelineNodeParam *) { return 0; }

// The private data size given here must stay that of VxPs2AllMatNodeData, because the init
// function clears exactly that many bytes.
VxPipelineNodeDefinition matDefinition = {
    "PS2AllMat.csl",
    matBody,
    nullptr,
    nullptr,
    _vxPs2AllMatPipelineNodeInit,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
    0,
    nullptr,
    sizeof(VxPs2AllMatNodeData),
    0,
    0,
};

// Division rounded up, so matCeilDiv(5, 4) is 2. The divisor must not be 0.
inline VxUInt32 matCeilDiv(VxUInt32 a, VxUInt32 b) { return (a + b - 1) / b; }

// floor((v - d) / u) * u + d for a non-negative result, else 0.
inline VxUInt32 roundToUnits(VxUInt32 v, VxUInt32 u, VxUInt32 d)
{
    // With v = 64, u = 4 and d = 2 this gives 62 / 4 * 4 + 2 = 62. The test for v < d keeps the
    // unsigned subtraction from wrapping. A v with no room for a whole unit returns just d, which
    // callers reject by comparing with u + d.
    return v < d ? 0 : (v - d) / u * u + d;
}

} // namespace

VxClusterDefinition vxClPS2xyz = {"PS2xyz.csl", 0,
                                  vxPs2AllMatClusterAttributes(ps2::vif::kV3_32, 0x2001), "PS2"};
VxClusterDefinition vxClPS2xyzw = {"PS2xyzw.csl", 0,
                                   vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, 0x2001), "PS2"};
VxClusterDefinition vxClPS2uv = {"PS2uv.csl", 0,
                                 vxPs2AllMatClusterAttributes(ps2::vif::kV2_32, 0x2001), "PS2"};
VxClusterDefinition vxClPS2uv2 = {"PS2uv2.csl", 0,
                                  vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, 0x2001), "PS2"};
VxClusterDefinition vxClPS2rgba = {"PS2rgba.csl", 0,
                                   vxPs2AllMatClusterAttributes(ps2::vif::kV4_8, 0x6001), "PS2"};
VxClusterDefinition vxClPS2normal = {"PS2normal.csl", 0,
                                     vxPs2AllMatClusterAttributes(ps2::vif::kV4_8, 0x2001), "PS2"};
// The user clusters share one format of four 32-bit words. An application can record definitions
// of its own in these slots instead, provided their set is "PS2".
VxClusterDefinition vxClPS2user1 = {"PS2user1.csl", 0,
                                    vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, 0x7), "PS2"};
VxClusterDefinition vxClPS2user2 = {"PS2user2.csl", 0,
                                    vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, 0x7), "PS2"};
VxClusterDefinition vxClPS2user3 = {"PS2user3.csl", 0,
                                    vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, 0x7), "PS2"};
VxClusterDefinition vxClPS2user4 = {"PS2user4.csl", 0,
                                    vxPs2AllMatClusterAttributes(ps2::vif::kV4_32, 0x7), "PS2"};
// These four describe no vertex data. With attributes of 0 a fixed slot refuses them, and one put
// in a user slot makes PS2AllMatProcessInitData fail as unrecognised.
VxClusterDefinition vxClPS2DMAChain = {"PS2DMAChain.csl", 0, 0, "PS2"};
VxClusterDefinition vxClPS2LightsBlock = {"PS2LightsBlock.csl", 0, 0, "PS2"};
VxClusterDefinition vxClPS2DMASessionRecord = {"PS2DMASessionRecord.csl", 0, 0, "PS2"};
VxClusterDefinition vxClPS2Mesh = {"PS2Mesh.csl", 0, 0, "PS2"};

VxPipelineNodeDefinition *VxPs2AllMatNodeDefinition() { return &matDefinition; }

// Points at the shared buffer, so the text lasts until the next node is initialised. It can be
// empty after a failure, since a bad stride, a lack of required clusters or a buffer that is too
// small is refused without a text.
const char *_vxPs2AllMatLastMessage() { return lastMessage; }

const void *const *_vxPs2AllMatDefaultVuCode()
{
    // Static, because nodes keep the pointer. Each call refills the table with the same empty
    // program, so nodes on the default code share it.
    static const void *code[vxPS2ALLMATDEFAULTCODECOUNT];
    const void *empty = _vxSkyVU1CodeBlock(vxSKYVU1EMPTY);
    for (const void *&entry : code) {
        entry = empty;
    }
    return code;
}

VxUInt32 _vxPs2AllMatElementWords(VxUInt32 attributes)
{
    namespace vif = ps2::vif;
    // The top byte of the attributes is the VIF UNPACK command, which fixes the element size: four
    // bytes make one word, three 32-bit values make three. Formats not listed fall to the default
    // and count as four words.
    switch (attributes >> 24) {
    case vif::Unpack(vif::kS32, 0, 0) >> 24:
    case vif::Unpack(vif::kV2_16, 0, 0) >> 24:
    case vif::Unpack(vif::kV4_8, 0, 0) >> 24: return 1;
    case vif::Unpack(vif::kV2_32, 0, 0) >> 24:
    case vif::Unpack(vif::kV4_16, 0, 0) >> 24: return 2;
    case vif::Unpack(vif::kV3_32, 0, 0) >> 24: return 3;
    default: return 4;
    }
}

// Records a cluster for initialisation to check later. A second call for the same slot replaces
// the first.
VxPipelineNode *VxPs2AllMatAddCluster(VxPipelineNode *node, VxClusterDefinition *cluster,
                                      VxUInt32 slot)
{
    if (node == nullptr || cluster == nullptr || slot >= vxPS2ALLMATNUMUSERSLOTS) {
        return nullptr;
    }
    if (slot < vxPS2ALLMATUSER1) {
        // Colours must be unpacked unsigned: as a signed byte, 200 would arrive in VU1 as -56.
        // Normals use the same byte format but have negative parts, so the demand is made for the
        // RGBA slot alone.
        if ((cluster->attributes & kSlotCommand[slot]) == 0 ||
            (slot == vxPS2ALLMATRGBA && (cluster->attributes & vxPS2ALLMATUNSIGNED) == 0) ||
            !isPS2Set(cluster)) {
            return nullptr;
        }
    } else if (!isPS2Set(cluster)) {
        return node; // another platform's user cluster: nothing to record
    }
    VxPs2AllMatPipeData *d = initData(node);
    if (d == nullptr) {
        return nullptr;
    }
    d->clusters[slot] = cluster;
    return node;
}

VxPipelineNode *VxPs2AllMatSetTriangleBufferSizes(VxPipelineNode *node, VxUInt32 stride,
                                                  VxUInt32 stripVertices, VxUInt32 listTriangles)
{
    // A strip needs three vertices to hold one triangle.
    if (node == nullptr || stride == 0 || stripVertices < 3 || listTriangles == 0) {
        return nullptr;
    }
    VxPs2AllMatPipeData *d = initData(node);
    // A node keeps to one kind of primitive. Once lines or points have been chosen this call
    // fails, while a repeated triangle call just replaces the sizes.
    if (d == nullptr || (d->primitiveKinds & (vxPS2ALLMATLINES | vxPS2ALLMATPOINTS)) != 0) {
        return nullptr;
    }
    d->primitiveKinds = vxPS2ALLMATTRIANGLES;
    d->stride = stride;
    // Sizes are in quadwords, one per cluster and vertex. Stride 4 with 64 strip vertices gives
    // 256, and 20 list triangles give 4 * 20 * 3 = 240.
    d->stripBufferSize = stride * stripVertices;
    d->listBufferSize = stride * listTriangles * 3;
    return node;
}

VxPipelineNode *VxPs2AllMatSetLineBufferSizes(VxPipelineNode *node, VxUInt32 stride,
                                              VxUInt32 stripVertices, VxUInt32 listLines)
{
    if (node == nullptr || stride == 0 || stripVertices < 2 || listLines == 0) {
        return nullptr;
    }
    VxPs2AllMatPipeData *d = initData(node);
    if (d == nullptr || (d->primitiveKinds & (vxPS2ALLMATTRIANGLES | vxPS2ALLMATPOINTS)) != 0) {
        return nullptr;
    }
    d->primitiveKinds = vxPS2ALLMATLINES;
    d->stride = stride;
    d->stripBufferSize = stride * stripVertices;
    // Two vertices per line, so stride 3 with 30 lines gives 180 quadwords.
    d->listBufferSize = 2 * stride * listLines;
    return node;
}

VxPipelineNode *VxPs2AllMatSetPointBufferSizes(VxPipelineNode *node, VxUInt32 stride,
                                               VxUInt32 points)
{
    if (node == nullptr || stride == 0 || points == 0) {
        return nullptr;
    }
    VxPs2AllMatPipeData *d = initData(node);
    if (d == nullptr || (d->primitiveKinds & (vxPS2ALLMATTRIANGLES | vxPS2ALLMATLINES)) != 0) {
        return nullptr;
    }
    d->primitiveKinds = vxPS2ALLMATPOINTS;
    d->stride = stride;
    // Points have no strip form, so stripBufferSize keeps its earlier value. It still matters,
    // because the layout step must succeed for strips as well as lists.
    d->listBufferSize = stride * points;
    return node;
}

VxPipelineNode *VxPs2AllMatSetBufferOffset(VxPipelineNode *node, VxUInt32 offset)
{
    VxPs2AllMatNodeData *p = matPrivateOf(node);
    if (p == nullptr) {
        return nullptr;
    }
    // Node initialisation puts the default offset back, so this must follow it.
    p->vifOffset = offset;
    return node;
}

VxPipelineNode *VxPs2AllMatSetVuCode(VxPipelineNode *node, const void *const *code, VxUInt32 count)
{
    VxPs2AllMatNodeData *p = matPrivateOf(node);
    if (p == nullptr) {
        return nullptr;
    }
    // A null table restores the default programs, and count is then ignored.
    if (code == nullptr) {
        p->vuCode = _vxPs2AllMatDefaultVuCode();
        p->vuCodeCount = vxPS2ALLMATDEFAULTCODECOUNT;
        return node;
    }
    if (count == 0) {
        return nullptr;
    }
    // The table is kept by pointer and not copied, so it must outlive its use by the node.
    p->vuCode = code;
    p->vuCodeCount = count;
    return node;
}

const void *const *VxPs2AllMatGetVuCode(VxPipelineNode *node, VxUInt32 *count)
{
    VxPs2AllMatNodeData *p = matPrivateOf(node);
    if (p == nullptr) {
        return nullptr;
    }
    if (count != nullptr) {
        *count = p->vuCodeCount;
    }
    return p->vuCode;
}

VxPipelineNode *VxPs2AllMatSetCallback(VxPipelineNode *node, VxPs2AllMatCallbackType which,
                                       VxPs2AllMatCallback callback)
{
    VxPs2AllMatNodeData *p = matPrivateOf(node);
    if (p == nullptr || which < vxPS2ALLMATCALLBACKINSTANCETEST ||
        which > vxPS2ALLMATCALLBACKPOSTMESH) {
        return nullptr;
    }
    // The callback carries a tag for the signature it was made with. Checking it stops a function
    // from being stored in a slot that would call it with other arguments.
    const bool isNull = callback.signature == VxPs2AllMatCallback::none;
    VxPs2AllMatCallback::Signature expected = VxPs2AllMatCallback::mesh;
    if (which == vxPS2ALLMATCALLBACKRESENTRYALLOC) {
        expected = VxPs2AllMatCallback::alloc;
    } else if (which == vxPS2ALLMATCALLBACKINSTANCE) {
        expected = VxPs2AllMatCallback::instancing;
    }
    // The instance test and the post-mesh callback are optional and may be cleared. Allocation,
    // instancing and bridge may not, and the range test relies on these three being adjacent in
    // the enum.
    if (isNull ? (which >= vxPS2ALLMATCALLBACKRESENTRYALLOC && which <= vxPS2ALLMATCALLBACKBRIDGE)
               : callback.signature != expected) {
        return nullptr;
    }
    switch (which) {
    case vxPS2ALLMATCALLBACKINSTANCETEST:
        // A cleared callback stores a plain null instead of reading a function pointer that was
        // never set.
        p->instanceTestCallback = isNull ? nullptr : callback.meshCallback;
        break;
    case vxPS2ALLMATCALLBACKRESENTRYALLOC: p->resEntryAllocCallback = callback.resEntryAlloc; break;
    case vxPS2ALLMATCALLBACKINSTANCE: p->instanceCallback = callback.instance; break;
    case vxPS2ALLMATCALLBACKBRIDGE: p->bridgeCallback = callback.meshCallback; break;
    case vxPS2ALLMATCALLBACKPOSTMESH:
        p->postMeshCallback = isNull ? nullptr : callback.meshCallback;
        break;
    }
    return node;
}

VxUInt32 VxPs2AllMatGetVerticesPerBatch(VxPipelineNode *node, VxUInt32 meshHeaderFlags)
{
    VxPs2AllMatNodeData *p = matPrivateOf(node);
    if (p == nullptr) {
        return 0;
    }
    // Gives the count for meshes without morphing; the morph counts are kept apart in the layouts.
    // The result is 0 for a node without private data, so test it before dividing by it.
    return (meshHeaderFlags & 0x9) != 0 ? p->stripLayout.verticesPerBatch
                                        : p->listLayout.verticesPerBatch;
}

VxBool PS2AllMatProcessInitData(VxPipelineNode *node)
{
    VxPs2AllMatNodeData *p = matPrivateOf(node);
    if (p == nullptr) {
        return 0;
    }
    // Emptied first, so a text left by another node can't be taken for this one's.
    lastMessage[0] = '\0';
    // Defaults go in before the first check, so a node refused for lack of init data still holds
    // defined values.
    p->stride = vxPS2ALLMATDEFAULTSTRIDE;
    p->stripLayout.bufferSize = 256;
    p->listLayout.bufferSize = 64;
    p->primitiveKinds = vxPS2ALLMATTRIANGLES;
    if (node->initData == nullptr || node->initDataSize < sizeof(VxPs2AllMatPipeData)) {
        return 0;
    }
    const auto *d = static_cast<const VxPs2AllMatPipeData *>(node->initData);
    // The private stride has eight bits, so 256 becomes 0 and is refused just below.
    p->stride = VxUInt8(d->stride);
    if (p->stride == 0) {
        return 0;
    }
    p->primitiveKinds = d->primitiveKinds != 0 ? d->primitiveKinds : vxPS2ALLMATTRIANGLES;
    p->stripLayout.bufferSize = d->stripBufferSize;
    p->listLayout.bufferSize = d->listBufferSize;
    p->numReadWriteClusters = 0;
    VxUInt32 required = 0;
    for (VxUInt32 slot = 0; slot < vxPS2ALLMATNUMUSERSLOTS; slot++) {
        VxPs2AllMatClusterEntry &entry = p->clusterTable[slot];
        // Cleared before the null test, so an unused slot ends up with attributes 0, which the
        // layout step reads as absent.
        entry = {0, 0};
        const VxClusterDefinition *cluster = d->clusters[slot];
        if (cluster == nullptr) {
            continue;
        }
        const VxUInt32 a = cluster->attributes;
        if ((a & CL_ATTRIB_REQUIRED) != 0) {
            required++;
            entry.attributes = a;
            // Required means the mesh supplies the data and placeholder means room is merely kept
            // for it, so a cluster can't be both.
            if ((a & CL_ATTRIB_PLACEHOLDER) != 0) {
                report(
                    "PS2AllMatProcessInitData; cluster %.100s has both CL_ATTRIB_REQUIRED and "
                    "CL_ATTRIB_PLACEHOLDER set in its attributes - illegal!",
                    cluster->name);
                return 0;
            }
            entry.elementWords = _vxPs2AllMatElementWords(a);
            if ((a & (CL_ATTRIB_READ | CL_ATTRIB_WRITE)) != 0) {
                // Opaque clusters have their data inside the chain, while read or write access
                // needs a separate array, hence the refusal.
                if ((a & CL_ATTRIB_OPAQUE) != 0) {
                    report(
                        "PS2AllMatProcessInitData; cluster %.100s has both (CL_ATTRIB_READ or "
                        "CL_ATTRIB_WRITE) and CL_ATTRIB_OPAQUE set, these are mutually "
                        "incompatible",
                        cluster->name);
                    return 0;
                }
                p->readWriteWords[p->numReadWriteClusters++] = 0;
            } else if (slot >= vxPS2ALLMATUSER1) {
                report(
                    "PS2AllMatProcessInitData; user clusters must have attributes set to "
                    "CL_ATTRIB_PLACEHOLDER or CL_ATTRIB_WRITE or they will have no effect!",
                    nullptr);
                return 0;
            } else if ((a & CL_ATTRIB_DONTFILL) != 0) {
                report(
                    "PS2AllMatProcessInitData; non-user clusters with CL_ATTRIB_DONTFILL "
                    "attributes must also have either CL_ATTRIB_PLACEHOLDER or CL_ATTRIB_WRITE "
                    "attributes, or uninitialised junk will be uploaded to VU1",
                    nullptr);
                return 0;
            }
        } else if ((a & CL_ATTRIB_PLACEHOLDER) != 0) {
            entry.attributes = a;
            entry.elementWords = _vxPs2AllMatElementWords(a);
        } else {
            report("PS2AllMatProcessInitData; %s cluster has unrecognised attributes",
                   kSlotNames[slot]);
            return 0;
        }
    }
    // With placeholders alone there would be nothing to upload, so at least one required cluster
    // is needed.
    if (required == 0) {
        return 0;
    }
    return _vxPs2AllMatComputeBatchLayouts(p);
}

// Derives unit, overlap, cluster positions and batch sizes from the checked cluster table. It
// returns 0 when the stride does not match the clusters or when a buffer can't hold the smallest
// batch.
VxBool _vxPs2AllMatComputeBatchLayouts(VxPs2AllMatNodeData *data)
{
    const VxUInt32 kinds = data->primitiveKinds;
    VxUInt8 listUnit, stripUnit, stripOverlap;
    if ((kinds & 0x1) != 0 || (kinds & 0xFF) == 0) {
        // A list batch must hold whole triangles and fill whole quadwords even with four-byte
        // elements, hence 12, a multiple of 3 and 4. A strip batch repeats the last two vertices
        // of the one before, so no triangle is lost at the seam. Lines need one repeated vertex
        // and points none.
        listUnit = 12, stripUnit = 4, stripOverlap = 2;
    } else if ((kinds & 0xC) != 0) {
        listUnit = 4, stripUnit = 4, stripOverlap = 1;
    } else {
        listUnit = 4, stripUnit = 4, stripOverlap = 0;
    }
    data->listLayout.unit = listUnit;
    data->listLayout.overlap = 0;
    data->stripLayout.unit = stripUnit;
    data->stripLayout.overlap = stripOverlap;
    data->clusterTable[vxPS2ALLMATENDXYZ] = {kEndXyzAttributes,
                                             _vxPs2AllMatElementWords(kEndXyzAttributes)};
    data->clusterTable[vxPS2ALLMATENDNORMAL] = {kEndNormalAttributes,
                                                _vxPs2AllMatElementWords(kEndNormalAttributes)};

    VxUInt32 present = 0;
    bool allOpaque = true;
    VxUInt8 position[vxPS2ALLMATNUMSLOTS] = {};
    for (VxUInt32 slot = 0; slot < vxPS2ALLMATNUMUSERSLOTS; slot++) {
        // Taken before the count goes up, so an absent slot shares the number of the next present
        // one. With XYZ, UV, RGBA and normals the positions are 0, 1, 2 and 3.
        position[slot] = VxUInt8(present);
        const VxUInt32 a = data->clusterTable[slot].attributes;
        if ((a & CL_ATTRIB_REQUIRED) != 0) {
            present++;
            // One required cluster that is not opaque is enough to switch the node to the
            // reference layout. Placeholders have no say.
            allOpaque = allOpaque && (a & CL_ATTRIB_OPAQUE) != 0;
        } else if ((a & CL_ATTRIB_PLACEHOLDER) != 0) {
            present++;
        }
    }
    // The end clusters follow the normal ones, which makes a morphing vertex two quadwords longer.
    // The morph sizes below divide by s + 2 for that reason.
    position[vxPS2ALLMATENDXYZ] = VxUInt8(present);
    position[vxPS2ALLMATENDNORMAL] = VxUInt8(present + 1);
    data->allOpaque = allOpaque ? 1 : 0;
    const VxUInt32 s = data->stride;
    // The stride is the distance between vertices in VU1 memory, so it must equal the number of
    // clusters present, placeholders included.
    if (present != s) {
        return 0;
    }
    // Both layouts must succeed, even if the node will draw just one sort of mesh.
    for (VxPs2AllMatBatchLayout *layout : {&data->listLayout, &data->stripLayout}) {
        const VxUInt32 u = layout->unit, d = layout->overlap, S = layout->bufferSize;
        VxUInt32 c, b, cm, bm;
        if (allOpaque) {
            // Rounds down to whole units. A strip buffer of 256 with stride 4 gives 64 vertices,
            // and a list buffer of 240 gives 60.
            c = S / s / u * u;
            if (c < u) {
                return 0;
            }
            // The quadword count of a DMA tag has 16 bits, so a segment may hold at most 65535.
            // For 64 vertices the divisor is 128 + 5 + 16 + 12 = 161, which allows 407 batches.
            b = 65535 / (2 * c + 5 + matCeilDiv(c, 4) + matCeilDiv(3 * c, 16));
            cm = S / (s + 2) / u * u;
            bm = 65535 / (2 * cm + 7 + matCeilDiv(cm, 4) + 2 * matCeilDiv(3 * cm, 16) +
                          matCeilDiv(3 * cm, 4));
        } else {
            // Less the overlap, the count is a multiple of the unit, so each batch starts on a
            // quadword boundary of the referenced arrays, as DMA needs. For strips, 256 / 4 = 64
            // becomes 62; the next batch starts at vertex 60, byte 720 of a three-float array,
            // which is 45 quadwords.
            c = roundToUnits(S / s, u, d);
            if (c < u + d) {
                return 0;
            }
            // Referenced data breaks the chain up, so each batch is a segment of its own.
            b = 1;
            cm = roundToUnits(S / (s + 2), u, d);
            bm = 1;
        }
        layout->verticesPerBatch = c;
        layout->batchesPerSegment = b;
        layout->morphVerticesPerBatch = cm;
        layout->morphBatchesPerSegment = bm;
        for (VxUInt32 slot = 0; slot < vxPS2ALLMATNUMSLOTS; slot++) {
            layout->clusters[slot] = {position[slot], {0, 0, 0}, 0, 0};
        }
    }
    return 1;
}

VxBool _vxPs2AllMatPipelineNodeInit(VxPipelineNode *node)
{
    VxPs2AllMatNodeData *p = matPrivateOf(node);
    if (p == nullptr) {
        return 0;
    }
    // Wipes whatever was set earlier, callbacks included. It must come before the init data is
    // processed, which fills in parts of this same block.
    std::memset(p, 0, sizeof(*p));
    if (!PS2AllMatProcessInitData(node)) {
        return 0;
    }
    // Set after the checks, so a refused node keeps a null code table.
    p->vuCode = _vxPs2AllMatDefaultVuCode();
    p->vuCodeCount = vxPS2ALLMATDEFAULTCODECOUNT;
    p->vifOffset = vxPS2ALLMATDEFAULTVIFOFFSET;
    return 1;
}
