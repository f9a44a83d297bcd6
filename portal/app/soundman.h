// The menu's sounds: a bank of resident effects loaded into sound memory
// once and played on demand (from native code and from scripts), and one
// background-music track streamed from the disc in stereo. All the work is
// done by the streaming sound library; every operation queues its commands
// and flushes them to the IOP.
//
// Files: bank base + ".msh" (sample headers, patched in EE memory with the
// sound-memory addresses) and ".msb" (sample data); track base + ".mih"
// (stream header) and ".mib" (stream data). Names go through the menu's
// data-path rule. The archive reads through the same library, so the sound
// manager is made first.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "schemeobj.h"

class SoundManager : public SchemeObj {
public:
    static constexpr int kSoundChannels = 47;  // the table the manager hands out (0-46)
    static constexpr uint32_t kBankAddress = 0x5010;
    static constexpr int kMusicStream = 1;       // stream channel of the left half
    static constexpr int kMusicChildStream = 2;  // and of the right half
    static constexpr int kMusicFile = 1;
    static constexpr int kLoaderStackSize = 64 * 1024;
    static constexpr int kMusicVolume = 8191;

    struct Sample {
        int pitch;   // 0x1000 = 48 kHz
        int volume;  // both sides
        int attack;  // for the next play
        int release;
        int channel;  // its sound channel, -1 when none was free
    };

    SoundManager(const char* bankBase, const char* const* trackBases, int trackCount);
    ~SoundManager() override;
    const char* ClassName() const override { return "SoundManager"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    // "soundmanager%": the six effect methods.
    static void RegisterClass(SchemeContext* ctx);

    // Effects; an index outside the bank answers -1 and does nothing.
    int PlaySfx(int index);
    int KillSfx(int index);
    int SetFxVolume(int index, int volume);
    int SetFxPitch(int index, int delta);
    int SetFxAttackRate(int index, int value);
    int SetFxReleaseDecay(int index, int value);

    // 0 when the track plays, 1 when it is disabled.
    int StartMusic(int track, bool loop);
    void StopMusic();
    // Around a movie, which needs the drive: the music stops and the
    // library holds its disc work until the resume.
    void PauseMusic();
    void ResumeMusic();

    bool Initialised() const { return initialised_; }
    int SampleCount() const { return int(samples_.size()); }
    const Sample& SampleAt(int i) const { return samples_[size_t(i)]; }
    int TrackCount() const { return int(headers_.size()); }
    bool MusicPlaying() const { return musicPlaying_; }
    int MusicChannel() const { return musicChannel_; }
    uint32_t MusicSpuAddress() const { return musicSpu_; }
    bool ChannelUsed(int c) const { return c >= 0 && c < kSoundChannels && channels_[c]; }

private:
    int AllocChannel();
    bool ValidSample(int index) const { return index >= 0 && index < SampleCount(); }
    // Reads a whole file into a new 64-byte aligned block (file slot 0,
    // stream channel 4); null when it could not be read.
    uint8_t* ReadToEE(const std::string& path);
    void LoadBank(const char* base);

    bool initialised_ = false;
    std::vector<Sample> samples_;
    uint8_t channels_[kSoundChannels] = {};
    std::vector<std::string> headers_, bodies_;
    bool musicPlaying_ = false;
    int musicStream_ = kMusicStream;
    int musicChannel_ = -1;
    uint32_t musicSpu_ = 0;
    int musicFile_ = kMusicFile;
    std::unique_ptr<uint8_t[]> loaderStack_;
    static SchemeClass* sClass;
};

// The one instance, made at start-up with the bank "data/obrex" and the
// track "data/obrex1".
extern SoundManager* gSoundMan;
