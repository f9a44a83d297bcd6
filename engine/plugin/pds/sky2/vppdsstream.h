// The stream-selected pipes: the pipes that stream data names for
// materials and atomics. Their programs transform and light from the
// object's world matrix, so no lights block is uploaded.
#pragma once

#include "ps2all.h"
#include "ps2allvu1.h"
#include "vppds.h"

constexpr VxUInt32 vpPDSSTREAMATOMICPIPE = 0x50001;
constexpr VxUInt32 vpPDSSTREAMSKINPIPE = 0x5000B;
// Material pipes: three of each family, plain, then skinned from 0x5000C.
constexpr VxUInt32 vpPDSSTREAMMATPIPE = 0x50002;
constexpr VxUInt32 vpPDSSTREAMDUALMATPIPE = 0x50005;
constexpr VxUInt32 vpPDSSTREAMENVMATPIPE = 0x50008;
constexpr VxUInt32 vpPDSSTREAMSKINMATPIPE = 0x5000C;
constexpr VxUInt32 vpPDSSTREAMSKINDUALMATPIPE = 0x5000F;
constexpr VxUInt32 vpPDSSTREAMSKINENVMATPIPE = 0x50012;

// VU1 memory of the stream programs (quadword addresses).
constexpr VxUInt32 vpPDSSTREAMVU1SKIN = 724;  // the skin's four vertex counts
constexpr VxUInt32 vpPDSSTREAMVU1BONES = 725; // four rows a bone
constexpr VxUInt32 vpPDSSTREAMVU1ENV = 982;   // environment pass block
constexpr VxUInt32 vpPDSSTREAMVU1DUAL = 985;  // dual pass block
constexpr VxUInt32 vpPDSSTREAMVU1LTM = 991;   // the object's world matrix
// At most 64 bones: the upload's count is 8 bits.
constexpr VxInt32 vpPDSSTREAMMAXBONES = 64;

constexpr uint32_t vpPDSSTREAMVU1IDBASE = 0x53B71600u;
constexpr VxUInt32 vpPDSSTREAMNUMPROGRAMS = 2; // 0, 1 lines
// By family (plain, dual, environment) and skinning.
const void *const *_vpPdsStreamVuCode(VxUInt32 family, bool skinned);

VxBool VpPdsStreamAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
VxBool VpPdsStreamSkinAtomicSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
void VpPdsStreamBridge(VxPs2AllPipeData *record);
void VpPdsStreamDualBridge(VxPs2AllPipeData *record);
void VpPdsStreamEnvBridge(VxPs2AllPipeData *record);
