// The game's hooks at fixed points of the program's and each level's life
// (the framework's side of them is gamehooks.h), the frame's queued effects,
// and the texture dictionaries that wait for the end of the level to go.
#pragma once

#include "gamehooks.h"

struct VxCamera;
struct VxTexDictionary;
struct VxTexture;

namespace Startup::MG {

void DestroyQueuedTexDictionaries();

// The world effects' steps at the program's start and stop and at each
// level's start; the shadows fill them in as the program starts (none
// when no shadows are linked).
struct WorldEffectsHooks {
    void (*start)();       // InitShadows
    void (*stop)();        // ShutdownShadows
    void (*levelStart)();  // AlignShadowCameraToLight
};
void SetWorldEffectsHooks(const WorldEffectsHooks* hooks);

}  // namespace Startup::MG

// Draws the frame's queued effects for a camera whose view has been
// rendered: weapon effects, particles, the draw queue's opaque nodes and
// snakes. Leaves the camera's update open for the transparent pass that
// follows; 0 when the update could not begin.
int RenderQueuedEffects(VxCamera* camera);

// Dictionaries destroyed at the next clean-up, at most this many between
// two clean-ups; one more is destroyed at once.
constexpr int kTexDictionaryQueueSize = 40;
void QueueTexDictionaryDestroy(VxTexDictionary* dictionary);
int QueuedTexDictionaries();
// Removes every user-data array of the texture, the highest first.
VxTexture* DropTextureUserData(VxTexture* texture, void* data = nullptr);
// Drops the user data of a texture that no one else holds.
VxTexture* RemoveTextureUserData(VxTexture* texture, void* data = nullptr);
