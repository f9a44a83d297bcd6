// The module's engine globals: the routines the rest of VXA allocates,
// formats strings and opens files through.
#pragma once
#include <cstdarg>
#include <cstddef>

#include "vxa_memory.h"

namespace VXA_NAMESPACE {

// The file interface: eleven routine addresses, filled by the file back end
// (or overridden by the EE). Kept here as opaque slots.
struct VxaFileInterface {
    void* routines[11];
};

struct VxaStringFuncs {
    int (*sprintf)(char*, const char*, ...);
    int (*vsprintf)(char*, const char*, va_list);
    char* (*strcpy)(char*, const char*);
    char* (*strcat)(char*, const char*);
    char* (*strncat)(char*, const char*, size_t);
    const char* (*strrchr)(const char*, int);
    const char* (*strchr)(const char*, int);
    const char* (*strstr)(const char*, const char*);
    int (*strcmp)(const char*, const char*);
    int (*stricmp)(const char*, const char*);
    size_t (*strlen)(const char*);
    char* (*strupr)(char*);
    char* (*strtok)(char*, const char*);
};

struct VxaEngineGlobals {
    VxaFileInterface file;
    VxaStringFuncs string;
    VxaMemoryFuncs memory;
};

extern VxaEngineGlobals ourGlobals;

}  // namespace VXA_NAMESPACE
