// The stream source on stream files written by mkvxs: from memory images
// and from the disc through the file thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "iop/kernel.h"
#include "mkvxs.h"
#include "ps2/testing/disc.h"
#include "vxa_file.h"
#include "vxa_globals.h"
#include "vxa_memory.h"
#include "vxa_model.h"
#include "vxa_stream_source.h"

namespace vxa_stream_source_test {
namespace {

using namespace iop;
using vxa_test::WithFiles;
using vxa_test::WithModel;

constexpr uint32_t kBlock = 512;  // one mono VAG channel part
// A VAG frame packs 28 samples into 16 bytes, so a block of 512 bytes holds 32 frames, or 896
// samples. Block and sample positions are converted with this number throughout, e.g. block 3
// starts at sample 2688.
constexpr uint32_t kSamplesPerBlock = 28 * kBlock / 16;

// A sawtooth from -10000 to 9999 in steps of 41. Blocks of 896 samples begin at different heights
// (-10000, 6736, 3472, ...), which helps tell them apart, because the tests identify a packet by
// comparing its bytes with the stream's data.
std::vector<int16_t> Tone(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int16_t((int(i) * 41) % 20000 - 10000);
    return v;
}

// A mono VAG stream of `blocks` blocks, with segments "INTRO" and "LOOP".
mkvxs::Stream Mono(uint32_t blocks = 5) {
    // Both segments lie over the same samples: the seek tests expect sample 0 of "LOOP" to play
    // data block 0, just as sample 0 of "INTRO" does. Choosing a segment therefore changes the
    // reported segment and not the data heard.
    mkvxs::Stream s;
    s.segments = {{"INTRO", {}, false, {}}, {"LOOP", {}, false, {}}};
    mkvxs::SubStream sub;
    sub.encoding = mkvxs::Encoding::kVag;
    // The tone ends 100 samples before the last block is full (4380 of 4480 samples for five
    // blocks), yet the data chunk still comes out in whole blocks; the short-block test relies on
    // this when it cuts three blocks to exactly 1280 bytes.
    sub.channels = {Tone(blocks * kSamplesPerBlock - 100)};
    sub.bytes_per_channel = kBlock;
    s.subs = {sub};
    return s;
}

// The data chunk of the first stream of `file`.
std::vector<uint8_t> DataOf(const mkvxs::Bytes& file) {
    // The data chunk is nested in the stream chunk, so the second search runs inside the body
    // found by the first. Both chunks have to be present, as the results are used without a check.
    // The bytes are copied out, which lets callers pass a temporary file.
    uint32_t length = 0, dataLength = 0;
    const uint8_t* body =
        _vxaStreamMemoryFindChunk(file.data(), uint32_t(file.size()), kVxaStreamChunk, &length);
    const uint8_t* data = _vxaStreamMemoryFindChunk(body, length, kVxaStreamDataChunk, &dataLength);
    return {data, data + dataLength};
}

// Records the value of each completion callback in order of arrival. The tests read its lowest bit
// as failure. The holder keeps a pointer to this object, so it must stay at its address while a
// source may still report to it.
struct Completions {
    std::vector<uint32_t> values;
    VxaStreamCompletionHolder holder{
        [](VxaObj*, void* a, uint32_t value, int) { static_cast<Completions*>(a)->values.push_back(value); },
        this};
};

// A source object and its consumer's connection.
struct Source {
    VxaObjDef* def = nullptr;
    VxaObj* obj = nullptr;
    // Filled in by the source when the constructor sends its connection request; packets are
    // fetched through it from then on.
    VxaStreamConnection out{};
    // The object created below keeps a pointer to this member's holder. The destructor body
    // destroys that object before the members go, so a late completion still finds the vector
    // alive.
    Completions done;
    // Creates the source with default parameters changed by the arguments, then connects `out` as
    // its consumer. A zero `bufferBlocks` keeps the default buffer size. The checks here are
    // EXPECTs because gtest's fatal ASSERTs cannot be used in a constructor; callers assert `obj`
    // themselves.
    Source(const void* media, uint32_t kind, uint32_t size = 0, uint32_t bufferBlocks = 0,
           uint32_t outputBlocks = 0, const std::function<void(VxaStreamSourceParams&)>& tweak = {}) {
        EXPECT_NE(VxaStreamNodeInterfaceRegister(), nullptr);
        def = VxaStreamSourceRegister();
        EXPECT_NE(def, nullptr);
        VxaStreamSourceParams p;
        _VxaStreamSourceGetParams(nullptr, &p);
        p.node.completion = &done.holder;
        p.media = media;
        p.mediaKind = kind;
        p.mediaSize = size;
        // The buffer has to hold the descriptors as well as the data, so each ring block is
        // counted as its 512 bytes plus the overhead; asking for 4 gives a ring of four blocks.
        if (bufferBlocks) p.bufferSize = bufferBlocks * (kBlock + kVxaBlockOverhead);
        p.outputBlocks = outputBlocks;
        // Runs last, so it can override anything set above before the object sees the parameters.
        if (tweak) tweak(p);
        obj = VxaObjCreate(def, nullptr, 0, &p, nullptr, nullptr);
        // Without an object there is no binding to connect through. `obj` stays null, and the
        // destructor allows for that.
        if (!obj) return;
        VxaStreamConnectRequest request{nullptr, &out};
        VxaObjIntSetParamPointer(obj, Of()->node.binding, kVxaNodeInOutputConnection, &request);
    }
    ~Source() {
        // The object goes before the definition it was created from.
        if (obj) VxaObjDestroy(obj, nullptr, nullptr);
        VxaObjDefDestroy(def);
    }
    // Needs a created object: `obj` is dereferenced without a check, which is why the tests assert
    // it first.
    VxaStreamSource* Of() { return static_cast<VxaStreamSource*>(obj->data); }
    uint32_t Status() { return Of()->node.status; }
    void State(uint32_t s) { VxaObjIntSetParamUInt32(obj, Of()->node.binding, kVxaNodeInProcessState, s); }
    // Takes a packet that is ready and gives null otherwise. It does not drive the source, so the
    // queue test can use it without starting reads of its own. A packet taken has to be given back
    // with VxaStreamPacketRelease.
    VxaStreamPacket* Get() { return static_cast<VxaStreamPacket*>(VxaStreamConnectionGetPacket(&out)); }
    // Updates until a packet comes (reads finish on the file thread).
    VxaStreamPacket* Next() {
        // Looks for a packet before running a step, so one already waiting is returned without
        // further reading. The delay lets the file thread run; 200 rounds of 1000 microseconds
        // bound the wait to about 0.2 seconds, after which the result is null.
        for (int i = 0; i < 200; ++i) {
            if (VxaStreamPacket* p = Get()) return p;
            _VxaStreamSourceStartExecute(obj);
            DelayThread(1000);
        }
        return nullptr;
    }
    void WaitOpen() {
        // Ends at the first completion, whether success or failure, or after about 0.2 seconds
        // without one. Callers then check the number of values, which also catches the timeout.
        // Sources on memory images need no wait, as their completion arrives during construction.
        for (int i = 0; i < 200 && done.values.empty(); ++i) DelayThread(1000);
    }
};

// Plays the source to its end: the block indexes of the data its packets
// carried (-1 for data found nowhere), and whether the last one stopped it.
std::vector<int> Play(Source& s, const std::vector<uint8_t>& data, size_t most) {
    std::vector<int> order;
    s.State(kVxaProcessPlay);
    // Three things end the loop: `most` packets, no packet within the wait of Next, or a packet
    // flagged as the last. A looping stream needs `most`, since no last packet comes.
    while (order.size() < most) {
        VxaStreamPacket* p = s.Next();
        if (!p) break;
        int found = -1;
        // The size test comes before memcmp so that a comparison near the end stays inside `data`.
        // The search does not stop at a match, so of several equal blocks the highest index would
        // win.
        for (uint32_t b = 0; b * kBlock < data.size(); ++b)
            if (p->size <= data.size() - b * kBlock && memcmp(p->data, &data[b * kBlock], p->size) == 0)
                found = int(b);
        // Ties the reported position to the content: a packet holding block 2 must say sample
        // 1792. For data found nowhere, -1 wraps round to a huge sample number and this check
        // fails too.
        EXPECT_EQ(static_cast<const VxaStreamPosRecord*>(p->position)->sample,
                  uint32_t(found) * kSamplesPerBlock);
        order.push_back(found);
        // Read before the release, after which the packet belongs to the source again and may be
        // reused.
        const bool last = p->flags & kVxaPacketLast;
        VxaStreamPacketRelease(p);
        if (last) {
            EXPECT_EQ(s.Of()->node.processState, kVxaProcessStop);
            break;
        }
    }
    return order;
}

TEST(VxaStreamSource, PlaysEveryBlockInOrderAndTheLastStopsIt) {
    WithModel([] {
        const mkvxs::Bytes file = mkvxs::Write({Mono()});
        Source s(file.data(), kVxaMediaMemory, uint32_t(file.size()));
        ASSERT_NE(s.obj, nullptr);
        // Opening from memory finishes within the constructor, so the completion is already there
        // without WaitOpen.
        ASSERT_EQ(s.done.values.size(), 1u);
        EXPECT_EQ(s.Status(), kVxaNodeStopped);
        EXPECT_EQ(s.Of()->count, 2u) << "the default buffer holds two blocks";
        EXPECT_EQ(s.Of()->perRead, 1u);
        // The limit of 20 is well above the five blocks, so the play has to end through the last
        // packet's flag. Five blocks through a ring of two also make the ring wrap.
        EXPECT_EQ(Play(s, DataOf(file), 20), (std::vector<int>{0, 1, 2, 3, 4}));
    });
}

TEST(VxaStreamSource, ALoopingStreamRestartsAtTheStart) {
    WithModel([] {
        const mkvxs::Bytes file = mkvxs::Write({Mono(3)});
        Source s(file.data(), kVxaMediaMemory, uint32_t(file.size()), 4);
        ASSERT_NE(s.obj, nullptr);
        _VxaStreamSourceSetLoop(s.obj, 1);
        // Eight packets from three blocks cross the loop point twice, after the third and the
        // sixth packet.
        EXPECT_EQ(Play(s, DataOf(file), 8), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1}));
        // No packet was flagged as the last, so the source is still playing when the limit ends
        // the play.
        EXPECT_EQ(s.Of()->node.processState, kVxaProcessPlay);
    });
}

TEST(VxaStreamSource, SeeksToASegmentByNameIndexOrSampleAndReportsThePosition) {
    WithModel([] {
        mkvxs::Stream stream = Mono();
        const mkvxs::Uuid loopUuid{0x10, 0x0f, 0x0e, 0x0d, 0x0c, 0x0b, 0x0a, 0x09,
                                   0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
        // Only the second segment gets a UUID. The first is left without one for the fallback to
        // an index further down.
        stream.segments[1].uuid = loopUuid;
        stream.segments[1].has_uuid = true;
        const mkvxs::Bytes file = mkvxs::Write({stream});
        const std::vector<uint8_t> data = DataOf(file);
        Source s(file.data(), kVxaMediaMemory, uint32_t(file.size()), 4);
        ASSERT_NE(s.obj, nullptr);
        const char* loop = "LOOP";
        // Five samples into the fourth block: the position keeps them.
        VxaStreamPos pos{reinterpret_cast<uintptr_t>(loop), kVxaPosByName, 3 * kSamplesPerBlock + 5, 0};
        // The request is 3 * 896 + 5 = 2693 samples. Data comes in whole blocks, so the packet
        // starts at byte 1536, while its position record still reports 2693 and not the block's
        // start at 2688.
        ASSERT_EQ(_VxaStreamSourceSetStreamPos(s.obj, &pos, 1), 1);
        s.State(kVxaProcessPlay);
        VxaStreamPacket* p = s.Next();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(memcmp(p->data, &data[3 * kBlock], kBlock), 0);
        EXPECT_EQ(static_cast<const VxaStreamPosRecord*>(p->position)->sample, 3 * kSamplesPerBlock + 5);
        // The segment comes back the way it is asked for.
        struct Ask {
            uint32_t kind;
            uint32_t answeredKind;
        };
        // The field `kind` is both question and answer: it goes in as the wanted form and comes
        // back as the form used. Kind 0 states no preference and is answered by index. The packet
        // taken above is still held during these queries.
        for (const Ask a : {Ask{0, kVxaPosByIndex}, Ask{kVxaPosByIndex, kVxaPosByIndex},
                            Ask{kVxaPosByName, kVxaPosByName}, Ask{kVxaPosByUUID, kVxaPosByUUID}}) {
            VxaStreamPos now{0, a.kind, 0, 0};
            _VxaStreamSourceGetStreamPos(s.obj, &now);
            EXPECT_EQ(now.kind, a.answeredKind) << a.kind;
            EXPECT_EQ(now.sample, 3 * kSamplesPerBlock + 5) << a.kind;
            // What `value` means depends on the kind: the index itself, or the address of a name
            // or of the 16 UUID bytes.
            if (a.answeredKind == kVxaPosByIndex) {
                EXPECT_EQ(now.value, 1u) << "the segment's index";
            } else if (a.answeredKind == kVxaPosByName) {
                EXPECT_STREQ(reinterpret_cast<const char*>(now.value), "LOOP");
            } else {
                EXPECT_EQ(memcmp(reinterpret_cast<const void*>(now.value), loopUuid.data(), 16), 0);
            }
        }
        VxaStreamPacketRelease(p);
        // A segment without a UUID, asked for by UUID, is given by index.
        VxaStreamPos intro{0, kVxaPosByIndex, 0, 0};
        ASSERT_EQ(_VxaStreamSourceSetStreamPos(s.obj, &intro, 1), 1);
        p = s.Next();
        ASSERT_NE(p, nullptr);
        VxaStreamPos now{0, kVxaPosByUUID, 0, 0};
        _VxaStreamSourceGetStreamPos(s.obj, &now);
        EXPECT_EQ(now.kind, kVxaPosByIndex);
        EXPECT_EQ(now.value, 0u);
        EXPECT_EQ(now.sample, 0u);
        VxaStreamPacketRelease(p);

        const char* missing = "NONE";
        VxaStreamPos bad{reinterpret_cast<uintptr_t>(missing), kVxaPosByName, 0, 0};
        // An unknown name is refused with 0. The rewind by index after it must still work and play
        // the stream from block 0.
        EXPECT_EQ(_VxaStreamSourceSetStreamPos(s.obj, &bad, 1), 0);
        VxaStreamPos index{0, kVxaPosByIndex, 0, 0};
        ASSERT_EQ(_VxaStreamSourceSetStreamPos(s.obj, &index, 1), 1);
        EXPECT_EQ(Play(s, data, 20), (std::vector<int>{0, 1, 2, 3, 4}))
            << "a flush drops what was read ahead";
    });
}

// Segments by name and by UUID: the one found becomes the wanted segment and
// a position request by the same reference plays from it; a reference the
// header lacks changes nothing, and the source goes on where it was.
TEST(VxaStreamSource, SelectsSegmentsByNameOrUUIDAndRefusesUnknownOnes) {
    WithModel([] {
        mkvxs::Stream stream = Mono();
        const mkvxs::Uuid introUuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const mkvxs::Uuid loopUuid{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
        // Differs from introUuid in its last byte alone, so a comparison that stops short of 16
        // bytes would wrongly find the first segment.
        const mkvxs::Uuid otherUuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17};
        stream.segments[0].uuid = introUuid;
        stream.segments[0].has_uuid = true;
        stream.segments[1].uuid = loopUuid;
        stream.segments[1].has_uuid = true;
        const mkvxs::Bytes file = mkvxs::Write({stream});
        const std::vector<uint8_t> data = DataOf(file);
        Source s(file.data(), kVxaMediaMemory, uint32_t(file.size()), 4);
        ASSERT_NE(s.obj, nullptr);
        auto uuid = [](const mkvxs::Uuid& u) { return reinterpret_cast<const VxaUUID*>(u.data()); };
        // `found` is the expected result of both the direct lookup and the position request.
        // `segment` counts only where `found` is 1.
        struct Case {
            const char* what;
            uint32_t kind;
            const void* reference;
            int found;
            uint32_t segment;
        };
        const Case cases[] = {
            {"the first segment's name", kVxaPosByName, "INTRO", 1, 0},
            {"the second segment's name", kVxaPosByName, "LOOP", 1, 1},
            {"a name the header lacks", kVxaPosByName, "OUTRO", 0, 0},
            {"the beginning of a name", kVxaPosByName, "LOO", 0, 0},
            {"an empty name", kVxaPosByName, "", 0, 0},
            {"no name", kVxaPosByName, nullptr, 0, 0},
            {"the first segment's UUID", kVxaPosByUUID, uuid(introUuid), 1, 0},
            {"the second segment's UUID", kVxaPosByUUID, uuid(loopUuid), 1, 1},
            {"a UUID the header lacks", kVxaPosByUUID, uuid(otherUuid), 0, 0},
            {"no UUID", kVxaPosByUUID, nullptr, 0, 0},
        };
        // The stream has segments 0 and 1, so 7 cannot be the result of a lookup. If `wanted`
        // still holds 7 afterwards, the refused lookup left it alone.
        constexpr uint32_t kUnset = 7;
        for (const Case& c : cases) {
            s.Of()->wanted = kUnset;
            const int found =
                c.kind == kVxaPosByName
                    ? _vxaStreamSourceSetSegmentByName(s.Of(), static_cast<const char*>(c.reference))
                    : _vxaStreamSourceSetSegmentByUUID(s.Of(), static_cast<const VxaUUID*>(c.reference));
            EXPECT_EQ(found, c.found) << c.what;
            EXPECT_EQ(s.Of()->wanted, c.found ? c.segment : kUnset) << c.what;
            // Reading stands in the third block of the second segment; a
            // request by the reference moves it to the start of the segment.
            const VxaStreamPos there{1, kVxaPosByIndex, 2 * kSamplesPerBlock, 0};
            // Segment 1 at sample 1792 is a place that no successful request in the table leads
            // to. A refused request can thus be told from one that went to the start of either
            // segment.
            ASSERT_EQ(_VxaStreamSourceSetStreamPos(s.obj, &there, 1), 1) << c.what;
            const VxaStreamPos pos{reinterpret_cast<uintptr_t>(c.reference), c.kind, 0, 0};
            EXPECT_EQ(_VxaStreamSourceSetStreamPos(s.obj, &pos, 1), c.found) << c.what;
            s.State(kVxaProcessPlay);
            VxaStreamPacket* p = s.Next();
            ASSERT_NE(p, nullptr) << c.what;
            const auto* at = static_cast<const VxaStreamPosRecord*>(p->position);
            // A request that was found plays block 0. A refused one goes on at block 2, where the
            // seek before it had put the source.
            const uint32_t block = c.found ? 0 : 2;
            EXPECT_EQ(at->segment, c.found ? c.segment : 1u) << c.what;
            EXPECT_EQ(at->sample, block * kSamplesPerBlock) << c.what;
            EXPECT_EQ(memcmp(p->data, &data[block * kBlock], kBlock), 0) << c.what;
            VxaStreamPacketRelease(p);
            // Back to stopped, so that the next case seeks and starts playing from the same state
            // as the first one did.
            s.State(kVxaProcessStop);
        }
    });
}

// The file request queue: 'A' adds a request (numbered from 1 in its
// position word), 'G' takes the oldest. The trace shows "+" for a request
// added, "x" for one refused, the number of the one taken, "-" for none.
TEST(VxaStreamFileRequestQueue, KeepsThreeRequestsInOrderAndRefusesMore) {
    struct Case {
        const char* what;
        const char* ops;
        const char* trace;
    };
    // In the fourth case two requests are added and taken first, so the next three start at the
    // ring's third slot and go round to its first two. They must still come out as 3, 4, 5.
    const Case cases[] = {
        {"empty", "G", "-"},
        {"first in, first out", "AAAGGG", "+++123"},
        {"a fourth is refused, the three stay", "AAAAGGGG", "+++x123-"},
        {"in order round the end of its ring", "AAGGAAAGGG", "++12+++345"},
        {"emptied, then used again", "AGGAG", "+1-+2"},
    };
    for (const Case& c : cases) {
        VxaStreamFileRequestQueue q;
        _vxaStreamFileRequestQueueCreate(&q);
        uint32_t next = 1;
        std::string trace;
        for (const char* op = c.ops; *op; ++op) {
            VxaStreamFileRequest r{};
            if (*op == 'A') {
                const bool added =
                    _vxaStreamFileRequestQueueAdd(&q, {kVxaFileRequestRead, nullptr, nullptr, 0, next}) == 1;
                // A refused request does not use up its number. In "AAAAGGGG" the fourth add is
                // refused as number 4, and `next` stays at 4 for a later add to use.
                next += added;
                trace += added ? '+' : 'x';
            } else {
                // The position is shown as a single digit, so a script may add at most nine
                // requests.
                trace += _vxaStreamFileRequestQueueGet(&q, &r) ? char('0' + r.position) : '-';
            }
        }
        EXPECT_EQ(trace, c.trace) << c.what;
        // Leaves a request in the queue, so that the empty result after the destroy comes from the
        // destroy and not from the script having emptied it.
        _vxaStreamFileRequestQueueAdd(&q, {kVxaFileRequestSeek, nullptr, nullptr, 0, 9});
        _vxaStreamFileRequestQueueDestroy(&q);
        VxaStreamFileRequest r{};
        EXPECT_EQ(_vxaStreamFileRequestQueueGet(&q, &r), 0) << c.what << ": destroyed, it holds nothing";
    }
}

// The read-ahead step queues its reads (and, looping, the seek back to the
// start) and the source runs them in order when it processes its requests.
// Ops: 'R' one read-ahead step (its result as a digit), 'P' the requests
// processed, 'C' one packet taken and released (the data block it carried
// as a letter from 'a', "-" for none), 'T' one taken and held (its block
// likewise), 'F' the packet held last released, 'Q' the queue compared with
// the case's requests.
TEST(VxaStreamSource, ReadAheadQueuesItsReadsAndProcessingRunsThemInOrder) {
    // One request expected in the queue, given in block numbers. The 'Q' step converts them to
    // ring addresses and file positions. For a seek, `ring` and `blocks` are not looked at.
    struct Want {
        uint32_t flags;
        uint32_t ring;  // a read's first ring block and its count
        uint32_t blocks;
        uint32_t fileBlock;  // where the read begins or the seek goes
    };
    // A zero `ringBlocks` keeps the default ring of two blocks. `perRead` and `readAhead` are
    // passed on as they are; with both at 0 the first case still reads one block a step.
    struct Config {
        uint32_t streamBlocks, ringBlocks, perRead, readAhead;
        bool loop;
    };
    struct Case {
        const char* what;
        Config config;
        const char* ops;
        const char* trace;
        std::vector<Want> queued;
    };
    constexpr uint32_t R = kVxaFileRequestRead, S = kVxaFileRequestSeek;
    // In the traces a step's result is 1 when it queued something, 2 when the request queue was
    // full and 3 when no ring block was free. In the first case two steps fill the ring of two and
    // the third gives 3; in the third case eight ring blocks are plenty, but the fourth step meets
    // three waiting requests and gives 2.
    const Case cases[] = {
        {"the default ring: a read a block, the second queued behind the first",
         {5, 0, 0, 0, false},
         "RRRQPCCC",
         "113ab-",
         {{R, 0, 1, 0}, {R, 1, 1, 1}}},
        {"a read round the end of the ring goes as two",
         {5, 3, 2, 3, false},
         "RPCCRQPCCC",
         "1ab1cd-",
         {{R, 2, 1, 2}, {R, 0, 1, 3}}},
        {"a step finds the queue full",
         {5, 8, 1, 8, false},
         "RRRRQPRPCCCCC",
         "11121abcd-",
         {{R, 0, 1, 0}, {R, 1, 1, 1}, {R, 2, 1, 2}}},
        {"looping, the seek to the start comes before the reads",
         {3, 4, 3, 4, true},
         "RPCCCRQPCCC",
         "1abc1abc",
         {{S, 0, 0, 0}, {R, 3, 1, 0}, {R, 0, 2, 1}}},
        // Released out of order, a free block lies before a held one.
        {"a held block after a free one is not read into",
         {8, 4, 2, 2, false},
         "RPRPCTTFRQFPCCC",
         "11abc1de-",
         {{R, 0, 1, 4}}},
    };
    for (const Case& c : cases) {
        WithModel([&] {
            const mkvxs::Bytes file = mkvxs::Write({Mono(c.config.streamBlocks)});
            const std::vector<uint8_t> data = DataOf(file);
            // Nothing here calls Next, so reads are started by the 'R' steps and run by the 'P'
            // steps alone. That keeps the trace exact.
            Source s(file.data(), kVxaMediaMemory, uint32_t(file.size()), c.config.ringBlocks, 0,
                     [&](VxaStreamSourceParams& p) {
                         p.perRead = c.config.perRead;
                         p.readAhead = c.config.readAhead;
                     });
            ASSERT_NE(s.obj, nullptr) << c.what;
            _VxaStreamSourceSetLoop(s.obj, c.config.loop);
            VxaStreamSource* src = s.Of();
            EXPECT_EQ(src->requests.count, 0u) << c.what << ": the open's seek has run";
            std::string trace;
            std::vector<VxaStreamPacket*> held;
            // Names a packet's block by its content, 'a' for block 0. The '?' for unknown data
            // appears in no expected trace, so it makes the comparison fail.
            auto blockOf = [&](const VxaStreamPacket* p) {
                for (uint32_t b = 0; b * kBlock < data.size(); ++b)
                    if (p->size <= data.size() - b * kBlock &&
                        memcmp(p->data, &data[b * kBlock], p->size) == 0)
                        return char('a' + b);
                return '?';
            };
            for (const char* op = c.ops; *op; ++op) {
                switch (*op) {
                case 'R': trace += char('0' + _vxaStreamSourceRead(src)); break;
                // With memory media the queued requests are finished when this returns, so a 'C'
                // right after it can take the blocks just read.
                case 'P': _vxaStreamSourceProcess(src); break;
                case 'C':
                case 'T':
                    if (VxaStreamPacket* p = s.Get()) {
                        trace += blockOf(p);
                        if (*op == 'C')
                            VxaStreamPacketRelease(p);
                        else
                            held.push_back(p);
                    } else {
                        trace += '-';
                    }
                    break;
                case 'F':
                    ASSERT_FALSE(held.empty()) << c.what;
                    VxaStreamPacketRelease(held.back());
                    held.pop_back();
                    break;
                case 'Q': {
                    const VxaStreamFileRequestQueue& q = src->requests;
                    ASSERT_EQ(q.count, c.queued.size()) << c.what;
                    for (uint32_t i = 0; i < q.count; ++i) {
                        // Walks from the oldest request and wraps at the capacity, because the
                        // queue's first entry need not be in slot 0.
                        const VxaStreamFileRequest& r = q.requests[(q.first + i) % kVxaFileRequestCapacity];
                        const Want& w = c.queued[i];
                        EXPECT_EQ(r.flags, w.flags) << c.what << " #" << i;
                        EXPECT_EQ(r.position, src->dataStart + w.fileBlock * kBlock) << c.what << " #" << i;
                        // A seek has no destination or length, so its flags and position are all
                        // there is to compare.
                        if (w.flags != R) continue;
                        EXPECT_EQ(r.to, src->buffer + w.ring * kBlock) << c.what << " #" << i;
                        // A read is clipped to the data that is left. The looping case ends
                        // exactly there: two blocks from block 1 are 1024 bytes, and 1536 - 512
                        // leaves the same 1024.
                        EXPECT_EQ(r.bytes,
                                  std::min<size_t>(w.blocks * kBlock, data.size() - w.fileBlock * kBlock))
                            << c.what << " #" << i;
                    }
                    break;
                }
                // Like the ASSERTs in these callbacks, this returns from the lambda and not from
                // the test, so the remaining cases still run.
                default: FAIL() << *op;
                }
            }
            EXPECT_EQ(trace, c.trace) << c.what;
            // Gives back what a script did not release, before the source is destroyed at the end
            // of the lambda.
            for (VxaStreamPacket* p : held) VxaStreamPacketRelease(p);
        });
    }
}

TEST(VxaStreamSource, BadFilesEndInFailureWithoutReadingPastThem) {
    struct Case {
        const char* what;
        mkvxs::Variant variant;
        mkvxs::Encoding encoding;
        // The cut of 700 bytes is more than a block, so the lengths and counts in the file
        // describe data that is no longer there.
        size_t cut;  // bytes cut off the end of the file
    };
    for (const Case& c :
         {Case{"MP2 encoding", mkvxs::Variant::kNone, mkvxs::Encoding::kMp2, 0},
          Case{"block size 0", mkvxs::Variant::kBlockSizeZero, mkvxs::Encoding::kVag, 0},
          Case{"interleave 0", mkvxs::Variant::kInterleaveZero, mkvxs::Encoding::kVag, 0},
          Case{"counts past the header", mkvxs::Variant::kCountsPastHeader, mkvxs::Encoding::kVag, 0},
          Case{"short blocks", mkvxs::Variant::kShortBlock, mkvxs::Encoding::kVag, 0},
          Case{"cut file", mkvxs::Variant::kNone, mkvxs::Encoding::kVag, 700}}) {
        WithModel([&] {
            mkvxs::Stream stream = Mono();
            stream.variant = c.variant;
            stream.subs[0].encoding = c.encoding;
            mkvxs::Bytes file = mkvxs::Write({stream});
            file.resize(file.size() - c.cut);
            // Copied to exactly its size, so that a read past it is seen.
            std::vector<uint8_t> image(file.begin(), file.end());
            Source s(image.data(), kVxaMediaMemory, uint32_t(image.size()));
            // A bad file does not prevent the object from being created. The failure shows in the
            // node's status and in the one completion, whose lowest bit is set.
            ASSERT_NE(s.obj, nullptr) << c.what;
            EXPECT_EQ(s.Status(), kVxaNodeFailed) << c.what;
            ASSERT_EQ(s.done.values.size(), 1u) << c.what;
            EXPECT_EQ(s.done.values[0] & 1, 1u) << c.what;
            EXPECT_EQ(s.Get(), nullptr);
            // A step on a failed source has to return without touching the image; there is no
            // result to compare.
            _VxaStreamSourceStartExecute(s.obj);
        });
    }
}

// The mono stream of `blocks` blocks with the packed header's block size
// (followed by the block count and a zero word) rewritten as `size`.
mkvxs::Bytes WithBlockSize(uint32_t blocks, uint32_t size) {
    mkvxs::Bytes file = mkvxs::Write({Mono(blocks)});
    uint32_t length = 0, headerLength = 0;
    const uint8_t* body =
        _vxaStreamMemoryFindChunk(file.data(), uint32_t(file.size()), kVxaStreamChunk, &length);
    const uint8_t* header = _vxaStreamMemoryFindChunk(body, length, kVxaStreamHeaderChunk, &headerLength);
    const size_t at = size_t(header - file.data());
    // Three words are searched for instead of the block size alone, since a lone 512 could occur
    // elsewhere in the header. The search is confined to the header chunk, so stream data cannot
    // match.
    const uint32_t words[3] = {kBlock, blocks, 0};
    const auto* w = reinterpret_cast<const uint8_t*>(words);
    const auto found =
        std::search(file.begin() + long(at), file.begin() + long(at + headerLength), w, w + 12);
    EXPECT_NE(found, file.begin() + long(at + headerLength));
    // Overwrites the first word only, so the block count and the data keep describing blocks of
    // 512 bytes. If the words are not found, the check above fails and the file is returned
    // unchanged.
    if (found != file.begin() + long(at + headerLength)) memcpy(&*found, &size, 4);
    return file;
}

// A stream file with one word that declares more than the file holds.
enum class Spoil { kHeaderLength, kHeaderPastTheEnd, kBlockSize };
mkvxs::Bytes Spoiled(Spoil spoil) {
    // Forty blocks are 20480 bytes of data, which makes the file's size a usable upper limit for
    // the allocations checked later.
    constexpr uint32_t kBlocks = 40;  // a file larger than any allocation a good open makes
    mkvxs::Bytes file = mkvxs::Write({Mono(kBlocks)});
    uint32_t length = 0, headerLength = 0;
    const uint8_t* body =
        _vxaStreamMemoryFindChunk(file.data(), uint32_t(file.size()), kVxaStreamChunk, &length);
    const uint8_t* header = _vxaStreamMemoryFindChunk(body, length, kVxaStreamHeaderChunk, &headerLength);
    const size_t at = size_t(header - file.data());
    // The length word of a chunk lies 8 bytes before its body, so `at - 8` is the header chunk's
    // length.
    auto put = [&](size_t offset, uint32_t v) { memcpy(&file[offset], &v, 4); };
    switch (spoil) {
    // 0x01000000 is 16777216 bytes, far beyond a file of some twenty thousand.
    case Spoil::kHeaderLength: put(at - 8, 0x01000000); break;
    // Eight more than the bytes from the header's body to the end of the file. Such a length is
    // small enough to pass a plain size limit, so it has to be caught by the file ending too
    // early.
    case Spoil::kHeaderPastTheEnd: put(at - 8, uint32_t(file.size() - at + 8)); break;
    case Spoil::kBlockSize: file = WithBlockSize(kBlocks, 0x01000000); break;
    }
    return file;
}

// Blocks of a size that is not a multiple of four: the descriptors after the
// blocks of either ring are still aligned for their words and inside their
// buffer, and the stream plays to its last block.
TEST(VxaStreamSource, BlockDescriptorsAreAlignedWhateverTheBlockSize) {
    // The sizes 512 to 515 cover each remainder modulo four. The data stays 2560 bytes long, so at
    // 515 four blocks take 2060 bytes and 500 are left for the fifth.
    for (const uint32_t size : {kBlock, kBlock + 1, kBlock + 2, kBlock + 3}) {
        // Without output blocks there is just the ring read from the file; with three, a second
        // ring with its own descriptors is checked as well.
        for (const uint32_t outputBlocks : {0u, 3u}) {
            WithModel([&] {
                const mkvxs::Bytes file = WithBlockSize(5, size);
                Source s(file.data(), kVxaMediaMemory, uint32_t(file.size()), 0, outputBlocks);
                ASSERT_NE(s.obj, nullptr);
                ASSERT_EQ(s.Status(), kVxaNodeStopped) << size << " " << outputBlocks;
                const VxaStreamSource* src = s.Of();
                auto aligned = [](const void* p) {
                    return reinterpret_cast<uintptr_t>(p) % alignof(VxaStreamSourceBlock) == 0;
                };
                EXPECT_TRUE(aligned(src->blocks)) << size;
                // Compares the end of the descriptor array with the end of the buffer, so any
                // padding added for alignment must have been allowed for in the buffer's size.
                EXPECT_LE(reinterpret_cast<const uint8_t*>(src->blocks + src->count),
                          src->buffer + src->bufferSize)
                    << size;
                if (outputBlocks) {
                    EXPECT_TRUE(aligned(src->outputBlocks)) << size;
                    EXPECT_EQ(src->outputCount, outputBlocks) << size;
                }
                s.State(kVxaProcessPlay);
                int packets = 0;
                bool last = false;
                // The bound of 20 packets ends the loop if the last flag does not come, and the
                // check after it then reports the case.
                while (!last && packets < 20) {
                    VxaStreamPacket* p = s.Next();
                    ASSERT_NE(p, nullptr) << size << " " << outputBlocks << " packet " << packets;
                    last = p->flags & kVxaPacketLast;
                    ++packets;
                    VxaStreamPacketRelease(p);
                }
                EXPECT_TRUE(last) << size << " " << outputBlocks;
            });
        }
    }
}

// The largest request the IOP copy's memory routines get while it lives.
struct LargestRequest {
    // Static because the memory table takes a plain function pointer, which carries no object. One
    // watcher at a time can therefore be in use; the constructor starts the count afresh.
    static inline size_t largest = 0;
    static void* Malloc(size_t n) {
        largest = std::max(largest, n);
        return VxaKernelMalloc(n);
    }
    LargestRequest() {
        largest = 0;
        // Copies the whole kernel table before replacing malloc, so the other routines still match
        // the blocks that VxaKernelMalloc returns.
        ourGlobals.memory = kVxaKernelMemoryFuncs;
        ourGlobals.memory.malloc = &Malloc;
    }
    // Empties the table, so whatever was allocated through it has to be freed first. The test
    // declares its source after the watcher for this reason.
    ~LargestRequest() { ourGlobals.memory = {}; }
};

class VxaStreamSourceFiles : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        // Runs once for the suite: the disc is made, filled and then mounted, and the tests share
        // its files without changing them.
        MakeDisc();
        const mkvxs::Bytes file = mkvxs::Write({Mono()});
        Write("AUDIO/MONO.VXS", file);
        // The same bytes as MONO.VXS, so a test that sees this file refused knows that the name,
        // not the content, decided it.
        Write("AUDIO/MONO.BIN", file);
        Write("AUDIO/HEADLEN.VXS", Spoiled(Spoil::kHeaderLength));
        Write("AUDIO/HEADEND.VXS", Spoiled(Spoil::kHeaderPastTheEnd));
        Write("AUDIO/BLOCK.VXS", Spoiled(Spoil::kBlockSize));
        MountDisc();
    }
};

// A header chunk or a block larger than the file (a disc file cannot tell
// its size: larger than the limits) is refused before anything that size
// is allocated, and a header the file ends inside is not parsed.
TEST_F(VxaStreamSourceFiles, SizesPastTheFileAreRefusedBeforeAllocating) {
    struct Case {
        const char* what;
        Spoil spoil;
        const char* disc;  // null: from a memory image
    };
    const Case cases[] = {
        {"memory: block size", Spoil::kBlockSize, nullptr},
        {"memory: header chunk length", Spoil::kHeaderLength, nullptr},
        {"memory: header chunk past the end", Spoil::kHeaderPastTheEnd, nullptr},
        {"disc: block size", Spoil::kBlockSize, "cdrom0:\\AUDIO\\BLOCK.VXS;1"},
        {"disc: header chunk length", Spoil::kHeaderLength, "cdrom0:\\AUDIO\\HEADLEN.VXS;1"},
        {"disc: header chunk past the end", Spoil::kHeaderPastTheEnd, "cdrom0:\\AUDIO\\HEADEND.VXS;1"},
    };
    for (const Case& c : cases) {
        WithFiles([&] {
            // Built for the disc cases too, where its size serves as the limit on allocations; the
            // disc holds a file made by the same call.
            const mkvxs::Bytes file = Spoiled(c.spoil);
            std::vector<uint8_t> image(file.begin(), file.end());
            LargestRequest watch;
            // Built in place behind a pointer because the completion holder stores the address of
            // its owner, so a Source must not be moved.
            auto s = c.disc ? std::make_unique<Source>(c.disc, kVxaMediaFile)
                            : std::make_unique<Source>(image.data(), kVxaMediaMemory, uint32_t(image.size()));
            ASSERT_NE(s->obj, nullptr) << c.what;
            s->WaitOpen();
            ASSERT_EQ(s->done.values.size(), 1u) << c.what;
            EXPECT_EQ(s->done.values[0] & 1, 1u) << c.what;
            EXPECT_EQ(s->Status(), kVxaNodeFailed) << c.what;
            // The false sizes are 16 MiB or reach past the file, so a buffer of the declared size
            // would exceed this limit. Smaller allocations made before the refusal are allowed.
            EXPECT_LE(LargestRequest::largest, file.size()) << c.what;
            // Destroys the source while the watcher's table is still in place.
            s.reset();
        });
    }
}

TEST_F(VxaStreamSourceFiles, OpensAVxsFileOnTheFileThreadAndReadsItsBlocks) {
    WithFiles([] {
        // Writing the same stream again gives the bytes to compare with, so the disc file need not
        // be read by the test itself.
        const std::vector<uint8_t> data = DataOf(mkvxs::Write({Mono()}));
        Source s("cdrom0:\\AUDIO\\MONO.VXS;1", kVxaMediaFile);
        ASSERT_NE(s.obj, nullptr);
        s.WaitOpen();
        ASSERT_EQ(s.done.values.size(), 1u);
        EXPECT_EQ(s.Status(), kVxaNodeStopped);
        EXPECT_EQ(Play(s, data, 20), (std::vector<int>{0, 1, 2, 3, 4}));
    });
}

TEST_F(VxaStreamSourceFiles, MediaThatIsNotAVxsFileOrIsMissingFails) {
    // One name exists with another extension and the other does not exist. Both still give an
    // object and report the failure through the completion.
    for (const char* name : {"cdrom0:\\AUDIO\\MONO.BIN;1", "cdrom0:\\AUDIO\\NONE.VXS;1"}) {
        WithFiles([&] {
            Source s(name, kVxaMediaFile);
            ASSERT_NE(s.obj, nullptr);
            s.WaitOpen();
            ASSERT_EQ(s.done.values.size(), 1u) << name;
            EXPECT_EQ(s.done.values[0] & 1, 1u) << name;
            EXPECT_EQ(s.Status(), kVxaNodeFailed) << name;
        });
    }
}

TEST_F(VxaStreamSourceFiles, FlushOrDestroyWhileAReadIsInFlightWaitsForIt) {
    for (bool destroy : {false, true}) {
        WithFiles([&] {
            const std::vector<uint8_t> data = DataOf(mkvxs::Write({Mono()}));
            // Allocated by hand so that the test can choose the moment of destruction, in the
            // middle of a read.
            auto* s = new Source("cdrom0:\\AUDIO\\MONO.VXS;1", kVxaMediaFile);
            ASSERT_NE(s->obj, nullptr);
            s->WaitOpen();
            // A seek to the third block on the file thread, its read queued
            // behind it.
            const VxaStreamPos pos{0, kVxaPosByIndex, 2 * kSamplesPerBlock, 0};
            ASSERT_EQ(_VxaStreamSourceSetStreamPos(s->obj, &pos, 0), 1);
            s->State(kVxaProcessPlay);
            _VxaStreamSourceStartExecute(s->obj);
            // Makes sure that work is really under way. If the seek and the read had already
            // finished, the flush or the destroy below would have nothing to wait for.
            ASSERT_TRUE(s->Of()->state & (kVxaSourceSeeking | kVxaSourceReading)) << destroy;
            if (destroy) {
                delete s;  // the buffers go only after the read has landed
                return;
            }
            // The flush waits before it returns: right afterwards neither the seek nor the read
            // may be in progress.
            VxaObjIntSetParamBool(s->obj, s->Of()->node.binding, kVxaNodeInFlush, 1);
            EXPECT_FALSE(s->Of()->state & (kVxaSourceSeeking | kVxaSourceReading));
            EXPECT_EQ(s->Of()->requests.count, 0u) << "the queued read is dropped";
            // What plays after the flush is what the file holds where the packets say.
            for (int b : Play(*s, data, 20)) EXPECT_GE(b, 0);
            delete s;
        });
    }
}

TEST_F(VxaStreamSourceFiles, PlaysFromAnEngineStreamTheCallerOpened) {
    WithFiles([] {
        const std::vector<uint8_t> data = DataOf(mkvxs::Write({Mono()}));
        // Static because the callbacks are lambdas without captures, which can reach static
        // variables but not locals. The flags are cleared again before use, since statics keep
        // their values from an earlier run.
        static VxaVxStream vx{};
        static bool opened = false;
        opened = false;
        _vxaVxStreamOpen(
            &vx, nullptr, kVxaVxStreamFile, 0, "cdrom0:\\AUDIO\\MONO.VXS;1",
            [](VxaVxStream*, uint32_t, uint32_t code, void*) { opened = code == kVxaFileOk; }, nullptr);
        // The open finishes on another thread, so the test polls for its callback, for about 0.2
        // seconds at most.
        for (int i = 0; i < 200 && !opened; ++i) DelayThread(1000);
        ASSERT_TRUE(opened);
        // Positioned inside the stream chunk: the header chunk comes next.
        VxaChunkSearch search{};
        VxaChunkHeader chunk{};
        static bool found = false;
        found = false;
        _vxaVxStreamFindChunk(
            &vx, &search, kVxaStreamChunk, &chunk,
            [](VxaFile*, uint32_t, uint32_t code, void*) { found = code == kVxaFileOk; }, nullptr);
        for (int i = 0; i < 200 && !found; ++i) DelayThread(1000);
        ASSERT_TRUE(found);
        {
            // The inner block destroys the source before the checks that follow. The stream
            // belongs to the caller: the source must leave it open, and the test closes it.
            Source s(&vx, kVxaMediaStream);
            ASSERT_NE(s.obj, nullptr);
            s.WaitOpen();
            ASSERT_EQ(s.done.values.size(), 1u);
            EXPECT_EQ(s.Status(), kVxaNodeStopped);
            EXPECT_EQ(Play(s, data, 20), (std::vector<int>{0, 1, 2, 3, 4}));
        }
        EXPECT_NE(vx.file, nullptr) << "the caller's stream stays open";
        _vxaVxStreamClose(&vx);
    });
}

// The file with its data chunk `drop` bytes shorter (the last block short).
mkvxs::Bytes Shortened(mkvxs::Bytes file, uint32_t drop) {
    uint32_t length = 0, dataLength = 0;
    uint8_t* body = const_cast<uint8_t*>(
        _vxaStreamMemoryFindChunk(file.data(), uint32_t(file.size()), kVxaStreamChunk, &length));
    uint8_t* data =
        const_cast<uint8_t*>(_vxaStreamMemoryFindChunk(body, length, kVxaStreamDataChunk, &dataLength));
    // Both lengths shrink by the same amount, because the data chunk is nested in the stream chunk
    // and the outer one would otherwise reach past the new end. The resize cuts from the end of
    // the file, which relies on the data chunk coming last. The header's block count is left as it
    // was.
    auto shorten = [&](uint8_t* at) {
        uint32_t v;
        memcpy(&v, at, 4);
        v -= drop;
        memcpy(at, &v, 4);
    };
    shorten(body - 8);
    shorten(data - 8);
    file.resize(file.size() - drop);
    return file;
}

TEST(VxaStreamSource, ReinterleavesIntoOutputBlocksAndContinuesAShortLastBlockWithTheLoop) {
    WithModel([] {
        // Whole blocks: each output block is its file block.
        {
            const mkvxs::Bytes file = mkvxs::Write({Mono()});
            const std::vector<uint8_t> data = DataOf(file);
            Source s(file.data(), kVxaMediaMemory, uint32_t(file.size()), 0, 2);
            ASSERT_NE(s.obj, nullptr);
            // Asking for output blocks is what turns reinterleaving on; packets then come from the
            // output ring instead of straight from the file blocks.
            EXPECT_TRUE(s.Of()->state & kVxaSourceReinterleave);
            EXPECT_EQ(s.Of()->outputCount, 2u);
            EXPECT_EQ(Play(s, data, 20), (std::vector<int>{0, 1, 2, 3, 4}));
        }
    });
    WithModel([] {
        // A seek five VAG frames into the second block: the output blocks
        // begin there, and each is reported where its first byte lies.
        const mkvxs::Bytes file = mkvxs::Write({Mono()});
        const std::vector<uint8_t> data = DataOf(file);
        Source s(file.data(), kVxaMediaMemory, uint32_t(file.size()), 0, 2);
        ASSERT_NE(s.obj, nullptr);
        constexpr uint32_t kFrames = 5;  // of 16 bytes, 28 samples
        // Sample 896 + 5 * 28 = 1036, which lies 80 bytes into the second block.
        const VxaStreamPos pos{0, kVxaPosByIndex, kSamplesPerBlock + kFrames * 28, 0};
        ASSERT_EQ(_VxaStreamSourceSetStreamPos(s.obj, &pos, 1), 1);
        s.State(kVxaProcessPlay);
        // Each output block joins 432 bytes of one file block to the first 80 of the next. The
        // loop stops at the third, which ends at byte 2128 of 2560; a fourth could not be filled
        // from the stream.
        for (uint32_t block = 1; block <= 3; ++block) {
            VxaStreamPacket* p = s.Next();
            ASSERT_NE(p, nullptr) << block;
            ASSERT_EQ(p->size, kBlock);
            EXPECT_EQ(memcmp(p->data, &data[block * kBlock + kFrames * 16], kBlock), 0) << block;
            EXPECT_EQ(static_cast<const VxaStreamPosRecord*>(p->position)->sample,
                      block * kSamplesPerBlock + kFrames * 28)
                << block;
            VxaStreamPacketRelease(p);
        }
    });
    WithModel([] {
        // Three blocks, the last one half: looping, the loop's first block
        // goes on where the short block ends.
        const mkvxs::Bytes file = Shortened(mkvxs::Write({Mono(3)}), kBlock / 2);
        const std::vector<uint8_t> data = DataOf(file);
        ASSERT_EQ(data.size(), 2 * kBlock + kBlock / 2);
        Source s(file.data(), kVxaMediaMemory, uint32_t(file.size()), 0, 2);
        ASSERT_NE(s.obj, nullptr);
        _VxaStreamSourceSetLoop(s.obj, 1);
        s.State(kVxaProcessPlay);
        std::vector<uint8_t> heard;
        // Five packets of 512 bytes are 2560 bytes, exactly two rounds of the stream. The third
        // packet is where the join falls: its first half is the short block and its second half
        // the first 256 bytes of block 0.
        for (int i = 0; i < 5; ++i) {
            VxaStreamPacket* p = s.Next();
            ASSERT_NE(p, nullptr) << i;
            ASSERT_EQ(p->size, kBlock);
            // Copied before the release, because the packet's data lies in the source's own
            // buffer.
            heard.insert(heard.end(), p->data, p->data + p->size);
            VxaStreamPacketRelease(p);
        }
        // The stream's bytes over and over, without a gap.
        for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], data[i % data.size()]) << i;
    });
}

}  // namespace

}  // namespace vxa_stream_source_test
