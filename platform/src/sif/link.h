// The SIF's two DMA directions as both sides' libraries use them: every
// packet and transfer from one processor to the other goes through its
// direction's channel in order and lands after a time that grows with its
// size.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "ps2/console.h"

namespace ps2::sif {

enum Dir { kToIop = 0, kToEe = 1 };

// Copies `size` bytes from `src` to `dst` (a transfer in whole quadwords: the
// destination is written up to the next multiple of 16, beyond the source's
// bytes with zeros), landing after the channel's earlier work; `landed` then
// runs in interrupt context. Returns the transfer's number (from 1 on).
uint32_t Transfer(Dir dir, void* dst, const void* src, int size, std::function<void()> landed = {});
// Last transfer number of `dir` that has landed.
uint32_t Landed(Dir dir);

// Sends a command packet (header included) with its extra data: the extra
// data lands first, then the packet goes to the receiving side's handler for
// `cid` (in interrupt context there). `system` packets run `sys` instead of
// a handler. Returns the packet's transfer number, or 0 for a bad packet.
uint32_t SendPacket(Dir dir, int cid, const void* packet, int packet_size, const void* src_extra,
                    void* dest_extra, int size_extra);
uint32_t SendSystem(Dir dir, std::function<void()> sys, int bytes = 64);
// Bumped at every IOP reset: work queued for the old IOP is dropped.
uint32_t IopGeneration();

// A side's user handler table (set by its sceSifSetCmdBuffer).
struct HandlerEntry {
    void (*func)(void*, void*);
    void* data;
};
struct HandlerTable {
    HandlerEntry* entries = nullptr;
    int count = 0;
};
HandlerTable& Handlers(Dir to);
// System command handlers (ids with bit 31 set), by the low bits.
void SetSystemHandler(Dir to, int cid, void (*func)(void*, void*), void* data);
// A side's sceSifSetCmdBuffer and sceSifAddCmdHandler.
void* SetCmdBuffer(Dir to, void* buffer, int num);
void AddCmdHandler(Dir to, int cid, void (*handler)(void*, void*), void* data);

}  // namespace ps2::sif
