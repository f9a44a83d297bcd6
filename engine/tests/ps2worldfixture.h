// The engine on a fresh console with the prebuilt pipes, the world library
// and the PS2 world pipes attached, for the tests of the PS2 world pipes.
#pragma once

#include "ps2worldsupport.h"
#include "sky2_fixture.h"
#include "vppds.h"
#include "vpworld.h"
#include "vpworldpipes.h"

namespace skytest {

// Runs the body on a fresh console with that engine, stopped afterwards.
inline void OnPs2World(const std::function<void()> &body, VxInt32 arena = 4 << 20,
                       bool pluginPipes = false)
{
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  vxtest::MemoryCounter::reset();
                  ASSERT_TRUE(startPs2WorldEngine(&vxtest::countingMemory, arena, pluginPipes));
                  body();
                  StopEngine();
              }),
              0);
}

} // namespace skytest
