// vandrak's debug sinks. The program never depends on their output; by
// default the text goes nowhere. A development build (or a test) may install
// a sink that receives each formatted message.
#pragma once

// The general debug output.
void printfRedirector(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives the formatted text of every printfRedirector call; null = discard.
using DebugSink = void (*)(const char* text);
void SetDebugSink(DebugSink sink);
