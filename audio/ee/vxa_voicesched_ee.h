// The voice scheduler: ranks the playing sound voices once an audio frame by
// how audible they are and lends the output's hardware voices to the best
// ranked, taking them back from the least audible when there are too few.
// It also keeps the library's millisecond clock. One module of the core
// (entry 13): its open registers the sound voice class, its close removes it.
#pragma once
#include <cstdint>

#include "plcore/vxtypes.h"
#include "vxa_object.h"

namespace ee {

struct VxaSoundVoice;

// Milliseconds since the module opened, advanced by each update.
extern int32_t _vxaGvoiceClock;

int _vxaVoiceSchedModuleOpen();
int _vxaVoiceSchedModuleClose();

// Hands over the output (a handle through the output interface) and the
// hardware voices (handles through the 3D voice interface) to lend; the
// output's voice list becomes {count, voices}. Until then the update does
// nothing.
int SetVoicePool(VxaObjHandle* output, VxaObjHandle** voices, int32_t count);

enum : int { kVxaSchedStart = 0, kVxaSchedStop = 1, kVxaSchedRerank = 2 };
// A new sound voice, idle.
int VxaVoiceSchedAddVoice(VxaSoundVoice* voice);
// Start (restarts an active voice; only with a wave), stop (gives the voice
// count it had) or re-rank (active voices only); other operations do nothing.
int VxaVoiceSchedSetState(VxaSoundVoice* voice, int operation);
// Stops the voice and takes it out of the lists (its destruction).
int VxaVoiceSchedRemove(VxaSoundVoice* voice);
// The pass of each audio frame.
void VxaVoiceSchedUpdate();

// What the scheduler holds, for the ones who look.
int32_t VxaVoiceSchedActiveCount();
int32_t VxaVoiceSchedDemand();
// Active voices from the least audible on, then nothing.
VxaSoundVoice* VxaVoiceSchedFirstActive();
VxaSoundVoice* VxaVoiceSchedNextActive(VxaSoundVoice* voice);

// Calls `callback` (voice, data) for each active voice that holds a
// hardware voice, from the least audible on, until it answers 0.
using VxaVoiceSchedCallback = int (*)(VxaSoundVoice* voice, void* data);
void VxaVoiceSchedForAllAudible(VxaVoiceSchedCallback callback, void* data);
// The same for every sound voice: the idle ones, then the active ones from
// the least audible on.
void VxaVoiceSchedForAll(VxaVoiceSchedCallback callback, void* data);

// The audibility-weighted priority of a voice against a listener position
// and rolloff.
float _vxaVoiceSchedPriority(const VxaSoundVoice* voice, const VxV3d& listener, float rolloff);

}  // namespace ee
