// The cover operations the patrol path and the cover states dispatch
// through: one table, which starts with the covers' own operations (the
// lookup by name, the base point, the occupancy, the side test and the
// soldier's hold in cover). Tests put their own entries in it. Main game
// thread only, except `holdCover`, which runs in the soldier's coroutine.
#pragma once

#include <cstdint>

#include "event/gevent.h"
#include "plcore/vxtypes.h"

namespace VXS::enemy {
class Cenemy1;
}

namespace VXS::coverh {

class cover;

struct CoverOps {
    // The cover that answers the name's event, or null.
    cover* (*findByEvent)(GEventId id);
    // The ground point a soldier stands on at the cover.
    VxV3d (*base)(cover* c);
    // The soldier holding the cover, or null when it is free.
    enemy::Cenemy1* (*occupant)(const cover* c);
    // The soldier takes the cover (it must be free or his already), and
    // gives it back.
    void (*occupy)(cover* c, enemy::Cenemy1* soldier);
    void (*release)(cover* c, enemy::Cenemy1* soldier);
    // The side of the cover that faces the target: 0 the target is behind
    // it, 1 its top shows, 2 it shields.
    int32_t (*testSide)(cover* c, const VxV3d* target);
    // Coroutine only: the soldier fights from the cover he holds for the
    // seconds given.
    void (*holdCover)(enemy::Cenemy1* soldier, float seconds);
};

extern CoverOps coverOps;
// The covers' own operations, which the table starts with.
CoverOps GameCoverOps();

}  // namespace VXS::coverh
