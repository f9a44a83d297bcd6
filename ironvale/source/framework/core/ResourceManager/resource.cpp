// The resource registry and the handler list.
#include "ResourceManager/resource.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "error/fatalerror.h"
#include "plcore/vxengine.h"
#include "plcore/vxstream.h"
#include "vxsmsg.h"

namespace VXS {

namespace {

// Newest first: AddResource pushes at the head, so when two resources share a name, an id or a
// data pointer, searches from here meet the later one first.
ResourceNode* head = nullptr;

// Built on first use and never destroyed, so handlers that are static objects can add themselves
// during static initialisation and remove themselves at exit, whatever the order of the source
// files.
std::vector<CResourceHandler*>& Handlers() {
    static auto* handlers = new std::vector<CResourceHandler*>;
    return *handlers;
}

// A null result for an empty string means that such a resource can never match in the Find
// functions; `delete[]` accepts the null later. The caller owns the copy.
char* CopyString(const char* s) {
    if (s == nullptr || s[0] == '\0') return nullptr;
    const size_t n = std::strlen(s) + 1;
    char* copy = new char[n];
    std::memcpy(copy, s, n);
    return copy;
}

// `head` stands in for the missing `prev->next` of the first node. The node's own links stay as
// they were, and the caller deletes it.
void Unlink(ResourceNode* node) {
    if (node->prev)
        node->prev->next = node->next;
    else
        head = node->next;
    if (node->next) node->next->prev = node->prev;
}

// Frees one unlocked node; false for a locked one.
bool FreeNode(ResourceNode* node) {
    if (node->lockCount != 0) return false;
    // The data goes first because its handler is looked up by `node->type`, which is freed just
    // below. A missing handler counts as a failed unload, as does a handler that returns false.
    if (!UnloadResourceData(node->type, node->data)) {
        std::printf("Free Resource Failed\n");
        FatalError("framework/core/ResourceManager/CResource", 458, "Free Resource Failed!");
    }
    delete[] node->name;
    delete[] node->id;
    delete[] node->type;
    Unlink(node);
    delete node;
    return true;
}

// The lock functions reach one node per pointer: the newest, if the same data was added twice.
ResourceNode* NodeHolding(void* data) {
    for (ResourceNode* n = head; n; n = n->next)
        if (n->data == data) return n;
    return nullptr;
}

}  // namespace

CResourceHandler::CResourceHandler() { Handlers().push_back(this); }

CResourceHandler::~CResourceHandler() {
    auto& list = Handlers();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Handlers are asked in the order they were constructed and the first to accept wins, so where two
// accept the same type, construction order decides.
CResourceHandler* CResourceHandler::FindHandler(const char* type) {
    for (CResourceHandler* h : Handlers())
        if (h->IsHandled(type)) return h;
    return nullptr;
}

// The registry keeps the size the handler reports, not the `size` passed in; it stays 0 if the
// handler reports none. Failed loads return null and leave no node.
void* LoadResource(const char* name, const char* id, const char* type, const char* searchPath,
                   VxStream* stream, uint32_t size) {
    CResourceHandler* handler = CResourceHandler::FindHandler(type);
    if (handler == nullptr) return nullptr;
    uint32_t reportedSize = 0;
    void* data = handler->Load(name, type, searchPath, stream, size, &reportedSize);
    if (data) AddResource(name, id, type, data, reportedSize);
    return data;
}

void* LoadResourceFromStream(const char* name, const char* id, const char* type, VxStream* stream,
                             uint32_t size) {
    return LoadResource(name, id, type, "", stream, size);
}

// `c:\lev\a.bin` becomes `host0:c:/lev/a.bin`, while `lev\a.bin` only has its slash turned. `out`
// must have room for kResourcePathSize characters.
bool ResourceFilePath(char* out, const char* fileName) {
    const bool drive = fileName[0] != '\0' && fileName[1] == ':';
    const int n = std::snprintf(out, kResourcePathSize, "%s%s", drive ? "host0:" : "", fileName);
    // snprintf returns the length it wanted without the terminator, so 255 fits and 256 would have
    // been cut short.
    if (n < 0 || n >= kResourcePathSize) return false;
    std::replace(out, out + n, '\\', '/');
    return true;
}

// The file is opened twice: once through the file interface to measure it, then as a stream for
// the handler. `searchPath` plays no part in finding the file; it is only passed on, slashes
// turned, for the handler's use.
void* LoadResourceFromFile(const char* name, const char* id, const char* type, const char* fileName,
                           const char* searchPath) {
    char path[kResourcePathSize], file[kResourcePathSize];
    if (searchPath == nullptr) searchPath = "";
    // This length check is what makes the strcpy below fit, terminator included.
    if (std::strlen(searchPath) >= sizeof path || !ResourceFilePath(file, fileName)) return nullptr;
    std::strcpy(path, searchPath);
    std::replace(path, path + std::strlen(path), '\\', '/');

    VxFileInterface* files = VxOsGetFileInterface();
    void* handle = files->open(file, "rb");
    if (handle == nullptr) return nullptr;
    files->seek(handle, 0, SEEK_END);
    const long size = files->tell(handle);
    files->close(handle);
    if (size < 0) return nullptr;

    VxStream* stream = VxStreamOpen(vxSTREAMFILENAME, vxSTREAMREAD, file);
    if (stream == nullptr) return nullptr;
    void* data = LoadResource(name, id, type, path, stream, uint32_t(size));
    // Closed whether or not the load worked, so a handler must have read all it needs before Load
    // returns.
    VxStreamClose(stream, nullptr);
    return data;
}

// Takes over `data` until the node is freed, but copies the three strings, so the caller may drop
// its own. Duplicates are not checked: a second resource with the same id hides the first until it
// is freed.
void AddResource(const char* name, const char* id, const char* type, void* data, uint32_t size) {
    auto* node = new ResourceNode{};
    node->name = CopyString(name);
    node->id = CopyString(id);
    node->type = CopyString(type);
    node->idHash = node->id ? StringHash(node->id) : 0;
    node->data = data;
    node->size = size;
    node->next = head;
    if (head) head->prev = node;
    head = node;
}

// Case matters here, unlike in FindResourceByName. The hash spares most string compares and strcmp
// settles collisions. The out parameters are written on a hit only, and the strings belong to the
// node, so they die with it.
void* FindResourceById(const char* id, const char** outType, uint32_t* outSize, const char** outName) {
    if (id == nullptr) return nullptr;
    const uint32_t hash = StringHash(id);
    for (ResourceNode* n = head; n; n = n->next) {
        if (n->id && n->idHash == hash && std::strcmp(n->id, id) == 0) {
            if (outType) *outType = n->type;
            if (outSize) *outSize = n->size;
            if (outName) *outName = n->name;
            return n->data;
        }
    }
    return nullptr;
}

void* FindResourceByName(const char* name, const char** outId, const char** outType, uint32_t* outSize) {
    if (name == nullptr) return nullptr;
    for (ResourceNode* n = head; n; n = n->next) {
        if (n->name && strcasecmp(n->name, name) == 0) {
            if (outId) *outId = n->id;
            if (outType) *outType = n->type;
            if (outSize) *outSize = n->size;
            return n->data;
        }
    }
    return nullptr;
}

bool UnloadResourceData(const char* type, void* data) {
    CResourceHandler* handler = CResourceHandler::FindHandler(type);
    return handler != nullptr && handler->UnLoad(type, data);
}

// Locked nodes are passed over, so null means either that the data is unknown or that every node
// holding it is locked.
void* FreeResource(void* data) {
    for (ResourceNode* n = head; n;) {
        ResourceNode* next = n->next;
        if (n->data == data && FreeNode(n)) return data;
        n = next;
    }
    return nullptr;
}

bool FreeUnlockedResources() {
    bool all = true;
    for (ResourceNode* n = head; n;) {
        ResourceNode* next = n->next;
        // FreeNode stands on the left so that it runs for each node even after `all` has turned
        // false.
        all = FreeNode(n) && all;
        n = next;
    }
    return all;
}

void LockResource(void* data) {
    if (ResourceNode* n = NodeHolding(data)) ++n->lockCount;
}

void UnlockResource(void* data) {
    if (ResourceNode* n = NodeHolding(data)) --n->lockCount;
}

void LockAllResources() {
    for (ResourceNode* n = head; n; n = n->next) ++n->lockCount;
}

// Nodes at 0 are left alone, since they may have been added after LockAllResources. For example, A
// is locked to 1 and B is loaded later at 0: FreeUnlockedResources frees only B, and this call
// brings A back to 0.
void UnlockAllLockedResources() {
    for (ResourceNode* n = head; n; n = n->next)
        if (n->lockCount != 0) --n->lockCount;
}

ResourceNode* FirstResource() { return head; }

}  // namespace VXS
