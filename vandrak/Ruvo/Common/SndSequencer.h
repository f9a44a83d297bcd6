// Music timing: the tempo map (real milliseconds to ticks of 1/768 beat and
// back), the signature map (ticks to bars, beats and ticks) and the
// engine's queue of timed events ordered by due time.
#pragma once
#include <cstdint>

#include "SndCommon.h"
#include "SndPool.h"

namespace Ruvo {

class ISndPlayer;
class CSndTrack;

enum eClockTypes : int32_t { eRealClock = 0, eMeteredClock = 1 };
// A position on one of the clocks.
using uSequencerClock = int64_t;

// A timed event as the queue keeps it.
class ISndEventItem {
public:
    virtual ~ISndEventItem() = default;
    // The player of the voice whose track the event belongs to, or null.
    virtual ISndPlayer* GetPlayer() const = 0;
    // The event type (byte 4 of the event data).
    virtual uint8_t GetType() const = 0;
    virtual int Release() = 0;
    // The track that queued the event; null for an event of no track.
    virtual CSndTrack* GetTrack() const { return nullptr; }

    int64_t time = 0;         // due time, engine milliseconds
    uint16_t queueIndex = 0;  // queue slot, 0 while not queued
};

class CTempoMapEntry {
public:
    static constexpr double _cTempoFactor = 768000.0;
    static constexpr double _cooResolution = 0.001;

    CTempoMapEntry() { InitializeListHead(&link); }
    ~CTempoMapEntry() { RemoveEntryList(&link); }
    RUVO_POOLED_CLASS

    void SetInitialTempo(double u);
    void SetTempo(const CTempoMapEntry* prev, double u, uSequencerClock start, uSequencerClock length,
                  eClockTypes type);
    double InterpolatePeriod(uSequencerClock c, eClockTypes type) const;
    int64_t ConvertMeteredToReal(int m) const;
    int ConvertRealToMetered(int64_t r) const;

    _LIST_ENTRY link;
    int64_t realStart = 0, realLength = 0, realEnd = 0;
    double startPeriod = 0, endPeriod = 0;
    double ratio = 1, logRatio = 0;
    int32_t meteredStart = 0, meteredLength = 0, meteredEnd = 0;

    static CSndPool<CTempoMapEntry> _pool;
};

class CTempoMap {
public:
    CTempoMap() { InitializeListHead(&entries); }
    ~CTempoMap() { RemoveAll(); }

    void AddTempoEntry(float tempo, int time, int length);
    const CTempoMapEntry* Find(int64_t c, eClockTypes type) const;
    int ConvertRealToMetered(int64_t r) const;
    void RemoveAll();
    bool EntryExists(double, int time, int length) const;
    uint32_t Count() const { return count; }

private:
    _LIST_ENTRY entries;
    uint32_t count = 0;
};

class CSignatureMap {
public:
    struct SigChange {
        SigChange() { InitializeListHead(&link); }
        ~SigChange() { RemoveEntryList(&link); }
        RUVO_POOLED_CLASS
        _LIST_ENTRY link;
        int32_t start = 0;
        int32_t beatLength = 0;
        int32_t barLength = 0;
        static CSndPool<SigChange> _pool;
    };

    CSignatureMap() { InitializeListHead(&entries); }
    ~CSignatureMap() { RemoveAll(); }

    void AddSignatureEntry(int time, int beatLength, int barLength);
    // The entry in force at `t`, with the whole bars before it counted.
    const SigChange* PreviousMajorUnit(int t, int& bars, int64_t& barStart) const;
    // A signature whose beat or bar length is 0 decomposes to zeros.
    void DecomposeTime(int t, int& bar, int& beat, int& tick) const;
    void RemoveAll();
    bool EntryExists(int time, int beatLength, int barLength) const;
    uint32_t Count() const { return count; }

private:
    _LIST_ENTRY entries;
    uint32_t count = 0;
};

// A binary min-heap of events on their due time; slots count from 1.
class CPriorityQueue {
public:
    CPriorityQueue() = default;
    CPriorityQueue(const CPriorityQueue&) = delete;
    ~CPriorityQueue() { delete[] slots; }

    void Initialise(unsigned n);
    ISndEventItem* At(unsigned i) const { return slots[i - 1]; }
    void AtPut(unsigned i, ISndEventItem* item);
    void Swap(unsigned i, unsigned j);
    int Push(ISndEventItem* item);
    ISndEventItem* Pop();
    ISndEventItem* PopIfLessThanOrEqual(const int64_t* t);
    int Remove(ISndEventItem* item);
    void AdjustEventTimes(const int64_t& dt, ISndPlayer* player);
    unsigned Count() const { return count; }
    unsigned Capacity() const { return capacity; }

private:
    void SiftDown(unsigned i, unsigned n);
    void SiftUp(unsigned i);

    ISndEventItem** slots = nullptr;
    unsigned capacity = 0;
    unsigned count = 0;
};

}  // namespace Ruvo
