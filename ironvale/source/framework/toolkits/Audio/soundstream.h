// Level music: "SoundStream" names a stream file and one of the toolkit's
// eight stream players, starts the music once after the level has loaded,
// loops it, follows the game's pause and resume, takes its volume from
// "SetMusicVol" and is started and stopped by two messages the level names.
// The last one constructed is the current music stream, through which game
// code silences the music.
#pragma once
#include <cstdint>

#include "attribute.h"
#include "vxsmsg.h"

namespace ee {
struct VxaObj;
}

namespace VXS::Sound {

class SoundStream : public CAttributeHandler, public CEventHandler {
public:
    static constexpr int kNameLength = 100;
    static constexpr int kFurtherNames = 6;
    // Console cycles the stop waits at most for the player to report it
    // stopped (half a second).
    static constexpr uint32_t kStopWaitCycles = 294912000u / 2;
    // Audio updates after every stop, so that it reaches the IOP.
    static constexpr int kStopUpdates = 6;

    SoundStream();
    ~SoundStream() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    int OpenMedia(const char* name);
    int StartStream();
    void StopStream();
    void RestartStream();
    void CloseStream();

    // The instance constructed last, or null.
    static SoundStream* Current();
    // 1 while a stream player holds a media name given by a SoundStream.
    static int MediaSet();

    CEventId startMessage;
    CEventId stopMessage;
    CEventId volumeMessage;
    CEventId changeTuneMessage;
    float volume = 1.0f;
    int32_t player = 0;
    int playing = 0;
    char mediaName[kNameLength] = {};
    char furtherNames[kFurtherNames][kNameLength] = {};

private:
    ee::VxaObj* Player() const;
    void SetGain();
};

}  // namespace VXS::Sound
