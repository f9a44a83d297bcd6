// Lens flares: the level's list of flares, drawn by the world behaviour
// after its transparent objects. Main thread only.
#pragma once

struct VxCamera;

// Every flare of the list, in slot order.
void RenderLensFlares(VxCamera* camera);
// Empties the list.
void ResetLensFlares();
