// Entities by class name: every behaviour registers a create function under
// its class name during static initialisation; level data names the class.
#pragma once

#include "attribute.h"

namespace VXS {

using CreateFunction = CAttributeHandler* (*)(const CAttributePacket& packet);

class CClassFactory {
public:
    // A name registered already keeps its first create function.
    static void Register(const char* name, CreateFunction create);
    static bool IsRegistered(const char* name);
    // The new entity, its attributes handled; null for an unknown name.
    static CAttributeHandler* Create(const char* name, const CAttributePacket& packet);
};

struct CClassRegistrar {
    CClassRegistrar(const char* name, CreateFunction create) { CClassFactory::Register(name, create); }
};

}  // namespace VXS
