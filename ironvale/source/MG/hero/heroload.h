// The hero's start: "InitialLoad", the level's starting load-out, and
// "startpos", a placed marker whose matrix becomes the hero's start matrix
// once the level has loaded.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;

namespace VXS::hero {

class hero;

// The load-out the hero starts a level with; one record for the whole
// run of the program, not reset between levels.
struct InitialLoadoutRecord {
    struct Slot {
        int32_t rounds;  // total rounds
        int32_t owned;
    } slots[11];
    int32_t selectedSlot;
    int32_t grenades[4];
    int32_t grenadeType;
};
extern InitialLoadoutRecord InitialLoadout;
// The record as the program starts: weapon 0 with 3 rounds, nothing else.
InitialLoadoutRecord DefaultInitialLoadout();

// owned = clips != 0; rounds = clips x the weapon's clip size.
void SetInitialWeapon(int32_t slot, uint32_t clips);
// Fills the hero's inventory from InitialLoadout.
void ApplyInitialLoadout(hero* h);

}  // namespace VXS::hero

namespace VXS {

class InitialLoad : public CAttributeHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
};

}  // namespace VXS

namespace VXS::hero {

class startpos : public CSystemCommands, public CAttributeHandler, public CEventHandler {
public:
    explicit startpos(const CAttributePacket& packet);
    ~startpos() override;
    startpos(const startpos&) = delete;
    startpos& operator=(const startpos&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    VpClump* clump = nullptr;
};

}  // namespace VXS::hero
