// IOP modules built into a program: the disc's module files (small
// descriptors, "PS2IRX <name>") name them, and sceSifLoadModule starts them.
// A module declares itself with a static IopModule object.
#pragma once
#include <cstdint>

namespace ps2 {

struct IopModule {
    // `start` runs on an IOP thread with the load path as argv[0] and the
    // load arguments after it; its result says whether the module stays.
    IopModule(const char* name, int (*start)(int argc, char** argv), uint32_t memory_size = 16 * 1024);
    const char* name;
    int (*start)(int, char**);
    uint32_t memory_size;  // IOP memory the loaded module occupies
    IopModule* next;
};

const IopModule* FindIopModule(const char* name);
// True while a module of that name is loaded and resident on the IOP.
bool IopModuleLoaded(const char* name);

}  // namespace ps2
