// The class factory's registry, built during static initialisation.
#include "classfactory.h"

#include <cstring>
#include <map>

namespace VXS {

namespace {

// Compares the text, not the addresses, so a name read from level data finds the literal it was
// registered with.
struct ExactLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// Built on first use, so registrars may run in any order. Keys are not copied: a registered name
// must stay valid for the whole program.
std::map<const char*, CreateFunction, ExactLess>& Registry() {
    static auto* registry = new std::map<const char*, CreateFunction, ExactLess>;
    return *registry;
}

}  // namespace

void CClassFactory::Register(const char* name, CreateFunction create) { Registry().emplace(name, create); }

bool CClassFactory::IsRegistered(const char* name) { return Registry().count(name) != 0; }

CAttributeHandler* CClassFactory::Create(const char* name, const CAttributePacket& packet) {
    auto it = Registry().find(name);
    if (it == Registry().end()) return nullptr;
    CAttributeHandler* entity = it->second(packet);
    // Called after the create function returns, when the object is complete and the virtual call
    // reaches the class's own override.
    if (entity) entity->HandleAttributes(packet);
    return entity;
}

}  // namespace VXS
