// The parts of VuPacket that reach the console: the scratchpad form and
// the send on DMA channel 1.
#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "vupacket.h"

VuPacket::VuPacket() : buffer_(reinterpret_cast<Qword*>(ps2::g_scratchpad)) { Reset(); }

void VuPacket::Send() {
    sceDmaChan* ch = sceDmaGetChan(1);
    ch->chcr = (uint32_t(ch->chcr) | D_CHCR_TTE) & ~D_CHCR_TIE;
    sceDmaSend(ch, buffer_);
}
