// The game's sound functions, and two behaviours levels create by name:
// "SoundMicrophone" (the listener follows the view; the level's audio
// settings; loops held over a pause) and "TriggeredSound" (one sound each
// time a named game event fires).
#pragma once
#include <cstdint>

#include "attribute.h"
#include "audiotoolkit.h"
#include "event/gevent.h"
#include "vxsmsg.h"

namespace VXS::Sound {

struct SoundName {
    const char* name;
    int32_t index;
};

SoundHandle* PlayByName(const char* name, const VxV3d* position, int loop, float volume);
void Stop(SoundHandle* handle);
SoundHandle* PlayByNameWithRange(const char* name, const VxV3d* position, int loop, float nearDistance,
                                 float farDistance, float volume);
SoundHandle* PlayByIndexWithRange(int32_t index, const VxV3d* position, int loop, float nearDistance,
                                  float farDistance, float volume);
SoundHandle* PlayByNameWithProperty(const char* name, const VxV3d* position, int property, int loop,
                                    float volume);
SoundHandle* PlayByIndexWithProperty(int32_t index, const VxV3d* position, int property, int loop,
                                     float volume);
// Up to the pair with a null name: each index found by name, -1 for none.
void ResolveSoundIndices(SoundName* table);
void SetLooping(SoundHandle* handle, int loop);
void SetPosition(SoundHandle* handle, const VxV3d* position);
float SetVolumeScale(float scale);

class SoundMicrophone : public CAttributeHandler, public CEventHandler {
public:
    SoundMicrophone();
    ~SoundMicrophone() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    CEventId cameraMessage;
    uint32_t linkPriority = 0xffff;
    int32_t environmentType = 0;
    float masterVolume = 0;
    float dopplerFactor = 0;
    float distanceFactor = 0;
    float rolloffFactor = 0;
    float environmentLevel = -10000.0f;
};

}  // namespace VXS::Sound

namespace VXS {

class TriggeredSound : public CAttributeHandler, public GEventHandler {
public:
    ~TriggeredSound() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvent(GEventId id, void* data) override;

    GEventId event = 0;
    int32_t soundIndex = 0;
};

}  // namespace VXS
