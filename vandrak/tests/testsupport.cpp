#include "testsupport.h"

#include <cstdio>

#include "debugprint.h"
#include "main.h"

void FlashBorder(int colour) { throw FlashBorderSignal{colour}; }

namespace {
std::string gCaptured;
}

void CaptureDebugText() {
    gCaptured.clear();
    SetDebugSink([](const char* text) { gCaptured += text; });
}

const std::string& CapturedDebugText() { return gCaptured; }

void DebugTextToStderr() {
    SetDebugSink([](const char* text) { fputs(text, stderr); });
}
