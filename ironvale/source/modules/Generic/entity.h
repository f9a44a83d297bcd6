// The generic entity "CEntity": a placed atomic, clump or world, chosen by
// the type of the packet's first resource and kept configured by the
// system commands of later packets. The world entity renders its world
// into the render camera.
#pragma once

#include "attribute.h"
#include "vxsmsg.h"

struct VpAtomic;
struct VpClump;
struct VpWorld;

namespace VXS::Generic {

class CEntity : public CAttributeHandler {};

class CVpAtomicEntity : public CEntity {
public:
    ~CVpAtomicEntity() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    VpAtomic* atomic = nullptr;
};

class CVpClumpEntity : public CEntity {
public:
    ~CVpClumpEntity() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    VpClump* clump = nullptr;
};

class CVpWorldEntity : public CEventHandler, public CEntity {
public:
    explicit CVpWorldEntity(VpWorld* world);
    ~CVpWorldEntity() override;
    void HandleEvents(const CMsg& msg) override;
    VpWorld* world;
};

CAttributeHandler* CreateEntity(const CAttributePacket& packet);

}  // namespace VXS::Generic
