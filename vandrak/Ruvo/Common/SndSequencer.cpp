/*
 * Turns milliseconds into ticks and ticks into bars and beats, and keeps timed events in due
 * order. Tempo and signature changes sit in linked lists in the order they were added; a new tempo
 * entry derives its real start from the entry at the tail, so changes have to be added in rising
 * time. Conversion picks the entry in force and works from its start. The queue is a heap whose
 * items carry their own slot number, which AtPut keeps current so that Remove needs no search.
 */
#include "SndSequencer.h"

#include <cmath>
#include <limits>
#include <new>

namespace Ruvo {

CSndPool<CTempoMapEntry> CTempoMapEntry::_pool("CTempoMapEntry", 32);
CSndPool<CSignatureMap::SigChange> CSignatureMap::SigChange::_pool("SigChange", 32);

// ---- tempo

void CTempoMapEntry::SetInitialTempo(double u) {
    realStart = realLength = realEnd = 0;
    meteredStart = meteredLength = meteredEnd = 0;
    startPeriod = endPeriod = u / _cTempoFactor;
    ratio = 1;
    logRatio = 0;
}

void CTempoMapEntry::SetTempo(const CTempoMapEntry* prev, double u, uSequencerClock start, uSequencerClock,
                              eClockTypes) {
    // The start period is what ran before the change, and prev also supplies the real time of the
    // new start: at about 0.651 ms per tick from tick 0, a change at tick 1536 starts at 1000 ms.
    startPeriod = prev->InterpolatePeriod(start, eMeteredClock);
    endPeriod = u / _cTempoFactor;
    ratio = endPeriod / startPeriod;
    logRatio = std::log(ratio);
    realStart = prev->ConvertMeteredToReal(int(start));
    meteredStart = int32_t(start);
    realLength = meteredLength = 0;
    realEnd = realStart;
    meteredEnd = meteredStart;
}

double CTempoMapEntry::InterpolatePeriod(int64_t c, eClockTypes) const {
    // The tempo steps rather than ramps: up to and including the start the old period holds, past
    // it the new one.
    return c <= meteredStart ? startPeriod : endPeriod;
}

namespace {

// Clock arithmetic in doubles comes back into integers held to their range
// (a tempo read from a bank can make the products huge).
template <typename T>
T ClockValue(double v) {
    if (!(v == v)) return 0;
    // For 64 bits hi rounds up to 2^63, one past the largest value, so a v equal to hi has to be
    // caught before the cast.
    constexpr double lo = double(std::numeric_limits<T>::min()), hi = double(std::numeric_limits<T>::max());
    return v <= lo ? std::numeric_limits<T>::min() : v >= hi ? std::numeric_limits<T>::max() : T(v);
}

// How far `a` lies past `b`. An entry's start may be held at an end of its
// range (a tempo from a bank can put it there), so the difference of two
// times need not fit their integer; it is then taken in doubles.
double ClockDistance(int64_t a, int64_t b) {
    constexpr int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    // The test adds b to a limit of the opposite sign, which cannot overflow, before a - b is
    // tried.
    const bool fits = b >= 0 ? a >= lo + b : a <= hi + b;
    return fits ? double(a - b) : double(a) - double(b);
}

}  // namespace

int64_t CTempoMapEntry::ConvertMeteredToReal(int m) const {
    return ClockValue<int64_t>(double(realStart) + (double(m) - double(meteredStart)) * endPeriod);
}

int CTempoMapEntry::ConvertRealToMetered(int64_t r) const {
    return ClockValue<int>(ClockDistance(r, realStart) / endPeriod + meteredStart);
}

void CTempoMap::AddTempoEntry(float tempo, int time, int length) {
    // A tempo that is not a positive number names no beat length.
    if (!(tempo > 0) || !std::isfinite(tempo)) return;
    // Microseconds per beat: a tempo of 120 gives 500000, which the entry divides by 768000 to get
    // about 0.651 ms per tick.
    double u = 60000.0 / (double(tempo) * CTempoMapEntry::_cooResolution);
    // The tempo is not compared. Entries keep a length of 0, so a second change at the same tick
    // with length 0 is dropped, and a looping track that reads its tempo events again adds
    // nothing.
    if (EntryExists(u, time, length)) return;
    auto* entry = new CTempoMapEntry;
    if (!entry) return;
    // The first change also seeds an entry at tick 0 with the same tempo, so that SetTempo has a
    // predecessor and earlier ticks can be converted.
    if (count == 0) {
        auto* first = new CTempoMapEntry;
        if (!first) {
            delete entry;
            return;
        }
        first->SetInitialTempo(u);
        InsertTailList(&entries, &first->link);
        ++count;
    }
    entry->SetTempo(Containing(entries.Blink, &CTempoMapEntry::link), u, time, length, eMeteredClock);
    InsertTailList(&entries, &entry->link);
    ++count;
}

const CTempoMapEntry* CTempoMap::Find(int64_t c, eClockTypes type) const {
    if (count == 0 || (type != eRealClock && type != eMeteredClock)) return nullptr;
    // The last entry in the list that starts at or before c wins; a time before every start falls
    // back on the first entry.
    const CTempoMapEntry* found = Containing(entries.Flink, &CTempoMapEntry::link);
    for (_LIST_ENTRY* e = entries.Flink; e != &entries; e = e->Flink) {
        const CTempoMapEntry* t = Containing(e, &CTempoMapEntry::link);
        int64_t start = type == eMeteredClock ? t->meteredStart : t->realStart;
        if (start <= c) found = t;
    }
    return found;
}

int CTempoMap::ConvertRealToMetered(int64_t r) const {
    const CTempoMapEntry* t = Find(r, eRealClock);
    return t ? t->ConvertRealToMetered(r) : 0;
}

void CTempoMap::RemoveAll() {
    while (!IsListEmpty(&entries)) delete Containing(entries.Flink, &CTempoMapEntry::link);
    count = 0;
}

bool CTempoMap::EntryExists(double, int time, int length) const {
    for (_LIST_ENTRY* e = entries.Flink; e != &entries; e = e->Flink) {
        const CTempoMapEntry* t = Containing(e, &CTempoMapEntry::link);
        if (t->meteredStart == time && t->meteredLength == length) return true;
    }
    return false;
}

// ---- signatures

void CSignatureMap::AddSignatureEntry(int time, int beatLength, int barLength) {
    if (EntryExists(time, beatLength, barLength)) return;
    auto* s = new SigChange;
    if (!s) return;
    s->start = time;
    s->beatLength = beatLength;
    s->barLength = barLength;
    InsertTailList(&entries, &s->link);
    ++count;
}

// Bars and their starts are counted in 64 bits: the bar start before a tick
// held at the low end of its range lies below that range, and entries out of
// order can count bars back and forth past it.
const CSignatureMap::SigChange* CSignatureMap::PreviousMajorUnit(int t, int& bars, int64_t& barStart) const {
    bars = 0;
    barStart = 0;
    if (count == 0) return nullptr;
    int64_t counted = 0;
    const SigChange* cur = Containing(entries.Flink, &SigChange::link);
    for (_LIST_ENTRY* e = entries.Flink->Flink; e != &entries; e = e->Flink) {
        const SigChange* s = Containing(e, &SigChange::link);
        if (s->start > t) break;
        if (cur->barLength == 0) return nullptr;
        // Only whole bars count. With bars of 3072 from tick 0 and of 2304 from tick 6144, tick
        // 9500 lies 2 bars plus 1 bar on, after a bar start of 8448; with beats of 768
        // DecomposeTime makes that bar 3, beat 1, tick 284.
        int64_t n = (s->start - barStart) / cur->barLength;
        counted += n;
        barStart += n * cur->barLength;
        cur = s;
    }
    if (cur->barLength == 0) return nullptr;
    int64_t d = t - barStart;
    // Rounds down for ticks before the bar start: d = -1 with bars of 3072 gives -1, not 0, so the
    // tick within the bar does not turn negative.
    int64_t n = d >= 0 ? d / cur->barLength : (d - cur->barLength + 1) / cur->barLength;
    counted += n;
    barStart += n * cur->barLength;
    bars = int(counted);
    return cur;
}

void CSignatureMap::DecomposeTime(int t, int& bar, int& beat, int& tick) const {
    bar = beat = tick = 0;
    int b = 0;
    int64_t barStart = 0;
    const SigChange* s = PreviousMajorUnit(t, b, barStart);
    if (!s || s->beatLength == 0) return;
    bar = b;
    beat = int((t - barStart) / s->beatLength);
    tick = int((t - barStart) % s->beatLength);
}

void CSignatureMap::RemoveAll() {
    while (!IsListEmpty(&entries)) delete Containing(entries.Flink, &SigChange::link);
    count = 0;
}

bool CSignatureMap::EntryExists(int time, int beatLength, int barLength) const {
    for (_LIST_ENTRY* e = entries.Flink; e != &entries; e = e->Flink) {
        const SigChange* s = Containing(e, &SigChange::link);
        if (s->start == time && s->beatLength == beatLength && s->barLength == barLength) return true;
    }
    return false;
}

// ---- the event queue

void CPriorityQueue::Initialise(unsigned n) {
    if (n == 0) return;
    delete[] slots;
    slots = new (std::nothrow) ISndEventItem*[n + 1];
    if (!slots) {
        capacity = count = 0;
        return;
    }
    capacity = n;
    count = 0;
    for (unsigned i = 0; i < n; ++i) slots[i] = nullptr;
}

void CPriorityQueue::AtPut(unsigned i, ISndEventItem* item) {
    slots[i - 1] = item;
    // Remove finds the item by this number, which has 16 bits, so the capacity has to stay below
    // 65536.
    if (item) item->queueIndex = uint16_t(i);
}

void CPriorityQueue::Swap(unsigned i, unsigned j) {
    ISndEventItem* a = At(i);
    AtPut(i, At(j));
    AtPut(j, a);
}

int CPriorityQueue::Push(ISndEventItem* item) {
    if (count == capacity) return 0;
    AtPut(++count, item);
    SiftUp(count);
    return 1;
}

void CPriorityQueue::SiftUp(unsigned i) {
    while (i >= 2) {
        unsigned p = i / 2;
        // Equal times swap as well, so such events need not leave in the order they came;
        // CSndTrack::ScheduleContentEvents spaces its due times for that reason.
        if (int32_t(At(i)->time - At(p)->time) > 0) break;
        Swap(i, p);
        i = p;
    }
}

// Restores order below slot `i` among slots 1 .. n-1.
void CPriorityQueue::SiftDown(unsigned i, unsigned n) {
    while (2 * i < n) {
        unsigned c = 2 * i;
        if (c + 1 < n && At(c + 1)->time < At(c)->time) ++c;
        if (At(i)->time < At(c)->time) break;
        Swap(i, c);
        i = c;
    }
}

ISndEventItem* CPriorityQueue::Pop() {
    if (count == 0) return nullptr;
    const unsigned n = count;
    ISndEventItem* item = At(1);
    if (n > 1) {
        AtPut(1, At(n));
        slots[n - 1] = nullptr;
    } else {
        slots[0] = nullptr;
    }
    // Slot n is empty by now, which makes n the exclusive bound. Of two items only one is left,
    // and it needs no sifting.
    if (n > 2) SiftDown(1, n);
    --count;
    item->queueIndex = 0;
    if (count >= 2 && int32_t(At(2)->time - At(1)->time) < 0) Swap(1, 2);
    return item;
}

ISndEventItem* CPriorityQueue::PopIfLessThanOrEqual(const int64_t* t) {
    if (count == 0 || At(1)->time > *t) return nullptr;
    return Pop();
}

int CPriorityQueue::Remove(ISndEventItem* item) {
    unsigned s = item->queueIndex;
    if (s == 0 || s > count || At(s) != item) return 0;
    const unsigned n = count;
    if (s != n) AtPut(s, At(n));
    slots[n - 1] = nullptr;
    --count;
    item->queueIndex = 0;
    if (s <= count) {
        // The item moved in from the end may be later or earlier than its new neighbours, so order
        // is restored in both directions.
        SiftDown(s, count + 1);
        SiftUp(s);
    }
    return 1;
}

void CPriorityQueue::AdjustEventTimes(const int64_t& dt, ISndPlayer* player) {
    for (unsigned i = 1; i <= count; ++i)
        if (At(i)->GetPlayer() == player) At(i)->time += dt;
}

}  // namespace Ruvo
