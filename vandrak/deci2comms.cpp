/*
 * Exchanges messages with the host through link events rather than blocking calls. Open registers
 * Handler with the object itself as context, and from then on EventHandler moves the data.
 * Incoming bytes gather in the staging area and enter the ring once the read is done, where Read
 * collects them. SendPacket only prepares a message and asks for a turn; later write events push
 * it out piece by piece. Failures of link calls are logged or signalled, while error events leave
 * a text behind HasError.
 */
#include "deci2comms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debugprint.h"
#include "main.h"
#include "ps2/addr.h"
#include "ps2/deci2.h"

void MyFlashBorder(int c1, int c2, int n) {
    for (;;) {
        for (int k = 0; k < n; ++k) {
            WriteBorderColour(u32(c1), 1000000);
            WriteBorderColour(u32(c2), 1000000);
        }
        WriteBorderColour(0, 2000000);
    }
}

alignas(64) u8 gRecvBuffer[kRecvBufferSize];
namespace {
// The send packet's own memory: received data must not land in a message
// waiting to go out.
alignas(64) u8 gSendBuffer[kRecvBufferSize];
}  // namespace
CIOSendBuffer gSendPacket(UNCACHED(gSendBuffer), sizeof gSendBuffer);

void CIOSendBuffer::SetBuffer(u8* buffer, u32 size) {
    mpStart = buffer;
    mCapacity = std::min(size, kCapacity);
    Reset();
}

bool CIOSendBuffer::Write(const void* data, u32 size) {
    // The size already counts the 8 header bytes, so a fresh 4096-byte buffer takes 4088 bytes of
    // payload. Comparing with the room left avoids a sum that could overflow for a huge size.
    if (!mpStart || size > mCapacity - Size()) return false;
    std::memcpy(mpWrite, data, size);
    mpWrite += size;
    return true;
}

// The default never returns. The returns that follow each signal matter once a replacement that
// does return is installed.
CDECI2Comms::Signal CDECI2Comms::mSignal = MyFlashBorder;

// The context pointer is the object that called sceDeci2Open, so that object must stay at the same
// address while its socket is open.
void CDECI2Comms::Handler(int event, int param, void* opt) {
    static_cast<CDECI2Comms*>(opt)->EventHandler(event, param);
}

bool CDECI2Comms::Open(u16 protocol) {
    const int s = sceDeci2Open(protocol, this, &CDECI2Comms::Handler);
    if (s < 0) {
        HandleErrorEx("./deci2comms", __LINE__, s, nullptr);
        return false;
    }
    printfRedirector("DECI2 Comms: Using protocol ID 0x%x", protocol);
    mSocket = s;
    mProtocol = protocol;
    mErrorFlag = false;
    mErrorText[0] = 0;
    mReceived = 0;
    mRingRead = mRingWrite = 0;
    mSendLeft = 0;
    return true;
}

void CDECI2Comms::Close() {
    // A socket of 0 stands for closed, which makes a second Close do nothing.
    if (mSocket > 0) sceDeci2Close(mSocket);
    mSocket = 0;
}

// The message is sent from the packet's own memory, not from a copy, so the packet must not be
// reset or rewritten until the pending bytes are gone. The limit of 0xFFFF comes from the header's
// 16-bit length.
bool CDECI2Comms::SendPacket(CIOSendBuffer& packet) {
    if (mSocket <= 0 || mSendLeft > 0 || packet.Size() > 0xFFFF) return false;
    sceDeci2Hdr h{};
    h.len = u16(packet.Size());
    h.proto = mProtocol;
    h.src = 'E';
    h.dest = 'H';
    // Fills the 8 bytes that Reset left free in front of the payload. The length includes them: 20
    // bytes of payload give 28.
    std::memcpy(packet.Start(), &h, sizeof h);
    // Position and count are set before the request, so that a write event arriving straight after
    // it finds them ready.
    mpSendPos = packet.Start();
    mSendLeft = int(packet.Size());
    mWriteDone = false;
    if (sceDeci2ReqSend(mSocket, 'H') < 0) {
        // Without this the refused message would count as pending and block every later send.
        mSendLeft = 0;
        return false;
    }
    return true;
}

int CDECI2Comms::Read(void* out, int max) {
    int n = 0;
    u8* dst = static_cast<u8*>(out);
    while (n < max && mRingRead != mRingWrite) {
        dst[n++] = mRing[mRingRead];
        // The mask wraps the index because the ring size is a power of two: 32767 + 1 becomes 0.
        mRingRead = (mRingRead + 1) & (kRingSize - 1);
    }
    return n;
}

void CDECI2Comms::EventHandler(int event, int param) {
    switch (event) {
    case DECI2_READ: {
        const int space = kStagingSize - mReceived;
        if (space <= 0) {
            // More than the staging area holds before the read is done.
            mSignal(0xFF, 0xFF, 1);
            return;
        }
        // A message may arrive in several pieces; each is added behind the bytes already staged
        // and limited to the room left.
        const int want = std::min(param, space);
        const int got = sceDeci2ExRecv(mSocket, UNCACHED(mStaging) + mReceived, u16(want));
        if (got < 0) {
            // The second colour tells a failure on the first piece of a message from one on a
            // later piece. The flash count is the error code made positive.
            mSignal(0xFF, mReceived == 0 ? 0xFFFF : 0xFF00, -got);
            return;
        }
        mReceived += got;
        break;
    }
    case DECI2_READDONE: {
        // One slot stays unused, because equal indices mean an empty ring; at most 32767 bytes can
        // wait. A message is copied whole or not at all.
        const int free = kRingSize - 1 - Available();
        if (free < mReceived) {
            mSignal(0xFF, 0xFF, 1);
            return;
        }
        for (int i = 0; i < mReceived; ++i) {
            mRing[mRingWrite] = mStaging[i];
            mRingWrite = (mRingWrite + 1) & (kRingSize - 1);
        }
        mReceived = 0;
        break;
    }
    case DECI2_WRITE: {
        if (mSendLeft <= 0) {
            mSignal(0xFF00, 0xFF, 1);
            return;
        }
        // The link may take only part of the data. If 60 of 100 bytes go out, the position moves
        // by 60 and the next write event continues with the remaining 40.
        const int sent = sceDeci2ExSend(mSocket, mpSendPos, u16(std::min(mSendLeft, 0xFFFF)));
        if (sent < 0) {
            HandleErrorEx("./deci2comms", 360, sent, nullptr);
            return;
        }
        mpSendPos += sent;
        mSendLeft -= sent;
        break;
    }
    case DECI2_WRITEDONE:
        // The flag is raised even when bytes remain; the error flag tells that case apart.
        mWriteDone = true;
        if (mSendLeft > 0) {
            snprintf(mErrorText, sizeof mErrorText, "DECI2 Error: Send Buffer has data left");
            mErrorFlag = true;
        }
        break;
    case DECI2_CHSTATUS: break;
    case DECI2_ERROR: {
        // The parameter is the address of the link's error word.
        u32 word = 0;
        const u8* p = param ? FromAddr<const u8>(u32(param)) : nullptr;
        if (p) std::memcpy(&word, UNCACHED(p), sizeof word);
        int n = snprintf(mErrorText, sizeof mErrorText, "Error Event : 0x%x : 0x%x : ", u32(param), word);
        // The text after it is the error word's own bytes, up to a zero:
        // nothing beyond the word is read.
        for (int i = 0; p && i < int(sizeof word) && n + 1 < int(sizeof mErrorText); ++i) {
            // Takes the lowest byte first: a word of 0x00636261 adds "abc" and stops at the zero.
            const char c = char((word >> (8 * i)) & 0xFF);
            if (!c) break;
            mErrorText[n++] = c;
        }
        mErrorText[n] = 0;
        mErrorFlag = true;
        break;
    }
    default:
        snprintf(mErrorText, sizeof mErrorText, "DECI2 Error: Recieved Unkonwn Event");
        mErrorFlag = true;
        break;
    }
}

void CDECI2Comms::HandleErrorEx(const char* file, int line, int error, const char*) {
    // Logged before the signal, since the default signal never comes back.
    printfRedirector("%s(%d): DECI2 error %d: %s\n", file, line, error, ConvertErrorCode(error));
    mSignal(0xFFFFFF, 0xFF0000, -error);
}

const char* CDECI2Comms::ConvertErrorCode(int error) {
    switch (error) {
    case DECI2_ERR_INVALID: return "invalid argument";
    case DECI2_ERR_INVALSOCK: return "invalid socket descriptor";
    case DECI2_ERR_ALREADYUSE: return "protocol number already used";
    case DECI2_ERR_MFILE: return "too many open protocols";
    case DECI2_ERR_INVALADDR: return "invalid address for buffer";
    case DECI2_ERR_PKTSIZE: return "buffer is too small";
    case DECI2_ERR_WOULDBLOCK: return "blocks inspite of asynchronous";
    case DECI2_ERR_ALREADYLOCK: return "already lock";
    case DECI2_ERR_NOTLOCKED: return "not locked";
    case DECI2_ERR_NOROUTE: return "no route to host";
    case DECI2_ERR_NOSPACE: return "no room left on manager";
    case DECI2_ERR_INVALHEAD: return "invalid deci2 header";
    // An unknown code gives an empty string rather than null, because the result goes straight to
    // a %s.
    default: return "";
    }
}
