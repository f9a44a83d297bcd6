// The VIFs in front of VU0 and VU1: their registers, their FIFOs as the CPU
// writes them, and the VIF codes they execute from DMA channels 0 and 1.
#pragma once
#include <cstdint>

// Register blocks: VIF0 at 0x10003800, VIF1 at 0x10003C00.
constexpr uint32_t VIF0_BASE = 0x10003800;
constexpr uint32_t VIF1_BASE = 0x10003C00;
constexpr uint32_t VIF_STAT_OFF = 0x00;
constexpr uint32_t VIF_FBRST_OFF = 0x10;
constexpr uint32_t VIF_ERR_OFF = 0x20;
constexpr uint32_t VIF_MARK_OFF = 0x30;
constexpr uint32_t VIF_CYCLE_OFF = 0x40;
constexpr uint32_t VIF_MODE_OFF = 0x50;
constexpr uint32_t VIF_NUM_OFF = 0x60;
constexpr uint32_t VIF_MASK_OFF = 0x70;
constexpr uint32_t VIF_CODE_OFF = 0x80;
constexpr uint32_t VIF_ITOPS_OFF = 0x90;
constexpr uint32_t VIF_BASE_OFF = 0xA0;  // VIF1
constexpr uint32_t VIF_OFST_OFF = 0xB0;  // VIF1
constexpr uint32_t VIF_TOPS_OFF = 0xC0;  // VIF1
constexpr uint32_t VIF_ITOP_OFF = 0xD0;
constexpr uint32_t VIF_TOP_OFF = 0xE0;  // VIF1
constexpr uint32_t VIF_R0_OFF = 0x100;  // R0-R3 at 0x100-0x130
constexpr uint32_t VIF_C0_OFF = 0x140;  // C0-C3 at 0x140-0x170
constexpr uint32_t VIF0_STAT = VIF0_BASE + VIF_STAT_OFF;
constexpr uint32_t VIF0_FBRST = VIF0_BASE + VIF_FBRST_OFF;
constexpr uint32_t VIF0_ERR = VIF0_BASE + VIF_ERR_OFF;
constexpr uint32_t VIF1_STAT = VIF1_BASE + VIF_STAT_OFF;
constexpr uint32_t VIF1_FBRST = VIF1_BASE + VIF_FBRST_OFF;
constexpr uint32_t VIF1_ERR = VIF1_BASE + VIF_ERR_OFF;
// FIFOs: a quadword written as four words (or two 64-bit halves), in order.
constexpr uint32_t VIF0_FIFO = 0x10004000;
constexpr uint32_t VIF1_FIFO = 0x10005000;

// STAT bits.
constexpr uint32_t VIF_STAT_VPS_MASK = 0x3;  // 0 idle, 1 waiting for data, 2 decoding, 3 moving data
constexpr uint32_t VIF_STAT_VEW = 0x4;
constexpr uint32_t VIF_STAT_VGW = 0x8;
constexpr uint32_t VIF_STAT_MRK = 0x40;
constexpr uint32_t VIF_STAT_DBF = 0x80;
constexpr uint32_t VIF_STAT_VSS = 0x100;
constexpr uint32_t VIF_STAT_VFS = 0x200;
constexpr uint32_t VIF_STAT_VIS = 0x400;
constexpr uint32_t VIF_STAT_INT = 0x800;
constexpr uint32_t VIF_STAT_ER0 = 0x1000;
constexpr uint32_t VIF_STAT_ER1 = 0x2000;
constexpr uint32_t VIF_STAT_FQC_SHIFT = 24;
// FBRST bits.
constexpr uint32_t VIF_FBRST_RST = 0x1, VIF_FBRST_FBK = 0x2, VIF_FBRST_STP = 0x4, VIF_FBRST_STC = 0x8;
// ERR bits.
constexpr uint32_t VIF_ERR_MII = 0x1, VIF_ERR_ME0 = 0x2, VIF_ERR_ME1 = 0x4;

namespace ps2::vif {

// VIF codes (bits 24-30 of a code word; bit 31 asks for an interrupt).
enum Cmd : uint32_t {
    kNop = 0x00,
    kStcycl = 0x01,
    kOffset = 0x02,
    kBase = 0x03,
    kItop = 0x04,
    kStmod = 0x05,
    kMskpath3 = 0x06,
    kMark = 0x07,
    kFlushe = 0x10,
    kFlush = 0x11,
    kFlusha = 0x13,
    kMscal = 0x14,
    kMscalf = 0x15,
    kMscnt = 0x17,
    kStmask = 0x20,
    kStrow = 0x30,
    kStcol = 0x31,
    kMpg = 0x4A,
    kDirect = 0x50,
    kDirecthl = 0x51,
    kUnpack = 0x60,
};
// UNPACK formats (vn << 2 | vl), OR'd into 0x60.
enum UnpackFormat : uint32_t {
    kS32 = 0x0,
    kS16 = 0x1,
    kS8 = 0x2,
    kV2_32 = 0x4,
    kV2_16 = 0x5,
    kV2_8 = 0x6,
    kV3_32 = 0x8,
    kV3_16 = 0x9,
    kV3_8 = 0xA,
    kV4_32 = 0xC,
    kV4_16 = 0xD,
    kV4_8 = 0xE,
    kV4_5 = 0xF,
};
constexpr uint32_t kUnpackMask = 0x10;   // cmd bit: apply MASK
constexpr uint32_t kUnpackUsn = 0x4000;  // imm bit: unsigned
constexpr uint32_t kUnpackFlg = 0x8000;  // imm bit: ADDR relative to TOPS (VIF1)
constexpr uint32_t kCodeIrq = 0x80000000u;

constexpr uint32_t Code(uint32_t cmd, uint32_t num = 0, uint32_t imm = 0) {
    return cmd << 24 | (num & 0xFF) << 16 | (imm & 0xFFFF);
}
constexpr uint32_t Unpack(uint32_t fmt, uint32_t num, uint32_t addr, bool masked = false, bool usn = false,
                          bool flg = false) {
    return Code(kUnpack | fmt | (masked ? kUnpackMask : 0), num,
                (addr & 0x3FF) | (usn ? kUnpackUsn : 0) | (flg ? kUnpackFlg : 0));
}
constexpr uint32_t Stcycl(uint32_t cl, uint32_t wl) {
    return Code(kStcycl, 0, (wl & 0xFF) << 8 | (cl & 0xFF));
}

// Writes one quadword into VIF `unit`'s FIFO, as the CPU does.
void WriteFifo(int unit, const void* qword);

}  // namespace ps2::vif
