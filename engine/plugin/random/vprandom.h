// The random-number plugin: an additive lagged Fibonacci generator over a
// table of 31 words, seeded through a linear congruential sequence. Its
// state lives in the engine's per-module data.
#pragma once

#include "plcore/vxtypes.h"

constexpr VxUInt32 vpID_RANDOMPLUGIN = 0x10C;

// Number of words in the generator's table and the lag between its two
// pointers.
constexpr VxInt32 vpRANDOMTABLESIZE = 31;
constexpr VxInt32 vpRANDOMLAG = 3;
// Seed of a freshly opened module.
constexpr VxUInt32 vpRANDOMDEFAULTSEED = 0x9A319039u;

// Per-engine module data. front always runs vpRANDOMLAG words ahead of rear,
// modulo the table size.
struct VpRandomState {
    VxUInt32 *table; // vpRANDOMTABLESIZE words from the engine's memory interface
    VxUInt32 *front;
    VxUInt32 *rear;
    VxUInt32 *end; // just past the table
};

// Registers the module; call between VxEngineInit and VxEngineOpen.
VxBool VpRandomPluginAttach();
// Reseeds the generator.
void VpRandomSeed(VxUInt32 seed);
// The next value, 0 to 2^31 - 1.
VxUInt32 VpRandom();

void *_vpRandomModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vpRandomModuleClose(void *globals, VxInt32 offset, VxInt32 size);
