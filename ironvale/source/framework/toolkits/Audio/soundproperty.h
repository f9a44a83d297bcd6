// Distance classes for sounds: five near/far pairs in one global table that
// property plays consult and that a level tunes through
// "CSoundPropertyHelper".
#pragma once

#include "attribute.h"
#include "vxsmsg.h"

namespace VXS::Sound {

class CSoundProperty {
public:
    virtual ~CSoundProperty() = default;
    float GetNear() const { return nearDistance; }
    float GetFar() const { return farDistance; }
    // Near never passes far, nor far near.
    void SetNear(float value) { nearDistance = value < farDistance ? value : farDistance; }
    void SetFar(float value) { farDistance = value > nearDistance ? value : nearDistance; }

private:
    float nearDistance = 1e-5f;
    float farDistance = 10000.0f;
};

constexpr int kSoundProperties = 5;

class CSoundPropertyTable {
public:
    virtual ~CSoundPropertyTable() = default;
    CSoundProperty entries[kSoundProperties];
};

// "CSoundPropertyHelper": command 2k sets entry k's near distance, 2k + 1
// its far distance (a real each), in packet order.
class CSoundPropertyHelper : public CAttributeHandler, public CEventHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg&) override {}
};

}  // namespace VXS::Sound

// The table, made on first use.
VXS::Sound::CSoundPropertyTable* GetSoundPropertyTable();
// Entry `index` (0-4).
VXS::Sound::CSoundProperty* GetSoundProperty(VXS::Sound::CSoundPropertyTable* table, int index);
// The next use makes a fresh table.
void DestroySoundPropertyTable();
