// The list of mounted guns and the search for the nearest (see
// stationaryuse.h).
#include "weapons/stationaryuse.h"

namespace VXS::MG::Weapons {

CStationaryWeaponUse* CStationaryWeaponUse::first = nullptr;

// A new gun goes after the first one (the first gun made stays first).
CStationaryWeaponUse::CStationaryWeaponUse() {
    if (!first) {
        first = this;
        return;
    }
    prev = first;
    next = first->next;
    if (next) next->prev = this;
    first->next = this;
}

CStationaryWeaponUse::~CStationaryWeaponUse() {
    if (prev)
        prev->next = next;
    else
        first = next;
    if (next) next->prev = prev;
}

CStationaryWeaponUse* CStationaryWeaponUse::FindNearest(void* user, const VxV3d* point, float range) {
    CStationaryWeaponUse* nearest = nullptr;
    float best = 0;
    for (CStationaryWeaponUse* w = first; w; w = w->next) {
        void* u = w->GetUser();
        if (user && u == user) return w;
        if (u) continue;
        const VxV3d* p = w->GetUserPosition();
        const float dx = p->x - point->x, dy = p->y - point->y, dz = p->z - point->z;
        const float d = dx * dx + dy * dy + dz * dz;
        if (!nearest || d < best) {
            nearest = w;
            best = d;
        }
    }
    return nearest && best < range * range ? nearest : nullptr;
}

}  // namespace VXS::MG::Weapons
