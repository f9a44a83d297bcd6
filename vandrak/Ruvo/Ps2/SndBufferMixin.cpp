#include "SndBufferMixin.h"

namespace Ruvo {

CSndPool<CSndBufferMixin, CSndBuffer> CSndBufferMixin::_pool("CSndBufferMixin", 64);

CSndBufferMixin::CSndBufferMixin(CSndDriver* driver) : CSndBuffer(driver) { InitializeListHead(&children); }

CSndBufferMixin::~CSndBufferMixin() {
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
    words[0] = words[1] = 0;
    Play(1);
    return 1;
}

void CSndBufferMixin::Tick(int dt) {
    for (_LIST_ENTRY *e = children.Flink, *next; e != &children; e = next) {
        next = e->Flink;
        BufferOf(e)->Tick(dt);
    }
}

void CSndBufferMixin::Play(unsigned) {
    if (!IsActive()) status = ePlaying | eLooping;
}

void CSndBufferMixin::Stop(unsigned) { status = 0; }

}  // namespace Ruvo
