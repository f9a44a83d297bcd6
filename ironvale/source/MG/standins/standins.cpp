// Stand-ins for the game pieces the demo's levels never use.
#include "standins/standins.h"

#include "vxcamera.h"
#include "vxraster.h"
#include "vxssystem.h"

namespace standin {

void BalanceEnemyGraphicsSlots() {}

}  // namespace standin
