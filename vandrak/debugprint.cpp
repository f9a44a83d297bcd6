/*
 * Formats printf-style messages and passes the text to one of two replaceable sinks, one for
 * general output and one shared by both stream logs; it also opens the two TTY devices.
 */
#include "debugprint.h"

#include <cstdarg>
#include <cstdio>

#include "ps2/fileio.h"

namespace {
DebugSink gDebugSink = nullptr;
DebugSink gStreamLogSink = nullptr;

// Without a sink the message is dropped before any formatting. Text past 511 characters is cut,
// and it lives in this stack frame, so a sink must copy what it wants to keep.
void Emit(DebugSink sink, const char* format, va_list ap) {
    if (!sink) return;
    char text[512];
    vsnprintf(text, sizeof text, format, ap);
    sink(text);
}
}  // namespace

i32 CTTYManager::mHandle[2] = {-1, -1};

void CTTYManager::Init() {
    for (int n = 0; n < 2; ++n) {
        char name[16];
        snprintf(name, sizeof name, "tty%d:", n);
        mHandle[n] = sceOpen(name, SCE_WRONLY);
    }
}

void SetStreamLogSink(DebugSink sink) { gStreamLogSink = sink; }

void StreamPrintIssue(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Emit(gStreamLogSink, format, ap);
    va_end(ap);
}

void StreamPrintExecute(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Emit(gStreamLogSink, format, ap);
    va_end(ap);
}

void SetDebugSink(DebugSink sink) { gDebugSink = sink; }

void printfRedirector(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Emit(gDebugSink, format, ap);
    va_end(ap);
}
