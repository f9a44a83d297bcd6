// The game's sound functions and the SoundMicrophone and TriggeredSound
// behaviours.
#include "soundapi.h"

#include <cstring>

#include "classfactory.h"
#include "ps2/addr.h"
#include "soundproperty.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace atm = AudioToolkitManager;

namespace VXS::Sound {

namespace {

constexpr uint16_t kModePriority = 0x8000;
constexpr int kTriggeredProperty = 2;

CAttributeHandler* CreateMicrophone(const CAttributePacket&) { return new SoundMicrophone; }
CAttributeHandler* CreateTriggered(const CAttributePacket&) { return new TriggeredSound; }
// Built during static initialisation, so both classes are registered without a call from
// elsewhere. The names are the same ones the attribute iterators below ask for.
const CClassRegistrar microphone("SoundMicrophone", CreateMicrophone);
const CClassRegistrar triggered("TriggeredSound", CreateTriggered);

void UseProperty(int property) {
    // The range is pending state that the next sound to start uses up, so the play must follow
    // directly; another one in between would take it.
    CSoundProperty* p = GetSoundProperty(GetSoundPropertyTable(), property);
    atm::SetNextSoundRange(p->GetNear(), p->GetFar());
}

// A command's value: its first word, when it has one.
bool Word(const CAttributeCommand& c, uint32_t* word) {
    // With fewer than four bytes the caller's value stays as it was. The memcpy makes no demand on
    // the data's alignment.
    if (c.DataSize() < 4) return false;
    std::memcpy(word, c.GetData(), sizeof *word);
    return true;
}
bool Real(const CAttributeCommand& c, float* value) {
    // The word's bits are taken as a float, with no conversion: 0x3F800000 reads as 1.0, not as a
    // large number.
    uint32_t w;
    if (!Word(c, &w)) return false;
    std::memcpy(value, &w, sizeof *value);
    return true;
}
// A name that ends inside its command.
const char* Text(const CAttributeCommand& c) {
    // Looks for the end within the command's own bytes, so GetString is not used on text that
    // would run past them. Callers get null and pass the command over.
    return std::memchr(c.GetData(), 0, c.DataSize()) ? c.GetString() : nullptr;
}

}  // namespace

SoundHandle* PlayByName(const char* name, const VxV3d* position, int loop, float volume) {
    return atm::PlaySoundByName(name, position, loop, volume);
}

void Stop(SoundHandle* handle) { atm::StopSound(handle); }

SoundHandle* PlayByNameWithRange(const char* name, const VxV3d* position, int loop, float nearDistance,
                                 float farDistance, float volume) {
    atm::SetNextSoundRange(nearDistance, farDistance);
    return atm::PlaySoundByName(name, position, loop, volume);
}

SoundHandle* PlayByIndexWithRange(int32_t index, const VxV3d* position, int loop, float nearDistance,
                                  float farDistance, float volume) {
    atm::SetNextSoundRange(nearDistance, farDistance);
    return atm::PlaySoundByIndex(index, position, loop, volume);
}

SoundHandle* PlayByNameWithProperty(const char* name, const VxV3d* position, int property, int loop,
                                    float volume) {
    UseProperty(property);
    return atm::PlaySoundByName(name, position, loop, volume);
}

SoundHandle* PlayByIndexWithProperty(int32_t index, const VxV3d* position, int property, int loop,
                                     float volume) {
    UseProperty(property);
    return atm::PlaySoundByIndex(index, position, loop, volume);
}

void ResolveSoundIndices(SoundName* table) {
    // The table ends at the entry with a null name. A name no dictionary holds gets -1, which
    // later plays nothing, so the dictionaries must be added first.
    for (SoundName* s = table; s && s->name; ++s) s->index = atm::FindSoundByName(s->name);
}

void SetLooping(SoundHandle* handle, int loop) { atm::SetSoundLooping(handle, loop); }
void SetPosition(SoundHandle* handle, const VxV3d* position) { atm::SetSoundPosition(handle, position); }
float SetVolumeScale(float scale) { return atm::SetSoundVolumeScale(scale); }

SoundMicrophone::SoundMicrophone() {
    enabled = 1;
    LinkMsg(iMsgSetPausedMode, nullptr, kModePriority);
    LinkMsg(iMsgSetRunningMode, nullptr, kModePriority);
    LinkMsg(iMsgRunningTick, nullptr, kModePriority);
}

SoundMicrophone::~SoundMicrophone() {
    UnlinkMsg(iMsgSetPausedMode);
    UnlinkMsg(iMsgSetRunningMode);
    UnlinkMsg(iMsgRunningTick);
    if (cameraMessage.node) UnlinkAndUnRegisterMsg(cameraMessage);
}

void SoundMicrophone::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "SoundMicrophone"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t word = 0;
        float value = 0;
        switch (c.GetCommandId()) {
        case 0:
            if (const char* name = Text(c)) {
                // A repeated name replaces the message. The old link goes first, or the object
                // would stay linked with no id left to unlink by.
                if (cameraMessage.node) UnlinkAndUnRegisterMsg(cameraMessage);
                RegisterMsg(cameraMessage, name, "VxCamera*");
                LinkMsg(cameraMessage, "VxCamera*", uint16_t(linkPriority));
            }
            break;
        case 1:
            if (!Word(c, &word)) break;
            linkPriority = word;
            // The priority is given when linking, so an existing link has to be made again. It is
            // also kept for a later name, so commands 0 and 1 may come in either order. Only its
            // low 16 bits are used.
            if (cameraMessage.node) {
                UnlinkMsg(cameraMessage);
                LinkMsg(cameraMessage, "VxCamera*", uint16_t(linkPriority));
            }
            break;
        case 2:
            if (!Real(c, &value)) break;
            masterVolume = value;
            atm::SetSoundMasterVolume(value);
            break;
        case 3:
            if (!Real(c, &value)) break;
            dopplerFactor = value;
            atm::SetListenerDopplerFactor(value);
            break;
        case 4:
            if (!Real(c, &value)) break;
            distanceFactor = value;
            atm::SetListenerDistanceFactor(value);
            break;
        case 5:
            if (!Real(c, &value)) break;
            // Held at 1 or above: 0.5 is stored and passed on as 1.
            rolloffFactor = value < 1.0f ? 1.0f : value;
            atm::SetListenerRolloffFactor(rolloffFactor);
            break;
        case 6:
            if (Word(c, &word)) atm::SetSpeakerMode(int32_t(word));
            break;
        case 7:
            if (!Word(c, &word)) break;
            environmentType = int32_t(word);
            atm::SetSoundEnvironment(environmentType, float(int32_t(environmentLevel)));
            break;
        case 8:
            if (!Real(c, &value)) break;
            environmentLevel = value;
            atm::SetSoundEnvironment(environmentType, float(int32_t(environmentLevel)));
            break;
        default: break;
        }
    }
}

void SoundMicrophone::HandleEvents(const CMsg& msg) {
    // Pausing holds looping sounds and ends one-shot ones; running picks the held ones up again,
    // and does nothing when there are none.
    if (msg.id == iMsgSetPausedMode.node) {
        atm::PauseAllSounds();
    } else if (msg.id == iMsgSetRunningMode.node) {
        atm::ResumeAllSounds();
    } else if (cameraMessage.node && msg.id == cameraMessage.node && msg.data) {
        VxCamera* camera = FromAddr<VxCamera>(msg.data);
        VxFrame* frame = VxCameraGetFrame(camera);
        // Sounds are heard from where the hero stands but with the camera's orientation. With no
        // hero the listener keeps its last position, and with no frame its last orientation.
        atm::SetListenerFrame(atm::HeroPosition(), frame ? VxFrameGetLTM(frame) : nullptr);
    }
}

}  // namespace VXS::Sound

namespace VXS {

TriggeredSound::~TriggeredSound() {
    // Ends the subscription before the object goes, so that no event is sent to a destroyed
    // handler.
    if (event) UnsubscribeGameEvent(this, event);
}

void TriggeredSound::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "TriggeredSound"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const char* name = Sound::Text(c);
        if (!name) continue;
        // Command 0 names the event and command 1 the sound. The sound is looked up once, here, so
        // its dictionary must be loaded by now; otherwise the index is -1 and the trigger stays
        // silent.
        if (c.GetCommandId() == 0)
            ResubscribeGameEvent(this, &event, GameEventIdFromName(name));
        else if (c.GetCommandId() == 1)
            soundIndex = AudioToolkitManager::FindSoundByName(name);
    }
}

void TriggeredSound::HandleEvent(GEventId, void* data) {
    // The event's data is taken as a position, so the event must send a VxV3d or null; null plays
    // at the hero. The handle is dropped, so this object cannot stop the sound later.
    Sound::PlayByIndexWithProperty(soundIndex, static_cast<const VxV3d*>(data), Sound::kTriggeredProperty, 0,
                                   1.0f);
}

}  // namespace VXS
