// Sky domes: models drawn by the level's world behaviour in two places of
// its frame, list 0 right after the opaque world and list 1 just before the
// transparent objects. Main thread only.
#pragma once

struct VxCamera;

// The domes of list 0.
void RenderSkydomesAfterWorld(VxCamera* camera);
// The domes of list 1.
void RenderSkydomesBeforeTransparents(VxCamera* camera);
