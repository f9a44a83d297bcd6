/*
 * Gives tests a flash-border hook that throws, installed during static initialisation by a
 * global's initialiser, and a debug sink that either appends to one shared string or writes to
 * stderr.
 */
#include "testsupport.h"

#include <cstdio>

#include "debugprint.h"
#include "main.h"

namespace {

std::string gCaptured;

[[noreturn]] void ThrowFlashBorder(int colour) { throw FlashBorderSignal{colour}; }
[[maybe_unused]] const bool gFlashBorderThrows = (ThrowOnFlashBorder(), true);

}  // namespace

void ThrowOnFlashBorder() { SetFlashBorderHook(ThrowFlashBorder); }

void CaptureDebugText() {
    gCaptured.clear();
    SetDebugSink([](const char* text) { gCaptured += text; });
}

const std::string& CapturedDebugText() { return gCaptured; }

void DebugTextToStderr() {
    SetDebugSink([](const char* text) { fputs(text, stderr); });
}
