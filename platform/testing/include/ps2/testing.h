// Running a test body on a console, and waiting inside it.
//
//   TEST(Thing, Works) {
//       ASSERT_EQ(ps2::testing::RunOnEE([] { ... as the EE main thread ... }), 0);
//   }
//
// Every call starts a fresh console (memory, kernel, devices reset) and
// runs on its virtual clock, so a body never waits on wall time.
#pragma once
#include <cstdint>
#include <functional>

#include "ps2/console.h"

namespace ps2::testing {

// Runs `body` as the EE main thread (priority opt.main_priority) of a fresh
// console; returns when the body returns (result 0), or -1 when the console
// stopped otherwise (time limit, deadlock). A limit of 600 s of virtual time
// applies unless opt sets another; under that default a stop also fails the
// test (a caller expecting the stop sets its own limit).
int RunOnEE(std::function<void()> body, ConsoleOptions opt = {});

// Runs `body` on an IOP thread of priority `priority` in a fresh console
// while the EE main thread waits for it; same results as RunOnEE.
int RunOnIOP(std::function<void()> body, int priority = 32, ConsoleOptions opt = {});

// RunOnEE for a body that must run to its end: the test fails when the
// console stopped before the body returned.
void OnEE(std::function<void()> body, ConsoleOptions opt = {});

// RunOnEE with the GIF's output going to ps2::gif::Recorder() instead of a
// GS, for tests that check what the GIF hands on.
int RunOnEERecordingGif(std::function<void()> body, ConsoleOptions opt = {});

// Inside a body: waits for the next V-blank.
void WaitVblank();
// Inside a body: waits V-blank by V-blank until ps2::VblankCount() reaches `n`.
void WaitUntilFrame(uint64_t n);

}  // namespace ps2::testing
