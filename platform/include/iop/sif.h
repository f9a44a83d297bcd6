// The IOP's side of the SIF: command packets, remote procedure call servers
// and DMA into EE memory.
#pragma once
#include <cstdint>

struct sceSifClientData;

namespace iop {

struct sceSifCmdHdr {
    uint32_t size;
    uint32_t dest;
    int cid;
    uint32_t opt;
};
static_assert(sizeof(sceSifCmdHdr) == 16);

typedef void (*sceSifCmdHandler)(void* packet, void* data);
struct sceSifCmdData {
    sceSifCmdHandler func;
    void* data;
};

void sceSifInitCmd();
sceSifCmdData* sceSifSetCmdBuffer(sceSifCmdData* buffer, int num);
void sceSifAddCmdHandler(int cid, sceSifCmdHandler handler, void* data);
void sceSifRemoveCmdHandler(int cid);
unsigned int sceSifSendCmd(int cid, void* packet, int packet_size, void* src_extra, void* dest_extra,
                           int size_extra);
unsigned int isceSifSendCmd(int cid, void* packet, int packet_size, void* src_extra, void* dest_extra,
                            int size_extra);

struct sceSifDmaData {
    uint32_t data;  // source (IOP address)
    uint32_t addr;  // destination (EE address)
    int size;
    int mode;
};
unsigned int sceSifSetDma(sceSifDmaData* sdd, int count);
int sceSifDmaStat(unsigned int id);

// ---- remote procedure call servers
typedef void* (*sceSifRpcFunc)(int fno, void* data, int size);

struct sceSifQueueData;
struct SifRequest;

struct sceSifServeData {
    uint32_t command;
    sceSifRpcFunc func;
    void* buff;
    int size;  // bytes of the current request in buff
    sceSifRpcFunc cfunc;
    void* cbuff;
    int csize;
    int fno;        // function of the current request
    void* receive;  // where its answer goes (EE address)
    int rsize;
    SifRequest* request;    // the current request
    sceSifServeData* next;  // servers of one queue
    sceSifQueueData* base;
};

struct sceSifQueueData {
    int thread_id;
    int active;
    sceSifServeData* link;  // its servers
    SifRequest* first;      // requests waiting, in arrival order
    SifRequest* last;
    sceSifQueueData* next;
};

void sceSifInitRpc(int mode);
void sceSifSetRpcQueue(sceSifQueueData* qd, int thread_id);
void sceSifRegisterRpc(sceSifServeData* sd, uint32_t command, sceSifRpcFunc func, void* buff,
                       sceSifRpcFunc cfunc, void* cbuff, sceSifQueueData* qd);
sceSifServeData* sceSifRemoveRpc(sceSifServeData* sd, sceSifQueueData* qd);
sceSifQueueData* sceSifRemoveRpcQueue(sceSifQueueData* qd);
// The server with the oldest waiting request, set up to execute it; null
// when none waits.
sceSifServeData* sceSifGetNextRequest(sceSifQueueData* qd);
// Runs the server's function and sends the answer back.
void sceSifExecRequest(sceSifServeData* sd);
// Serves the queue for ever (the calling thread sleeps while nothing waits).
void sceSifRpcLoop(sceSifQueueData* qd);

// ---- modules
// Start results of a module entry.
constexpr int RESIDENT_END = 0;
constexpr int NO_RESIDENT_END = 1;
constexpr int REMOVABLE_RESIDENT_END = 2;

}  // namespace iop
