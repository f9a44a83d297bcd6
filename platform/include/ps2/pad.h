// The controller library (libpad) over PADMAN on the IOP: two controller
// ports (slot 0 of each; slots 1-3 exist only behind a multitap, and none is
// connected), each with a DUALSHOCK 2 or a digital pad, or nothing.
//
// The pads are played from the session's controller script (below). The IOP
// side (PADMAN, with SIO2MAN under it) talks to the pads once per V-blank: it
// latches the script's input of that frame, moves the port's state, runs
// pending commands and writes the report into the port's pad area, from
// where scePadRead takes it. Without PADMAN loaded the library does nothing:
// scePadInit waits for the module as a console waits for its server.
//
// Controller script: a text file, one change per line, '#' starts a comment.
//     <frame> <port> <item> [<item> ...]
// <frame> is the session's V-blank count (the frames of earlier programs
// included) from which the change holds; <port> is 0 or 1. Items:
//     +<button>            hold the button (pressure 255)
//     -<button>            let it go (pressure 0)
//     <button>=<0..255>    hold it with that pressure (0 lets it go)
//     lx= ly= rx= ry=<0..255>   stick axis (128 centre; 0 left/up)
//     release              let every button go, sticks back to 128
//     disconnect           pull the controller out
//     connect[=dualshock2|=digital]   plug one in (a DUALSHOCK 2 unless
//                          digital is named); both ports start with a
//                          DUALSHOCK 2 in digital mode
// Buttons: select l3 r3 start up right down left l2 r2 l1 r1 triangle circle
// cross square. Lines that do not parse are reported in the session log and
// skipped. Changes of one frame apply in file order. A script of more than
// 16 MB, or with a line of more than 4096 bytes, is refused whole (one line
// in the session log says why) and the pads are left alone.
//
// Motor changes that reach a pad (after scePadSetActAlign) are written to the
// session log: "PAD: frame <n> port <p> slot <s> motors <small> <large>".
#pragma once
#include <cstdint>

// Port states (scePadGetState).
enum {
    scePadStateDiscon = 0,
    scePadStateFindPad = 1,
    scePadStateFindCTP1 = 2,
    scePadStateExecCmd = 5,
    scePadStateStable = 6,
    scePadStateError = 7,
};
// Request states (scePadGetReqState).
enum {
    scePadReqStateComplete = 0,
    scePadReqStateFaild = 1,
    scePadReqStateBusy = 2,
};
// scePadInfoMode terms.
enum {
    InfoModeCurID = 1,
    InfoModeCurExID = 2,
    InfoModeCurExOffs = 3,
    InfoModeIdTable = 4,
};
// scePadInfoAct terms.
enum {
    InfoActFunc = 1,
    InfoActSub = 2,
    InfoActSize = 3,
    InfoActCurr = 4,
};
// Button bits of the report's two button bytes read as (byte 2 << 8) | byte 3;
// a report holds them inverted (0 = pressed).
enum {
    SCE_PADL2 = 0x0001,
    SCE_PADR2 = 0x0002,
    SCE_PADL1 = 0x0004,
    SCE_PADR1 = 0x0008,
    SCE_PADRup = 0x0010,     // triangle
    SCE_PADRright = 0x0020,  // circle
    SCE_PADRdown = 0x0040,   // cross
    SCE_PADRleft = 0x0080,   // square
    SCE_PADselect = 0x0100,
    SCE_PADi = 0x0200,  // L3
    SCE_PADj = 0x0400,  // R3
    SCE_PADstart = 0x0800,
    SCE_PADLup = 0x1000,
    SCE_PADLright = 0x2000,
    SCE_PADLdown = 0x4000,
    SCE_PADLleft = 0x8000,
};

// The 32-byte report scePadRead gives.
struct scePadData {
    uint8_t status;                          // 0: valid; 0xFF: no report
    uint8_t mode;                            // id << 4 | report length in half-words (0x41, 0x73, 0x79)
    uint8_t buttons[2];                      // inverted: byte 2 is bits 8-15, byte 3 bits 0-7
    uint8_t rjoy_h, rjoy_v, ljoy_h, ljoy_v;  // sticks, 128 centre
    // Pressures 0..255 (mode 0x79): right, left, up, down, triangle, circle,
    // cross, square, L1, R1, L2, R2.
    uint8_t press[12];
    uint8_t reserved[12];
};
static_assert(sizeof(scePadData) == 32);
static_assert(__builtin_offsetof(scePadData, rjoy_h) == 4);
static_assert(__builtin_offsetof(scePadData, press) == 8);

// The port's 256-byte area (64-byte aligned) that the IOP writes into: two
// 128-byte frames, the one of an even V-blank first; the newest holds the
// report that scePadRead returns.
struct scePadDmaFrame {
    uint32_t frame;     // V-blank count when written
    uint8_t state;      // port state
    uint8_t req_state;  // request state
    uint8_t ok;         // 1 when the report is valid
    uint8_t reserved0;
    uint8_t data[32];  // the report (scePadData)
    uint32_t length;   // bytes of the report the pad sent
    uint8_t reserved1[84];
};
static_assert(sizeof(scePadDmaFrame) == 128);
static_assert(__builtin_offsetof(scePadDmaFrame, data) == 8);
static_assert(__builtin_offsetof(scePadDmaFrame, length) == 40);
constexpr int scePadDmaBufferMax = 256;

// 1 on success (the library waits for PADMAN first).
int scePadInit(int mode);
// 1 once the library is shut; open ports are closed.
int scePadEnd();
// Opens port/slot with its 256-byte area `addr` (64-byte aligned); 1 or 0
// (library not initialised, bad port or slot, already open, bad area).
int scePadPortOpen(int port, int slot, void* addr);
int scePadPortClose(int port, int slot);
// Port state (scePadState*); 0 for a port that is not open.
int scePadGetState(int port, int slot);
// State of the last command (scePadReqState*); Faild for a port not open.
int scePadGetReqState(int port, int slot);
int scePadSetReqState(int port, int slot, int state);
// Copies the newest report into `data` (32 bytes); the number of bytes the
// pad sent, or 0 when there is no valid report (status 0xFF).
int scePadRead(int port, int slot, unsigned char* data);
// Controller identity and modes (InfoMode* terms); 0 while the controller is
// not identified (states other than FindCTP1 and Stable).
int scePadInfoMode(int port, int slot, int term, int offs);
// Switches a DUALSHOCK 2 to mode offset `offs` (0 digital, 1 analog), `lock`
// 3 locking it there, 2 unlocking; a command: 1 when accepted.
int scePadSetMainMode(int port, int slot, int offs, int lock);
// Pressure-sensitive buttons: 1 when the controller has them.
int scePadInfoPressMode(int port, int slot);
// Commands (1 when accepted): pressures on and off; analog mode only.
int scePadEnterPressMode(int port, int slot);
int scePadExitPressMode(int port, int slot);
// Actuators: actno -1 asks their number; otherwise InfoAct* terms.
int scePadInfoAct(int port, int slot, int actno, int term);
// Maps the six bytes of scePadSetActDirect onto actuators (0 small motor, 1
// large motor, 0xFF none); a command: 1 when accepted.
int scePadSetActAlign(int port, int slot, const unsigned char* data);
// Motor values from the next V-blank on (small: on when non-zero; large:
// 0..255); 1 when the port is open.
int scePadSetActDirect(int port, int slot, const unsigned char* data);
