// What the world's frame calls of the visibility boxes, the sky domes and
// the lens flares, until those modules come: no boxes (every sector keeps
// its visibility word), no domes and no flares.
#include "ObrexWorld/visbox.h"
#include "lensflare/lensflare.h"
#include "pluginslots.h"
#include "plcore/vxplugin.h"
#include "skydome/skydome.h"
#include "vpworld.h"

void InitVisBoxes() {}
void UpdateVisBoxes(const VxV3d&) {}
void ClearVisBoxes() {}
uint32_t IsSectorVisible(VpWorldSector* sector) {
    return VxPluginData<SectorData>(sector, sectorDataOffset)->visible;
}

void RenderSkydomesAfterWorld(VxCamera*) {}
void RenderSkydomesBeforeTransparents(VxCamera*) {}

void RenderLensFlares(VxCamera*) {}
void ResetLensFlares() {}
