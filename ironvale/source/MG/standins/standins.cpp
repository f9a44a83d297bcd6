// Stand-ins for the game pieces the demo's levels never use.
#include "standins/standins.h"

#include "plcore/vxstream.h"
#include "vxcamera.h"
#include "vxraster.h"
#include "vxssystem.h"

namespace standin {

void BalanceEnemyGraphicsSlots() {}

AStarGraph* AStarGraph::CreateFromStream(VxStream* stream, VpWorld*, uint32_t size) {
    if (stream && size) VxStreamSkip(stream, size);
    return nullptr;
}

void AStarGraph::ReleaseInstance(AStarGraph*) {}

}  // namespace standin
