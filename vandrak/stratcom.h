// Native commands: the functions that strat code calls through the two
// native tables, and the debug print buffer.
#pragma once
#include "strat.h"

#define MURL_PROC(index, name) void mrl_##name(CStrat* strat, const MurlVar* args);
#define MURL_FUNC(index, name) void mrl_##name(CStrat* strat, MurlVar* result, const MurlVar* args);
#include "stratnatives.inc"
#undef MURL_PROC
#undef MURL_FUNC

// Names of the natives by table index (for tools and debug output).
const char* NativeProcName(int index);
const char* NativeFuncName(int index);

constexpr int kPrintBufferSize = 256;
extern char PrintBuffer[kPrintBufferSize];
extern char* PrintBufferPtr;
