// The engine on a fresh console with the prebuilt pipes, the world library
// and the PS2 world pipes attached, for the tests of the PS2 world pipes.
#pragma once

#include "sky2_fixture.h"
#include "vppds.h"
#include "vpworld.h"
#include "vpworldpipes.h"

namespace skytest {

// The engine on a fresh console with the prebuilt pipes, the world library
// and the PS2 world pipes attached.
inline void OnPs2World(const std::function<void()> &body, VxInt32 arena = 4 << 20)
{
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  vxtest::MemoryCounter::reset();
                  _vxEngineSetDriver(&vxSkyEngineDriver);
                  ASSERT_TRUE(VxEngineInit(&vxtest::countingMemory, 0, arena));
                  ASSERT_TRUE(VpPdsPluginAttach(7));
                  ASSERT_TRUE(VpPdsRegisterDefaultPipeTable());
                  ASSERT_TRUE(VpWorldPluginAttach());
                  ASSERT_TRUE(VxPs2WorldPipesAttach());
                  VxInt32 parameter = 1;
                  ASSERT_TRUE(VxEngineOpen(&parameter));
                  ASSERT_TRUE(VxEngineSetVideoMode(77));
                  ASSERT_TRUE(VxEngineStart());
                  body();
                  StopEngine();
              }),
              0);
}

} // namespace skytest
