// Attribute packets, their iterator and the entity map.
#include "attribute.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace VXS {

namespace {

// Never destroyed, so entities that die during program exit can still take their entry out.
std::map<uint32_t, CAttributeHandler*>& EntityMap() {
    static auto* map = new std::map<uint32_t, CAttributeHandler*>;
    return *map;
}

bool IsFrameworkCommand(uint32_t id) { return id == kCmdCreateClass || id == kCmdInstanceId; }

// Allocated as words for 4-byte alignment, which is also why FreePacket casts back before
// `delete[]`. `bytes` must be a multiple of 4, or the division drops the rest.
CAttributePacket* AllocatePacket(uint32_t bytes) {
    return reinterpret_cast<CAttributePacket*>(new uint32_t[bytes / 4]);
}

}  // namespace

// Only the first command counts. The end test comes first because an empty packet is a single
// 4-byte word with no command id behind it.
bool HasCreateClassName(const CAttributePacket* packet) {
    return !packet->IsEnd() && packet->commandId == kCmdCreateClass;
}

const char* GetCreateClassName(const CAttributePacket* packet) { return packet->GetString(); }

// Returns the first instance id in the packet, whatever scope it stands in, or 0 when there is
// none.
uint32_t GetInstanceId(const CAttributePacket* packet) {
    for (const CAttributeCommand* c = packet; !c->IsEnd(); c = c->Next())
        if (c->commandId == kCmdInstanceId) return c->GetWord();
    return 0;
}

uint32_t PacketSize(const CAttributePacket* packet) {
    // Starts with the end word: commands of 16 and 12 bytes give 32.
    uint32_t bytes = 4;
    for (const CAttributeCommand* c = packet; !c->IsEnd(); c = c->Next()) bytes += c->size;
    return bytes;
}

CAttributePacket* Copy(const CAttributePacket* packet) {
    const uint32_t bytes = PacketSize(packet);
    CAttributePacket* copy = AllocatePacket(bytes);
    std::memcpy(copy, packet, bytes);
    return copy;
}

void FreePacket(CAttributePacket* packet) { delete[] reinterpret_cast<uint32_t*>(packet); }

CAttributePacket* MergeOverrides(CAttributePacket* packet, const CAttributePacket* overrides) {
    // The command that goes to the result in place of `c`.
    auto chosen = [overrides](const CAttributeCommand* c, const char* scope) {
        // Commands ahead of the first scope have no class to match, and scope, create-class and
        // instance-id commands keep the packet's own values, so overrides can't change what an
        // entity is or which id it has.
        if (scope == nullptr || c->commandId == kCmdClassScope || IsFrameworkCommand(c->commandId)) return c;
        for (CAttributeIterator it(*overrides, scope); !it.IsFinished(); it.Next())
            if (it.GetCommand().commandId == c->commandId) return &it.GetCommand();
        return c;
    };
    uint32_t bytes = 4;
    // The first pass adds up the sizes and the second copies. Both ask `chosen` the same question,
    // so the buffer fits exactly even where an override is longer or shorter than the command it
    // replaces. Override commands with no counterpart in `packet` are not added.
    for (int pass = 0; pass < 2; ++pass) {
        uint8_t* out = pass == 1 ? reinterpret_cast<uint8_t*>(AllocatePacket(bytes)) : nullptr;
        uint8_t* at = out;
        const char* scope = nullptr;
        for (const CAttributeCommand* c = packet; !c->IsEnd(); c = c->Next()) {
            if (c->commandId == kCmdClassScope) scope = c->GetString();
            const CAttributeCommand* take = chosen(c, scope);
            if (pass == 0) {
                bytes += take->size;
            } else {
                std::memcpy(at, take, take->size);
                at += take->size;
            }
        }
        if (pass == 1) {
            std::memset(at, 0, 4);
            // Only now, since `scope` and the commands being copied point into the old packet
            // until the loop ends.
            FreePacket(packet);
            return reinterpret_cast<CAttributePacket*>(out);
        }
    }
    return nullptr;
}

bool IsWellFormedPacket(const void* block, uint32_t length) {
    if (reinterpret_cast<uintptr_t>(block) % 4 != 0) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    uint32_t at = 0;
    // `at` never passes `length`, because each size is checked against what remains, so the
    // unsigned subtraction can't wrap. A 12-byte command and its end word pass with a length of
    // 16; with 12, nothing is left for the end word and the result is false.
    while (length - at >= 4) {
        uint32_t size;
        std::memcpy(&size, bytes + at, 4);
        if (size == 0) return true;
        // Must precede any look at the command: it guarantees that the id lies inside the block
        // and that DataSize does not wrap below 0.
        if (size < 8 || size % 4 != 0 || size > length - at) return false;
        const auto* c = reinterpret_cast<const CAttributeCommand*>(bytes + at);
        if (c->commandId == kCmdCreateClass || c->commandId == kCmdClassScope) {
            if (std::memchr(c->GetData(), 0, c->DataSize()) == nullptr) return false;
        } else if (c->commandId == kCmdInstanceId && c->DataSize() < 4) {
            return false;
        }
        at += size;
    }
    return false;
}

// ---------------------------------------------------------------- iterator

CAttributeIterator::CAttributeIterator(const CAttributePacket& packet, const char* className)
    : current(&packet), className(className) {
    // Starts out of scope, so commands before the first class scope are skipped.
    Position(false);
}

void CAttributeIterator::Next() {
    if (current->IsEnd()) return;
    current = current->Next();
    // The command just left was in scope, so the ones after it still are until another scope
    // command says otherwise.
    Position(true);
}

// Stops at the next command of `className` or at the end word. A class may have several scope runs
// in a packet; all of them are visited.
void CAttributeIterator::Position(bool inScope) {
    for (; !current->IsEnd(); current = current->Next()) {
        const uint32_t id = current->commandId;
        if (id == kCmdClassScope) {
            inScope = std::strcmp(current->GetString(), className) == 0;
        } else if (!IsFrameworkCommand(id) && inScope) {
            return;
        }
    }
}

// ---------------------------------------------------------------- entity map

// Only its own entry goes: an id mapped to another entity stays with it,
// and an entity mapped under id 0 leaves no dangling entry behind.
CAttributeHandler::~CAttributeHandler() {
    auto& map = EntityMap();
    auto it = map.find(instanceId);
    if (it != map.end() && it->second == this) map.erase(it);
}

// emplace keeps an existing entry: a second entity with the same id records it, but FindInstance
// goes on returning the first.
void CAttributeHandler::SetInstanceId(uint32_t id) {
    instanceId = id;
    EntityMap().emplace(id, this);
}

// Drops the map entry only; the entity lives on and keeps its `instanceId`.
void CAttributeHandler::RemoveInstanceId(uint32_t id) {
    if (id != 0) EntityMap().erase(id);
}

CAttributeHandler* CAttributeHandler::FindInstance(uint32_t id) {
    auto it = EntityMap().find(id);
    return it == EntityMap().end() ? nullptr : it->second;
}

// The loop ends because each destructor erases its own entry, so an entity must be mapped under
// the id it holds. The first entry is fetched afresh every round, as a destructor may delete other
// entities too.
void CAttributeHandler::DeleteAllInstances() {
    auto& map = EntityMap();
    for (int n = 0; !map.empty(); ++n) {
        std::printf("Purging entity %d\n", n);
        CAttributeHandler* first = map.begin()->second;
        delete first;
    }
}

int CAttributeHandler::InstanceCount() { return int(EntityMap().size()); }

}  // namespace VXS
