// The resource registry: every asset of a level, loaded by the handler of
// its type string and kept under a name, an id and that type. Main thread
// only.
#pragma once

#include <cstdint>

struct VxStream;

namespace VXS {

struct ResourceNode {
    ResourceNode* next;
    ResourceNode* prev;
    char* name;  // heap copies; null for none or empty
    char* id;
    char* type;
    void* data;
    uint32_t size;
    int32_t lockCount;
    uint32_t idHash;
};

class CResourceHandler {
public:
    CResourceHandler();
    virtual bool IsHandled(const char* type) = 0;
    virtual void* Load(const char* name, const char* type, const char* searchPath, VxStream* stream,
                       uint32_t size, uint32_t* outSize) = 0;
    virtual bool UnLoad(const char* type, void* data) = 0;
    virtual ~CResourceHandler();

    static CResourceHandler* FindHandler(const char* type);
};

// Names and search paths of files hold fewer characters than this.
constexpr int kResourcePathSize = 256;

void* LoadResource(const char* name, const char* id, const char* type, const char* searchPath,
                   VxStream* stream, uint32_t size);
void* LoadResourceFromFile(const char* name, const char* id, const char* type, const char* fileName,
                           const char* searchPath);
void* LoadResourceFromStream(const char* name, const char* id, const char* type, VxStream* stream,
                             uint32_t size);
void AddResource(const char* name, const char* id, const char* type, void* data, uint32_t size);
void* FindResourceById(const char* id, const char** outType, uint32_t* outSize, const char** outName);
void* FindResourceByName(const char* name, const char** outId, const char** outType, uint32_t* outSize);
bool UnloadResourceData(const char* type, void* data);
void* FreeResource(void* data);
bool FreeUnlockedResources();
void LockResource(void* data);
void UnlockResource(void* data);
// Every resource of the registry locked once more / unlocked once.
void LockAllResources();
void UnlockAllLockedResources();
// The registry from its most recent resource (tests and walks).
ResourceNode* FirstResource();
// The file name `LoadResourceFromFile` opens: a drive-letter name goes to
// the development host, '\' becomes '/'. False when it does not fit.
bool ResourceFilePath(char* out, const char* fileName);

}  // namespace VXS
