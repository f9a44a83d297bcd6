// The level's music stream behaviour.
#include "soundstream.h"

#include <cstdio>
#include <cstring>

#include "MG/hooks/hooks.h"
#include "audiotoolkit.h"
#include "classfactory.h"
#include "ps2/addr.h"
#include "ps2/kernel.h"
#include "vxa_core_ee.h"
#include "vxa_iopstream_ee.h"
#include "vxa_os_ee.h"
#include "vxssystem.h"

using namespace ee;

namespace VXS::Sound {

namespace {

constexpr uint16_t kPriority = 0x8000;
// The four words of the media record, handed on to the IOP's stream object.
constexpr uint32_t kMediaWords[4] = {0, 8, 4, 1};

// One flag for the whole program, not one per stream: opening or closing media through one
// SoundStream changes what the others see.
int mediaSet = 0;
SoundStream* current = nullptr;

CAttributeHandler* Create(const CAttributePacket&) { return new SoundStream; }
const CClassRegistrar registrar("SoundStream", Create);

// A command's text when it ends inside the command, else null.
const char* StreamText(const CAttributeCommand& c) {
    // GetString is used only once a terminator is found within the command's own bytes, so a
    // reader of the text cannot run past the packet data.
    return c.DataSize() && std::memchr(c.GetData(), 0, c.DataSize()) ? c.GetString() : nullptr;
}

bool StreamReal(const CAttributeCommand& c, float* value) {
    if (c.DataSize() < 4) return false;
    std::memcpy(value, c.GetData(), sizeof *value);
    return true;
}

// Names that fit with their terminator are stored; longer ones are refused
// and the field keeps what it held.
void StoreName(char (&field)[SoundStream::kNameLength], const char* name) {
    if (!name) return;
    const size_t n = strnlen(name, SoundStream::kNameLength);
    // strnlen gives 100 when no terminator lies in the first 100 bytes, so the longest name kept
    // has 99 characters, and the copy of n + 1 bytes takes its terminator along.
    if (n >= SoundStream::kNameLength) return;
    std::memcpy(field, name, n + 1);
}

}  // namespace

SoundStream* SoundStream::Current() { return current; }
int SoundStream::MediaSet() { return mediaSet; }

SoundStream::SoundStream() {
    enabled = 1;
    RegisterMsg(volumeMessage, "SetMusicVol", nullptr);
    RegisterMsg(changeTuneMessage, "ChangeTune", nullptr);
    LinkMsg(volumeMessage, nullptr, kPriority);
    LinkMsg(changeTuneMessage, nullptr, kPriority);
    LinkMsg(Startup::MG::AfterLevelLoad, nullptr, kPriority);
    LinkMsg(iMsgSetPausedMode, nullptr, kPriority);
    LinkMsg(iMsgSetRunningMode, nullptr, kPriority);
    current = this;
}

SoundStream::~SoundStream() {
    // The stop comes first, while the player still has its media and the player index is
    // unchanged.
    StopStream();
    if (mediaSet) {
        if (VxaObj* p = Player()) VxaEEIOPStreamSetMedia(p, nullptr);
        mediaSet = 0;
    }
    UnlinkMsg(iMsgSetPausedMode);
    UnlinkMsg(iMsgSetRunningMode);
    UnlinkMsg(startMessage);
    UnlinkMsg(stopMessage);
    UnlinkMsg(volumeMessage);
    UnlinkMsg(changeTuneMessage);
    // The handler drops this link itself after the level has loaded, so it may already be gone.
    if (IsLinked(Startup::MG::AfterLevelLoad)) UnlinkMsg(Startup::MG::AfterLevelLoad);
    // The four ids held in this object are unregistered as well as unlinked; the shared pause,
    // resume and level load messages are only unlinked.
    UnRegisterMsg(startMessage);
    UnRegisterMsg(stopMessage);
    UnRegisterMsg(volumeMessage);
    UnRegisterMsg(changeTuneMessage);
    CloseStream();
    // Only its own place: a newer stream stays the current one.
    if (current == this) current = nullptr;
}

VxaObj* SoundStream::Player() const { return AudioToolkitManager::GetStreamPlayer(player); }

void SoundStream::SetGain() {
    VxaObj* p = Player();
    if (!p) return;
    const VxaEEStreamGainSet all{-1, -1, -1, volume};
    VxaEEIOPStreamSetGain(p, &all);
}

void SoundStream::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "SoundStream"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        float value = 0;
        switch (id) {
        case 0:
            if (const char* name = StreamText(c)) ReLinkMsg(startMessage, name, nullptr);
            break;
        case 1:
            if (const char* name = StreamText(c)) ReLinkMsg(stopMessage, name, nullptr);
            break;
        case 4:
            if (!StreamReal(c, &value)) break;
            volume = value;
            // Without media the volume is just stored; StartStream applies it later.
            if (mediaSet) SetGain();
            break;
        case 6: StoreName(mediaName, StreamText(c)); break;
        case 7:
            if (c.DataSize() < 4) break;
            // Player() looks the player up from this field, so the stop must come before the
            // change. Otherwise it would go to the new player and the old one would keep sounding.
            StopStream();
            player = int32_t(c.GetWord());
            break;
        default:
            // Ids 14 to 19 fill furtherNames 0 to 5; id 16, for example, goes to slot 2.
            if (id >= 14 && id < 14 + kFurtherNames) StoreName(furtherNames[id - 14], StreamText(c));
            break;
        }
    }
}

void SoundStream::HandleEvents(const CMsg& msg) {
    // A message without an id would otherwise match any of the ids below whose node is null.
    if (!msg.id) return;
    if (msg.id == iMsgSetPausedMode.node) {
        // Pausing leaves the playing flag set. That flag is how the resume branch tells a paused
        // stream from a stopped one, which must stay silent.
        if (playing)
            if (VxaObj* p = Player()) VxaEEIOPStreamSetPlayState(p, kVxaEEStreamPause);
    } else if (msg.id == iMsgSetRunningMode.node) {
        if (playing)
            if (VxaObj* p = Player()) VxaEEIOPStreamSetPlayState(p, kVxaEEStreamPlay);
    } else if (msg.id == startMessage.node) {
        StartStream();
    } else if (msg.id == stopMessage.node) {
        StopStream();
    } else if (msg.id == volumeMessage.node) {
        // The message carries the address of a float, not the value itself, so a null address has
        // no volume to read.
        if (!msg.data) return;
        volume = *FromAddr<const float>(msg.data);
        if (mediaSet) SetGain();
    } else if (msg.id == Startup::MG::AfterLevelLoad.node) {
        // OpenMedia must come before StartStream, which refuses to run while no media is set. The
        // name is whatever mediaName holds when this message arrives.
        StopStream();
        OpenMedia(mediaName);
        StartStream();
        // The music starts by itself once per behaviour.
        UnlinkMsg(Startup::MG::AfterLevelLoad);
    }
}

int SoundStream::OpenMedia(const char* name) {
    VxaObj* p = Player();
    // Old media is stopped and released before the new name is handed over.
    if (mediaSet) {
        StopStream();
        if (p) VxaEEIOPStreamSetMedia(p, nullptr);
        mediaSet = 0;
    }
    if (p) {
        const VxaEEStreamMedia media{
            name,    kVxaEEStreamMediaFile,
            0,       nullptr,
            nullptr, {kMediaWords[0], kMediaWords[1], kMediaWords[2], kMediaWords[3]}};
        VxaEEIOPStreamSetMedia(p, &media);
    }
    // Set even if no player was found; StartStream then succeeds too and marks the stream as
    // playing, with no player to command.
    mediaSet = 1;
    return 1;
}

int SoundStream::StartStream() {
    // Returns 0 and leaves the playing flag alone until OpenMedia has run.
    if (!mediaSet) return 0;
    if (VxaObj* p = Player()) {
        // The gain goes out before the play state, so the stream begins at the stored volume,
        // including one received before any media was open.
        SetGain();
        VxaEEIOPStreamSetPlayState(p, kVxaEEStreamPlay);
        VxaEEIOPStreamSetLoopSegment(p, 1);
    }
    playing = 1;
    return 1;
}

// May be called at any time: a stream that is not playing skips the stop command and the wait, and
// runs only the closing updates. The media stays set, so StartStream can follow directly.
void SoundStream::StopStream() {
    VxaObj* p = Player();
    if (playing) {
        if (p) VxaEEIOPStreamSetPlayState(p, kVxaEEStreamStop);
        playing = 0;
        // Until the player reports it stopped (or has no stream object), for
        // half a second of the console's clock at most: an IOP that never
        // answers must not hold the game here.
        const uint32_t start = VxaTimerGetTicks();
        while (p && VxaCoreIsOpen()) {
            const uint32_t status = VxaEEIOPStreamGetStatus(p);
            if (status == kVxaEEStreamStopped || status == kVxaEEStreamNoObject) break;
            // Unsigned subtraction keeps the elapsed time right when a 32-bit counter wraps: a
            // start of 0xFFFFFFF0 and a reading of 0x10 give 0x20.
            if (VxaTimerGetTicks() - start >= kStopWaitCycles) break;
            // The library is updated inside the wait so that the stop can make progress while the
            // game is held here.
            VxaCoreUpdate();
            SpinWait();
        }
    }
    // An audio library already closed has nothing to update.
    for (int i = 0; i < kStopUpdates && VxaCoreIsOpen(); ++i) VxaCoreUpdate();
}

void SoundStream::RestartStream() {
    std::printf("Restart Audio Stream called\n");
    StopStream();
    StartStream();
}

void SoundStream::CloseStream() {
    StopStream();
    // Taking the media away means StartStream does nothing until OpenMedia is called again.
    if (VxaObj* p = Player()) VxaEEIOPStreamSetMedia(p, nullptr);
    mediaSet = 0;
}

}  // namespace VXS::Sound
