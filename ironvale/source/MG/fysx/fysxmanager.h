// "FysxManager": the level's physics manager. On every running tick it
// updates the object lists once and steps the simplex bodies in fixed
// steps of 1/60 s (at most three a tick); on "render" it draws the visible
// objects. It owns the physics globals (fysxobject.h), and its static
// queries search the lists and the collision world (queries.cpp).
//
// Attribute commands of the scope "FysxManager":
//   0 f32: gravity g (FysxGravity = -10 g)    1 f32: shard damping
//   2 f32: simplex damping  3 f32: simplex rest distance  4 u32: rest steps
//   5 f32: cloth damping    6 f32: cloth rest distance    7 u32: rest steps
//   8 f32: rope damping     9 f32: rope rest distance    10 u32: rest steps
#pragma once

#include "attribute.h"
#include "fysx/fysxobject.h"
#include "fysx/queries.h"
#include "vxsmsg.h"

struct VxCamera;

namespace VXS::fysx {

class FysxManager : public CAttributeHandler, public CEventHandler {
public:
    // Fatal when an object list is not empty.
    FysxManager();
    ~FysxManager() override;
    FysxManager(const FysxManager&) = delete;
    FysxManager& operator=(const FysxManager&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    // One running tick of `frameTime` seconds; one render with `camera`.
    static void Tick();
    static void RenderLists(const VxCamera* camera);

    // True when a hit nearer than the preset best was recorded.
    static bool QueryLine(LineQuery* q);
    // True on a contact; the first contact ends the query.
    static bool QueryCapsule(CapsuleQuery* q);
    // False when a callback stopped the query.
    static bool CollideSphere(SphereCollide* q);
    static bool QuerySphere(SphereQuery* q);

    CEventId renderId;
};

}  // namespace VXS::fysx
