// Test doubles for the program-wide services the foundation calls.
#pragma once
#include <string>

// Thrown by the tests' FlashBorder in place of flashing for ever.
struct FlashBorderSignal {
    int colour;
};

// Collects printfRedirector output for the current test.
void CaptureDebugText();
const std::string& CapturedDebugText();
// Sends printfRedirector output to stderr (for death tests to match).
void DebugTextToStderr();
