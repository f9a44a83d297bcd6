// Wave dictionaries through the EE audio library's writer, run on the host:
// the core opened on the C library's memory, each sound a wave of the memory
// wave definition in a dictionary of its own, written with the platform
// format asked for.
#include "mkwavedict.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "vxa_core_ee.h"
#include "vxa_wave_ee.h"
#include "vxa_wavedict_ee.h"

namespace mkwavedict {

namespace {

const VxMemoryInterface kHeap{&std::malloc, &std::free, &std::realloc, &std::calloc};

// The library's core, on the C library's heap, for the length of one write
// (or the caller's, when it has one open).
class Core {
public:
    Core() : mine_(!ee::VxaCoreIsOpen()) {
        open_ = (!mine_ || ee::_vxaCoreOpen(&kHeap, 1) == 1) && ee::_vxaEEWaveStorageRegister() == 1;
    }
    ~Core() {
        if (mine_ && ee::VxaCoreIsOpen()) ee::VxaCoreClose();
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    bool open() const { return open_; }

private:
    bool mine_;
    bool open_ = false;
};

ee::VxaWaveFormat Pcm16(const Wave& w) {
    ee::VxaWaveFormat f{};
    f.rate = w.rate;
    f.encoding = ToAddr(&ee::vxaWAVEFORMAT_PCM);
    f.bits = 16;
    f.channels = uint8_t(w.channels);
    f.dataSize = uint32_t(w.samples.size() * 2);
    return f;
}

}  // namespace

Wave Tone(const std::string& name, double hz, double seconds, uint32_t rate, double scale) {
    Wave w;
    w.name = name;
    w.rate = rate;
    w.samples.resize(size_t(std::lround(seconds * rate)));
    for (size_t i = 0; i < w.samples.size(); ++i)
        w.samples[i] = int16_t(std::lround(32766.0 * scale * std::sin(2 * M_PI * hz * double(i) / rate)));
    return w;
}

bool Write(const Dictionary& d, Bytes* out, std::string* why) {
    Core core;
    if (!core.open()) {
        *why = "the audio library does not open";
        return false;
    }
    ee::VxaWaveDict* dict = ee::VxaWaveDictCreate(nullptr);
    if (!dict) {
        *why = "no dictionary";
        return false;
    }
    if (!d.name.empty()) ee::VxaWaveDictAssignID(dict, nullptr, d.name.c_str());
    ee::VxaWaveDict* previous = ee::VxaWaveDictSetCurrent(dict);
    bool ok = true;
    for (const Wave& w : d.waves) {
        if (w.channels < 1 || w.channels > 2 || w.samples.size() % w.channels || w.samples.empty() ||
            w.samples.size() > 0x3FFFFFFF) {
            *why = "wave \"" + w.name + "\": needs 16-bit samples, one or two channels";
            ok = false;
            break;
        }
        const ee::VxaWaveFormat source = Pcm16(w);
        ee::VxaWave* wave = ee::VxaWaveCreate(ee::VxaEEWaveStorage(), nullptr, &source, nullptr, 1, nullptr);
        if (!wave || !ee::VxaWaveWriteData(wave, 0, w.samples.data(), source.dataSize)) {
            *why = "wave \"" + w.name + "\" cannot be made";
            ok = false;
            break;
        }
        ee::VxaWaveAssignID(wave, nullptr, w.name.c_str());
    }
    ee::VxaWaveDictSetCurrent(previous);
    // One platform format for the whole dictionary: VAG at the rate asked
    // for with the waves' channel count, or (null) each wave's own PCM.
    ee::VxaWaveFormat vag{};
    vag.rate = d.platformRate;
    vag.encoding = ToAddr(&ee::vxaWAVEFORMAT_VAG);
    vag.bits = 4;
    vag.channels = uint8_t(d.waves.empty() ? 1 : d.waves.front().channels);
    if (ok && d.platform == Platform::kVag) {
        for (const Wave& w : d.waves) {
            if (w.channels != vag.channels || vag.rate == 0 || vag.rate > 192000) {
                *why = "a VAG dictionary needs one channel count and a rate of 1 to 192000";
                ok = false;
            }
        }
    }
    if (ok) {
        out->clear();
        VxStream s{};
        s.type = vxSTREAMCUSTOM;
        s.access = vxSTREAMWRITE;
        s.custom.write = [](void* data, const void* b, VxUInt32 n) -> VxBool {
            auto* v = static_cast<Bytes*>(data);
            v->insert(v->end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
            return 1;
        };
        s.custom.data = out;
        const ee::VxaWaveFormat* platform = d.platform == Platform::kVag ? &vag : nullptr;
        ok = ee::VxaWaveDictStreamWrite(dict, &s, nullptr, platform, d.bigEndian ? 1 : 0) != nullptr;
        if (!ok) *why = "the dictionary cannot be written";
    }
    ee::VxaWaveDictDestroy(dict);
    return ok;
}

}  // namespace mkwavedict
