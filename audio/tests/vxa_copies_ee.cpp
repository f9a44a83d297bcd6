// Compiled against the EE copy of the shared half.
#define VXA_NAMESPACE ee
#include "vxa_copies.h"

#include "vxa_globals.h"

namespace vxa_copies_ee {
namespace {

// Runs the EE copy's free-list and pointer-list modules on a malloc that counts its calls before
// passing them on to the kernel routine; Open has to come before AddNode.
int g_allocations = 0;
ee::VxaLList g_list;

void* CountingMalloc(size_t size) {
    ++g_allocations;
    return ee::VxaKernelMalloc(size);
}

}  // namespace

bool Open() {
    ee::_vxaMemoryReset();
    g_allocations = 0;
    ee::ourGlobals.memory = ee::kVxaKernelMemoryFuncs;
    ee::ourGlobals.memory.malloc = &CountingMalloc;
    ee::VxaLListInit(&g_list);
    return ee::_vxaFreeListModuleOpen() == 1 && ee::_vxaLListModuleOpen() == 1;
}

void Close() {
    // Emptied while the pointer-list module is still open, because the nodes came from that
    // module's free list.
    ee::VxaLListEmpty(&g_list);
    ee::_vxaLListModuleClose();
    ee::_vxaFreeListModuleClose();
    ee::ourGlobals.memory = {};
}

bool HasNodeList() { return ee::_vxaGfreeListLLNodes != nullptr; }
bool AddNode(void* data) { return ee::VxaLListAddData(&g_list, data) != nullptr; }
int Allocations() { return g_allocations; }

}  // namespace vxa_copies_ee
