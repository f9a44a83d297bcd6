// Test doubles for the program-wide services the foundation calls.
#pragma once
#include <string>

// Thrown by FlashBorder in place of flashing for ever, in every test that
// links this file.
struct FlashBorderSignal {
    int colour;
};
// Makes FlashBorder throw: done before the tests run, and again by a test
// that took the hook away.
void ThrowOnFlashBorder();

// Collects printfRedirector output for the current test.
void CaptureDebugText();
const std::string& CapturedDebugText();
// Sends printfRedirector output to stderr (for death tests to match).
void DebugTextToStderr();
