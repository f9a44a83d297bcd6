/*
 * Ticks a group of buffers as one unit: Tick walks the children list, and a 3D group first turns
 * its context into a left and right level that each child receives as mixbins. Initialise makes
 * that context only when the description asks for 3D, so the range, position and velocity setters
 * do nothing on a plain group. The destructor unlinks the children without releasing them.
 */
#include "SndBufferMixin.h"

#include <cmath>

namespace Ruvo {

CSndPool<CSndBufferMixin, CSndBuffer> CSndBufferMixin::_pool("CSndBufferMixin", 64);

CSndBufferMixin::CSndBufferMixin(CSndDriver* driver) : CSndBuffer(driver) { InitializeListHead(&children); }

CSndBufferMixin::~CSndBufferMixin() {
    delete context;
    while (!IsListEmpty(&children)) RemoveEntryList(children.Flink);
    RemoveEntryList(&link);
}

int CSndBufferMixin::Release() {
    int n = --refCount;
    if (n == 0) delete this;
    return n;
}

int CSndBufferMixin::Initialise(_INTERFACE_DESC* desc, ISndSignal*) {
    flags = desc ? desc->flags : 0;
    if ((flags & e3D) && !context) context = new CSndCustom3DContext;
    words[0] = words[1] = 0;
    // A group counts as playing from the moment it is initialised; Play only sets status bits and
    // sends nothing itself.
    Play(1);
    return 1;
}

void CSndBufferMixin::Tick(int dt) {
    if ((flags & e3D) && context) {
        int left, right;
        context->GetPan2D(left, right);
        const int32_t pairs[4] = {0, left, 1, right};
        const _DSMIXBINS bins{2, pairs};
        for (_LIST_ENTRY *e = children.Flink, *next; e != &children; e = next) {
            // Read before the child ticks, so the walk survives a child that leaves the list
            // during its own Tick.
            next = e->Flink;
            // Set before the child's Tick, so that tick already works with this frame's pan.
            BufferOf(e)->SetMixbins(&bins);
            BufferOf(e)->Tick(dt);
        }
        return;
    }
    for (_LIST_ENTRY *e = children.Flink, *next; e != &children; e = next) {
        next = e->Flink;
        BufferOf(e)->Tick(dt);
    }
}

void CSndBufferMixin::Play(unsigned) {
    if (!IsActive()) status = ePlaying | eLooping;
}

void CSndBufferMixin::Stop(unsigned) { status = 0; }

void CSndBufferMixin::SetRange(const MathLib::Vec2f& r) {
    // One NaN rejects the pair, so the two distances change together or not at all.
    if (!context || std::isnan(r.x) || std::isnan(r.y)) return;
    context->minDistance = r.x;
    context->maxDistance = r.y;
}

void CSndBufferMixin::SetHeadMode(unsigned m) {
    if (context) context->mode = RANGE(0u, m, 2u);
}

namespace {
bool HasNan(const MathLib::Vec3f& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }
}  // namespace

void CSndBufferMixin::SetPosition(const MathLib::Vec3f& p) {
    if (context && !HasNan(p)) context->position = p;
}

void CSndBufferMixin::SetVelocity(const MathLib::Vec3f& v) {
    if (context && !HasNan(v)) context->velocity = v;
}

void CSndBufferMixin::Set3DParameters(_SOUNDBANK_SOUND_3D_PARAMETERS* params) {
    if (!context || !params) return;
    context->mode = params->headMode;
    context->minDistance = params->minDistance;
    context->maxDistance = params->maxDistance;
}

}  // namespace Ruvo
