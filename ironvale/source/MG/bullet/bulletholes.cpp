/*
 * Gives the level's world pass a bullet-hole call to make; its body is empty.
 */
#include "bullet/bulletholes.h"

void RenderBulletHoles() {}
