// The GIF's paths as VIF1 and VU1 reach them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ps2::gif {

// PATH1: the GIF packet at quadword `qaddr` of VU1 data memory, up to its
// EOP tag (wrapping at the memory's end).
void Path1Kick(const uint8_t* vu1_mem, uint32_t mem_bytes, uint32_t qaddr);

// PATH2 (VIF1 DIRECT/DIRECTHL): quadwords in order; the packet may span
// several calls. False when PATH3 holds the bus in the middle of a packet:
// nothing was taken and VIF1 is woken by Vif1Wake() once PATH3 lets go.
bool Path2CanSend();
void Path2Send(const uint32_t* words, size_t qwords);
bool Path2InPacket();

// VIF1's MSKPATH3.
void SetPath3Mask(bool masked);
// PATH3 has data to send: FIFO not empty, or channel 2 running.
bool Path3Pending();
// PATH3 is inside a GIF packet.
bool Path3InPacket();
// PATH3 is inside a packet, or unmasked with data to send (what FLUSHA
// waits for).
bool Path3Holds();
// VIF1 waits for PATH3: with `one_packet`, it gives PATH3 the bus until
// PATH3 ends a packet (or runs out of data); otherwise it waits for PATH3 to
// stop holding the bus. Vif1Wake() is called when the wait is over.
void WaitForPath3(bool one_packet);
// Defined by VIF1: the GIF no longer holds it up.
void Vif1Wake();

}  // namespace ps2::gif
