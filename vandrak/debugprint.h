// vandrak's debug sinks. The program never depends on their output; by
// default the text goes nowhere. A development build (or a test) may install
// a sink that receives each formatted message.
#pragma once
#include "types.h"

// The general debug output.
void printfRedirector(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives the formatted text of every printfRedirector call; null = discard.
using DebugSink = void (*)(const char* text);
void SetDebugSink(DebugSink sink);

// The stream manager's logs: requests issued and steps executed. They go to
// the stream-log sink (null = discard).
void StreamPrintIssue(const char* format, ...) __attribute__((format(printf, 1, 2)));
void StreamPrintExecute(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetStreamLogSink(DebugSink sink);

// The console's two TTY devices, opened for writing at start-up.
class CTTYManager {
public:
    static void Init();
    static i32 mHandle[2];
};
