// The host link to a development station over DECI2: a protocol handler
// that takes the station's messages into a receive ring and sends messages
// built in a send buffer. Every link failure is signalled on the screen
// border by MyFlashBorder, whose colour pair and flash count name it.
#pragma once
#include "types.h"

// Forever: n times {1,000,000 writes of c1, then 1,000,000 of c2} to the GS
// background colour, then 2,000,000 writes of black.
[[noreturn]] void MyFlashBorder(int c1, int c2, int n);

// A message being built: the DECI2 header's 8 bytes, then the payload.
class CIOSendBuffer {
public:
    static constexpr u32 kCapacity = 32768;
    static constexpr u32 kHeaderSize = 8;

    CIOSendBuffer() = default;
    CIOSendBuffer(u8* buffer, u32 size) { SetBuffer(buffer, size); }
    // The buffer holds at most min(size, kCapacity) bytes, header included.
    void SetBuffer(u8* buffer, u32 size);
    void Reset() { mpWrite = mpStart + kHeaderSize; }
    // Appends payload bytes; false (nothing written) when they do not fit.
    bool Write(const void* data, u32 size);
    u8* Start() const { return mpStart; }
    u32 Size() const { return u32(mpWrite - mpStart); }
    u32 Capacity() const { return mCapacity; }

private:
    u8* mpStart = nullptr;
    u8* mpWrite = nullptr;
    u32 mCapacity = 0;
};

constexpr u32 kRecvBufferSize = 4096;
extern u8 gRecvBuffer[kRecvBufferSize];
extern CIOSendBuffer gSendPacket;

class CDECI2Comms {
public:
    static constexpr int kRingSize = 32768;
    static constexpr int kStagingSize = int(kRecvBufferSize);

    // How failures are signalled; MyFlashBorder unless a test replaces it.
    using Signal = void (*)(int c1, int c2, int n);
    static Signal mSignal;

    // Opens the handler on `protocol`; false when the link refuses it.
    bool Open(u16 protocol);
    void Close();
    // Sends gSendPacket's message to the host ('H'): its header is filled
    // in and the link asked for a write turn. False when a send is pending
    // or the link refuses.
    bool SendPacket(CIOSendBuffer& packet);
    // Takes up to `max` received bytes from the ring; the number taken.
    int Read(void* out, int max);
    int Available() const { return (mRingWrite - mRingRead) & (kRingSize - 1); }

    void EventHandler(int event, int param);
    static void HandleErrorEx(const char* file, int line, int error, const char* text);
    static const char* ConvertErrorCode(int error);

    bool HasError() const { return mErrorFlag; }
    const char* ErrorText() const { return mErrorText; }
    bool WriteDone() const { return mWriteDone; }
    int Socket() const { return mSocket; }

private:
    static void Handler(int event, int param, void* opt);

    char mErrorText[256] = {};
    bool mErrorFlag = false;
    int mSocket = 0;
    u16 mProtocol = 0;
    u8* mpSendPos = nullptr;
    int mSendLeft = 0;
    int mReceived = 0;
    bool mWriteDone = false;
    u8 mStaging[kStagingSize] = {};
    u8 mRing[kRingSize] = {};
    int mRingRead = 0;
    int mRingWrite = 0;
};
