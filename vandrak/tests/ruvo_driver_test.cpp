// Ruvo's link to TVSND: start-up and allocation, sample downloads, the
// batch of voice changes a frame and the buffer clients that fill it, and
// sound RAM through the memory manager. A stand-in server (TVSTUB) records
// what is sent; the real TVSND plays what is sent.
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/align.h"
#include "Common/SndEmitter.h"
#include "Common/SndEngine.h"
#include "Common/SndFile.h"
#include "Common/SndPlayer.h"
#include "Common/SndPool.h"
#include "Common/SndResourceInternal.h"
#include "Common/SndVoice.h"
#include "Ps2/SndBufferClient.h"
#include "Ps2/SndBufferMixin.h"
#include "Ps2/SndDriverPS2.h"
#include "iop/kernel.h"
#include "iop/sif.h"
#include "kinds.h"
#include "mkbank.h"
#include "mssnd.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/iopmodule.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/wav.h"
#include "tvsnd_protocol.h"
#include "vandrak_disc.h"

namespace {

using namespace Ruvo;
using ps2::testing::RunOnEE;

// ---- the stand-in: records every call, answers like TVSND would

struct Call {
    // The function number of the remote call; the bytes beside it are as received, including any
    // padding the sender added.
    int fno;
    std::vector<uint8_t> data;
    template <typename T>
    T At(size_t offset) const {
        // The copy avoids reading a misaligned value in place. An offset beyond the recorded bytes
        // gives a value of zeros, so a short call fails the comparison and not the memory access.
        T v{};
        if (offset + sizeof v <= data.size()) std::memcpy(&v, data.data() + offset, sizeof v);
        return v;
    }
};

// Everything a test can set about the server's answers, with the calls it has received. A test
// changes a field between calls, and the next answer follows it.
struct Stub {
    std::vector<Call> calls;
    uint32_t version = tvsnd::kVersion;
    uint32_t nextHandle = 0x100;
    uint32_t zeroHandleAt = 0;  // the nth voice handed out is 0
    // A negative value makes each reply repeat the frame found in the batch. Zero or more is
    // reported instead, which lets a test hold the server back in time.
    int64_t frameOverride = -1;
    int delayUs = 0;
    uint32_t iopBlock = 0;
    // Handles that each reply lists as still playing. The driver learns that a voice has ended
    // from its absence here.
    std::vector<uint32_t> sounding;
} gStub;

// The reply and receive buffers are static because the server registration and the reply refer to
// them after the function using them has returned.
alignas(64) tvsnd::Reply gStubReply;
alignas(64) uint8_t gStubBuffer[tvsnd::kReceiveBufferSize];
iop::sceSifQueueData gStubQueue;
iop::sceSifServeData gStubServer;

// Runs on the server thread for each remote call. It records the call before any delay, fills the
// one shared reply and returns it, so each reply overwrites the last.
void* StubDispatch(int fno, void* data, int size) {
    auto* p = static_cast<uint8_t*>(data);
    gStub.calls.push_back({fno, std::vector<uint8_t>(p, p + size)});
    if (gStub.delayUs) iop::DelayThread(gStub.delayUs);
    tvsnd::Reply& r = gStubReply;
    r.version = gStub.version;
    switch (fno) {
    case tvsnd::kVoiceAlloc:
    case tvsnd::kStreamAlloc: {
        // The counter moves on even when a 0 is answered, so just one handle is lost. With
        // zeroHandleAt at 7, the handle 0x106 is replaced.
        uint32_t h = gStub.nextHandle++;
        r.result[0] = (gStub.zeroHandleAt && h - 0x100 + 1 == gStub.zeroHandleAt) ? 0 : h;
        break;
    }
    case tvsnd::kMemAlloc: r.result[0] = gStub.iopBlock; break;
    case tvsnd::kBatch: {
        // The frame record is the last 8 bytes before the padding.
        size_t at = 0;
        uint32_t frame = 0;
        // Each record is a four-byte header and a payload rounded up to four bytes. In a 48-byte
        // batch with one voice change, the header at 0 announces 16 halfwords, so the walk goes
        // from 4 to 36, finds command 15 there and reads the frame at 40. Padding after that is
        // never looked at.
        while (at + 4 <= size_t(size)) {
            tvsnd::BatchRecord rec;
            std::memcpy(&rec, p + at, 4);
            at += 4;
            if (rec.command >= 15) {
                std::memcpy(&frame, p + at, 4);
                break;
            }
            at += AlignUp(size_t(rec.halfwords) * 2, 4);
        }
        r.frame = gStub.frameOverride >= 0 ? uint32_t(gStub.frameOverride) : frame;
        break;
    }
    default: break;
    }
    // The whole status table is rewritten in each reply. Entries beyond the listed handles become
    // 0, so no voice of an earlier reply lingers.
    for (int i = 0; i < tvsnd::kLogicalVoices; ++i)
        r.stream_status[i] = i < int(gStub.sounding.size()) ? gStub.sounding[i] : 0;
    return &gStubReply;
}

// The queue belongs to the thread that sets it, so registration and the loop have to run on this
// same thread. The loop serves calls and doesn't return.
void StubThread(void*) {
    iop::sceSifSetRpcQueue(&gStubQueue, iop::GetThreadId());
    iop::sceSifRegisterRpc(&gStubServer, tvsnd::kServer, &StubDispatch, gStubBuffer, nullptr, nullptr,
                           &gStubQueue);
    iop::sceSifRpcLoop(&gStubQueue);
}

int StubStart(int, char**) {
    std::memset(&gStubReply, 0, sizeof gStubReply);
    // The address is stored before the thread starts, so that a request for IOP memory can be
    // answered from the first call on. 32768 bytes is the size of one download step.
    gStub.iopBlock = ToAddr(iop::AllocSysMemory(0, 32768, nullptr));
    iop::sceSifInitRpc(0);
    iop::ThreadParam p{iop::TH_C, 0, &StubThread, 0x1000, 30};
    int t = iop::CreateThread(&p);
    // Without its thread the server would never answer, so the module then declines to stay
    // resident.
    if (t <= 0 || iop::StartThread(t, nullptr) != iop::KE_OK) return iop::NO_RESIDENT_END;
    return iop::RESIDENT_END;
}

// A static object, so the module is known under its name before any test boots the console.
ps2::IopModule gStubModule("TVSTUB", &StubStart);

// The pointers lead into the recorded calls. They hold only until another call is recorded or the
// list is cleared.
std::vector<const Call*> CallsOf(int fno) {
    std::vector<const Call*> out;
    for (const Call& c : gStub.calls)
        if (c.fno == fno) out.push_back(&c);
    return out;
}

// ---- the driver as the engine makes it

ISndSystem::_INTERFACE_DESC* Desc(uint32_t voices, uint32_t streams) {
    // One shared description, overwritten by each call. It is static so that its address stays
    // valid after the function returns.
    static ISndSystem::_INTERFACE_DESC d;
    d = ISndSystem::_INTERFACE_DESC{nullptr, nullptr, voices, 64, streams, 128, {}};
    return &d;
}

CSndDriver* MakeDriver(ISndSystem::_INTERFACE_DESC* desc) {
    CSndDriver::RpcReset();  // a fresh console: nothing bound yet
    // The driver is constructed in memory from the sound library's own heap, not by a plain new,
    // and its last Release ends its life.
    void* m = ISndMemory::GetManager()->MemAlloc(sizeof(CSndDriver), 0);
    auto* d = new (m) CSndDriver(desc);
    d->Initialise(nullptr);
    return d;
}

ISndBuffer* Client(CSndDriver* d, uint32_t flags) {
    // The description is shared too; only its flags differ from one request to the next. A null
    // result means that no client of that kind is left.
    static ISndBuffer::_INTERFACE_DESC desc;
    desc.flags = flags;
    return d->CreateInterface(IID_ISndBuffer, &desc);
}

// One frame's tick, and the batch carried out.
void TickAndWait(CSndDriver* d, int dt = 0) {
    // The tick only hands the batch over. Waiting for the call to end ensures that the server has
    // recorded it, and that its reply is there for the next tick to read.
    d->Tick(dt);
    while (CSndDriver::RpcWait()) ps2::SpinWait();
}

// Puts the stub module on the test disc beside the game's own, then offers drivers and engines
// that run against either server.
class RuvoDriver : public vandrak_test::VandrDisc {
protected:
    static void SetUpTestSuite() {
        // The base class sets up the disc directory first. The stub is added to it, and the disc
        // is mounted after that so that the mounted contents include it.
        VandrDisc::SetUpTestSuite();
        Write("VANDR/TVSTUB.IRX", "PS2IRX TVSTUB\n");
        ps2::disc::Mount(root_.string());
    }
    static void StartStub() {
        // The reset comes before the boot because the module's start routine stores its IOP block
        // in gStub. Resetting later would wipe that address and make downloads fail.
        gStub = Stub{};
        Boot({"TVSTUB"});
    }
    static void StartTvsnd() { Boot({"SPNDL", "TVSND"}); }
    // The engine against the stand-in (44 voices, 4 streams), its image downloaded.
    static CSndEngine* StubEngine(ISndTimer* clock = nullptr) {
        StartStub();
        CSndDriver::RpcReset();
        static ISndSystem::_INTERFACE_DESC desc;
        // Assigned, not initialised, because a static is initialised only once and the clock
        // differs from test to test.
        desc = ISndSystem::_INTERFACE_DESC{clock, nullptr, 44, 64, 4, 128, {}};
        auto* e = static_cast<CSndEngine*>(ISndSystem::GetInstance(&desc));
        EXPECT_EQ(e->Driver()->DownloadImage(nullptr), 1);
        return e;
    }
    // A driver started against the stand-in (44 voices, 4 streams).
    static CSndDriver* StubDriver() {
        StartStub();
        CSndDriver* d = MakeDriver(Desc(44, 4));
        EXPECT_EQ(d->DownloadImage(nullptr), 1);
        return d;
    }
};

// ---- start-up

TEST_F(RuvoDriver, DownloadImageInitialisesThenAllocatesStreamsAndVoices) {
    // The second case asks for 60 streams: they are held to the 48 voices there are, leaving none
    // for plain voices. In the third the server reports another version, so start-up fails after
    // the first call and nothing is allocated.
    struct Case {
        uint32_t voices, streams, version;
        int result;
        uint16_t initStreams;
        size_t streamAllocs, voiceAllocs;
    } cases[] = {
        {44, 4, 0x328, 1, 4, 4, 44},
        {44, 60, 0x328, 1, 48, 48, 0},
        {44, 4, 0x327, 0, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streams);
        RunOnEE([&] {
            StartStub();
            gStub.version = c.version;
            CSndDriver* d = MakeDriver(Desc(c.voices, c.streams));
            EXPECT_EQ(d->DownloadImage(nullptr), c.result);
            ASSERT_GE(gStub.calls.size(), 1u);
            const Call& init = gStub.calls[0];
            EXPECT_EQ(init.fno, tvsnd::kInit);
            ASSERT_EQ(init.data.size(), 16u);   // 12 bytes, sent as 16
            EXPECT_EQ(init.At<int16_t>(0), 0);  // bound just now
            EXPECT_EQ(init.At<uint16_t>(2), c.initStreams);
            // Sound memory asked for is 65536 bytes a stream and 131072 on top: 393216 for four
            // streams.
            EXPECT_EQ(init.At<uint32_t>(4), c.initStreams * 65536u + 131072u);
            EXPECT_EQ(init.At<uint32_t>(8), 1u);
            EXPECT_EQ(CallsOf(tvsnd::kStreamAlloc).size(), c.streamAllocs);
            EXPECT_EQ(CallsOf(tvsnd::kVoiceAlloc).size(), c.voiceAllocs);
            // Streams are asked for first.
            if (c.streamAllocs) {
                EXPECT_EQ(gStub.calls[1].fno, tvsnd::kStreamAlloc);
            }
            uint32_t v = 0;
            EXPECT_EQ(d->Get(eStreams, &v), 1);
            EXPECT_EQ(v, c.initStreams);
            // Streams and plain voices share 48 hardware voices, so the figure is 44 with four
            // streams and 0 with 48.
            EXPECT_EQ(d->Get(eHardwareVoices, &v), 1);
            EXPECT_EQ(v, 48u - c.initStreams);
            // A second start on the bound link says so.
            gStub.calls.clear();
            d->DownloadImage(nullptr);
            // The first field was 0 when the link had just been bound. On a link already bound it
            // is -1, which tells the server of a repeated start.
            EXPECT_EQ(gStub.calls[0].At<int16_t>(0), -1);
            d->Release();
        });
    }
}

TEST_F(RuvoDriver, ClientsComeOnlyFromRealHandlesAndGoBackWhenReleased) {
    RunOnEE([] {
        StartStub();
        // Streams are allocated first and take four handles, so the seventh handle is the third
        // plain voice. That voice gets no client, which leaves 43 of 44.
        gStub.zeroHandleAt = 7;  // TVSND answered one VoiceAlloc with 0
        CSndDriver* d = MakeDriver(Desc(44, 4));
        ASSERT_EQ(d->DownloadImage(nullptr), 1);
        std::vector<ISndBuffer*> voices, streams;
        while (ISndBuffer* b = Client(d, ISndBuffer::e2D)) voices.push_back(b);
        while (ISndBuffer* b = Client(d, ISndBuffer::eStream | ISndBuffer::e3D)) streams.push_back(b);
        EXPECT_EQ(voices.size(), 43u);
        EXPECT_EQ(streams.size(), 4u);
        for (ISndBuffer* b : voices) EXPECT_NE(static_cast<CSndBufferClient*>(b)->Record().voice, 0u);
        EXPECT_TRUE(streams[0]->IsStream());
        EXPECT_EQ(static_cast<CSndBufferClient*>(streams[0])->Record().mode, tvsnd::kModeStream);
        EXPECT_EQ(voices[0]->Release(), 1);  // back in the free list
        // All the other voice clients are lent out, so the one just released is the only one that
        // can come back.
        EXPECT_EQ(Client(d, ISndBuffer::e2D), voices[0]);
        uint32_t inUse = CSndBufferClient::_pool.InUse();
        // 43 voices and 4 streams. Releasing a client doesn't return it to the pool; the driver
        // keeps it until the driver itself goes.
        EXPECT_EQ(inUse, 47u);
        for (ISndBuffer* b : voices) b->Release();
        for (ISndBuffer* b : streams) b->Release();
        gStub.calls.clear();
        d->Release();
        EXPECT_EQ(CSndBufferClient::_pool.InUse(), 0u);
        // The driver's release makes a single call, the one to quit. Handles aren't given back one
        // by one.
        ASSERT_EQ(gStub.calls.size(), 1u);
        EXPECT_EQ(gStub.calls[0].fno, tvsnd::kQuit);
    });
}

TEST_F(RuvoDriver, ConfigurationQueriesAndMasterVolume) {
    RunOnEE([] {
        CSndDriver* d = StubDriver();
        uint32_t v = 0;
        EXPECT_EQ(d->Get(audioCommand(0), &v), 1);
        EXPECT_EQ(v, 0x328u);
        // Codes 8 and 10 answer with the same frame number. An unknown code such as 832 answers 0.
        EXPECT_EQ(d->Get(audioCommand(8), &v), 1);
        uint32_t frame = v;
        EXPECT_EQ(d->Get(audioCommand(10), &v), 1);
        EXPECT_EQ(v, frame);
        EXPECT_EQ(d->Get(audioCommand(832), &v), 0);
        EXPECT_EQ(d->Get(eUnsupported4, &v), 0);
        EXPECT_EQ(CSndDriver::RpcResult(2), 0u);
        int32_t mode = 9;
        // An out-of-range mode isn't refused: setting 9 succeeds and reads back as 4.
        EXPECT_EQ(d->Set(eSpeakerModeCode, &mode), 1);
        EXPECT_EQ(d->Get(eSpeakerModeCode, &v), 1);
        EXPECT_EQ(v, 4u);
        float volume = 0.5f;
        gStub.calls.clear();
        EXPECT_EQ(d->Set(eMasterVolume, &volume), 1);
        ASSERT_EQ(gStub.calls.size(), 1u);
        EXPECT_EQ(gStub.calls[0].fno, tvsnd::kMasterVol);
        // Full volume is 16383, so 0.5 gives 8191.5, cut to 8191. The 3.0 below is held to 1.0 and
        // gives exactly 16383.
        EXPECT_EQ(gStub.calls[0].At<int32_t>(0), 8191);
        volume = 3.0f;
        d->Set(eMasterVolume, &volume);
        EXPECT_EQ(gStub.calls[1].At<int32_t>(0), 16383);
        d->Release();
    });
}

// ---- the batch a frame

TEST_F(RuvoDriver, BatchesCarryOnlyChangesAndWaitForTheirFrame) {
    RunOnEE([] {
        CSndDriver* d = StubDriver();
        auto tick = [&] { TickAndWait(d, 16); };
        // An empty batch: the frame record alone, 8 bytes sent as 16.
        gStub.calls.clear();
        // Read before the tick, which moves the frame on after writing this number into the batch.
        uint32_t frame = CSndDriver::_currentFrame;
        tick();
        ASSERT_EQ(gStub.calls.size(), 1u);
        const Call& empty = gStub.calls[0];
        EXPECT_EQ(empty.fno, tvsnd::kBatch);
        ASSERT_EQ(empty.data.size(), 16u);
        EXPECT_EQ(empty.At<uint16_t>(0), 15);
        EXPECT_EQ(empty.At<uint16_t>(2), 2);
        EXPECT_EQ(empty.At<uint32_t>(4), frame);
        EXPECT_EQ(CSndDriver::RpcGetBatchFrame(), frame);

        // Two changes of the volume in a frame: one record. Setting the
        // value a fresh client starts with is no change.
        ISndBuffer* c = Client(d, ISndBuffer::e2D);
        ASSERT_NE(c, nullptr);
        c->SetVolume(1);
        gStub.calls.clear();
        tick();
        EXPECT_EQ(gStub.calls[0].data.size(), 16u);
        c->SetVolume(-500);
        c->SetVolume(-500);
        gStub.calls.clear();
        uint32_t batchFrame = CSndDriver::_currentFrame;
        tick();
        ASSERT_EQ(gStub.calls.size(), 1u);
        const Call& one = gStub.calls[0];
        ASSERT_EQ(one.data.size(), 48u);  // 4 + 32, then the frame record
        EXPECT_EQ(one.At<uint16_t>(0), tvsnd::kSetVoice);
        EXPECT_EQ(one.At<uint16_t>(2), 16);
        tvsnd::SetVoiceArgs rec = one.At<tvsnd::SetVoiceArgs>(4);
        EXPECT_EQ(rec.voice, static_cast<CSndBufferClient*>(c)->Record().voice);
        EXPECT_EQ(rec.changes, tvsnd::kChangeVolume);
        // -500 is a factor of 0.5623, and times 16383 that is cut to 9212. With no pan set, both
        // sides are equal.
        EXPECT_EQ(rec.volume_left, uint16_t(int(Math::Decibels2Linear(-500) * 16383.0f)));
        EXPECT_EQ(rec.volume_right, rec.volume_left);
        EXPECT_EQ(one.At<uint16_t>(36), 15);
        EXPECT_EQ(one.At<uint32_t>(40), batchFrame);

        // Batched in frame F: nothing more until TVSND reports F + 1.
        gStub.frameOverride = batchFrame;
        tick();
        c->SetPitch(100);
        gStub.calls.clear();
        tick();
        tick();
        for (const Call& k : gStub.calls) EXPECT_EQ(k.data.size(), 16u);
        gStub.frameOverride = batchFrame + 1;
        // This tick's reply brings F + 1, but its own batch was built before the reply came. The
        // change therefore travels in the next tick, the one examined.
        tick();
        gStub.calls.clear();
        tick();
        ASSERT_EQ(gStub.calls.size(), 1u);
        EXPECT_EQ(gStub.calls[0].At<tvsnd::SetVoiceArgs>(4).changes, tvsnd::kChangePitch);
        gStub.frameOverride = -1;

        // While the last call is still being served the tick sends nothing;
        // the change goes out with a later one.
        gStub.delayUs = 5000;
        d->Tick(16);
        c->SetVolume(-700);
        // The first tick's call isn't recorded yet at this point. Once it has been served the
        // count is one higher; two would mean that the second tick had sent as well.
        size_t before = gStub.calls.size();
        d->Tick(16);
        EXPECT_NE(CSndDriver::RpcWait(), 0);
        gStub.delayUs = 0;
        while (CSndDriver::RpcWait()) ps2::SpinWait();
        EXPECT_EQ(gStub.calls.size(), before + 1);
        gStub.calls.clear();
        tick();
        ASSERT_EQ(gStub.calls.size(), 1u);
        EXPECT_EQ(gStub.calls[0].At<tvsnd::SetVoiceArgs>(4).changes, tvsnd::kChangeVolume);
        c->Release();
        d->Release();
    });
}

TEST_F(RuvoDriver, AFullSendBufferDropsRecordsAndSaysSoOnce) {
    // Static because the lambda captures nothing and still has to pass the size out to the checks
    // after it.
    static size_t sent = 0;
    ps2::testing::StdoutCapture out;
    RunOnEE([] {
        CSndDriver* d = StubDriver();
        static uint8_t record[32];
        // 300 records of 36 bytes are 10800, more than the buffer takes. The 227th ends at 8172;
        // one more would reach 8208, beyond 8192.
        for (int i = 0; i < 300; ++i) CSndDriver::RpcAddBatch(tvsnd::kSetVoice, record, sizeof record);
        gStub.calls.clear();
        CSndDriver::RpcFlushBatch(CSndDriver::eWait);
        sent = gStub.calls.size() == 1 ? gStub.calls[0].data.size() : 0;
        d->Release();
    });
    const std::string& text = out.Text();
    // As many 36-byte records as stay below the limit, and the frame record.
    EXPECT_EQ(sent, AlignUp(227u * 36 + 8, 16));  // 8192: never past the buffer
    size_t first = text.find("send buffer full");
    // 73 records are dropped, yet the message appears once: a full buffer must not flood the
    // output with a line for each record.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("send buffer full", first + 1), std::string::npos);
}

TEST_F(RuvoDriver, ClientRecordsFollowTheirCalls) {
    RunOnEE([] {
        CSndDriver* d = StubDriver();
        auto* c = static_cast<CSndBufferClient*>(Client(d, ISndBuffer::e2D));
        // Only the format tag, channels, rate and bits are filled in. Pitch 4096 is 48000 Hz, the
        // output rate, so 24000 Hz gives 2048.
        static const tWAVEFORMATEX mono{1, 1, 24000, 0, 0, 16, 0}, stereo{1, 2, 48000, 0, 0, 16, 0};
        c->SetFormat(&mono);
        EXPECT_EQ(c->Record().pitch, 2048);
        EXPECT_EQ(c->Record().mode & tvsnd::kModeStereo, 0);
        c->SetFormat(&stereo);
        EXPECT_EQ(c->Record().pitch, 4096);
        EXPECT_NE(c->Record().mode & tvsnd::kModeStereo, 0);
        c->SetBufferData(FromAddr<void>(0x10000), 4096);
        c->SetPlayRegion(100, 50);
        // Setting the same region twice must give the same start: the offset counts from the
        // buffer's beginning, not from the last region. The 100 becomes 200 bytes, while the
        // length stays in the caller's unit.
        c->SetPlayRegion(100, 50);
        EXPECT_EQ(c->Record().start, 0x10000u + 200);
        EXPECT_EQ(c->Record().length, 50u);

        // A looping voice TVSND no longer lists has ended.
        d->Tick(0);
        c->Play(1);
        unsigned s = 0;
        c->GetStatus(&s);
        EXPECT_EQ(s, unsigned(ISndBuffer::ePlaying | ISndBuffer::eLooping));
        EXPECT_NE(c->GetFlags() & ISndBuffer::eLooped, 0u);
        // As long as the handle is listed, the looping voice stays in play. Several ticks pass
        // because a reply is only acted on in a later tick.
        gStub.sounding = {c->Record().voice};
        for (int i = 0; i < 3; ++i) TickAndWait(d);
        c->GetStatus(&s);
        EXPECT_EQ(s, unsigned(ISndBuffer::ePlaying | ISndBuffer::eLooping));
        // The client is never told to stop. It concludes that it has ended from its handle being
        // absent in the replies.
        gStub.sounding.clear();
        for (int i = 0; i < 3; ++i) TickAndWait(d);
        c->GetStatus(&s);
        EXPECT_EQ(s, 0u);
        c->Release();
        d->Release();
    });
}

TEST_F(RuvoDriver, AMixinTicksTheClientsAttachedToIt) {
    RunOnEE([] {
        CSndDriver* d = StubDriver();
        ISndBuffer* mixin = Client(d, ISndBuffer::eMixin | ISndBuffer::e2D);
        ASSERT_NE(mixin, nullptr);
        EXPECT_TRUE(mixin->IsActive());
        ISndBuffer* c = Client(d, ISndBuffer::e2D);
        c->SetOutputBuffer(static_cast<CSndBufferMixin*>(mixin));
        // Sends what a fresh client has pending, so the batch examined below holds nothing but the
        // volume change.
        TickAndWait(d);
        c->SetVolume(-100);
        gStub.calls.clear();
        TickAndWait(d);
        ASSERT_EQ(gStub.calls.size(), 1u);
        EXPECT_EQ(gStub.calls[0].data.size(), 48u);  // the child's record
        mixin->Release();                            // children are let go, not released
        c->SetVolume(-200);
        gStub.calls.clear();
        // The client is in neither the group's list nor the driver's, so nobody ticks it. Its
        // change stays pending and the batch holds the frame record alone.
        TickAndWait(d);
        EXPECT_EQ(gStub.calls[0].data.size(), 16u);
        c->SetOutputBuffer(nullptr);  // back in the driver's list
        TickAndWait(d);
        // The volume set while the client was detached was kept, and goes out now that the driver
        // ticks it again.
        EXPECT_EQ(gStub.calls.back().data.size(), 48u);
        c->Release();
        d->Release();
    });
}

TEST_F(RuvoDriver, TheEngineLendsBuffersWithinItsBudgets) {
    RunOnEE([] {
        StartStub();
        CSndDriver::RpcReset();
        // Budgets of two plain buffers and one stream. The driver has 47 voices for the first
        // kind, so a refusal below comes from the engine's count, not from a lack of voices.
        static ISndSystem::_INTERFACE_DESC desc{nullptr, nullptr, 2, 64, 1, 128, {}};
        auto* e = static_cast<CSndEngine*>(ISndSystem::GetInstance(&desc));
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->Driver()->DownloadImage(nullptr), 1);
        static ISndBuffer::_INTERFACE_DESC voice{ISndBuffer::e2D}, stream{ISndBuffer::eStream};
        auto* a = static_cast<ISndBuffer*>(e->CreateInterface(IID_ISndBuffer, &voice));
        auto* b = static_cast<ISndBuffer*>(e->CreateInterface(IID_ISndBuffer, &voice));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(e->CreateInterface(IID_ISndBuffer, &voice), nullptr);  // budget spent
        // The engine counts its description down as it lends, so the field shows what is left, not
        // what was asked for at the start.
        EXPECT_EQ(e->Description().voices2D, 0u);
        // Returning a buffer through the engine is what puts it back in the budget; the next
        // request then succeeds.
        e->ReleaseInterface(IID_ISndBuffer, a);
        EXPECT_EQ(e->Description().voices2D, 1u);
        EXPECT_NE(e->CreateInterface(IID_ISndBuffer, &voice), nullptr);
        EXPECT_NE(e->CreateInterface(IID_ISndBuffer, &stream), nullptr);
        EXPECT_EQ(e->CreateInterface(IID_ISndBuffer, &stream), nullptr);
        // One Render: one batch.
        gStub.calls.clear();
        e->Render(nullptr);
        while (CSndDriver::RpcWait()) ps2::SpinWait();
        ASSERT_EQ(gStub.calls.size(), 1u);
        EXPECT_EQ(gStub.calls[0].fno, tvsnd::kBatch);
        e->Release();
        EXPECT_EQ(gStub.calls.back().fno, tvsnd::kQuit);
    });
}

// A 3D group pans its clients from the listener: with up y and forward z,
// a source off to +x sounds on the right only, attenuated by its distance.
TEST_F(RuvoDriver, AThreeDimensionalMixinPansItsClients) {
    RunOnEE([] {
        StartStub();
        CSndDriver::RpcReset();
        static ISndSystem::_INTERFACE_DESC desc{nullptr, nullptr, 44, 64, 4, 128, {}};
        auto* e = static_cast<CSndEngine*>(ISndSystem::GetInstance(&desc));
        auto* d = static_cast<CSndDriver*>(e->Driver());
        ASSERT_EQ(d->DownloadImage(nullptr), 1);
        d->Listener()->SetOrientation({0, 1, 0}, {0, 0, 1});
        auto* mixin = static_cast<CSndBufferMixin*>(Client(d, ISndBuffer::eMixin | ISndBuffer::e3D));
        ASSERT_NE(mixin->Context(), nullptr);
        mixin->SetRange({1.0f, NAN});  // a NaN changes nothing
        EXPECT_EQ(mixin->Context()->maxDistance, 100.0f);
        mixin->SetRange({1.0f, 11.0f});
        // A mode beyond the last is held to 2, not refused.
        mixin->SetHeadMode(7);
        EXPECT_EQ(mixin->Context()->mode, 2u);
        mixin->SetHeadMode(0);
        // Five units away with a range of 1 to 11, the level is (11 - 5) / (11 - 1) = 0.6. Lying
        // exactly to the right, the source leaves the left side at the silent floor.
        mixin->SetPosition({5, 0, 0});
        int left, right;
        mixin->Context()->GetPan2D(left, right);
        EXPECT_EQ(left, -10000);
        EXPECT_EQ(right, Math::Linear2Decibels(0.6f));
        EXPECT_EQ(mixin->Context()->GetAttentuation(), Math::Linear2Decibels(0.6f));

        ISndBuffer* c = Client(d, ISndBuffer::e2D);
        c->SetOutputBuffer(mixin);
        TickAndWait(d);
        // The first tick's calls are discarded; the record examined is the one the second tick
        // sends, with the group's pan in it.
        gStub.calls.clear();
        TickAndWait(d);
        ASSERT_EQ(gStub.calls.size(), 1u);
        tvsnd::SetVoiceArgs rec = gStub.calls[0].At<tvsnd::SetVoiceArgs>(4);
        EXPECT_EQ(rec.volume_left, 0);
        // The group's level is added to the client's own, and a fresh client's is 1, hence 1 +
        // right. The sum passes through a short before it becomes a factor.
        EXPECT_EQ(rec.volume_right, uint16_t(int(Math::Decibels2Linear(short(1 + right)) * 16383.0f)));
        uint32_t inUse = CSndCustom3DContext::_pool.InUse();
        mixin->Release();
        // The group owns its 3D context and returns it to the pool as it goes.
        EXPECT_EQ(CSndCustom3DContext::_pool.InUse(), inUse - 1);
        c->Release();
        e->Release();
    });
}

// ---- downloads and sound RAM

std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    // i * 31 alone repeats every 256 bytes, so swapped download steps would look the same. The
    // second term adds 64 for each 32768 bytes, which makes each step's contents different.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + (i >> 9));
    return v;
}

TEST_F(RuvoDriver, DownloadDataMovesThirtyTwoKilobytesATime) {
    RunOnEE([] {
        CSndDriver* d = StubDriver();
        static std::vector<uint8_t> src = Bytes(70000);
        gStub.calls.clear();
        // 70000 bytes go as two full steps and a rest of 4464. The destination moves on by 0x8000
        // each time, while the staging address stays the same.
        EXPECT_EQ(d->DownloadData(FromAddr<void>(0x40000), src.data(), 70000), 1);
        std::vector<uint32_t> sizes, dests;
        for (const Call* c : CallsOf(tvsnd::kTransfer)) {
            EXPECT_EQ(c->At<uint32_t>(0), gStub.iopBlock);
            dests.push_back(c->At<uint32_t>(4));
            sizes.push_back(c->At<uint32_t>(8));
        }
        EXPECT_EQ(sizes, (std::vector<uint32_t>{32768, 32768, 4464}));
        EXPECT_EQ(dests, (std::vector<uint32_t>{0x40000, 0x48000, 0x50000}));
        // The IOP staging block is given back: MemRestore of pool 1.
        const Call& last = gStub.calls.back();
        EXPECT_EQ(last.fno, tvsnd::kMemRestore);
        EXPECT_EQ(last.At<uint32_t>(0), 1u);
        EXPECT_EQ(last.At<uint32_t>(4), 1u);

        // No IOP staging block: failure, and nothing is transferred.
        gStub.iopBlock = 0;
        gStub.calls.clear();
        EXPECT_EQ(d->DownloadData(FromAddr<void>(0x40000), src.data(), 70000), 0);
        EXPECT_TRUE(CallsOf(tvsnd::kTransfer).empty());
        EXPECT_EQ(gStub.calls.back().fno, tvsnd::kMemRestore);
        d->Release();
    });
}

TEST_F(RuvoDriver, TvsndReceivesTheImageAndTheSamples) {
    RunOnEE([] {
        StartTvsnd();
        CSndDriver* d = MakeDriver(Desc(44, 4));
        ASSERT_EQ(d->DownloadImage(nullptr), 1);
        // Every voice and stream went to the clients.
        CSndDriver::RpcDirect(tvsnd::kVoiceAlloc, nullptr, 0);
        EXPECT_EQ(CSndDriver::RpcResult(0), 0u);
        CSndDriver::RpcDirect(tvsnd::kStreamAlloc, nullptr, 0);
        EXPECT_EQ(CSndDriver::RpcResult(0), 0u);
        const auto* reply = reinterpret_cast<const tvsnd::Reply*>(CSndDriver::RpcReply());
        // The same sum as at start-up, 4 * 65536 + 131072, now as the real server reports it for
        // its sound memory pool.
        EXPECT_EQ(reply->pool_total[1], 393216u);

        ISndMemory* mem = ISndMemory::GetManager();
        void* at = mem->MemAlloc(70000, 1);
        ASSERT_NE(at, nullptr);
        static std::vector<uint8_t> src = Bytes(70000);
        EXPECT_EQ(d->DownloadData(at, src.data(), 70000), 1);
        // 64 bytes more than were sent are read back, to show that the download didn't run on past
        // its end.
        std::vector<uint8_t> got(70000 + 64);
        ps2::spu2::ReadMemory(ToAddr(at), got.data(), uint32_t(got.size()));
        EXPECT_EQ(std::memcmp(got.data(), src.data(), 70000), 0);
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 70000, got.end()), std::vector<uint8_t>(64, 0));
        d->Release();
    });
}

TEST_F(RuvoDriver, SoundRamFreesFromTheEndItCameFrom) {
    RunOnEE([] {
        StartTvsnd();
        CSndDriver* d = MakeDriver(Desc(44, 4));
        ASSERT_EQ(d->DownloadImage(nullptr), 1);
        ISndMemory* mem = ISndMemory::GetManager();
        ISndMemory::CState start = mem->GetState();
        void* low = mem->MemAlloc(1000, 1);
        ASSERT_NE(low, nullptr);
        mem->MemFree(low, 1);
        // The block just freed was the last one taken from the bottom, so its address is handed
        // out again.
        EXPECT_EQ(mem->MemAlloc(500, 1), low);  // the bottom mark went back

        mem->SetDirection(ISndMemory::eFromTop);
        void* high = mem->MemAlloc(1000, 1);
        void* higher = mem->MemAlloc(64, 1);
        ASSERT_NE(high, nullptr);
        // From the top, memory is taken downward, so a later block lies below an earlier one.
        EXPECT_LT(ToAddr(higher), ToAddr(high));
        mem->MemFree(high, 1);  // frees it and what was taken after it
        ISndMemory::CState s = mem->GetState();
        EXPECT_EQ(s.top, start.top);
        // The 500 bytes were rounded up to 512. Freeing at the top must leave this mark alone, or
        // the next block from the bottom would overlap it.
        EXPECT_EQ(s.bottom, ToAddr(low) + 512);  // the bottom block stands
        EXPECT_EQ(mem->MemAlloc(1000, 1), high);
        // The direction is a setting of the shared manager, so it is put back before allocating
        // from the bottom again.
        mem->SetDirection(ISndMemory::eFromBottom);
        void* next = mem->MemAlloc(64, 1);
        EXPECT_EQ(ToAddr(next), ToAddr(low) + 512);  // no overlap with `low`
        d->Release();
    });
}

// ---- sound

// A looping 1 kHz sine at 24 kHz: 7 periods fill 6 blocks exactly. The
// blocks come from the second of two passes, encoded with the history the
// loop gives them.
std::vector<uint8_t> LoopedTone() {
    // A 1 kHz sine at 24 kHz has 24 samples a period, and a block holds 28. The first length that
    // fits both is 168 samples: 7 periods, 6 blocks.
    std::vector<int16_t> pcm(2 * 168);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * i / 24.0)));
    mssnd::Bytes all = mssnd::EncodeAdpcm(pcm, false);
    // Blocks are 16 bytes, so a pass is 96. The second byte of a block holds its flags, set here
    // in the first and the last block.
    std::vector<uint8_t> loop(all.begin() + 96, all.begin() + 192);
    loop[1] = 6;       // loop start
    loop[80 + 1] = 3;  // loop end: repeat
    return loop;
}

// What a stretch of sound measures: its loudness, how often it crosses zero, and its largest
// sample.
struct Window {
    double rms = 0;
    int crossings = 0;
    int peak = 0;
};

Window Measure(const ps2::testing::Wav& w, size_t from, size_t n) {
    Window r;
    double sum = 0;
    for (size_t i = from; i < from + n && i < w.Frames(); ++i) {
        // Samples of the two sides alternate, so the even indices read the left side only.
        int s = w.samples[2 * i];
        sum += double(s) * s;
        r.peak = std::max(r.peak, std::abs(s));
        if (i > from && (w.samples[2 * (i - 1)] < 0) != (s < 0)) ++r.crossings;
    }
    // The divisor is the length asked for. A window running past the end of the recording would
    // therefore read quieter than it is.
    r.rms = std::sqrt(sum / double(n));
    return r;
}

TEST_F(RuvoDriver, AToneThroughAVoiceClient) {
    const ps2::testing::TempDir dir("ruvo_tone");
    const std::string path = (dir / "tone.wav").string();
    // Positions in output samples, noted while the console runs and compared with the recording
    // afterwards.
    static uint64_t onsetSample, louderSample, endSample;
    ps2::spu2::SetWavOutput(path.c_str());
    RunOnEE([] {
        StartTvsnd();
        CSndDriver* d = MakeDriver(Desc(44, 4));
        ASSERT_EQ(d->DownloadImage(nullptr), 1);
        static std::vector<uint8_t> tone = LoopedTone();
        void* at = ISndMemory::GetManager()->MemAlloc(uint32_t(tone.size()), 1);
        ASSERT_EQ(d->DownloadData(at, tone.data(), uint32_t(tone.size())), 1);
        auto frame = [&](int n) {
            for (int i = 0; i < n; ++i) {
                ps2::testing::WaitVblank();
                d->Tick(16);
            }
        };
        frame(2);
        ISndBuffer* c = Client(d, ISndBuffer::e2D);
        static const tWAVEFORMATEX mono{1, 1, 24000, 0, 0, 16, 0};
        c->SetBufferData(at, uint32_t(tone.size()));
        c->SetFormat(&mono);
        c->SetVolume(-500);
        c->Play(1);
        EXPECT_EQ(static_cast<CSndBufferClient*>(c)->Record().pitch, 2048);
        ps2::testing::WaitVblank();
        // Taken after the vertical blank and before the tick that sends the start, so nothing can
        // sound earlier than this position.
        onsetSample = ps2::Now() / ps2::spu2::kTicksPerSample;
        d->Tick(16);
        EXPECT_EQ(static_cast<CSndBufferClient*>(c)->Record().changes, 0);  // all went out
        frame(30);
        c->SetVolume(0);
        louderSample = ps2::Now() / ps2::spu2::kTicksPerSample;
        frame(30);
        c->Stop(0);
        // A stopped voice fades out, and a second of frames leaves it time to fall silent before
        // the end is measured.
        frame(60);
        endSample = ps2::Now() / ps2::spu2::kTicksPerSample;
        c->Release();
        d->Release();
    });
    // The recording is closed here; only then can the file be read back whole.
    ps2::spu2::SetWavOutput(nullptr);

    ps2::testing::Wav w;
    std::string why;
    ASSERT_TRUE(ps2::testing::ReadWav(path, &w, &why)) << why;
    ASSERT_GE(w.Frames(), endSample);
    // Silent until the batch's frame, sounding within a frame after it.
    EXPECT_EQ(Measure(w, 0, onsetSample).peak, 0);
    size_t first = onsetSample;
    while (first < w.Frames() && w.samples[2 * first] == 0) ++first;
    // 800 samples are one sixtieth of a second at 48 kHz.
    EXPECT_LT(first, onsetSample + 800);

    // The window starts 100 ms after the event, clear of the onset, and spans 200 ms. That is 200
    // periods of 1 kHz with two zero crossings each, so 400 in all.
    Window quiet = Measure(w, onsetSample + 4800, 9600);
    Window full = Measure(w, louderSample + 4800, 9600);
    EXPECT_NEAR(quiet.crossings, 2 * 9600 / 48, 2);  // 1 kHz
    EXPECT_NEAR(full.crossings, 2 * 9600 / 48, 2);
    ASSERT_GT(full.rms, 1000);
    // The level lies 500 hundredths of a decibel below full, a factor of 0.562. Comparing two
    // measured windows cancels the tone's own loudness.
    EXPECT_NEAR(quiet.rms / full.rms, std::pow(10.0, -500 / 2000.0), 0.01);
    EXPECT_EQ(Measure(w, endSample - 4800, 4800).peak, 0);  // silent after Stop
}

// ---- emitters

struct TestClock : ISndTimer {
    int now = 0;
    int GetTime() const override { return now; }
};

TEST_F(RuvoDriver, EmittersMadeThroughAPlayerCarryBufferContextAndCommands) {
    RunOnEE([] {
        static TestClock clock;
        clock.now = 0;
        CSndEngine* e = StubEngine(&clock);
        e->Driver()->Listener()->SetOrientation({0, 1, 0}, {0, 0, 1});
        ISndPlayer::_INTERFACE_DESC pd{"Game3D"};
        auto* player =
            static_cast<CSndPlayer*>(static_cast<ISndPlayer*>(e->CreateInterface(IID_ISndPlayer, &pd)));
        static ISndEmitter::_INTERFACE_DESC ed{CSndEmitter::e3D, 1, 0};
        const uint32_t budget = e->Description().buffers3D;
        auto* em = static_cast<CSndEmitter*>(
            static_cast<ISndEmitter*>(player->CreateInterface(IID_ISndEmitter, &ed)));
        ASSERT_NE(em, nullptr);
        // AddRef answers with the new count, and the Release after it takes back the reference
        // this check added.
        EXPECT_EQ(player->AddRef(), 4);  // creator, engine list, emitter, this
        player->Release();
        ASSERT_NE(em->Buffer(), nullptr);
        EXPECT_EQ(em->Buffer()->GetFlags() & (ISndBuffer::e3D | ISndBuffer::eMixin),
                  ISndBuffer::e3D | ISndBuffer::eMixin);
        EXPECT_EQ(e->Description().buffers3D, budget - 1);
        ASSERT_NE(em->Context(), nullptr);
        EXPECT_EQ(em->GetInterface(IID_ISndBuffer, nullptr), em->Buffer());

        // Commands 3-6 and 8 answer 1, others 0 and change nothing.
        const float range[2] = {2.0f, 12.0f};
        EXPECT_EQ(em->Set(eEmitterRange, range), 1);
        EXPECT_EQ(em->Context()->minDistance, 2.0f);
        const uint16_t prio = 5;
        EXPECT_EQ(em->Set(eEmitterPriority, &prio), 1);
        uint16_t got = 0;
        EXPECT_EQ(em->Get(eEmitterPriority, &got), 1);
        EXPECT_EQ(got, 5);
        EXPECT_EQ(em->Set(7, range), 0);
        EXPECT_EQ(em->Get(1, nullptr), 1);
        EXPECT_EQ(em->Get(7, &got), 0);

        // Attenuation: 0 inside the minimum, -10000 at and beyond the maximum.
        struct Case {
            float x;
            int level;
        };
        // With a range of 2 to 12, the level at 7 is (12 - 7) / 10 = 0.5. The cases at exactly 2
        // and 12 show that both ends belong to the flat parts.
        for (Case c : {Case{1.0f, 0}, Case{2.0f, 0}, Case{7.0f, Math::Linear2Decibels(0.5f)},
                       Case{12.0f, -10000}, Case{50.0f, -10000}}) {
            const float pos[3] = {c.x, 0, 0};
            em->Set(eEmitterPosition, pos);
            EXPECT_EQ(em->Context()->GetAttentuation(), c.level) << c.x;
        }

        // Doppler: none before a position update has a time, none at that very
        // time; then a receding source sounds lower, an approaching one higher.
        const float still[3] = {0, 0, 0}, away[3] = {0, 0, 2}, toward[3] = {0, 0, -2};
        // A stamp of 0 means that no position has been given a time yet, and then a velocity alone
        // makes no Doppler shift.
        em->Context()->stamp = 0;
        em->Set(eEmitterVelocity, away);
        EXPECT_EQ(em->Context()->GetDoppler(), 0);
        clock.now = 100;
        const float front[3] = {0, 0, 5};
        // Setting the position stores the clock's time as the stamp. The source is now in front of
        // the listener, so a positive z velocity is one that recedes.
        em->Set(eEmitterPosition, front);
        EXPECT_EQ(em->Context()->stamp, 100);
        EXPECT_EQ(em->Context()->GetDoppler(), 0);  // now equals the stamp
        clock.now = 116;
        EXPECT_LT(em->Context()->GetDoppler(), 0);
        em->Set(eEmitterVelocity, toward);
        EXPECT_GT(em->Context()->GetDoppler(), 0);
        em->Set(eEmitterVelocity, still);
        EXPECT_EQ(em->Context()->GetDoppler(), 0);

        em->SetLoopCount(3);
        EXPECT_EQ(em->PlayFlags(), 1u);
        em->SetLoopCount(0);
        EXPECT_EQ(em->PlayFlags(), 0u);
        // The cast picks the overload: GetStatus takes either a voice, and answers with a state,
        // or a resource, and answers with a voice.
        EXPECT_EQ(em->GetStatus(static_cast<const CSndVoice*>(nullptr)), CSndVoice::eStopped);

        // A track-owned child: let go to its last reference, it returns to the system.
        static ISndEmitter::_INTERFACE_DESC td{CSndEmitter::eTrack | CSndEmitter::eTrackOwned, 1, 0};
        const uint32_t inUse = CSndEmitter::_pool.InUse();
        auto* child =
            static_cast<CSndEmitter*>(static_cast<ISndEmitter*>(e->CreateInterface(IID_ISndEmitter, &td)));
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->Buffer()->GetFlags() & ISndBuffer::eMixin, 0u);
        em->AttachSoundEmitter(child);
        ISndInterface* out = nullptr;
        unsigned at = 0;
        EXPECT_EQ(em->Enumerate(IID_ISndVoice, &at, &out), 1);
        // The cursor counts what has been handed out. At the end it goes back to 0, so the same
        // variable can begin a new walk.
        EXPECT_EQ(at, 1u);
        EXPECT_EQ(em->Enumerate(IID_ISndVoice, &at, &out), 0);
        EXPECT_EQ(at, 0u);
        child->Release();  // the creator's reference: the parent's remains
        EXPECT_EQ(CSndEmitter::_pool.InUse(), inUse);
        EXPECT_EQ(IsListEmpty(em->Children()), true);

        const uint32_t contexts = CSndCustom3DContext::_pool.InUse();
        em->Release();
        EXPECT_EQ(CSndEmitter::_pool.InUse(), inUse - 1);
        EXPECT_EQ(CSndCustom3DContext::_pool.InUse(), contexts - 2);  // its own and its 3D buffer's
        EXPECT_EQ(e->Description().buffers3D, budget);
        EXPECT_EQ(player->Release(), 1);  // the engine's list holds the last
        e->Release();
    });
}

}  // namespace

// ---- voices

namespace {

// A resource loaded from its bank image; the image lives as long as the caller keeps it.
template <class T>
T* LoadImage(CSndEngine* e, const mkbank::Element& element, std::vector<uint8_t>* image) {
    *image = mkbank::Write(element);
    // The wrapper reads the caller's bytes in place, which is why the image has to outlive
    // whatever is loaded from it.
    auto* f = new MemFileWrapper(image->data(), uint32_t(image->size()));
    _OBJECTDESC d{};
    d.flags = _OBJECTDESC::eFile | _OBJECTDESC::eNoSearch;
    d.file = f;
    ISndResource* r = e->ResourceManager()->Load(&d);
    f->Release();
    // Gives null both when the load failed and when the image held another kind of resource, so
    // callers need a single check.
    return dynamic_cast<T*>(r);
}

CSndWave* LoadWave(CSndEngine* e, uint32_t rate, std::vector<uint8_t>* image) {
    mkbank::WaveSpec recipe;
    recipe.format = mkbank::WaveFormat(1, 1, rate, 2, 16);
    // 64 bytes of 16-bit mono are 32 samples, and the loop covers them all. A voice playing this
    // wave doesn't end by itself.
    recipe.data = mkbank::Bytes(64, 0x11);
    recipe.loops = {{0, 32}};
    return LoadImage<CSndWave>(e, mkbank::Wave(recipe), image);
}

// The buffer of the emitter's first track, or null if it has none. The cast holds for plain voice
// buffers only, so don't use it where a child's buffer could be a group.
CSndBufferClient* TrackBuffer(CSndEmitter* em) {
    _LIST_ENTRY* c = em->Children();
    return c->Flink == c ? nullptr
                         : static_cast<CSndBufferClient*>(Containing(c->Flink, &CSndEmitter::link)->Buffer());
}

}  // namespace

TEST_F(RuvoDriver, AVoicePlaysAWaveOnAnEmitterSendsClampedLevelsAndEndsWithItsBuffer) {
    RunOnEE([] {
        static TestClock clock;
        clock.now = 0;
        CSndEngine* e = StubEngine(&clock);
        static std::vector<uint8_t> image;
        CSndWave* wave = LoadWave(e, 48000, &image);
        ASSERT_NE(wave, nullptr);
        ISndPlayer::_INTERFACE_DESC pd{"Game"};
        auto* player =
            static_cast<CSndPlayer*>(static_cast<ISndPlayer*>(e->CreateInterface(IID_ISndPlayer, &pd)));
        static ISndEmitter::_INTERFACE_DESC ed{0, 1, 7};
        auto* em =
            static_cast<CSndEmitter*>(static_cast<ISndEmitter*>(e->CreateInterface(IID_ISndEmitter, &ed)));
        ASSERT_NE(em, nullptr);

        auto* v = new CSndVoice;
        ASSERT_EQ(v->Initialise(wave, 0xFFFFFFFF, em, player), 1);
        EXPECT_EQ(v->GetState(), CSndVoice::eInitialised);
        EXPECT_EQ(v->GetInterface(IID_ISndResource, nullptr), static_cast<ISndResource*>(wave));
        EXPECT_EQ(v->Play(0), 1);
        EXPECT_EQ(v->GetState(), CSndVoice::ePlaying);
        EXPECT_EQ(em->GetStatus(v), CSndVoice::ePlaying);
        EXPECT_EQ(v->GetFlags() & CSndVoice::eLooping, CSndVoice::eLooping);
        CSndBufferClient* b = TrackBuffer(em);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Record().pitch, 4096);  // 48 kHz: no pitch of its own
        EXPECT_EQ(b->Record().mode & tvsnd::kModeLoop, tvsnd::kModeLoop);
        // No tick has run since Play, so the key-on is still waiting in the record.
        EXPECT_EQ(b->Record().changes & tvsnd::kChangeKeyOn, tvsnd::kChangeKeyOn);

        // Levels: the voice's and the player's terms summed, then held within
        // [-10000, 0]; pitch within [-32767, 8191].
        player->SetAttribute(ISndPlayer::eVolume, 0.5f);
        struct Case {
            CSndVoice::eCommand command;
            float value;
            int volume, pitch;
        };
        // The player's 0.5 gives -602. A voice at 0.5 adds another -602; at 0 the sum would pass
        // the floor and is held at -10000; at 7 the voice's own term is 0. The pitch cases rely on
        // the order: they expect the volume left by the 7.
        const int half = Math::Linear2Decibels(0.5f);
        for (Case c : {Case{CSndVoice::eVolume, 1.0f, half, 0}, Case{CSndVoice::eVolume, 0.5f, 2 * half, 0},
                       Case{CSndVoice::eVolume, 0.0f, -10000, 0}, Case{CSndVoice::eVolume, 7.0f, half, 0},
                       Case{CSndVoice::ePitch, 8.0f, half, 8191}, Case{CSndVoice::ePitch, 0.5f, half, -4096},
                       Case{CSndVoice::ePitch, 0.0f, half, -32767}}) {
            EXPECT_EQ(v->Set(c.command, &c.value), 0);
            EXPECT_EQ(b->Volume(), c.volume) << c.command << " " << c.value;
            EXPECT_EQ(b->Pitch(), c.pitch) << c.command << " " << c.value;
        }
        EXPECT_EQ(v->Pitch(), -32767);  // the lowest ratio, not wrapped to a high pitch

        // Stop(2) cuts the buffer within the call; the voice ends in the tick
        // in which the buffer no longer plays.
        v->Stop(CSndVoice::eImmediateStop);
        EXPECT_EQ(b->Record().changes & tvsnd::kChangeKeyOff, tvsnd::kChangeKeyOff);
        EXPECT_EQ(v->GetState(), CSndVoice::eStopping);
        v->Pause(true);  // refused while stopping
        EXPECT_EQ(v->GetState(), CSndVoice::eStopping);
        // The stub lists no voice as sounding, so the buffer is found ended after a few ticks. The
        // limit of eight turns a voice that never ends into a failed check and not a hang.
        for (int ticks = 0; ticks < 8 && v->GetState() != CSndVoice::eStopped; ++ticks) {
            clock.now += 16;
            e->Tick(16);
            while (CSndDriver::RpcWait()) ps2::SpinWait();
        }
        EXPECT_EQ(v->GetState(), CSndVoice::eStopped);
        // A stopped voice has let go of its emitter, and the emitter of the track it made for the
        // voice. The caller's reference is the last one.
        EXPECT_EQ(v->GetInterface(IID_ISndEmitter, nullptr), nullptr);
        EXPECT_EQ(em->GetStatus(v), CSndVoice::eStopped);
        EXPECT_TRUE(IsListEmpty(em->Children()));
        EXPECT_EQ(v->Release(), 0);

        // Played straight on the emitter: found by resource, stopped by
        // resource, and gone once its buffer stops.
        CSndVoice* w = em->Play(wave);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(em->GetStatus(static_cast<const ISndResource*>(wave)), w);
        // A null resource matches whatever voice is playing, while playing a null resource gives
        // no voice at all.
        EXPECT_EQ(em->GetStatus(static_cast<const ISndResource*>(nullptr)), w);
        EXPECT_EQ(em->Play(nullptr), nullptr);
        EXPECT_EQ(em->Stop(static_cast<ISndResource*>(wave), 0), 1);
        EXPECT_EQ(w->GetState(), CSndVoice::eStopping);
        // The voice may be gone as soon as it ends, so the loop asks the emitter and doesn't touch
        // w again.
        for (int ticks = 0; ticks < 8 && em->GetStatus(static_cast<const ISndResource*>(wave)); ++ticks) {
            clock.now += 16;
            e->Tick(16);
            while (CSndDriver::RpcWait()) ps2::SpinWait();
        }
        EXPECT_EQ(em->GetStatus(static_cast<const ISndResource*>(wave)), nullptr);
        EXPECT_TRUE(IsListEmpty(em->Children()));

        em->Release();
        player->Release();
        wave->Release();
        e->ResourceManager()->ReleaseAll(true);
        e->Release();
    });
}

TEST_F(RuvoDriver, VoiceStatesFollowPlayFlagsAndStopTwoEndsAVoiceWithinTheCall) {
    RunOnEE([] {
        CSndEngine* e = StubEngine();
        struct Case {
            unsigned flags;
            int answer, state;
        };
        // Cueing answers 0 although it works: the voice is ready but not started. Waiting for a
        // layer answers 1 and leaves it queued.
        for (Case c : {Case{0, 1, CSndVoice::ePlaying}, Case{CSndVoice::eCueOnly, 0, CSndVoice::eCued},
                       Case{CSndVoice::eWaitForLayer, 1, CSndVoice::eQueued}}) {
            // Nothing to play: the one track gets no emitter.
            auto* v = new CSndVoice;
            ASSERT_EQ(v->Initialise(nullptr, 0xFFFFFFFF, nullptr, nullptr), 1);
            EXPECT_EQ(v->Play(c.flags), c.answer) << c.flags;
            EXPECT_EQ(v->GetState(), c.state) << c.flags;
            EXPECT_EQ(v->GetLayerID(), 0xFFFFu);
            EXPECT_EQ(v->Stop(CSndVoice::eImmediateStop), 1);
            EXPECT_EQ(v->GetState(), CSndVoice::eStopped) << c.flags;
            EXPECT_EQ(v->Stop(0), 0) << "refused once stopped";
            EXPECT_EQ(v->GetState(), CSndVoice::eStopped);
            EXPECT_EQ(v->Release(), 0) << c.flags;
        }
        // A voice with nothing to play finishes on its first tick, and one
        // released at a count of 1 goes with it.
        auto* v = new CSndVoice;
        v->Initialise(nullptr, 0xFFFFFFFF, nullptr, nullptr);
        EXPECT_EQ(v->Play(CSndVoice::eReleaseAtOne), 1);
        // This extra reference keeps the voice readable after the tick. The tick gives up one of
        // the two, so the Release below takes the count to 0.
        v->AddRef();
        e->Tick(16);
        EXPECT_EQ(v->GetState(), CSndVoice::eStopped);
        EXPECT_EQ(v->Release(), 0);
        e->Release();
    });
}

// A voice seen through its two interfaces, and the answers of its pause and
// stop, which follow its state.
TEST_F(RuvoDriver, AVoiceServesItsTwoInterfacesAndAnswersPauseAndStop) {
    RunOnEE([] {
        CSndEngine* e = StubEngine();
        auto* v = new CSndVoice;
        ASSERT_EQ(v->Initialise(nullptr, 0xFFFFFFFF, nullptr, nullptr), 1);
        // Two views of one object. Calls through either must act on the same state, which the
        // checks compare through both.
        ISndVoice* voice = v;
        ISndCommand* command = v;
        EXPECT_EQ(voice->GetState(), ISndVoice::eInitialised);
        EXPECT_EQ(voice->GetControlID(), 0xFFFFFFFFu);
        EXPECT_EQ(voice->GetFlags(), 0u);
        EXPECT_EQ(voice->GetFriendlyName(), nullptr);
        EXPECT_EQ(voice->SetParameterControl(nullptr), 0);
        EXPECT_EQ(voice->GetInterface(IID_ISndVoice, nullptr), v);
        unsigned cursor = 0;
        ISndInterface* track = nullptr;
        // The voice makes a track even though it was given no resource. The walk yields that one
        // and then answers 0, clearing both the cursor and the result.
        ASSERT_EQ(voice->Enumerate(IID_ISndPrivateTrack, &cursor, &track), 1);
        ASSERT_NE(track, nullptr);
        EXPECT_TRUE(*static_cast<ISndResource*>(track)->GetResourceID() == IID_ISndPrivateTrack);
        EXPECT_EQ(cursor, 1u);
        EXPECT_EQ(voice->Enumerate(IID_ISndPrivateTrack, &cursor, &track), 0) << "one track only";
        EXPECT_EQ(cursor, 0u);
        EXPECT_EQ(track, nullptr);
        const float quieter = 0.5f;
        // Set answers 0 here even though the volume does change, so its result says nothing about
        // success.
        EXPECT_EQ(command->Set(CSndVoice::eVolume, &quieter), 0);
        EXPECT_LT(v->Volume(), 0);
        // Starts at 7 so that a value written by Get would show.
        float read = 7.0f;
        EXPECT_EQ(command->Get(CSndVoice::eVolume, &read), 0);
        EXPECT_EQ(read, 7.0f) << "nothing is read back";

        struct Step {
            const char* what;
            int (*call)(CSndVoice*);
            int answer, state;
        };
        // The order is part of the test: each step starts in the state the one before it left. No
        // tick runs in between, so a plain stop stays at stopping until the immediate stop ends
        // it.
        const Step steps[] = {
            {"play", [](CSndVoice* x) { return x->Play(0); }, 1, ISndVoice::ePlaying},
            {"go on while playing", [](CSndVoice* x) { return x->Pause(false); }, 0, ISndVoice::ePlaying},
            {"pause", [](CSndVoice* x) { return x->Pause(true); }, 1, ISndVoice::ePaused},
            {"pause again", [](CSndVoice* x) { return x->Pause(true); }, 1, ISndVoice::ePaused},
            {"go on", [](CSndVoice* x) { return x->Pause(false); }, 1, ISndVoice::ePlaying},
            {"stop", [](CSndVoice* x) { return x->Stop(0); }, 1, ISndVoice::eStopping},
            {"pause while stopping", [](CSndVoice* x) { return x->Pause(true); }, 0, ISndVoice::eStopping},
            {"stop at once", [](CSndVoice* x) { return x->Stop(CSndVoice::eImmediateStop); }, 1,
             ISndVoice::eStopped},
            {"stop when stopped", [](CSndVoice* x) { return x->Stop(0); }, 0, ISndVoice::eStopped},
            {"go on when stopped", [](CSndVoice* x) { return x->Pause(false); }, 0, ISndVoice::eStopped},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(s.call(v), s.answer) << s.what;
            EXPECT_EQ(voice->GetState(), s.state) << s.what;
        }
        EXPECT_EQ(voice->Release(), 0);
        e->Release();
    });
}

// ---- music time, end to end

namespace {

// A click: two ADPCM blocks of a loud 1 kHz sine at 24 kHz, played once.
mkbank::Element Click() {
    // 56 samples are two blocks of 28, a little over 2 ms at 24 kHz. That is short enough for each
    // click to be a separate onset.
    std::vector<int16_t> pcm(56);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * double(i) / 24.0)));
    return mkbank::AdpcmWave("click", pcm, 24000, false);
}

// Where sound starts after at least 20 ms of silence, in output samples.
std::vector<size_t> Onsets(const ps2::testing::Wav& w, size_t from, size_t to) {
    std::vector<size_t> out;
    // Starting with the quiet already reached lets a sound at the very first sample count as an
    // onset.
    size_t quiet = 960;
    for (size_t i = from; i < to && i < w.Frames(); ++i) {
        // Values below 64 count as silence. The sine's own passes through zero are far shorter
        // than 960 samples, so they don't split a click into several.
        if (std::abs(int(w.samples[2 * i])) < 64) {
            ++quiet;
            continue;
        }
        if (quiet >= 960) out.push_back(i);
        quiet = 0;
    }
    return out;
}

}  // namespace

TEST_F(RuvoDriver, TrackEventsPlayOnTheMusicClockAndMarkerLoopsRepeat) {
    const ps2::testing::TempDir dir("ruvo_music");
    const std::string path = (dir / "music.wav").string();
    // Engine time and output position of every frame; the play frames.
    struct Frame {
        // Engine time moves 16 ms a frame, a little less than a real frame lasts, so it drifts
        // from the recording. Keeping both for each frame lets one be translated into the other.
        int time;
        uint64_t sample;
        int beat;
    };
    static std::vector<Frame> frames;
    static int beatStart, loopStart, loopEnd;
    frames.clear();
    // Beats of 500 ms at 120 bpm; 60 bpm from tick 3072 (2 s) on.
    static const uint32_t kBeats[] = {0, 500, 1000, 1500, 2000, 3000, 4000, 5000};
    ps2::spu2::SetWavOutput(path.c_str());
    RunOnEE([] {
        static TestClock clock;
        clock.now = 0;
        StartTvsnd();
        CSndDriver::RpcReset();
        static ISndSystem::_INTERFACE_DESC desc;
        desc = ISndSystem::_INTERFACE_DESC{&clock, nullptr, 44, 64, 4, 128, {}};
        auto* e = static_cast<CSndEngine*>(ISndSystem::GetInstance(&desc));
        ASSERT_EQ(e->Driver()->DownloadImage(nullptr), 1);

        mkbank::DefinitionSpec recipe;
        recipe.controls = {{"beats", 0}, {"loop", 1}};
        mkbank::SoundSpec beats, loop;
        // The first track carries the sound's timing: a marker at each end, the two tempos and a
        // signature of four beats. The second tempo starts at tick 3072, four beats of 768, which
        // is 2000 ms.
        beats.tracks.push_back(
            {1,
             {mkbank::MarkerEvent(0, 1), mkbank::TempoEvent(0, 0, 120.0f), mkbank::SignatureEvent(0, 0, 4, 4),
              mkbank::TempoEvent(0, 3072, 60.0f), mkbank::PlayEvent(0, 0), mkbank::MarkerEvent(5500, 3)}});
        // One track for each expected click, at the time in ms worked out by hand. The times must
        // agree with the tempo map for the player's beats to turn along with the clicks.
        for (uint32_t t : kBeats) beats.tracks.push_back({0, {mkbank::PlayEvent(t, 0)}});
        // The markers at 0 and 300 ms bound the part that repeats, and the click lies at 100
        // within it. With the 2 given to the play event, clicks are expected near 100, 400 and 700
        // ms.
        loop.tracks = {{1,
                        {mkbank::PlayEvent(0, 0, 2), mkbank::MarkerEvent(0, 1), mkbank::MarkerEvent(300, 2),
                         mkbank::MarkerEvent(350, 3)}},
                       {0, {mkbank::PlayEvent(100, 0)}}};
        recipe.sounds = {beats, loop};
        recipe.embedded = {Click()};
        static std::vector<uint8_t> image;
        auto* def = LoadImage<CSndCtrlParam>(e, mkbank::Definition(recipe), &image);
        ASSERT_NE(def, nullptr);
        // The click's samples go to sound RAM, as the front end places them.
        auto* click = static_cast<CSndWave*>(def->GetDependancy(0));
        ASSERT_NE(click, nullptr);
        void* at = ISndMemory::GetManager()->MemAlloc(click->GetDataLength(), 1);
        ASSERT_EQ(e->Driver()->DownloadData(at, click->GetDataStart(), click->GetDataLength()), 1);
        // From here on the wave's start is its place in sound RAM, which is what a voice has to
        // play from, and no longer its place in the loaded image.
        click->SetDataStart(at);

        CSndVoice* v = nullptr;
        auto frame = [&] {
            ps2::testing::WaitVblank();
            clock.now += 16;
            auto* p = v ? dynamic_cast<CSndPlayer*>(v->GetPlayer()) : nullptr;
            // Bar and beat become one running beat number, at four beats a bar. Without a player
            // the entry is -1. It is noted before Render, so it shows what the previous frame's
            // Render left.
            frames.push_back(
                {clock.now, ps2::Now() / ps2::spu2::kTicksPerSample, p ? p->Bar() * 4 + p->Beat() : -1});
            e->Render(nullptr);
        };
        for (int i = 0; i < 4; ++i) frame();
        beatStart = clock.now;
        ASSERT_EQ(def->Play(0, nullptr, 0, &v), 1);
        while (v->GetState() != CSndVoice::eStopped && clock.now - beatStart < 7000) frame();
        EXPECT_EQ(v->GetState(), CSndVoice::eStopped);
        v->Release();
        v = nullptr;
        for (int i = 0; i < 10; ++i) frame();
        loopStart = clock.now;
        ASSERT_EQ(def->Play(1, nullptr, 0, &v), 1);
        while (v->GetState() != CSndVoice::eStopped && clock.now - loopStart < 3000) frame();
        EXPECT_EQ(v->GetState(), CSndVoice::eStopped);
        v->Release();
        for (int i = 0; i < 10; ++i) frame();
        loopEnd = clock.now;
        def->Release();
        e->ResourceManager()->ReleaseAll(true);
        e->Release();
    });
    ps2::spu2::SetWavOutput(nullptr);

    ps2::testing::Wav w;
    std::string why;
    ASSERT_TRUE(ps2::testing::ReadWav(path, &w, &why)) << why;
    // The first frame at or after an engine time, or the last frame if the recording ends before
    // it.
    auto at = [](int time) {
        for (const Frame& f : frames)
            if (f.time >= time) return f;
        return frames.back();
    };
    // Each click sounds within a frame and a TVSND tick (20 ms) of the frame
    // whose engine time first reaches its beat; the player's beat turns there too.
    const uint64_t kLate = 800 + 960;
    std::vector<size_t> clicks = Onsets(w, at(beatStart).sample, at(loopStart).sample);
    ASSERT_EQ(clicks.size(), std::size(kBeats));
    for (size_t i = 0; i < clicks.size(); ++i) {
        SCOPED_TRACE(kBeats[i]);
        const Frame due = at(beatStart + int(kBeats[i]));
        EXPECT_GE(clicks[i], due.sample);
        EXPECT_LE(clicks[i], due.sample + kLate);
    }
    // The player's beat turns at the same times: the tempo change spaces the
    // beats after 2 s a second apart.
    std::vector<int> turns;
    // A beat first seen in frame i was turned by the Render of frame i - 1, so that frame's time
    // is the one kept. Beat 0 and the -1 entries aren't turns, which leaves seven for eight beats.
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i].time > beatStart && frames[i].time < loopStart &&
            frames[i].beat != frames[i - 1].beat && frames[i].beat > 0)
            turns.push_back(frames[i - 1].time - beatStart);
    ASSERT_EQ(turns.size(), std::size(kBeats) - 1) << ::testing::PrintToString(turns);
    for (size_t i = 0; i < turns.size(); ++i) {
        EXPECT_GE(turns[i], int(kBeats[i + 1]));
        // 32 ms is two engine steps.
        EXPECT_LE(turns[i], int(kBeats[i + 1]) + 32);
    }
    // The loop: its click three times, 300 ms (and the frame that ends a pass) apart.
    std::vector<size_t> looped = Onsets(w, at(loopStart).sample, at(loopEnd).sample);
    ASSERT_EQ(looped.size(), 3u);
    for (size_t i = 1; i < looped.size(); ++i) {
        // At 48 samples a ms, 300 ms is 14400 samples. One frame of 800 is allowed below it;
        // above, a pass may run to 340 ms and a frame more.
        EXPECT_GE(looped[i] - looped[i - 1], 300u * 48 - 800);
        EXPECT_LE(looped[i] - looped[i - 1], 340u * 48 + 800);
    }
}

TEST_F(RuvoDriver, ASoundsThreeDimensionalRecordPlacesItsTracksOnA3DEmitter) {
    RunOnEE([] {
        static TestClock clock;
        clock.now = 0;
        CSndEngine* e = StubEngine(&clock);
        mkbank::DefinitionSpec recipe;
        recipe.controls = {{"mono", 0}, {"stereo", 1}};
        mkbank::SoundSpec mono, stereo;
        // Both sounds refer to record 0 of the distances, the pair 2.5 and 40.
        mono.parameters3D = stereo.parameters3D = 0;
        mono.tracks = {{0, {mkbank::PlayEvent(0, 0)}}};
        stereo.tracks = {{0, {mkbank::PlayEvent(0, 1)}}};
        recipe.sounds = {mono, stereo};
        recipe.distances = {{2.5f, 40.0f}};
        mkbank::WaveSpec one, two;
        // The two waves differ in their channels, and that alone decides how each is placed in
        // space. Stereo takes four bytes for each pair of samples.
        one.format = mkbank::WaveFormat(1, 1, 24000, 2, 16);
        two.format = mkbank::WaveFormat(1, 2, 24000, 4, 16);
        one.data = two.data = mkbank::Bytes(64, 0x11);
        recipe.embedded = {mkbank::Wave(one), mkbank::Wave(two)};
        static std::vector<uint8_t> image;
        auto* def = LoadImage<CSndCtrlParam>(e, mkbank::Definition(recipe), &image);
        ASSERT_NE(def, nullptr);

        for (unsigned control : {0u, 1u}) {
            SCOPED_TRACE(control);
            static ISndEmitter::_INTERFACE_DESC ed{CSndEmitter::e3D, 1, 0};
            auto* em = static_cast<CSndEmitter*>(
                static_cast<ISndEmitter*>(e->CreateInterface(IID_ISndEmitter, &ed)));
            ASSERT_NE(em, nullptr);
            // The emitter was made for 3D, so its buffer is a group, and the cast relies on that.
            auto* group = static_cast<CSndBufferMixin*>(static_cast<CSndBuffer*>(em->Buffer()));
            ASSERT_NE(group, nullptr);
            CSndVoice* v = nullptr;
            const int start = clock.now;
            ASSERT_EQ(def->Play(control, em, 0, &v), 1);
            clock.now += 16;  // the play event comes due
            e->Tick(16);
            // The sound's distances reach the emitter's 3D group.
            EXPECT_EQ(group->Context()->minDistance, 2.5f);
            EXPECT_EQ(group->Context()->maxDistance, 40.0f);
            ASSERT_FALSE(IsListEmpty(em->Children()));
            CSndEmitter* track = Containing(em->Children()->Flink, &CSndEmitter::link);
            if (control == 0) {
                // Mono: the track's buffer plays through the group, which places it.
                EXPECT_FALSE(IsListEmpty(&group->children));
                EXPECT_EQ(track->Flags() & CSndEmitter::eSoftware3D, 0u);
                // The group's pan follows the listener at each tick, so a mono track needs no
                // event to refresh it.
                EXPECT_EQ(e->EventQueue()->Count(), 0u);
            } else {
                // More channels: placed in software, its volume re-applied every second.
                EXPECT_TRUE(IsListEmpty(&group->children));
                EXPECT_EQ(em->Flags() & CSndEmitter::eSoftware3D, CSndEmitter::eSoftware3D);
                EXPECT_EQ(track->Flags() & CSndEmitter::eSoftware3D, CSndEmitter::eSoftware3D);
                // The queue numbers its slots from 1, and slot 1 holds the earliest event.
                ASSERT_EQ(e->EventQueue()->Count(), 1u);
                EXPECT_EQ(e->EventQueue()->At(1)->GetType(), 5);
                EXPECT_EQ(e->EventQueue()->At(1)->time, start + 1000);
                // Far away: the distance's attenuation holds it silent.
                const float far[3] = {100, 0, 0};
                // At a distance of 100 the source lies beyond the maximum of 40, so the level is
                // the silent floor. The buffer takes it over only once the refresh event runs.
                em->Set(eEmitterPosition, far);
                clock.now = start + 1000;
                // With the clock at the event's time, a tick of no length is enough to run it. The
                // event then queues itself again, a second later.
                e->Tick(0);
                EXPECT_EQ(static_cast<CSndBufferClient*>(track->Buffer())->Volume(), -10000);
                EXPECT_EQ(e->EventQueue()->At(1)->time, clock.now + 1000);
            }
            // Stopping at once, before the emitter goes, keeps this round's voice from playing on
            // into the next.
            def->Stop(control, CSndVoice::eImmediateStop, nullptr);
            v->Release();
            em->Release();
        }
        def->Release();
        e->ResourceManager()->ReleaseAll(true);
        e->Release();
    });
}
