// Ruvo's pieces that need no console: sound maths and utilities, the
// object pools, the music timing maps, the event queue and the memory files.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <limits>

#include "Common/SndCommon.h"
#include "Common/SndFile.h"
#include "Common/SndPool.h"
#include "Common/SndSequencer.h"
#include "main.h"
#include "ps2/addr.h"

namespace ruvo_common_test {
namespace {

using namespace Ruvo;

// The string comparison tested here reports equality only: 0 for a match, 1 for any difference in
// either order, -1 when the first pointer is null. It can't serve as a sort key.
TEST(RuvoUtil, RandomStringsAndClamp) {
    Util::srand(1);
    EXPECT_EQ(Util::rand(), 346u);
    Util::srand(1);
    EXPECT_EQ(Util::rand(), 346u);  // reproducible from the seed

    EXPECT_EQ(Util::mstricmp("Boom", "bOOM"), 0);
    EXPECT_EQ(Util::mstricmp("Boom", "Boomer"), 1);
    EXPECT_EQ(Util::mstricmp("Boomer", "Boom"), 1);
    EXPECT_EQ(Util::mstricmp("a", "b"), 1);
    EXPECT_EQ(Util::mstricmp("b", "a"), 1);  // no ordering
    EXPECT_EQ(Util::mstricmp(nullptr, "a"), -1);
    // '[' is 0x5B and '{' is 0x7B, 0x20 apart just as 'A' and 'a' are. A fold that set bit 0x20 on
    // everything would wrongly call them equal.
    EXPECT_EQ(Util::mstricmp("[", "{"), 1);  // only A-Z fold

    EXPECT_EQ(RANGE(0.0f, 1.5f, 1.0f), 1.0f);
    // NaN fails each comparison, so a clamp could let it through. This one must land on the low
    // bound, which keeps a NaN from reaching later arithmetic.
    EXPECT_EQ(RANGE(0.0f, NAN, 1.0f), 0.0f);
    EXPECT_EQ(RANGE<short>(-10000, -20000, 0), -10000);

    char buf[8] = "xxxxxxx";
    // A null source leaves the destination as it was; it isn't even cut to an empty string.
    Util::strcpy(buf, nullptr);
    EXPECT_STREQ(buf, "xxxxxxx");
    Util::strcpy(buf, "ab");
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(Util::strlen("abc"), 3u);
}

// The size includes the terminator, so "Bang" counts 5 and "" counts 1. That sets an empty string
// apart from one never set, which has size 0 and a null pointer, also after assignment.
TEST(RuvoUtil, CountedStringHoldsItsTerminator) {
    Util::string a, b;
    a.Set("Bang");
    EXPECT_EQ(a.size(), 5u);
    b = a;
    EXPECT_STREQ(b.c_str(), "Bang");
    // Assignment copies the characters into storage of its own, so changing or dropping one string
    // leaves the other's text alone.
    EXPECT_NE(b.c_str(), a.c_str());
    Util::string empty;
    b = empty;
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.c_str(), nullptr);
    a.Set("");
    EXPECT_EQ(a.size(), 1u);
}

// Levels are hundredths of a decibel: 2000 * log10(0.5) is -602.06, cut to -602. The floor of
// -10000 stands for exact silence, while -9999 is still above zero. Pitch is 4096 units an octave,
// so a ratio of 2 gives 4096 and 0.5 gives -4096.
TEST(RuvoMath, LevelsPitchesAndFilters) {
    EXPECT_EQ(Math::Linear2Decibels(0.5f), -602);
    EXPECT_EQ(Math::Linear2Decibels(0.0f), -10000);
    EXPECT_EQ(Math::Linear2Decibels(-1.0f), -10000);
    EXPECT_EQ(Math::Linear2Decibels(1.0f), 0);
    EXPECT_NEAR(Math::Decibels2Linear(-602), 0.50003f, 1e-5);
    EXPECT_GT(Math::Decibels2Linear(-9999), 0.0f);
    EXPECT_EQ(Math::Decibels2Linear(-10000), 0.0f);
    EXPECT_EQ(Math::Decibels2Linear(5), 1.0f);
    EXPECT_EQ(Math::RatioToPitch(1.0f), 0);
    EXPECT_EQ(Math::RatioToPitch(2.0f), 4096);
    EXPECT_EQ(Math::RatioToPitch(0.5f), -4096);
    EXPECT_EQ(Math::PitchToRatio(-4096), 0.5f);
    EXPECT_EQ(Math::PitchToRatio(4096), 2.0f);
    // At 8000 Hz the formula takes the logarithm of 2 * sin(30 degrees), which is 1, so the result
    // is 0. Frequencies above that stay at 0, and 29.9 Hz gives 0x8000, the lowest two's
    // complement value.
    EXPECT_EQ(Math::FreqToHardwareCoeff(8000.0f), 0);
    EXPECT_EQ(Math::FreqToHardwareCoeff(8000.5f), 0);
    EXPECT_EQ(Math::FreqToHardwareCoeff(29.9f), 0x8000);
    // Below 8000 Hz the logarithm is negative: a two's complement value.
    uint16_t c = Math::FreqToHardwareCoeff(1000.0f);
    EXPECT_GT(c, 0x8000);
    // For 1000 Hz, 2 * sin(pi / 48) is about 0.1308 and its logarithm about -2.034, giving roughly
    // -12020. The casts to float matter: the result is truncated, so carrying full double
    // precision could end on a neighbouring integer.
    double expect =
        std::log(double(float(2.0 * std::sin(double(1000.0f * (1.0f / 48000.0f) * float(M_PI)))))) *
        5909.681142692251;
    EXPECT_EQ(c, uint16_t(int(expect)));
}

TEST(RuvoList, RemovingAnUnlinkedEntryChangesNothing) {
    _LIST_ENTRY head, a, b;
    InitializeListHead(&head);
    InsertTailList(&head, &a);
    InsertTailList(&head, &b);
    EXPECT_EQ(head.Flink, &a);
    EXPECT_EQ(head.Blink, &b);
    EXPECT_EQ(RemoveEntryList(&a), &a);
    // A removed entry is linked to itself, so a second removal only rewrites its own two pointers.
    // The head and b keep their links.
    EXPECT_EQ(a.Flink, &a);
    RemoveEntryList(&a);
    EXPECT_EQ(head.Flink, &b);
    EXPECT_EQ(b.Blink, &head);
}

// ---- pools

struct Pooled {
    // The link starts out pointing at itself, the state of an entry that is in no list.
    Pooled() { InitializeListHead(&link); }
    RUVO_POOLED_CLASS
    _LIST_ENTRY link;
    char payload[40];
    static CSndPool<Pooled> _pool;
};
// Four elements to a block. The tests below depend on this number: the fourth element must still
// come from the first block.
CSndPool<Pooled> Pooled::_pool("PooledThing", 4);

struct Unaffordable {
    RUVO_POOLED_CLASS
    _LIST_ENTRY link;
    char payload[48];
    static CSndPool<Unaffordable> _pool;
};
// This many elements of at least 48 bytes would need more than 100 billion bytes in one block, so
// the pool's first attempt to grow has to fail.
CSndPool<Unaffordable> Unaffordable::_pool("Unaffordable", 0x7FFFFFFF);

TEST(RuvoPool, GrowsByOneBlockAndReusesTheOldestFreeElement) {
    auto* mem = static_cast<CSndMemAllocator*>(ISndMemory::GetManager());
    // The counts below assume an untouched pool. It holds no block until the first element is
    // asked for.
    ASSERT_EQ(Pooled::_pool.BlockCount(), 0u);
    uint32_t before = mem->EeBytesInUse();
    std::vector<Pooled*> got;
    got.push_back(new Pooled);
    EXPECT_EQ(Pooled::_pool.BlockCount(), 1u);
    uint32_t grown = mem->EeBytesInUse() - before;
    // A block of four takes the room of five elements, because one slot holds the block's header.
    // The 128 bytes of slack in the upper bound leave room for what the allocator adds.
    EXPECT_GE(grown, 5 * sizeof(Pooled));
    EXPECT_LT(grown, 5 * sizeof(Pooled) + 128);
    for (int i = 0; i < 3; ++i) got.push_back(new Pooled);
    EXPECT_EQ(mem->EeBytesInUse() - before, grown);  // the block served all four
    // Elements lie in address order after the header slot.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(got[i], got[i - 1] + 1);

    ISndPool::_POOLSTATS s;
    Pooled::_pool.GetPoolStats(&s);
    // The statistics count the four usable elements only; the header slot isn't part of the total.
    EXPECT_EQ(s.totalBytes, 4 * sizeof(Pooled));
    EXPECT_EQ(s.inUse, 4u);
    EXPECT_EQ(s.freeCount, 0u);
    EXPECT_EQ(s.elementSize, sizeof(Pooled));

    delete got[2];
    delete got[0];
    // got[2] was deleted before got[0], so it is handed out first. The new object's address is not
    // stored separately: got[2] points to it again, and the delete of got[2] below is the one that
    // frees it.
    EXPECT_EQ(new Pooled, got[2]);      // freed longest ago comes back first
    Pooled::_pool.ReleaseFreeBlocks();  // still in use: nothing freed
    EXPECT_EQ(Pooled::_pool.BlockCount(), 1u);
    delete got[1];
    delete got[2];
    delete got[3];
    Pooled::_pool.GetPoolStats(&s);
    // The peak survives the deletes; it records the most elements ever in use at once, not the
    // present number.
    EXPECT_EQ(s.peakInUse, 4u);
    // With no element in use the manager's sweep can free the block, and the heap count returns to
    // exactly where it was before the first element.
    ISndPoolManager::GetManager()->CollectGarbage();
    EXPECT_EQ(Pooled::_pool.BlockCount(), 0u);
    EXPECT_EQ(mem->EeBytesInUse(), before);
}

TEST(RuvoPool, ManagerFindsPoolsIgnoringCaseAndRefusesWhatItCannotGrow) {
    ISndPoolManager* m = ISndPoolManager::GetManager();
    EXPECT_EQ(m->GetPool("pooledthing"), &Pooled::_pool);
    EXPECT_EQ(m->GetPool("csndmemfile"), &CSndMemFile::_pool);
    EXPECT_EQ(m->GetPool("nothing"), nullptr);
    // A failed growth yields a null pointer and must leave no trace: neither the use count nor the
    // block count may have moved.
    EXPECT_EQ(new Unaffordable, nullptr);
    EXPECT_EQ(Unaffordable::_pool.InUse(), 0u);
    EXPECT_EQ(Unaffordable::_pool.BlockCount(), 0u);
}

TEST(RuvoMemory, TypesOtherThanHeapAndSoundRamGiveNothing) {
    ISndMemory* m = ISndMemory::GetManager();
    // A size of 0 gives null for both valid types, so null doesn't always mean that memory has run
    // out.
    EXPECT_EQ(m->MemAlloc(0, 0), nullptr);
    EXPECT_EQ(m->MemAlloc(0, 1), nullptr);
    EXPECT_EQ(m->MemAlloc(16, 7), nullptr);
    void* p = m->MemAlloc(100, 0);
    ASSERT_NE(p, nullptr);
    // Heap blocks begin on 64-byte boundaries, the size of an EE data cache line.
    EXPECT_EQ(ToAddr(p) % 64, 0u);
    m->MemFree(p, 0);
    m->MemFree(nullptr, 0);
}

// ---- timing

TEST(RuvoTempo, RealTimeToTicks) {
    // There are 768 ticks to a beat. At 120 beats a minute a beat lasts 500 ms, so 1000 ms is two
    // beats, or 1536 ticks.
    CTempoMap one;
    one.AddTempoEntry(120.0f, 0, 0);
    EXPECT_EQ(one.ConvertRealToMetered(1000), 1536);
    one.AddTempoEntry(90.0f, 0, 0);  // same start and length: ignored
    // The first tempo alone makes two entries. The count would be higher had the second, with the
    // same start and length, been taken.
    EXPECT_EQ(one.Count(), 2u);
    EXPECT_EQ(one.ConvertRealToMetered(1000), 1536);

    CTempoMap two;
    two.AddTempoEntry(120.0f, 0, 0);
    // Four beats at 120 make 3072 ticks, reached at 2000 ms. From there a beat lasts 1000 ms, so
    // 3000 ms is 3072 + 768 = 3840.
    two.AddTempoEntry(60.0f, 3072, 0);
    EXPECT_EQ(two.ConvertRealToMetered(2000), 3072);
    EXPECT_EQ(two.ConvertRealToMetered(3000), 3840);
    const CTempoMapEntry* slow = two.Find(3100, eMeteredClock);
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(slow->realStart, 2000);
    // Periods are milliseconds per tick. Exactly at its start the entry still answers with the old
    // tempo's 0.651 and one tick later with the new 1.302, as a change of length 0 is complete at
    // once.
    EXPECT_DOUBLE_EQ(slow->InterpolatePeriod(3072, eMeteredClock), 500000.0 / 768000.0);
    EXPECT_DOUBLE_EQ(slow->InterpolatePeriod(3073, eMeteredClock), 1000000.0 / 768000.0);
    EXPECT_EQ(two.Find(0, eClockTypes(5)), nullptr);

    CTempoMap empty;
    EXPECT_EQ(empty.ConvertRealToMetered(1000), 0);
    two.RemoveAll();
    EXPECT_EQ(two.Count(), 0u);
    EXPECT_EQ(CTempoMapEntry::_pool.InUse(), 2u);  // `one` still holds two
}

// A tempo that is not a positive number (a bank can hold any float) adds no
// entry; a tiny one gives clock values held to their integer range.
TEST(RuvoTempo, TemposThatNameNoBeatLength) {
    CTempoMap m;
    for (float t :
         {0.0f, -120.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        m.AddTempoEntry(t, 0, 0);
    EXPECT_EQ(m.Count(), 0u);
    // At 1e-30 beats a minute one beat lasts 6e34 ms, far beyond a 64-bit clock. The tempo is
    // positive and finite, so it is accepted.
    m.AddTempoEntry(1e-30f, 0, 0);
    ASSERT_EQ(m.Count(), 2u);
    m.AddTempoEntry(120.0f, 1000, 0);
    EXPECT_EQ(m.Count(), 3u);
    // Only the sign is checked: a product that overflowed its integer could turn up as a negative
    // tick.
    EXPECT_GE(m.ConvertRealToMetered(1000), 0);
    m.RemoveAll();
}

// An entry's start can be held at an end of its clock's range (a tiny tempo
// makes the products huge); converting a time against it must neither
// overflow the subtraction nor leave the integer range.
TEST(RuvoTempo, ConversionsAgainstStartsAtTheEndsOfTheRange) {
    constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min(),
                      kMax64 = std::numeric_limits<int64_t>::max();
    constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    // The results show where the fraction is cut. Starting from tick 7, going back about 9e18 ms
    // at 1e30 ms a tick gives 7 minus 9e-12, truncated to 6. Starting from 0, the equally tiny
    // step truncates toward zero and stays 0.
    struct Case {
        int64_t realStart;
        int meteredStart;
        double period;
        int64_t real;
        int metered;
    } toMetered[] = {
        {2000, 3072, 1000000.0 / 768000.0, 3000, 3840},
        {kMin64, 0, 1.0, 0, kMax},
        {kMin64, 0, 1.0, kMax64, kMax},
        {kMin64, 5, 1.0, kMin64, 5},
        {kMin64, kMin, 1e30, kMax64, kMin},
        {kMax64, 0, 1.0, kMin64, kMin},
        {kMax64, 7, 1e30, -1, 6},
        {kMax64, 0, 1e30, kMin64, 0},
    };
    for (const Case& c : toMetered) {
        CTempoMapEntry e;
        e.realStart = c.realStart;
        e.meteredStart = c.meteredStart;
        e.endPeriod = c.period;
        EXPECT_EQ(e.ConvertRealToMetered(c.real), c.metered) << c.realStart << " " << c.real;
    }
    // The distance from the lowest to the highest tick is 4294967295, which no int can hold. The
    // subtraction therefore has to be done in a wider type before the period is applied.
    struct Back {
        int meteredStart;
        int metered;
        int64_t real;
    } toReal[] = {{kMin, kMax, 4294967295}, {kMax, kMin, -4294967295}, {0, kMin, kMin}};
    for (const Back& c : toReal) {
        CTempoMapEntry e;
        e.meteredStart = c.meteredStart;
        e.endPeriod = 1.0;
        EXPECT_EQ(e.ConvertMeteredToReal(c.metered), c.real) << c.meteredStart << " " << c.metered;
    }

    // Through the map as a bank's events fill it: a tiny tempo, then one at
    // the lowest tick (its real start held at the lowest time), then one at
    // the highest tick.
    CTempoMap m;
    m.AddTempoEntry(1e-30f, 0, 0);
    m.AddTempoEntry(120.0f, kMin, 0);
    ASSERT_EQ(m.Count(), 3u);
    EXPECT_EQ(m.Find(kMin, eMeteredClock)->realStart, kMin64);
    EXPECT_EQ(m.ConvertRealToMetered(1000), kMax);
    // At the held start itself the distance is zero, so the conversion gives the entry's own tick
    // back exactly.
    EXPECT_EQ(m.ConvertRealToMetered(kMin64), kMin);
    m.AddTempoEntry(60.0f, kMax, 0);
    ASSERT_EQ(m.Count(), 4u);
    EXPECT_EQ(m.ConvertRealToMetered(kMax64), kMax);
    m.RemoveAll();
}

TEST(RuvoSignature, BarsBeatsAndTicks) {
    CSignatureMap m;
    // Arguments are the start tick, the ticks in a beat and the ticks in a bar. This is four beats
    // a bar; the next entry, from the start of bar 2, has three.
    m.AddSignatureEntry(0, 768, 3072);
    m.AddSignatureEntry(6144, 768, 2304);
    m.AddSignatureEntry(6144, 768, 2304);
    EXPECT_EQ(m.Count(), 2u);
    // Tick 9300 is 3156 past the second entry: one bar of 2304 leaves 852, and one beat of 768
    // leaves 84, so bar 2 + 1, beat 1, tick 84. Negative ticks round down: -1 is the last tick of
    // bar -1, not part of bar 0.
    struct Case {
        int t, bar, beat, tick;
    } cases[] = {{9300, 3, 1, 84},
                 {9000, 3, 0, 552},
                 {0, 0, 0, 0},
                 {3073, 1, 0, 1},
                 {-1, -1, 3, 767},
                 // Ticks held at the ends of their range (see RuvoTempo): the
                 // lowest one's bar starts below it.
                 {std::numeric_limits<int>::min(), -699051, 1, 256},
                 {std::numeric_limits<int>::max(), 932066, 2, 511}};
    for (const Case& c : cases) {
        int bar, beat, tick;
        m.DecomposeTime(c.t, bar, beat, tick);
        EXPECT_EQ(bar, c.bar) << c.t;
        EXPECT_EQ(beat, c.beat) << c.t;
        EXPECT_EQ(tick, c.tick) << c.t;
    }
}

// A zero beat or bar length would otherwise be a divisor. The outputs start at 9 so that the zeros
// are seen to be written.
TEST(RuvoSignature, ZeroLengthsDecomposeToZeros) {
    for (auto [beat, bar] : {std::pair{0, 3072}, std::pair{768, 0}}) {
        CSignatureMap m;
        m.AddSignatureEntry(0, beat, bar);
        int b = 9, bt = 9, t = 9;
        m.DecomposeTime(5000, b, bt, t);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(bt, 0);
        EXPECT_EQ(t, 0);
    }
    // A zero bar length before a later change is no help either.
    CSignatureMap m;
    m.AddSignatureEntry(0, 768, 0);
    m.AddSignatureEntry(100, 768, 3072);
    int b = 9, bt = 9, t = 9;
    m.DecomposeTime(5000, b, bt, t);
    EXPECT_EQ(b + bt + t, 0);
}

// The least an event needs in order to be queued. Release frees nothing, because the tests keep
// their events on the stack or in a vector.
struct Event : ISndEventItem {
    explicit Event(int64_t t, ISndPlayer* p = nullptr) : player(p) { time = t; }
    ISndPlayer* GetPlayer() const override { return player; }
    uint8_t GetType() const override { return 2; }
    int Release() override { return 0; }
    ISndPlayer* player;
};

// Empties the queue and returns the times in the order they came out. An event that has left the
// queue must have index 0, the mark of not being queued.
std::vector<int64_t> Drain(CPriorityQueue& q) {
    std::vector<int64_t> out;
    while (ISndEventItem* e = q.Pop()) {
        EXPECT_EQ(e->queueIndex, 0);
        out.push_back(e->time);
    }
    return out;
}

TEST(RuvoQueue, PopsInTimeOrderAndRefusesThe513th) {
    CPriorityQueue q;
    q.Initialise(512);
    Event a(30), b(10), c(20);
    ASSERT_EQ(q.Push(&a), 1);
    ASSERT_EQ(q.Push(&b), 1);
    ASSERT_EQ(q.Push(&c), 1);
    EXPECT_NE(b.queueIndex, 0);
    int64_t limit = 5;
    EXPECT_EQ(q.PopIfLessThanOrEqual(&limit), nullptr);
    EXPECT_EQ(Drain(q), (std::vector<int64_t>{10, 20, 30}));
    EXPECT_EQ(q.Pop(), nullptr);

    // All events exist before the first is pushed: the queue keeps their addresses, and a growing
    // vector would move them. As 7919 shares no factor with 1000, the 513 times are distinct and
    // scrambled, beginning 0, 919, 838.
    std::vector<Event> many;
    for (int i = 0; i < 513; ++i) many.emplace_back((i * 7919) % 1000);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(q.Push(&many[i]), 1);
    EXPECT_EQ(q.Push(&many[512]), 0);
    std::vector<int64_t> out = Drain(q);
    ASSERT_EQ(out.size(), 512u);
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
}

TEST(RuvoQueue, RemoveKeepsTheRestInOrderAndPlayersPauseTheirEvents) {
    CPriorityQueue q;
    q.Initialise(16);
    // Only an address to match events by. No player object lies behind it, so nothing may call
    // through it.
    ISndPlayer* paused = reinterpret_cast<ISndPlayer*>(&q);
    std::vector<Event> ev;
    for (int t : {50, 10, 40, 20, 30, 60, 5}) ev.emplace_back(t, t == 20 ? paused : nullptr);
    for (Event& e : ev) q.Push(&e);
    EXPECT_EQ(q.Remove(&ev[2]), 1);  // 40, in the middle
    EXPECT_EQ(ev[2].queueIndex, 0);
    EXPECT_EQ(q.Remove(&ev[2]), 0);
    // Shifting the one matching event from 20 to 120 also changes its rank, from third of six to
    // last, so the queue has to be reordered as well as edited.
    q.AdjustEventTimes(100, paused);
    EXPECT_EQ(ev[3].time, 120);
    EXPECT_EQ(Drain(q), (std::vector<int64_t>{5, 10, 30, 50, 60, 120}));
}

// ---- files and the clock

TEST(RuvoFile, MemoryFilesSeekReadAndStopAtTheEnd) {
    std::vector<uint8_t> bytes(100);
    for (int i = 0; i < 100; ++i) bytes[i] = uint8_t(i);
    auto* w = new MemFileWrapper(bytes.data(), 100);
    // Seeking from the end counts backward, so 10 means ten bytes before it. The position reported
    // is an address in memory, not an offset in the file.
    w->fseek(10, 2);
    EXPECT_EQ(w->ftell(), ToAddr(bytes.data()) + 90);
    uint8_t out[16] = {};
    // The result is 1 for a complete read and 0 for a short one, not the number of items as in the
    // C library. Here 2 * 5 bytes, 90 to 99, are all there.
    EXPECT_EQ(w->fread(out, 2, 5), 1u);
    EXPECT_EQ(out[0], 90);
    EXPECT_EQ(out[9], 99);
    EXPECT_EQ(w->eof(), 1);
    w->fseek(-20, 1);
    EXPECT_EQ(w->ftell(), ToAddr(bytes.data()) + 80);
    // A read past the end copies what is there and no more.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(w->fread(out, 1, 16), 1u);  // 80..95: all there
    std::memset(out, 0xAA, sizeof out);
    // Four bytes remain, 96 to 99. They are delivered, the rest of the buffer is filled with
    // zeros, and the short read answers 0.
    EXPECT_EQ(w->fread(out, 1, 16), 0u);
    EXPECT_EQ(out[3], 99);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[15], 0);
    w->fseek(1000, 0);
    EXPECT_EQ(w->fread(out, 1, 1), 0u);
    // A read of nothing counts as complete even with the position past the end.
    EXPECT_EQ(w->fread(out, 0, 1), 1u);
    EXPECT_EQ(w->GetMethod(), 2);
    EXPECT_EQ(w->GetHandle(), 0xFFFFFFFFu);
    EXPECT_EQ(w->AddRef(), 2);
    EXPECT_EQ(w->Release(), 1);
    // The count reaches 0 here and the wrapper is gone; w must not be used afterwards.
    EXPECT_EQ(w->Release(), 0);
}

TEST(RuvoFile, LibraryMemoryFileComesFromItsPool) {
    static uint8_t block[64];  // console memory: below 2 GB
    for (int i = 0; i < 64; ++i) block[i] = uint8_t(i);
    // Other code may share this pool, so the test compares with the count at its start, not with
    // zero.
    uint32_t inUse = CSndMemFile::_pool.InUse();
    auto* f = new CSndMemFile(block, 64);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CSndMemFile::_pool.InUse(), inUse + 1);
    uint8_t out[12];
    EXPECT_EQ(f->fread(out, 12, 1), 1u);
    EXPECT_EQ(f->ftell(), ToAddr(block) + 12);
    f->fseek(4, 2);
    EXPECT_EQ(f->eof(), 0);
    EXPECT_EQ(f->fread(out, 4, 1), 1u);
    EXPECT_EQ(f->eof(), 1);
    EXPECT_EQ(f->fread(out, 0, 0), 1u);
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    f->fseek(60, 0);
    // The bytes that fit are written even though the answer is 0: 1 to 4 land at offsets 60 to 63.
    // The first byte of the block stays 0, so the write doesn't wrap round.
    EXPECT_EQ(f->fwrite(in, 1, 8), 0u);  // four fit
    EXPECT_EQ(block[63], 4);
    EXPECT_EQ(f->GetHandle(), 0u);
    EXPECT_EQ(f->Release(), 0);
    EXPECT_EQ(CSndMemFile::_pool.InUse(), inUse);
    EXPECT_EQ(block[0], 0);
}

// Implements only what the interface forces it to, so each answer read from it below is the base
// class's default.
struct Bare : ISndFile {
    void* GetInterface(const IInterface&, void*) override { return nullptr; }
    int AddRef() override { return 1; }
    int Release() override { return 0; }
};

TEST(RuvoFile, AFileOverridingNothingIsEmptyAndTheClockCountsVblanks) {
    Bare b;
    EXPECT_EQ(b.fsize(), 0u);
    EXPECT_EQ(b.GetMethod(), 0);
    EXPECT_EQ(b.eof(), 0);
    EXPECT_EQ(b.name(), nullptr);
    GameTimer t;
    // The timer turns vertical blanks into milliseconds at 60 a second: 90 of them make 1500. The
    // counter is global, hence the reset at the end.
    VTimer = 60;
    EXPECT_EQ(t.GetTime(), 1000);
    VTimer = 90;
    EXPECT_EQ(t.GetTime(), 1500);
    VTimer = 0;
}

}  // namespace

}  // namespace ruvo_common_test
