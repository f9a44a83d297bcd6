// The cover operations a patrol path needs from the cover points and the
// soldier's cover actions, reached through one table of hooks so that the
// path does not depend on how covers are built. The table starts with the
// stand-ins of a level without covers: no cover answers a name, so a path
// finds no point and starts no walk. The covers set the real operations.
// Main game thread only.
#pragma once

#include <cstdint>

#include "event/gevent.h"
#include "plcore/vxtypes.h"

namespace VXS::enemy {
class Cenemy1;
}

namespace VXS::coverh {

class cover;

struct PathCoverHooks {
    // The cover that answers the name's event, or null.
    cover* (*findByEvent)(GEventId id);
    // The ground point a soldier stands on at the cover.
    const VxV3d* (*base)(const cover* c);
    // The soldier holding the cover, or null when it is free.
    enemy::Cenemy1* (*occupant)(const cover* c);
    // The soldier takes the cover (it must be free or his), and gives it
    // back.
    void (*occupy)(cover* c, enemy::Cenemy1* soldier);
    void (*release)(cover* c, enemy::Cenemy1* soldier);
    // The side of the cover that shields from the target: 0 none.
    int32_t (*testSide)(cover* c, const VxV3d* target);
    // Coroutine only: the soldier fights from the cover he holds for the
    // seconds given.
    void (*holdCover)(enemy::Cenemy1* soldier, float seconds);
};

extern PathCoverHooks pathCoverHooks;
// The stand-ins the table starts with.
PathCoverHooks StandInPathCoverHooks();

}  // namespace VXS::coverh
