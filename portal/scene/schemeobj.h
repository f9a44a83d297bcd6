// The root of every object scripts can see: a short name with its hash, a
// word of flags, a reference count deciding when a managed object dies, and
// the script class "schemeobj%".
#pragma once
#include <cstddef>
#include <cstdint>

#include "binding.h"

class Stream;

class SchemeObj {
public:
    static constexpr uint32_t FLAG_UNOWNED = 0x2;
    static constexpr uint32_t FLAG_ACTIVE = 0x100;
    static constexpr uint32_t FLAG_VISIBLE = 0x10000;
    static constexpr uint32_t FLAG_RELATIVE = 0x1000000;
    static constexpr int kNameSize = 24;

    explicit SchemeObj(const char* name = nullptr);
    // The name is the record's first field: bytes up to a NUL, at most 24.
    explicit SchemeObj(Stream* stream);
    explicit SchemeObj(std::nullptr_t) : SchemeObj(static_cast<const char*>(nullptr)) {}
    virtual ~SchemeObj() = default;
    SchemeObj(const SchemeObj&) = delete;
    SchemeObj& operator=(const SchemeObj&) = delete;

    virtual const char* ClassName() const { return "SchemeObj"; }
    virtual SchemeClass* GetSchemeClass() const { return sClass; }
    // One line on the debug output: indent spaces, class, name, address.
    virtual void Print(int indent);

    void Rename(const char* name);
    uint32_t SetFlag(uint32_t mask, bool on = true);
    uint32_t ClearFlag(uint32_t mask);
    bool GetFlag(uint32_t mask) const { return (flags_ & mask) != 0; }
    bool ToggleFlag(uint32_t mask);
    uint32_t Flags() const { return flags_; }

    void AddRef() { ++refCount_; }
    int Release() { return --refCount_; }
    void Adopt() {
        flags_ &= ~FLAG_UNOWNED;
        ++refCount_;
    }
    int GetRefCount() const { return refCount_; }
    // Gives up one reference: destroys a managed object whose count drops to 0.
    static void ReleaseAndDestroy(SchemeObj* obj);

    const char* Name() const { return name_; }
    uint32_t NameHashValue() const { return nameHash_; }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }
    // Objects built so far (names of unnamed objects come from it).
    static int ObjectCount() { return sObjectCount; }

private:
    uint32_t flags_ = 0;
    uint32_t nameHash_ = 0;
    int32_t refCount_ = 0;
    char name_[kNameSize] = {};

    static SchemeClass* sClass;
    static int sObjectCount;
};
