// The world the visibility-box and lens-flare tests stand in: two rooms
// along x joined by a doorway, written by mklevel as four sectors cut at
// x = -1, 9 and 19 (cells S0 to S3), where the floor's cells end and no
// face crosses. A red wall at x = 0 (from -1 to 1)
// has a doorway for z in [-3, 3]; room A ends in a red wall at x = -20,
// room B in a blue one at x = 30.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "collworld.h"
#include "engineres.h"
#include "mklevel.h"
#include "resource_load.h"
#include "startup/sky/sky.h"
#include "plcore/vxmatrix.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace levelsky {

// The bytes of a CSystemCommands matrix command: a placement with these
// diagonal scales at `pos`.
inline mklevel::Bytes PlacementBytes(VxV3d scale, VxV3d pos) {
    VxMatrix m{};
    m.right = {scale.x, 0, 0};
    m.up = {0, scale.y, 0};
    m.at = {0, 0, scale.z};
    m.pos = pos;
    const auto* b = reinterpret_cast<const uint8_t*>(&m);
    return mklevel::Bytes(b, b + sizeof m);
}

inline const char* kRoomsText = R"(
world rooms
sectors x -1 9 19
floor -21 -10 29 10 0 5 floor 808080 default_surface
box -1 0 -10 1 10 -3 floor c04040 default_surface
box -1 0 3 1 10 10 floor c04040 default_surface
box -21 0 -10 -20 10 10 floor c04040 default_surface
box 30 0 -10 31 10 10 floor 4040c0 default_surface
end
)";

inline const std::map<std::string, mklevel::Bytes>& RoomsResources() {
    static const auto made = [] {
        std::map<std::string, mklevel::Bytes> m;
        std::string error;
        EXPECT_TRUE(mklevel::WriteEngineResources(
            {"texdict", "box", "skydome", "pane", "visbox", "flaretex", "watertex"}, m, error))
            << error;
        EXPECT_TRUE(mklevel::WriteDescribedResources(kRoomsText, m, error)) << error;
        return m;
    }();
    return made;
}

// The rooms as the framework's current world while it lives, with the
// clumps "BOX", "DOME", "PANE" and "VISBOX" and the flares' sprites.
struct Rooms {
    Rooms() {
        LoadBytes("TXD", "vxID_TEXDICTIONARY", RoomsResources().at("texdict"));
        LoadBytes("BOX", "vxID_CLUMP", RoomsResources().at("box"));
        LoadBytes("DOME", "vxID_CLUMP", RoomsResources().at("skydome"));
        LoadBytes("PANE", "vxID_CLUMP", RoomsResources().at("pane"));
        LoadBytes("VISBOX", "vxID_CLUMP", RoomsResources().at("visbox"));
        LoadBytes("FLARES", "vxID_TEXDICTIONARY", RoomsResources().at("flaretex"));
        world = static_cast<VpWorld*>(LoadBytes("ROOMS", "vxID_WORLD", RoomsResources().at("rooms")));
        if (!world) return;
        currentWorld = world;
        VpWorldEachSector(
            world,
            [](VpWorldSector* s, void* d) -> VpWorldSector* {
                static_cast<std::vector<VpWorldSector*>*>(d)->push_back(s);
                return s;
            },
            &sectors);
    }
    ~Rooms() {
        currentWorld = mainWorld;
        FreeAllResources();
    }
    VpWorld* world = nullptr;
    std::vector<VpWorldSector*> sectors;  // in x order
};

// The main camera at the origin looking along +z (a view window of 1 by
// 0.75, clip distances 1 and 500), the rooms and the flares' sprites loaded.
struct CameraAlongZ {
    CameraAlongZ() {
        VxFrameSetIdentity(VxCameraGetFrame(mainCamera));
        VxCameraSetNearClipPlane(mainCamera, 1);
        VxCameraSetFarClipPlane(mainCamera, 500);
        const VxV2d window{1, 0.75f};
        VxCameraSetViewWindow(mainCamera, &window);
        // The view matrix follows at the next update, as in a frame.
        if (VxCameraBeginUpdate(mainCamera)) VxCameraEndUpdate(mainCamera);
    }
    Rooms rooms;
};

}  // namespace levelsky
