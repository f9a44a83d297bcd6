/*
 * Supplies the sound engine's small tools: circular list splicing, a random generator, a counted
 * string and audio unit conversions. The string takes its memory from the ISndMemory manager, so
 * that manager must exist before a string is filled and until it is cleared. Levels are in
 * hundredths of a decibel from -10000 to 0, and pitch has 4096 steps to the octave.
 */
#include "SndCommon.h"

#include <cmath>
#include <cstring>

#include "SndPool.h"

namespace Ruvo {

const IInterface IID_ISndUnknown{0}, IID_ISndSystem{1}, IID_ISndDriver{2}, IID_ISndDriver3D{3},
    IID_ISndResource{4}, IID_ISndPlayer{5}, IID_ISndEmitter{6}, IID_ISndVoice{7}, IID_ISndBuffer{8},
    IID_ISndFileManager{9}, IID_ISndRsrcManager{10}, IID_ISndFile{11}, IID_ISndFilter{12},
    IID_ISndDSBuffer{13}, IID_ISndDSStream{14}, IID_ISndSegmentState{15}, IID_ISndTimer{16},
    IID_ISndMarker{17}, IID_ISndPrivateResource{100}, IID_ISndPrivateWave{101},
    IID_ISndPrivateWaveStream{102}, IID_ISndPrivateSegment{103}, IID_ISndPrivateControl{104},
    IID_ISndPrivateReverb{105}, IID_ISndPrivateTrack{106}, IID_ISndPrivateFx{107},
    IID_ISndPrivateFxImage{108}, IID_ISndPrivateBankContainer{109}, IID_ISndPrivateEventItem{110},
    IID_ISndPrivateDataBank{111};

// Works on an empty list too, because the head is then its own tail. The entry's old links are
// overwritten, so it must not be on another list.
void InsertTailList(_LIST_ENTRY* head, _LIST_ENTRY* entry) {
    _LIST_ENTRY* tail = head->Blink;
    entry->Flink = head;
    entry->Blink = tail;
    tail->Flink = entry;
    head->Blink = entry;
}

_LIST_ENTRY* RemoveEntryList(_LIST_ENTRY* entry) {
    entry->Blink->Flink = entry->Flink;
    entry->Flink->Blink = entry->Blink;
    // Pointing the entry at itself makes a second removal harmless, which CSndEmitter relies on.
    entry->Flink = entry->Blink = entry;
    return entry;
}

namespace Util {

namespace {
uint32_t _seed = 1;
}

void srand(unsigned s) { _seed = s; }

unsigned rand() {
    // Arithmetic wraps at 32 bits and the upper half is returned: seed 1 becomes 22695478, which
    // yields 346.
    _seed = _seed * 22695477u + 1u;
    return _seed >> 16;
}

unsigned strlen(const char* s) { return unsigned(std::strlen(s)); }

void strcpy(char* dst, const char* src) {
    if (dst && src) std::strcpy(dst, src);
}

int mstricmp(const char* a, const char* b) {
    if (!a || !b) return -1;
    for (;; ++a, ++b) {
        auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
        if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
        if (x != y) return 1;
        if (x == 0) return 0;
    }
}

void* memset(void* p, int c, unsigned n) { return std::memset(p, c, n); }
void* memcpy(void* dst, const void* src, unsigned n) { return n ? std::memcpy(dst, src, n) : dst; }

string& string::operator=(const string& o) {
    if (this == &o) return *this;
    // A buffer of equal length is reused. Otherwise the old one goes first, so a failed allocation
    // leaves the string empty.
    if (length != o.length) {
        Clear();
        if (o.length == 0) return *this;
        data = static_cast<char*>(ISndMemory::GetManager()->MemAlloc(o.length, 0));
        if (!data) return *this;
        length = o.length;
    }
    if (length) Util::memcpy(data, o.data, length);
    return *this;
}

void string::Set(const char* s) { Set(s, s ? strlen(s) : 0); }

void string::Set(const char* s, unsigned n) {
    // The old characters are freed before the copy, so s must not point into this string.
    Clear();
    if (!s) return;
    data = static_cast<char*>(ISndMemory::GetManager()->MemAlloc(n + 1, 0));
    if (!data) return;
    Util::memcpy(data, s, n);
    data[n] = 0;
    length = n + 1;
}

void string::Clear() {
    if (data) ISndMemory::GetManager()->MemFree(data, 0);
    data = nullptr;
    length = 0;
}

}  // namespace Util

namespace Math {

// The factor is 4096/ln 2, so a ratio of 2 comes to about 4096. The ratio must be above 0.
int RatioToPitch(float ratio) { return int(std::log(double(ratio)) * 5909.278887481194); }

float PitchToRatio(short pitch) { return std::pow(2.0f, float(pitch) * 0.000244140625f); }

short Linear2Decibels(float x) {
    if (x <= 0.0f) return -10000;
    if (x >= 1.0f) return 0;
    // Half amplitude gives -602, about -6 dB; Decibels2Linear turns that back into roughly 0.5.
    return short(int(std::log10(1.0 / double(x)) * -2000.0));
}

float Decibels2Linear(short level) {
    if (level >= 0) return 1.0f;
    if (level <= -10000) return 0.0f;
    return float(std::pow(10.0, double(level) * 0.0005));
}

// The limits match the formula's 16-bit range: 8000 Hz gives 2 sin(pi/6) = 1, whose logarithm is
// 0, and 30 Hz gives about -32739, just above 0x8000 read as signed.
uint16_t FreqToHardwareCoeff(float f) {
    if (f < 30.0f) return 0x8000;
    if (f > 8000.0f) return 0;
    float arg = f * (1.0f / 48000.0f) * float(M_PI);
    float c = float(2.0 * std::sin(double(arg)));
    return uint16_t(int(std::log(double(c)) * 5909.681142692251));
}

}  // namespace Math
}  // namespace Ruvo
