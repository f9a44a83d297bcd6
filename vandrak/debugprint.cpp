#include "debugprint.h"

#include <cstdarg>
#include <cstdio>

namespace {
DebugSink gDebugSink = nullptr;
}

void SetDebugSink(DebugSink sink) {
    gDebugSink = sink;
}

void printfRedirector(const char* format, ...) {
    if (!gDebugSink) return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    gDebugSink(text);
}
