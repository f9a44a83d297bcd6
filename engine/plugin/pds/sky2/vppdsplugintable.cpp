// The plugin pipe table: the pipes the plugins ask for by id.
#include <iterator>

#include "ps2allinst.h"
#include "ps2allim3d.h"
#include "vppds.h"
#include "vppds2d.h"
#include "vppdslightmap.h"
#include "vppdsmatfx.h"
#include "vppdspatch.h"
#include "vppdsptank.h"
#include "vppdsskin.h"
#include "vppdsstream.h"
#include "vppdsskin.h"

namespace {

// The material descriptors keep a pointer to a record like this one, so it has to live at
// namespace scope as long as they do. The count has to match the length of the program array.
const VpPdsVuCode skinCode{vpPdsSkinVuCode, vxPS2ALLVU1NUMPROGRAMS};

// Filler for the cluster slots a pipe leaves unused: no cluster definition, and the slot count
// itself as an index, which is one past the last valid slot.
constexpr VpPdsClusterEntry kEnd{nullptr, vxPS2ALLMATNUMUSERSLOTS};

// In the braces, the second number is three plus one for each cluster flag passed: colour and the
// first user slot make 5 here, while a pipe with colour alone has 4. The fourth is the third
// divided by 3 and rounded down, 43 / 3 = 14. Adding or dropping a cluster flag therefore means
// revisiting the whole set.
VpPdsPipeDescriptor skinMaterial = _vpPdsWorldMaterialDescriptor(
    vpPDSSKINMATERIALPIPE, &vxClPS2uv, vpPDSCLUSTERRGBA | vpPDSCLUSTERUSER1,
    {3, 5, 43, 14, vpPDSSKINVIFOFFSET}, &skinCode, VpPdsSkinInstance, VxPs2AllMatBridge);

// Skinning needs its own set-up call here, while the instancing side is handled by the material
// pipe that the table pairs with this one.
VpPdsObjectPipeDescriptor skinAtomic{
    vpID_PDSPLUGIN, vpPDSSKINATOMICPIPE, VpPdsSkinAtomicSetup, nullptr, nullptr, nullptr};

// The 2D material pipes: two clusters of their own, instances in frame
// memory, programs 0 perspective and 1 parallel.
const VpPdsVuCode strokeCode{vpPds2DStrokeVuCode, 2};
const VpPdsVuCode fontCode{vpPds2DFontVuCode, 2};
const VpPdsVuCode fillCode{vpPds2DFillVuCode, 2};

// Builds a complete descriptor by hand instead of going through the world helper, because these
// pipes have none of the world clusters. The two definitions go into consecutive user slots, c6 in
// the first and c7 in the next.
VpPdsPipeDescriptor material2D(VxUInt32 number, VxClusterDefinition *c6, VxClusterDefinition *c7,
                               VxUInt32 kind, VxUInt32 size1, VxUInt32 size2, VxUInt32 vifOffset,
                               const VpPdsVuCode *code, VxPs2AllMatInstanceCallback instance)
{
    // The initialisers are positional, so their order must follow the descriptor's fields. The
    // literal 2 after the kind agrees with the two clusters filled in above it, and the eight
    // fillers bring the cluster list to ten entries.
    return {vpID_PDSPLUGIN,
            number,
            {{c6, vxPS2ALLMATUSER1},
             {c7, vxPS2ALLMATUSER1 + 1},
             kEnd,
             kEnd,
             kEnd,
             kEnd,
             kEnd,
             kEnd,
             kEnd,
             kEnd},
            kind,
            2,
            size1,
            size2,
            vifOffset,
            code,
            nullptr,
            VxPs2AllIm3DResEntryAlloc,
            instance,
            VpPds2DBridge,
            {nullptr, nullptr}};
}

// Kind 6 goes with a second size of 0, here and in the font and patch pipes. The kind 3 pipes give
// a third of the first size there instead.
VpPdsPipeDescriptor strokeMaterial =
    material2D(vpPDS2DSTROKEMATPIPE, &vpClPS2stroke1, &vpClPS2stroke2, 6, 40, 0, 240, &strokeCode,
               VpPds2DStrokeInstance);
VpPdsPipeDescriptor fontMaterial = material2D(vpPDS2DFONTMATPIPE, &vpClPS2font1, &vpClPS2font2, 6,
                                              12, 0, 228, &fontCode, VpPds2DFontInstance);
// Kind 3, so the second size is filled in: 80 / 3 rounded down is 26.
VpPdsPipeDescriptor fillMaterial = material2D(vpPDS2DFILLMATPIPE, &vpClPS2fill1, &vpClPS2fill2, 3,
                                              80, 26, 240, &fillCode, VpPds2DFillInstance);
VpPdsObjectPipeDescriptor strokeObject{vpID_PDSPLUGIN, vpPDS2DSTROKEPIPE, VpPds2DStrokeSetup,
                                       nullptr,        nullptr,           nullptr};
VpPdsObjectPipeDescriptor fontObject{vpID_PDSPLUGIN, vpPDS2DFONTPIPE, VpPds2DFontSetup,
                                     nullptr,        nullptr,         nullptr};
VpPdsObjectPipeDescriptor fillObject{vpID_PDSPLUGIN, vpPDS2DFILLPIPE, VpPds2DFillSetup,
                                     nullptr,        nullptr,         nullptr};

// The lightmap pipes: the world clusters with both texture-coordinate sets,
// two programs (0, 1 with culling).
const VpPdsVuCode lightmapCode{vpPdsLightmapVuCode, vpPDSLIGHTMAPNUMPROGRAMS};

// Both coordinate sets travel in one cluster definition, so choosing the two-set version leaves
// the second number at 4, the same as for a one-set world pipe with colours.
VpPdsPipeDescriptor lightmapMaterial =
    _vpPdsWorldMaterialDescriptor(vpPDSLIGHTMAPMATERIALPIPE, &vxClPS2uv2, vpPDSCLUSTERRGBA,
                                  {3, 4, 56, 18, vpPDSLIGHTMAPVIFOFFSET}, &lightmapCode,
                                  VxPs2AllMatInstanceWorld, VpPdsLightmapBridge);
// The lightmap object pipes are the ones here that fill the slot after set-up, with a finalize
// callback; the other object pipes leave it null. Atomic and sector share that callback and differ
// in their set-up.
VpPdsObjectPipeDescriptor lightmapAtomic{vpID_PDSPLUGIN,
                                         vpPDSLIGHTMAPATOMICPIPE,
                                         VpPdsLightmapAtomicSetup,
                                         VpPdsLightmapFinalize,
                                         nullptr,
                                         nullptr};
VpPdsObjectPipeDescriptor lightmapSector{vpID_PDSPLUGIN,
                                         vpPDSLIGHTMAPSECTORPIPE,
                                         VpPdsLightmapSectorSetup,
                                         VpPdsLightmapFinalize,
                                         nullptr,
                                         nullptr};

// The material-effects pipes: 28 programs, four per effect type.
const VpPdsVuCode matfxCode[4] = {{_vpPdsMatFxVuCode(0), vpPDSMATFXNUMPROGRAMS},
                                  {_vpPdsMatFxVuCode(1), vpPDSMATFXNUMPROGRAMS},
                                  {_vpPdsMatFxVuCode(2), vpPDSMATFXNUMPROGRAMS},
                                  {_vpPdsMatFxVuCode(3), vpPDSMATFXNUMPROGRAMS}};

// The caller must pick the code entry that fits the other two arguments: 0 and 1 for one and two
// coordinate sets, 2 and 3 for the same skinned. Nothing here checks the match.
VpPdsPipeDescriptor matfxMaterial(VxUInt32 number, VxClusterDefinition *uv, bool skinned,
                                  const VpPdsVuCode *code)
{
    // Skinning adds a user cluster, so each vertex takes 5 quadwords instead of 4 and the batch
    // shrinks. The VIF offset is the product of the two: 36 * 5 = 180 skinned, 56 * 4 = 224 plain.
    // Change a batch size and the matching offset constant must follow. Both forms use the same
    // bridge, which selects the effect for each mesh.
    return skinned ? _vpPdsWorldMaterialDescriptor(number, uv, vpPDSCLUSTERRGBA | vpPDSCLUSTERUSER1,
                                                   {3, 5, 36, 12, vpPDSMATFXSKINVIFOFFSET}, code,
                                                   VpPdsSkinInstance, VpPdsMatFxBridge)
                   : _vpPdsWorldMaterialDescriptor(number, uv, vpPDSCLUSTERRGBA,
                                                   {3, 4, 56, 18, vpPDSMATFXVIFOFFSET}, code,
                                                   VxPs2AllMatInstanceWorld, VpPdsMatFxBridge);
}

VpPdsPipeDescriptor matfxMaterial1 =
    matfxMaterial(vpPDSMATFXATOMICMATPIPE, &vxClPS2uv, false, &matfxCode[0]);
VpPdsPipeDescriptor matfxMaterial2 =
    matfxMaterial(vpPDSMATFXATOMICMAT2PIPE, &vxClPS2uv2, false, &matfxCode[1]);
VpPdsPipeDescriptor matfxSkinMaterial1 =
    matfxMaterial(vpPDSMATFXSKINMATPIPE, &vxClPS2uv, true, &matfxCode[2]);
VpPdsPipeDescriptor matfxSkinMaterial2 =
    matfxMaterial(vpPDSMATFXSKINMAT2PIPE, &vxClPS2uv2, true, &matfxCode[3]);
// The plain object set-up is enough, because the effect is chosen per mesh in the material pipe's
// bridge.
VpPdsObjectPipeDescriptor matfxAtomic1{
    vpID_PDSPLUGIN, vpPDSMATFXATOMICPIPE, VxPs2AllAtomicSetup, nullptr, nullptr, nullptr};
VpPdsObjectPipeDescriptor matfxAtomic2{
    vpID_PDSPLUGIN, vpPDSMATFXATOMIC2PIPE, VxPs2AllAtomicSetup, nullptr, nullptr, nullptr};
// Sectors have no material pipes of their own: the table pairs this one with the atomic material
// pipe of the same number of coordinate sets.
VpPdsObjectPipeDescriptor matfxSector1{
    vpID_PDSPLUGIN, vpPDSMATFXSECTORPIPE, VxPs2AllSectorSetup, nullptr, nullptr, nullptr};
VpPdsObjectPipeDescriptor matfxSector2{
    vpID_PDSPLUGIN, vpPDSMATFXSECTOR2PIPE, VxPs2AllSectorSetup, nullptr, nullptr, nullptr};
VpPdsObjectPipeDescriptor matfxSkin1{
    vpID_PDSPLUGIN, vpPDSMATFXSKINPIPE, VpPdsSkinAtomicSetup, nullptr, nullptr, nullptr};
VpPdsObjectPipeDescriptor matfxSkin2{
    vpID_PDSPLUGIN, vpPDSMATFXSKIN2PIPE, VpPdsSkinAtomicSetup, nullptr, nullptr, nullptr};

// The patch pipe: control points as points, 64 (four patches) a batch.
const VpPdsVuCode patchCode{vpPdsPatchVuCode, vpPDSPATCHNUMPROGRAMS};
// The batch must stay a multiple of 16, since the VU1 program steps through whole patches and
// ignores a remainder: 64 / 16 = 4 patches, and 64 points of 4 quadwords give the offset of 256.
VpPdsPipeDescriptor patchMaterial = _vpPdsWorldMaterialDescriptor(
    vpPDSPATCHMATERIALPIPE, &vxClPS2uv, vpPDSCLUSTERRGBA, {6, 4, 64, 0, vpPDSPATCHVIFOFFSET},
    &patchCode, VxPs2AllMatInstanceWorld, VxPs2AllMatBridge);
// This set-up runs the ordinary atomic set-up first, then uploads the subdivision constants and
// the screen clip pair to quadwords 953 to 955, where the patch programs read them.
VpPdsObjectPipeDescriptor patchAtomic{
    vpID_PDSPLUGIN, vpPDSPATCHATOMICPIPE, VpPdsPatchAtomicSetup, nullptr, nullptr, nullptr};

// The stream-selected pipes: three ids of each family, each with its own
// descriptor; the object pipes leave each material its own pipe.
const VpPdsVuCode streamCode[2][3] = {
    {{_vpPdsStreamVuCode(0, false), vpPDSSTREAMNUMPROGRAMS},
     {_vpPdsStreamVuCode(1, false), vpPDSSTREAMNUMPROGRAMS},
     {_vpPdsStreamVuCode(2, false), vpPDSSTREAMNUMPROGRAMS}},
    {{_vpPdsStreamVuCode(0, true), vpPDSSTREAMNUMPROGRAMS},
     {_vpPdsStreamVuCode(1, true), vpPDSSTREAMNUMPROGRAMS},
     {_vpPdsStreamVuCode(2, true), vpPDSSTREAMNUMPROGRAMS}},
};

// The family is used directly as an index into the tables below, so it must be 0, 1 or 2.
VpPdsPipeDescriptor streamMaterial(VxUInt32 number, VxUInt32 family, bool skinned)
{
    // First index skinned, second family. No colour cluster is requested, so the second number is
    // 3, or 4 with the skin's user cluster. The offset is again that number times the batch size:
    // 80 * 3 = 240, 52 * 3 = 156, 48 * 4 = 192, 32 * 4 = 128.
    static constexpr VpPdsBufferSettings buffers[2][3] = {
        {{3, 3, 80, 26, 240}, {3, 3, 52, 17, 156}, {3, 3, 52, 17, 156}},
        {{3, 4, 48, 16, 192}, {3, 4, 32, 10, 128}, {3, 4, 32, 10, 128}},
    };
    // Indexed by family, in the same order as the columns of the buffer table and the code table.
    static constexpr VxPs2AllMatBridgeCallback bridges[3] = {
        VpPdsStreamBridge, VpPdsStreamDualBridge, VpPdsStreamEnvBridge};
    // Family 1 is the one that takes two coordinate sets.
    return _vpPdsWorldMaterialDescriptor(
        number, family == 1 ? &vxClPS2uv2 : &vxClPS2uv, skinned ? vpPDSCLUSTERUSER1 : 0,
        buffers[skinned ? 1 : 0][family], &streamCode[skinned ? 1 : 0][family],
        skinned ? VpPdsSkinInstance : VxPs2AllMatInstanceWorld, bridges[family]);
}

// Ids 0x50002-0x5000A, then 0x5000C-0x50014.
VpPdsPipeDescriptor streamMaterials[18] = {
#define STREAM_FAMILY(first, family, skinned)                                           \
    streamMaterial(first, family, skinned), streamMaterial(first + 1, family, skinned), \
        streamMaterial(first + 2, family, skinned)
    STREAM_FAMILY(vpPDSSTREAMMATPIPE, 0, false),
    STREAM_FAMILY(vpPDSSTREAMDUALMATPIPE, 1, false),
    STREAM_FAMILY(vpPDSSTREAMENVMATPIPE, 2, false),
    STREAM_FAMILY(vpPDSSTREAMSKINMATPIPE, 0, true),
    STREAM_FAMILY(vpPDSSTREAMSKINDUALMATPIPE, 1, true),
    STREAM_FAMILY(vpPDSSTREAMSKINENVMATPIPE, 2, true),
#undef STREAM_FAMILY
};
VpPdsObjectPipeDescriptor streamAtomic{
    vpID_PDSPLUGIN, vpPDSSTREAMATOMICPIPE, VpPdsStreamAtomicSetup, nullptr, nullptr, nullptr};
VpPdsObjectPipeDescriptor streamSkinAtomic{
    vpID_PDSPLUGIN, vpPDSSTREAMSKINPIPE, VpPdsStreamSkinAtomicSetup, nullptr, nullptr, nullptr};

// A row holds the descriptor, the material pipe an object pipe goes with, its own id and its kind.
// Material rows have 0 in the second place. Each object row comes after the row of the material
// pipe it names, for example the patch material before the patch atomic.
const VpPdsPipeEntry kPluginTable[] = {
    {&patchMaterial, 0, vpPDSPATCHMATERIALPIPE, vpPDSMATERIALPIPE, nullptr},
    {&patchAtomic, vpPDSPATCHMATERIALPIPE, vpPDSPATCHATOMICPIPE, vpPDSOBJECTPIPE, nullptr},
    {&matfxMaterial1, 0, vpPDSMATFXATOMICMATPIPE, vpPDSMATERIALPIPE, nullptr},
    {&matfxMaterial2, 0, vpPDSMATFXATOMICMAT2PIPE, vpPDSMATERIALPIPE, nullptr},
    {&matfxAtomic1, vpPDSMATFXATOMICMATPIPE, vpPDSMATFXATOMICPIPE, vpPDSOBJECTPIPE, nullptr},
    {&matfxAtomic2, vpPDSMATFXATOMICMAT2PIPE, vpPDSMATFXATOMIC2PIPE, vpPDSOBJECTPIPE, nullptr},
    {&matfxSector1, vpPDSMATFXATOMICMATPIPE, vpPDSMATFXSECTORPIPE, vpPDSOBJECTPIPE, nullptr},
    {&matfxSector2, vpPDSMATFXATOMICMAT2PIPE, vpPDSMATFXSECTOR2PIPE, vpPDSOBJECTPIPE, nullptr},
    {&strokeMaterial, 0, vpPDS2DSTROKEMATPIPE, vpPDSMATERIALPIPE, nullptr},
    {&strokeObject, vpPDS2DSTROKEMATPIPE, vpPDS2DSTROKEPIPE, vpPDSOBJECTPIPE, nullptr},
    {&fontMaterial, 0, vpPDS2DFONTMATPIPE, vpPDSMATERIALPIPE, nullptr},
    {&fontObject, vpPDS2DFONTMATPIPE, vpPDS2DFONTPIPE, vpPDSOBJECTPIPE, nullptr},
    {&fillMaterial, 0, vpPDS2DFILLMATPIPE, vpPDSMATERIALPIPE, nullptr},
    {&fillObject, vpPDS2DFILLMATPIPE, vpPDS2DFILLPIPE, vpPDSOBJECTPIPE, nullptr},
    {&skinMaterial, 0, vpPDSSKINMATERIALPIPE, vpPDSMATERIALPIPE, nullptr},
    {&skinAtomic, vpPDSSKINMATERIALPIPE, vpPDSSKINATOMICPIPE, vpPDSOBJECTPIPE, nullptr},
    {&lightmapMaterial, 0, vpPDSLIGHTMAPMATERIALPIPE, vpPDSMATERIALPIPE, nullptr},
    {&lightmapAtomic, vpPDSLIGHTMAPMATERIALPIPE, vpPDSLIGHTMAPATOMICPIPE, vpPDSOBJECTPIPE, nullptr},
    {&lightmapSector, vpPDSLIGHTMAPMATERIALPIPE, vpPDSLIGHTMAPSECTORPIPE, vpPDSOBJECTPIPE, nullptr},
    {&matfxSkinMaterial1, 0, vpPDSMATFXSKINMATPIPE, vpPDSMATERIALPIPE, nullptr},
    {&matfxSkinMaterial2, 0, vpPDSMATFXSKINMAT2PIPE, vpPDSMATERIALPIPE, nullptr},
    {&matfxSkin1, vpPDSMATFXSKINMATPIPE, vpPDSMATFXSKINPIPE, vpPDSOBJECTPIPE, nullptr},
    {&matfxSkin2, vpPDSMATFXSKINMAT2PIPE, vpPDSMATFXSKIN2PIPE, vpPDSOBJECTPIPE, nullptr},
};

// The stream-selected registrations, made at the table's end.
VxBool registerStreamPipes()
{
    // Room for the 18 material pipes and the two object pipes, 20 entries. Another object pipe
    // below needs this constant raised. The array ends with the call, while the descriptors it
    // points to have static storage.
    VpPdsPipeEntry entries[std::size(streamMaterials) + 2];
    VxInt32 n = 0;
    for (VpPdsPipeDescriptor &d : streamMaterials) {
        // The id is read from the descriptor, so the entry cannot disagree with it.
        entries[n++] = {&d, 0, d.pipeNumber, vpPDSMATERIALPIPE, nullptr};
    }
    // The 0 in the second place names no material pipe, unlike the object rows of the fixed table.
    entries[n++] = {&streamAtomic, 0, vpPDSSTREAMATOMICPIPE, vpPDSOBJECTPIPE, nullptr};
    entries[n++] = {&streamSkinAtomic, 0, vpPDSSTREAMSKINPIPE, vpPDSOBJECTPIPE, nullptr};
    return _vpPdsRegisterPipes(entries, n);
}

} // namespace

// Registers three groups in turn: the fixed table, the particle pipes and the stream-selected
// pipes. The result is true only if all three succeed, and a failure in one does not keep the
// others from being tried.
VxBool VpPdsRegisterPipeTable()
{
    // The result is kept rather than tested at once, so that the later groups are still
    // registered.
    const VxBool table = _vpPdsRegisterPipes(kPluginTable, VxInt32(std::size(kPluginTable)));
    VxInt32 n = 0;
    // The call also delivers the number of entries through n, so it must come before the
    // registration that uses it.
    const VpPdsPipeEntry *particles = _vpPdsPTankPipeTable(&n);
    const VxBool particlePipes = _vpPdsRegisterPipes(particles, n);
    // The call stands first because && stops at the first false operand: placed after the two
    // stored results, it would be skipped whenever one of them had failed.
    return registerStreamPipes() && table && particlePipes;
}
