// The EE's side of the audio command link to VXA (the packet and its types:
// vxa_link_protocol.h): packets sent as SIF user command 0 and received as
// command 1, a receiver thread fed by the SIF handler, a send lock, SPU2
// uploads through the IOP's 32 KB work area in pieces with a queue behind
// them, and the synchronous request pattern (the caller sleeps until the
// answer wakes it).
#pragma once
#include <cstddef>
#include <cstdint>

#include "ps2/sif.h"
#include "vxa_link_protocol.h"

namespace ee {

using namespace vxa;

constexpr uint32_t kVxaRPCRing = 128;
constexpr int kVxaRPCHandshakePolls = 600;
constexpr int kVxaRPCOpenerPriority = 50;
constexpr int kVxaRPCStackSize = 2048;

using VxaRPCHandler = void (*)(void* userData, uint32_t type, uint32_t param1, uint32_t param2,
                               uint32_t callback);
using VxaRPCCompletion = void (*)(uint32_t param1, uint32_t param2);

int VxaRPCOpen(VxaRPCHandler handler, void* userData, int priority);
void VxaRPCClose();
// Sends one command (queued behind a transfer through the work area for
// types 7 and 8); never waits for the IOP. 0 when the link is closed.
int VxaRPCTransfer(uint32_t dst, uint32_t src, uint32_t size, uint32_t type, uint32_t reserved,
                   uint32_t callback, uint32_t param1, uint32_t param2);
int VxaRPCGetIOPRAMBusy();

// A completion routine as the `callback` word of a transfer: the IOP echoes
// the word and the link calls only routines registered here. 0 when the
// table is full.
uint32_t VxaRPCRegisterCompletion(VxaRPCCompletion completion);
void VxaRPCUnregisterCompletion(uint32_t token);

// The synchronous request pattern: sends the even request `type` with the
// caller's thread id as `callback` and, with `withResult`, a result word the
// link handed out as `param1` (else `param1` as given), then sleeps until the
// answer. Returns 1 with the answer's `param2` in *result, or 0 when the link
// is closed or the answer was lost.
int VxaRPCRequest(uint32_t type, int withResult, uint32_t param1, uint32_t param2, uint32_t* result);

// The link's state, for the output object and for tests.
extern uint32_t _RPCIOPVersion;
extern uint32_t _vxaGRPCDMAWorkArea;
extern int _vxaGoldThreadPriority;
extern int _RPCOpen;
extern int _RPCIRQSema;
extern int _RPCTransferSema;
int VxaRPCThreadId();
// Packets dropped because the receive ring was full, and queued commands
// dropped because the queue was full.
uint32_t VxaRPCDroppedPackets();
uint32_t VxaRPCDroppedCommands();

// Receiving (SIF handler, interrupt context) and processing (receiver thread).
void _VxaRPCSifIntHandler(void* packet, void* data);
int _VxaRPCProcessSystemCommand(VxaRPCPacket* packet);

}  // namespace ee
