// Ruvo's shared pieces: interface identifiers, the intrusive list link, its
// own random generator, string helpers, the clamp, the platform constants
// and the level and pitch maths.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/container_of.h"

namespace Ruvo {

// An interface is named by one of these objects and matched on its number.
struct IInterface {
    uint32_t id;
    bool operator==(const IInterface& o) const { return id == o.id; }
};

extern const IInterface IID_ISndUnknown, IID_ISndSystem, IID_ISndDriver, IID_ISndDriver3D, IID_ISndResource,
    IID_ISndPlayer, IID_ISndEmitter, IID_ISndVoice, IID_ISndBuffer, IID_ISndFileManager, IID_ISndRsrcManager,
    IID_ISndFile, IID_ISndFilter, IID_ISndDSBuffer, IID_ISndDSStream, IID_ISndSegmentState, IID_ISndTimer,
    IID_ISndMarker, IID_ISndPrivateResource, IID_ISndPrivateWave, IID_ISndPrivateWaveStream,
    IID_ISndPrivateSegment, IID_ISndPrivateControl, IID_ISndPrivateReverb, IID_ISndPrivateTrack,
    IID_ISndPrivateFx, IID_ISndPrivateFxImage, IID_ISndPrivateBankContainer, IID_ISndPrivateEventItem,
    IID_ISndPrivateDataBank;

// What every object of the sound system answers: its other interfaces and
// its reference count.
class ISndInterface {
public:
    virtual void* GetInterface(const IInterface& id, void* arg) = 0;
    virtual int AddRef() = 0;
    virtual int Release() = 0;

protected:
    ~ISndInterface() = default;
};

// Intrusive doubly linked list; an empty head points at itself both ways.
struct _LIST_ENTRY {
    _LIST_ENTRY* Flink;
    _LIST_ENTRY* Blink;
};
inline void InitializeListHead(_LIST_ENTRY* head) { head->Flink = head->Blink = head; }
inline bool IsListEmpty(const _LIST_ENTRY* head) { return head->Flink == head; }
void InsertTailList(_LIST_ENTRY* head, _LIST_ENTRY* entry);
_LIST_ENTRY* RemoveEntryList(_LIST_ENTRY* entry);

// Where the link `m` lies inside a T (T may reach it through a base).
template <class T>
size_t LinkOffset(_LIST_ENTRY T::*m) {
    alignas(T) static unsigned char probe[sizeof(T)];
    return size_t(reinterpret_cast<unsigned char*>(&(reinterpret_cast<T*>(probe)->*m)) - probe);
}
// The T whose link `m` is `e`.
template <class T>
T* Containing(_LIST_ENTRY* e, _LIST_ENTRY T::*m) {
    return ContainerOf<T>(e, LinkOffset(m));
}

// The WAVE format header as sound data store it (18 bytes, 2-byte aligned).
#pragma pack(push, 2)
struct tWAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(tWAVEFORMATEX) == 18);

namespace Platform {
constexpr int32_t HARDWARE_RATE = 48000;
constexpr int32_t MINIMUM_RATE = 0;
constexpr int32_t MAXIMUM_RATE = 100000;
constexpr int32_t MINIMUM_ATTENUATION = -10000;
constexpr int32_t MAXIMUM_ATTENUATION = 0;
}  // namespace Platform

namespace Util {

void srand(unsigned s);
unsigned rand();  // 0-65535
unsigned strlen(const char* s);
void strcpy(char* dst, const char* src);
// 0 equal ignoring the case of A-Z, 1 different, -1 for a null pointer.
int mstricmp(const char* a, const char* b);
void* memset(void* p, int c, unsigned n);
void* memcpy(void* dst, const void* src, unsigned n);

// A counted string: `length` counts the terminating zero (0 when empty).
class string {
public:
    string() = default;
    string(const string&) = delete;
    ~string() { Clear(); }
    string& operator=(const string& o);
    // Holds the characters of `s` up to its zero, with the zero.
    void Set(const char* s);
    // Holds `n` bytes of `s` and a zero after them.
    void Set(const char* s, unsigned n);
    void Clear();
    const char* c_str() const { return data; }
    unsigned size() const { return length; }

private:
    char* data = nullptr;
    unsigned length = 0;
};

}  // namespace Util

// `lo` unless `v` is at least `lo` (a NaN gives `lo`), else `hi` if below `v`.
template <typename T>
const T& RANGE(const T& lo, const T& v, const T& hi) {
    if (!(v >= lo)) return lo;
    if (hi < v) return hi;
    return v;
}

namespace Math {
int RatioToPitch(float ratio);
float PitchToRatio(short pitch);
short Linear2Decibels(float x);
float Decibels2Linear(short level);
uint16_t FreqToHardwareCoeff(float f);
}  // namespace Math

}  // namespace Ruvo
