// Attribute packets: runs of commands {size, command id, data} ended by a
// size of 0, each command addressed to the class named by the last class
// scope before it. Every entity is a CAttributeHandler, created from a
// packet and mapped by its instance id. Main thread only.
#pragma once

#include <cstdint>

namespace VXS {

enum : uint32_t {
    kCmdCreateClass = 0x20000000,
    kCmdInstanceId = 0x40000000,
    kCmdClassScope = 0x80000000,
};

struct CAttributeCommand {
    uint32_t size;  // bytes of the whole command, these 8 included
    uint32_t commandId;
    uint32_t GetCommandId() const { return commandId; }
    const void* GetData() const { return reinterpret_cast<const uint8_t*>(this) + 8; }
    const char* GetString() const { return static_cast<const char*>(GetData()); }
    uint32_t GetWord(int i = 0) const { return static_cast<const uint32_t*>(GetData())[i]; }
    uint32_t DataSize() const { return size - 8; }
    const CAttributeCommand* Next() const {
        return reinterpret_cast<const CAttributeCommand*>(reinterpret_cast<const uint8_t*>(this) + size);
    }
    bool IsEnd() const { return size == 0; }
};
static_assert(sizeof(CAttributeCommand) == 8);

// A packet is its first command.
struct CAttributePacket : CAttributeCommand {};

bool HasCreateClassName(const CAttributePacket* packet);
const char* GetCreateClassName(const CAttributePacket* packet);
uint32_t GetInstanceId(const CAttributePacket* packet);
// Bytes of the packet up to and including its end word.
uint32_t PacketSize(const CAttributePacket* packet);
CAttributePacket* Copy(const CAttributePacket* packet);
// A new packet: `packet`'s commands, each replaced by the first command of
// the same class and id in `overrides`. `packet` is freed.
CAttributePacket* MergeOverrides(CAttributePacket* packet, const CAttributePacket* overrides);
void FreePacket(CAttributePacket* packet);
// A block of `length` bytes read from outside is a packet: every command
// 4-byte aligned, a multiple of 4, at least 8 bytes, inside the block; the
// create-class and scope names terminated inside their command; an
// instance id holds its word; an end word inside the block.
bool IsWellFormedPacket(const void* block, uint32_t length);

class CAttributeIterator {
public:
    CAttributeIterator(const CAttributePacket& packet, const char* className);
    bool IsFinished() const { return current->IsEnd(); }
    const CAttributeCommand& GetCommand() const { return *current; }
    void Next();

private:
    void Position(bool inScope);
    const CAttributeCommand* current;
    const char* className;
};

class CAttributeHandler {
public:
    CAttributeHandler() = default;
    virtual ~CAttributeHandler();
    virtual void HandleAttributes(const CAttributePacket&) {}

    uint32_t GetInstanceId() const { return instanceId; }
    void SetInstanceId(uint32_t id);
    static void RemoveInstanceId(uint32_t id);
    static CAttributeHandler* FindInstance(uint32_t id);
    static void DeleteAllInstances();
    static int InstanceCount();

private:
    uint32_t instanceId = 0;
};

}  // namespace VXS
