// The sound property table and its helper behaviour.
#include "soundproperty.h"

#include <cstring>

#include "classfactory.h"

namespace {

VXS::Sound::CSoundPropertyTable* table = nullptr;

VXS::CAttributeHandler* Create(const VXS::CAttributePacket&) { return new VXS::Sound::CSoundPropertyHelper; }

const VXS::CClassRegistrar registrar("CSoundPropertyHelper", Create);

}  // namespace

VXS::Sound::CSoundPropertyTable* GetSoundPropertyTable() {
    // Level commands and other callers share this one table, so whichever comes first creates it
    // with the default distances.
    if (!table) table = new VXS::Sound::CSoundPropertyTable;
    return table;
}

VXS::Sound::CSoundProperty* GetSoundProperty(VXS::Sound::CSoundPropertyTable* t, int index) {
    // The index is not checked here; the caller must keep it from 0 to 4. The returned pointer
    // lives only as long as the table.
    return &t->entries[index];
}

void DestroySoundPropertyTable() {
    delete table;
    table = nullptr;
}

namespace VXS::Sound {

void CSoundPropertyHelper::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "CSoundPropertyHelper"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        // Five entries give ids 0 to 9; id 7 is entry 3's far distance.
        if (id >= 2 * kSoundProperties || c.DataSize() < 4) continue;
        float value;
        std::memcpy(&value, c.GetData(), sizeof value);
        CSoundProperty* p = GetSoundProperty(GetSoundPropertyTable(), int(id / 2));
        // Each setter clamps against the other distance, so order matters: from the defaults, near
        // 20000 then far 30000 leaves near at 10000, while far first keeps 20000.
        if (id % 2)
            p->SetFar(value);
        else
            p->SetNear(value);
    }
}

}  // namespace VXS::Sound
