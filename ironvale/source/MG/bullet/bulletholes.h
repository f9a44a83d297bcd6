// The bullet-hole sets, drawn by the level's world pass before its sectors.
#pragma once

// Draws the bullet-hole sets into the current camera (none are made yet:
// nothing is drawn).
void RenderBulletHoles();
