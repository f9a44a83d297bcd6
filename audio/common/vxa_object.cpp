// VXA's audio object model.
#include "vxa_object.h"

#include <cstring>
#include <initializer_list>

#include "base/align.h"

namespace VXA_NAMESPACE {

namespace {

template <typename T, VxaLink T::*Member>
T* Outer(VxaLink* l) {
    const T* probe = nullptr;
    auto off = reinterpret_cast<const uint8_t*>(&(probe->*Member)) - reinterpret_cast<const uint8_t*>(probe);
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(l) - off);
}

VxaFreeList* _uuidFreeList = nullptr;
VxaFreeList* _paramFreeLists[5] = {};
VxaFreeList* _paramTypeRecords = nullptr;
VxaFreeList* _defRecords = nullptr;
VxaFreeList* _defInterfaceData = nullptr;
VxaFreeList* _defAliasHeads = nullptr;
VxaFreeList* _interfaceRecords = nullptr;
VxaFreeList* _handleRecords = nullptr;
VxaLink _instanceList;
VxaLink _interfaceList;
VxaLink _handleList;
VxaObj* _vxaObj = nullptr;
bool _defModuleOpening = false;

}  // namespace

VxaSymbolTable _vxaGsymbolTable;
VxaObjDef _vxaGnullObjDef;
VxaFreeList* _vxaGfreeListConnections = nullptr;

// ---- identifiers

int VxaUUIDCompare(const VxaUUID* a, const VxaUUID* b) {
    if (a == b) return 0;
    if (!a || !b) return 1;
    return memcmp(a, b, sizeof(VxaUUID));
}

void _vxaUUIDSerialize(const VxaUUID* uuid, uint8_t* dst, int swap) {
    const auto* s = reinterpret_cast<const uint8_t*>(uuid);
    memcpy(dst, s, 16);
    if (!swap) return;
    for (int i = 0; i < 4; ++i) dst[i] = s[3 - i];
    dst[4] = s[5];
    dst[5] = s[4];
    dst[6] = s[7];
    dst[7] = s[6];
}

int _vxamemicmp(const void* a, const void* b, uint32_t n) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t p = x[i], q = y[i];
        if ((p >= 'a' && p <= 'z') || (p >= 'A' && p <= 'Z')) p &= uint8_t(~0x20);
        if ((q >= 'a' && q <= 'z') || (q >= 'A' && q <= 'Z')) q &= uint8_t(~0x20);
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

void _vxaUniqueIDInitialize(VxaUniqueID* id) { *id = VxaUniqueID{nullptr, nullptr, 0}; }

void _vxaUniqueIDFreeUUID(VxaUniqueID* id) {
    if ((id->flags & 1) && id->uuid && _uuidFreeList)
        VxaFreeListFree(_uuidFreeList, const_cast<VxaUUID*>(id->uuid));
    id->uuid = nullptr;
    id->flags &= ~1u;
}
void _vxaUniqueIDFreeName(VxaUniqueID* id) {
    if ((id->flags & 2) && id->name) _vxaFree(const_cast<char*>(id->name));
    id->name = nullptr;
    id->flags &= ~2u;
}
void _vxaUniqueIDFreeData(VxaUniqueID* id) {
    _vxaUniqueIDFreeUUID(id);
    _vxaUniqueIDFreeName(id);
}
void _vxaUniqueIDAssignUUID(VxaUniqueID* id, const VxaUUID* uuid) {
    _vxaUniqueIDFreeUUID(id);
    id->uuid = uuid;
}
void _vxaUniqueIDAssignName(VxaUniqueID* id, const char* name) {
    _vxaUniqueIDFreeName(id);
    id->name = name;
}
VxaUUID* _vxaUniqueIDNewUUID(const VxaUUID* uuid) {
    auto* u = _uuidFreeList ? static_cast<VxaUUID*>(VxaFreeListAlloc(_uuidFreeList)) : nullptr;
    if (u) *u = *uuid;
    return u;
}
int _vxaUniqueIDModuleOpen() {
    _uuidFreeList = VxaFreeListCreate(sizeof(VxaUUID), 16, alignof(VxaUUID), 0, nullptr);
    return _uuidFreeList ? 1 : 0;
}
int _vxaUniqueIDModuleClose() {
    VxaFreeListDestroy(_uuidFreeList);
    _uuidFreeList = nullptr;
    return 1;
}

// ---- parameter types

uint32_t VxaSizeOf(uint16_t code) {
    uint32_t c = code & uint16_t(~kVxaTypeAlias);
    if (c & (kVxaTypeAggregate | kVxaTypePointer | kVxaTypeReal | kVxaTypeOther32)) return 4;
    if (c & (kVxaTypeU128 | kVxaTypeS128)) return 16;
    if (c & (kVxaTypeU64 | kVxaTypeS64)) return 8;
    if (c & (kVxaTypeU32 | kVxaTypeS32)) return 4;
    if (c & (kVxaTypeU16 | kVxaTypeS16)) return 2;
    if (c & (kVxaTypeU8 | kVxaTypeS8)) return 1;
    return 0;
}

namespace {

VxaFreeList* SizeClass(uint32_t size) {
    switch (size) {
    case 1: return _paramFreeLists[0];
    case 2: return _paramFreeLists[1];
    case 4: return _paramFreeLists[2];
    case 8: return _paramFreeLists[3];
    case 16: return _paramFreeLists[4];
    default: return nullptr;
    }
}

void ReleaseRange(VxaParamType* t) {
    if (!(t->flags & 2)) {
        VxaAtomicFree(t->min, t->code);
        VxaAtomicFree(t->max, t->code);
    }
    t->min = t->max = nullptr;
}

void ReleaseTypeRecord(VxaParamType* t) {
    if (!(t->flags & 1) && _paramTypeRecords) VxaFreeListFree(_paramTypeRecords, t);
}

// Takes the record and the range slots of a new type and copies the bounds.
VxaParamType* NewType(uint16_t code, const void* min, const void* max, VxaParamType* record, void* storage) {
    VxaParamType* t = record;
    if (!t) {
        if (!_paramTypeRecords) return nullptr;
        t = static_cast<VxaParamType*>(VxaFreeListAlloc(_paramTypeRecords));
        if (!t) return nullptr;
    }
    const uint32_t size = VxaSizeOf(code);
    t->flags = (record ? 1u : 0u) | (storage ? 2u : 0u);
    t->min = t->max = nullptr;
    t->code = code;
    if (storage) {
        auto* s = static_cast<uint8_t*>(storage);
        if (min) t->min = s;
        if (max) t->max = min ? s + size : s;
    } else {
        VxaFreeList* fl = SizeClass(size);
        if ((min || max) && !fl) {
            ReleaseTypeRecord(t);
            return nullptr;
        }
        if (min) t->min = VxaFreeListAlloc(fl);
        if (max) t->max = VxaFreeListAlloc(fl);
        if ((min && !t->min) || (max && !t->max)) {
            ReleaseRange(t);
            ReleaseTypeRecord(t);
            return nullptr;
        }
    }
    if (min) memcpy(t->min, min, size);
    if (max) memcpy(t->max, max, size);
    _vxaUniqueIDInitialize(&t->id);
    t->base = nullptr;
    VxaLinkInit(&t->link);
    return t;
}

}  // namespace

void* VxaAtomicAlloc(uint16_t code) {
    VxaFreeList* fl = SizeClass(VxaSizeOf(code));
    return fl ? VxaFreeListAlloc(fl) : nullptr;
}

void VxaAtomicFree(void* value, uint16_t code) {
    if (!value) return;
    if (VxaFreeList* fl = SizeClass(VxaSizeOf(code))) VxaFreeListFree(fl, value);
}

VxaParamType* VxaParamTypeCreateAtomic(uint16_t code, const void* min, const void* max, VxaParamType* record,
                                       void* storage) {
    VxaParamType* t = NewType(code, min, max, record, storage);
    if (t) _vxaSymbolTableAddParamType(t);
    return t;
}

VxaParamType* VxaParamTypeCreateAlias(const void* min, const void* max, VxaParamType* base,
                                      VxaParamType* record, void* storage) {
    if (!base) return nullptr;
    for (VxaParamType* b = base; b && (!min || !max); b = b->base) {
        if (!min) min = b->min;
        if (!max) max = b->max;
    }
    VxaParamType* t = NewType(uint16_t(base->code | kVxaTypeAlias), min, max, record, storage);
    if (!t) return nullptr;
    t->base = base;
    _vxaSymbolTableAddParamType(t);
    return t;
}

void VxaParamTypeDestroy(VxaParamType* t, int withDependants) {
    if (!t) return;
    if (withDependants == 1)
        while (VxaParamType* d = _vxaSymbolTableFindParamTypeFirstDepend(t)) VxaParamTypeDestroy(d, 1);
    _vxaSymbolTableRemoveParamType(t);
    _vxaUniqueIDFreeData(&t->id);
    ReleaseRange(t);
    ReleaseTypeRecord(t);
}

VxaParamType* _vxaParamTypeCreateByTypeDefs(const VxaParamTypeDef* table, uint32_t count) {
    VxaParamType* first = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const VxaParamTypeDef& d = table[i];
        VxaParamType* base = d.baseUuid ? _vxaSymbolTableFindParamTypeByUUID(d.baseUuid) : nullptr;
        VxaParamType* t = nullptr;
        if (d.code & kVxaTypeAggregate) {
            const uint32_t range[2] = {0, d.size};
            uint16_t code = base ? uint16_t(kVxaTypeAggregate | base->code | kVxaTypeAlias) : d.code;
            t = VxaParamTypeCreateAtomic(code, &range[0], &range[1], d.record, d.rangeStorage);
            if (t) t->base = base;
        } else if (d.code & kVxaTypeAlias) {
            const uint32_t size = base ? VxaSizeOf(base->code) : 0;
            const auto* r = static_cast<const uint8_t*>(d.range);
            t = VxaParamTypeCreateAlias(r, r ? r + size : nullptr, base, d.record, d.rangeStorage);
        } else if (d.code & kVxaTypePointer) {
            t = base ? VxaParamTypeCreateAtomic(d.code, base->min, base->max, d.record, d.rangeStorage)
                     : VxaParamTypeCreateAtomic(d.code, nullptr, nullptr, d.record, d.rangeStorage);
            if (t) t->base = base;
        } else {
            const auto* r = static_cast<const uint8_t*>(d.range);
            t = VxaParamTypeCreateAtomic(d.code, r, r ? r + d.size : nullptr, d.record, d.rangeStorage);
        }
        if (!t) {
            // Undo this call: its types are the newest i entries.
            for (uint32_t k = 0; k < i; ++k) VxaParamTypeDestroy(_vxaSymbolTableFindParamTypeByIndex(0), 0);
            return nullptr;
        }
        _vxaUniqueIDAssignUUID(&t->id, d.uuid);
        _vxaUniqueIDAssignName(&t->id, d.name);
        if (!first) first = t;
    }
    return first;
}

VxaParamTypeRef* _vxaParamTypeHandleRefreshType(VxaParamTypeRef* ref) {
    if (!ref) return nullptr;
    if (ref->state != 1) return ref->pointer ? ref : nullptr;
    VxaParamType* t = _vxaSymbolTableFindParamTypeByUUID(static_cast<const VxaUUID*>(ref->pointer));
    if (!t) return nullptr;
    ref->pointer = t;
    ref->state = 0;
    return ref;
}

void _vxaSymbolTableInit() {
    _vxaGsymbolTable.count = 0;
    VxaLinkInit(&_vxaGsymbolTable.head);
}
void _vxaSymbolTableDestroy() { _vxaSymbolTableInit(); }
void _vxaSymbolTableAddParamType(VxaParamType* t) {
    VxaLinkInsertAfter(&_vxaGsymbolTable.head, &t->link);
    ++_vxaGsymbolTable.count;
}
void _vxaSymbolTableRemoveParamType(VxaParamType* t) {
    if (t->link.next == &t->link) return;
    VxaLinkRemove(&t->link);
    --_vxaGsymbolTable.count;
}
VxaParamType* _vxaSymbolTableFindParamTypeByUUID(const VxaUUID* uuid) {
    for (VxaLink* l = _vxaGsymbolTable.head.next; l != &_vxaGsymbolTable.head; l = l->next) {
        VxaParamType* t = Outer<VxaParamType, &VxaParamType::link>(l);
        if (t->id.uuid && VxaUUIDCompare(t->id.uuid, uuid) == 0) return t;
    }
    return nullptr;
}
VxaParamType* _vxaSymbolTableFindParamTypeFirstDepend(const VxaParamType* base) {
    for (VxaLink* l = _vxaGsymbolTable.head.next; l != &_vxaGsymbolTable.head; l = l->next) {
        VxaParamType* t = Outer<VxaParamType, &VxaParamType::link>(l);
        if (t->base == base) return t;
    }
    return nullptr;
}
VxaParamType* _vxaSymbolTableFindParamTypeByIndex(uint32_t index) {
    for (VxaLink* l = _vxaGsymbolTable.head.next; l != &_vxaGsymbolTable.head; l = l->next, --index)
        if (index == 0) return Outer<VxaParamType, &VxaParamType::link>(l);
    return nullptr;
}

namespace {

// Built-in types: static records and range storage.
VxaParamType _builtinRecords[14];
uint8_t _builtinStorage[14][16];

const float kRealRange[2] = {0.0f, 0.0f};
const int8_t kS8Range[2] = {-128, 127};
const uint8_t kU8Range[2] = {0, 255};
const int16_t kS16Range[2] = {-32768, 32767};
const uint16_t kU16Range[2] = {0, 65535};
const int32_t kS32Range[2] = {INT32_MIN, INT32_MAX};
const uint32_t kU32Range[2] = {0, UINT32_MAX};
const int64_t kS64Range[2] = {INT64_MIN, INT64_MAX};
const uint64_t kU64Range[2] = {0, UINT64_MAX};
const int32_t kBoolRange[2] = {0, 1};

const VxaParamTypeDef _paramTypeSetup[14] = {
    {"vxaPARAMTYPE_REAL", kVxaTypeReal, 4, kRealRange, &vxaPARAMTYPE_REAL, nullptr, &_builtinRecords[0],
     _builtinStorage[0]},
    {"vxaPARAMTYPE_INT8", kVxaTypeS8, 1, kS8Range, &vxaPARAMTYPE_INT8, nullptr, &_builtinRecords[1],
     _builtinStorage[1]},
    {"vxaPARAMTYPE_UINT8", kVxaTypeU8, 1, kU8Range, &vxaPARAMTYPE_UINT8, nullptr, &_builtinRecords[2],
     _builtinStorage[2]},
    {"vxaPARAMTYPE_INT16", kVxaTypeS16, 2, kS16Range, &vxaPARAMTYPE_INT16, nullptr, &_builtinRecords[3],
     _builtinStorage[3]},
    {"vxaPARAMTYPE_UINT16", kVxaTypeU16, 2, kU16Range, &vxaPARAMTYPE_UINT16, nullptr, &_builtinRecords[4],
     _builtinStorage[4]},
    {"vxaPARAMTYPE_INT32", kVxaTypeS32, 4, kS32Range, &vxaPARAMTYPE_INT32, nullptr, &_builtinRecords[5],
     _builtinStorage[5]},
    {"vxaPARAMTYPE_UINT32", kVxaTypeU32, 4, kU32Range, &vxaPARAMTYPE_UINT32, nullptr, &_builtinRecords[6],
     _builtinStorage[6]},
    {"vxaPARAMTYPE_INT64", kVxaTypeS64, 8, kS64Range, &vxaPARAMTYPE_INT64, nullptr, &_builtinRecords[7],
     _builtinStorage[7]},
    {"vxaPARAMTYPE_UINT64", kVxaTypeU64, 8, kU64Range, &vxaPARAMTYPE_UINT64, nullptr, &_builtinRecords[8],
     _builtinStorage[8]},
    {"vxaPARAMTYPE_VXV2D", kVxaTypeAggregate, 8, nullptr, &vxaPARAMTYPE_VXV2D, &vxaPARAMTYPE_UINT8,
     &_builtinRecords[9], _builtinStorage[9]},
    {"vxaPARAMTYPE_VXV3D", kVxaTypeAggregate, 12, nullptr, &vxaPARAMTYPE_VXV3D, &vxaPARAMTYPE_UINT8,
     &_builtinRecords[10], _builtinStorage[10]},
    {"vxaPARAMTYPE_VXBOOL", kVxaTypeAlias, 4, kBoolRange, &vxaPARAMTYPE_VXBOOL, &vxaPARAMTYPE_INT32,
     &_builtinRecords[11], _builtinStorage[11]},
    {"vxaPARAMTYPE_POINTER", kVxaTypePointer, 4, nullptr, &vxaPARAMTYPE_POINTER, nullptr,
     &_builtinRecords[12], _builtinStorage[12]},
    {"vxaPARAMTYPE_VXMATRIX", kVxaTypeAggregate, 64, nullptr, &vxaPARAMTYPE_VXMATRIX, &vxaPARAMTYPE_POINTER,
     &_builtinRecords[13], _builtinStorage[13]},
};

}  // namespace

int _vxaParamTypeModuleOpen() {
    _vxaSymbolTableInit();
    const uint32_t sizes[5] = {1, 2, 4, 8, 16};
    for (int i = 0; i < 5; ++i) {
        _paramFreeLists[i] = VxaFreeListCreate(sizes[i], 8, 16, 0, nullptr);
        if (!_paramFreeLists[i]) return 0;
    }
    _paramTypeRecords = VxaFreeListCreate(sizeof(VxaParamType), 16, alignof(VxaParamType), 0, nullptr);
    if (!_paramTypeRecords) return 0;
    return _vxaParamTypeCreateByTypeDefs(_paramTypeSetup, 14) ? 1 : 0;
}

int _vxaParamTypeModuleClose() {
    while (VxaParamType* t = _vxaSymbolTableFindParamTypeByIndex(0)) VxaParamTypeDestroy(t, 0);
    _vxaSymbolTableDestroy();
    VxaFreeListDestroy(_paramTypeRecords);
    _paramTypeRecords = nullptr;
    for (VxaFreeList*& l : _paramFreeLists) {
        VxaFreeListDestroy(l);
        l = nullptr;
    }
    return 1;
}

// ---- definitions

VxaObj* _VxaObjDefNULLParam(VxaObj* obj, uint32_t, void*) { return obj; }

namespace {

VxaObjDef* ChildOf(VxaLink* l) { return Outer<VxaObjDef, &VxaObjDef::sibling>(l); }
VxaObjIntBinding* BindingOf(VxaLink* l) { return Outer<VxaObjIntBinding, &VxaObjIntBinding::link>(l); }

void DestroyInstanceAllocator(VxaObjDef* def) {
    if (!def->allocator) return;
    if (def->allocator == kVxaMallocInstances)
        ;  // nothing pooled
    else if (def->flags & kVxaDefFreeListInstances)
        VxaFreeListDestroy(static_cast<VxaFreeList*>(def->allocator));
    else
        VxaHeapDestroy(static_cast<VxaHeap*>(def->allocator));
    def->allocator = nullptr;
}

// Frees the parts of an identity that the record owns, leaving the others.
void FreeOwnedParts(VxaUniqueID* id) {
    if (id->flags & 1) _vxaUniqueIDFreeUUID(id);
    if (id->flags & 2) _vxaUniqueIDFreeName(id);
}

void ReleaseParamTables(VxaObjDef* def) {
    VxaObjDefInterfaceData* d = def->interfaceData;
    if (!d) return;
    for (uint32_t i = 0; d->inputs && i < d->inputCount; ++i) FreeOwnedParts(&d->inputs[i].id);
    for (uint32_t i = 0; d->outputs && i < d->outputCount; ++i) FreeOwnedParts(&d->outputs[i].id);
    if (!(def->flags & kVxaDefCallerParams) && d->inputs) _vxaFree(d->inputs);
    d->inputs = d->outputs = nullptr;
    d->inputCount = d->outputCount = 0;
}

}  // namespace

VxaObjDef* VxaObjDefCreate(VxaObjDef* parent, uint32_t flags, VxaObjDef* record,
                           VxaObjDefInterfaceData* interfaceData, VxaLink* aliasData) {
    if (!parent && !_defModuleOpening) parent = &_vxaGnullObjDef;
    VxaObjDef* def = record;
    if (!def) {
        if (!_defRecords) return nullptr;
        def = static_cast<VxaObjDef*>(VxaFreeListAlloc(_defRecords));
        if (!def) return nullptr;
    }
    memset(def, 0, sizeof *def);
    def->flags = record ? 0 : kVxaDefFromFreeList;
    if (flags & kVxaDefHasInterfaceData) {
        VxaObjDefInterfaceData* d = interfaceData;
        if (!d && _defInterfaceData)
            d = static_cast<VxaObjDefInterfaceData*>(VxaFreeListAlloc(_defInterfaceData));
        if (!d) {
            if (!record) VxaFreeListFree(_defRecords, def);
            return nullptr;
        }
        memset(d, 0, sizeof *d);
        VxaLinkInit(&d->bindings);
        def->interfaceData = d;
        def->flags |= kVxaDefHasInterfaceData | (interfaceData ? kVxaDefCallerInterfaceData : 0);
    }
    if (flags & kVxaDefHasAliases) {
        VxaLink* a = aliasData;
        if (!a && _defAliasHeads) a = static_cast<VxaLink*>(VxaFreeListAlloc(_defAliasHeads));
        if (!a) {
            if (def->interfaceData && !(def->flags & kVxaDefCallerInterfaceData))
                VxaFreeListFree(_defInterfaceData, def->interfaceData);
            if (!record) VxaFreeListFree(_defRecords, def);
            return nullptr;
        }
        VxaLinkInit(a);
        def->aliases = a;
        def->flags |= kVxaDefHasAliases | (aliasData ? kVxaDefCallerAliases : 0);
    }
    VxaLinkInit(&def->children);
    VxaLinkInit(&def->sibling);
    VxaLinkInit(&def->unused);
    def->instanceLayout = VxaInstanceLayout(0, 0);
    def->instancesPerBlock = 8;
    def->parent = parent;
    if (parent) VxaLinkInsertAfter(&parent->children, &def->sibling);
    return def;
}

void (*_vxaGdestroyAlias)(VxaLink* link) = nullptr;

int VxaObjDefDestroy(VxaObjDef* def) {
    if (!def) return 0;
    while (!VxaLinkEmpty(&def->children))
        if (!VxaObjDefDestroy(ChildOf(def->children.next))) return 0;
    if (def->defDestroy) def->defDestroy(def);
    if (VxaObjDefInterfaceData* d = def->interfaceData) {
        while (!VxaLinkEmpty(&d->bindings)) {
            VxaObjIntBinding* b = BindingOf(d->bindings.next);
            b->extra = 0;
            VxaObjInterfaceRemove(b);
        }
    }
    DestroyInstanceAllocator(def);
    if (def != &_vxaGnullObjDef) VxaLinkRemove(&def->sibling);
    ReleaseParamTables(def);
    _vxaUniqueIDFreeData(&def->id);
    if (def->interfaceData && !(def->flags & kVxaDefCallerInterfaceData))
        VxaFreeListFree(_defInterfaceData, def->interfaceData);
    def->interfaceData = nullptr;
    while (def->aliases && !VxaLinkEmpty(def->aliases)) {
        VxaLink* l = def->aliases->next;
        if (_vxaGdestroyAlias)
            _vxaGdestroyAlias(l);
        else
            VxaLinkRemove(l);
    }
    if (def->aliases && !(def->flags & kVxaDefCallerAliases)) VxaFreeListFree(_defAliasHeads, def->aliases);
    def->aliases = nullptr;
    if (def->flags & kVxaDefFromFreeList) VxaFreeListFree(_defRecords, def);
    return 1;
}

void VxaObjDefAssignID(VxaObjDef* def, const VxaUUID* uuid, const char* name) {
    _vxaUniqueIDAssignUUID(&def->id, uuid);
    _vxaUniqueIDAssignName(&def->id, name);
}

VxaObjDef* VxaObjDefSetupParams(VxaObjDef* def, VxaParamDesc* inputs, uint32_t n, VxaParamDesc* outputs,
                                uint32_t m) {
    VxaObjDefInterfaceData* d = def->interfaceData;
    if (!d || n > 0xFFFF || m > 0xFFFF) return nullptr;
    ReleaseParamTables(def);
    if (!inputs && !outputs) {
        if (n + m) {
            auto* t = static_cast<VxaParamDesc*>(_vxaMalloc(sizeof(VxaParamDesc) * (n + m)));
            if (!t) return nullptr;
            memset(t, 0, sizeof(VxaParamDesc) * (n + m));
            d->inputs = t;
            d->outputs = t + n;
        }
        d->inputCount = uint16_t(n);
        d->outputCount = uint16_t(m);
        def->flags &= ~kVxaDefCallerParams;
        return def;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!_vxaParamTypeHandleRefreshType(&inputs[i].type)) return nullptr;
        if (!inputs[i].routine) inputs[i].routine = &_VxaObjDefNULLParam;
    }
    for (uint32_t i = 0; i < m; ++i) {
        if (!_vxaParamTypeHandleRefreshType(&outputs[i].type)) return nullptr;
        if (!outputs[i].routine) outputs[i].routine = &_VxaObjDefNULLParam;
    }
    d->inputs = inputs;
    d->outputs = outputs;
    d->inputCount = uint16_t(n);
    d->outputCount = uint16_t(m);
    def->flags |= kVxaDefCallerParams;
    return def;
}

void VxaObjDefSetInterface(VxaObjDef* def, VxaObjInterfaceDef* interfaceDef) {
    if (def->interfaceData) def->interfaceData->defaultInterface = interfaceDef;
}

void VxaObjDefGetDefaultCreationParams(VxaObjDef* def, void* buffer) {
    if (def && def->getParams) def->getParams(nullptr, buffer);
}

namespace {

VxaObjDef* EnumChildren(VxaObjDef* def, VxaObjDef** parent, int (*cb)(VxaObjDef*, void*), void* data) {
    for (VxaLink* l = def->children.next; l != &def->children; l = l->next) {
        VxaObjDef* c = ChildOf(l);
        if (cb(c, data) == 1) {
            if (parent) *parent = def;
            return c;
        }
        if (VxaObjDef* r = EnumChildren(c, parent, cb, data)) return r;
    }
    return nullptr;
}

int MatchUUID(VxaObjDef* def, void* data) {
    return def->id.uuid && VxaUUIDCompare(def->id.uuid, static_cast<const VxaUUID*>(data)) == 0 ? 1 : 0;
}

}  // namespace

VxaObjDef* _vxaObjDefEnum(VxaObjDef* start, VxaObjDef** parent, int (*cb)(VxaObjDef*, void*), void* data,
                          int includeStart) {
    if (!start) start = &_vxaGnullObjDef;
    if (includeStart == 1 && cb(start, data) == 1) {
        if (parent) *parent = start->parent;
        return start;
    }
    return EnumChildren(start, parent, cb, data);
}

VxaObjDef* _vxaObjDefFindByUUID(VxaObjDef* start, const VxaUUID* uuid, VxaObjDef** parent) {
    if (!uuid) return nullptr;
    return _vxaObjDefEnum(start, parent, &MatchUUID, const_cast<VxaUUID*>(uuid), 1);
}

int _vxaObjDefBuildSupportedList(VxaObjDef* start, VxaObjInterfaceDef* interfaceDef, VxaLList* list) {
    struct Walk {
        VxaObjInterfaceDef* interfaceDef;
        VxaLList* list;
        bool failed;
    } w{interfaceDef, list, false};
    _vxaObjDefEnum(
        start, nullptr,
        [](VxaObjDef* def, void* p) {
            auto* w = static_cast<Walk*>(p);
            if (def->interfaceData && _vxaObjInterfaceDefSupported(w->interfaceDef, def) &&
                !VxaLListAddData(w->list, def)) {
                w->failed = true;
                return 1;
            }
            return 0;
        },
        &w, 1);
    if (w.failed) {
        VxaLListEmpty(list);
        return 0;
    }
    return 1;
}

int _vxaObjDefOpenModule() {
    _defRecords = VxaFreeListCreate(sizeof(VxaObjDef), 8, alignof(VxaObjDef), 0, nullptr);
    _defInterfaceData =
        VxaFreeListCreate(sizeof(VxaObjDefInterfaceData), 8, alignof(VxaObjDefInterfaceData), 0, nullptr);
    _defAliasHeads = VxaFreeListCreate(sizeof(VxaLink), 8, alignof(VxaLink), 0, nullptr);
    if (!_defRecords || !_defInterfaceData || !_defAliasHeads) return 0;
    _defModuleOpening = true;
    VxaObjDef* root = VxaObjDefCreate(nullptr, 0, &_vxaGnullObjDef, nullptr, nullptr);
    _defModuleOpening = false;
    if (!root) return 0;
    VxaObjDefAssignID(root, &vxaVXAOBJECTUUID, "vxaVXAOBJECT");
    root->instancesPerBlock = 1;
    return 1;
}

int _vxaObjDefCloseModule() {
    VxaObjDefDestroy(&_vxaGnullObjDef);
    for (VxaFreeList** l : {&_defAliasHeads, &_defInterfaceData, &_defRecords}) {
        VxaFreeListDestroy(*l);
        *l = nullptr;
    }
    return 1;
}

// ---- objects

namespace {

constexpr uint32_t kWord = 8;  // host pointers in the extra words
#ifdef VXA_EE_BUILD
constexpr bool kEeBuild = true;
#else
constexpr bool kEeBuild = false;
#endif

uint32_t DataAlign(const VxaObjDef* def) { return 1u << (def->instanceLayout >> 28); }
uint32_t DataSize(const VxaObjDef* def) { return def->instanceLayout & 0x0FFFFFFF; }
uint32_t InputCount(const VxaObjDef* def) { return def->interfaceData ? def->interfaceData->inputCount : 0; }
uint32_t OutputCount(const VxaObjDef* def) {
    return def->interfaceData ? def->interfaceData->outputCount : 0;
}

VxaObj* ChildObj(VxaLink* l) { return Outer<VxaObj, &VxaObj::sibling>(l); }

void DisconnectSlot(VxaLink* slot, bool input) {
    while (!VxaLinkEmpty(slot)) {
        VxaLink* l = slot->next;
        VxaObjConnection* c = input ? Outer<VxaObjConnection, &VxaObjConnection::inputLink>(l)
                                    : Outer<VxaObjConnection, &VxaObjConnection::outputLink>(l);
        // A reader's cursor on this connection moves on to the next one.
        VxaObj* target = c->target;
        if (target && target->inputCursors && target->inputCursors[c->targetIndex] == &c->inputLink)
            target->inputCursors[c->targetIndex] = c->inputLink.next;
        VxaLinkRemove(&c->inputLink);
        VxaLinkRemove(&c->outputLink);
        if (_vxaGfreeListConnections) VxaFreeListFree(_vxaGfreeListConnections, c);
    }
}

}  // namespace

int _vxaObjDefCreateInstanceAllocator(VxaObjDef* def, uint32_t size) {
    if (def->allocator) return 1;
    if (kEeBuild && def->instancesPerBlock < 2) {
        // One instance per block: each is a block of its own from the heap.
        def->allocator = kVxaMallocInstances;
        return 1;
    }
    const uint32_t align = DataAlign(def) < kWord ? kWord : DataAlign(def);
    if (def->flags & kVxaDefFreeListInstances) {
        def->allocator = VxaFreeListCreate(size, def->instancesPerBlock, align, 1, nullptr);
    } else {
        def->allocator = VxaHeapCreate(size, def->instancesPerBlock, align, 1, nullptr);
        if (kEeBuild) def->flags |= kVxaDefHeapInstances;
    }
    return def->allocator ? 1 : 0;
}

void* _vxaObjDefAllocObj(VxaObjDef* def, void*, void*, uint32_t size) {
    if (!_vxaObjDefCreateInstanceAllocator(def, size)) return nullptr;
    if (def->allocator == kVxaMallocInstances) return _vxaMalloc(size);
    if (def->flags & kVxaDefFreeListInstances)
        return VxaFreeListAlloc(static_cast<VxaFreeList*>(def->allocator));
    return VxaHeapAlloc(static_cast<VxaHeap*>(def->allocator), size);
}

void _vxaObjDefFreeObj(VxaObjDef* def, void*, void* memory) {
    if (!def->allocator) return;
    memory = _vxaObjAllocatedAddress(static_cast<VxaObj*>(memory));
    if (def->allocator == kVxaMallocInstances)
        _vxaFree(memory);
    else if (def->flags & kVxaDefFreeListInstances)
        VxaFreeListFree(static_cast<VxaFreeList*>(def->allocator), memory);
    else
        VxaHeapFree(static_cast<VxaHeap*>(def->allocator), memory);
}

void* _vxaObjAllocatedAddress(VxaObj* obj) {
    if (!kEeBuild) return obj;
    if (obj->flags & kVxaObjMovedWordBefore) return FromAddr<void>(reinterpret_cast<uint32_t*>(obj)[-1]);
    if (obj->flags & kVxaObjMovedWordAfter) {
        uint32_t offset;
        const uint32_t size = _VxaObjCalcSize(obj->def, obj->flags, &offset);
        return FromAddr<void>(*reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(obj) + size));
    }
    return obj;
}

uint32_t _VxaObjCalcSize(const VxaObjDef* def, uint32_t flags, uint32_t* dataOffset) {
    uint32_t size = sizeof(VxaObj);
    *dataOffset = 0;
    if (DataSize(def) || (def->instanceLayout >> 28)) {
        *dataOffset = AlignUp(sizeof(VxaObj), DataAlign(def));
        size = *dataOffset + DataSize(def);
    }
    size = AlignUp(size, kWord);
    if (flags & kVxaObjRefCount) size += kWord;
    if (flags & kVxaObjConnections) size += uint32_t(sizeof(VxaLink)) * (InputCount(def) + OutputCount(def));
    if (kEeBuild && (flags & kVxaObjConnections)) size += uint32_t(sizeof(VxaLink*)) * InputCount(def);
    return size;
}

VxaObj* VxaObjCreate(VxaObjDef* def, VxaObj* parent, uint32_t flags, void* params, VxaObjAllocFn allocator,
                     void* argument) {
    if (!def) return nullptr;
    flags &= 7;
    if (_vxaObj) {
        if (!parent) parent = _vxaObj;
        if (def->parent != parent->def) return nullptr;
    }
    alignas(16) uint8_t local[512];
    void* heapParams = nullptr;
    if (!params && def->getParams) {
        if (def->creationParamsSize > sizeof local) {
            heapParams = _vxaMalloc(def->creationParamsSize);
            if (!heapParams) return nullptr;
            params = heapParams;
        } else {
            params = local;
        }
        def->getParams(nullptr, params);
    }
    uint32_t dataOffset = 0;
    const uint32_t size = _VxaObjCalcSize(def, flags, &dataOffset);
    // The choice counts only until the pool exists: a heap never turns into a free list.
    if ((flags & kVxaObjFreeList) && !def->allocator) def->flags |= kVxaDefFreeListInstances;
    // On the EE an over-aligned definition is given room to move up to its
    // alignment, and the SPU2 output object is moved there.
    const uint32_t align = DataAlign(def);
    const bool movable = kEeBuild && def->id.uuid && VxaUUIDCompare(def->id.uuid, &vxaSPU2OUTPUTID) == 0;
    const uint32_t room = kEeBuild && (align > 16 || (movable && align > 1)) ? align : 0;
    void* memory = allocator ? allocator(def, argument, params, size + room) : nullptr;
    if (!memory) {
        allocator = nullptr;
        memory = _vxaObjDefAllocObj(def, nullptr, params, size + room);
    }
    if (!memory) {
        _vxaFree(heapParams);
        return nullptr;
    }
    void* const allocated = memory;
    uint32_t moved = 0;
    if (movable && ToAddr(memory) % align) {
        memory = FromAddr<void>(AlignUp(ToAddr(memory), align));
        moved = ToAddr(memory) - ToAddr(allocated) < 4 ? kVxaObjMovedWordAfter : kVxaObjMovedWordBefore;
    }
    memset(memory, 0, size);
    auto* obj = static_cast<VxaObj*>(memory);
    auto* bytes = static_cast<uint8_t*>(memory);
    obj->def = def;
    obj->flags = flags | moved;
    if (moved == kVxaObjMovedWordBefore) static_cast<uint32_t*>(memory)[-1] = ToAddr(allocated);
    if (moved == kVxaObjMovedWordAfter)
        *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory) + size) = ToAddr(allocated);
    obj->parent = parent;
    obj->data = dataOffset ? bytes + dataOffset : nullptr;
    VxaLinkInit(&obj->global);
    VxaLinkInit(&obj->children);
    VxaLinkInit(&obj->sibling);
    uint32_t extra = AlignUp(dataOffset ? dataOffset + DataSize(def) : uint32_t(sizeof(VxaObj)), kWord);
    if (flags & kVxaObjRefCount) {
        obj->refCount = reinterpret_cast<uint32_t*>(bytes + extra);
        extra += kWord;
    }
    if (flags & kVxaObjConnections) {
        obj->inputSlots = reinterpret_cast<VxaLink*>(bytes + extra);
        obj->outputSlots = obj->inputSlots + InputCount(def);
        for (uint32_t i = 0; i < InputCount(def) + OutputCount(def); ++i) VxaLinkInit(&obj->inputSlots[i]);
        if (kEeBuild) {
            obj->inputCursors = reinterpret_cast<VxaLink**>(obj->outputSlots + OutputCount(def));
            for (uint32_t i = 0; i < InputCount(def); ++i) obj->inputCursors[i] = &obj->inputSlots[i];
        }
    }
    if (parent) VxaLinkInsertAfter(&parent->children, &obj->sibling);
    if (def->create && !def->create(obj, parent, params, allocator, argument)) {
        VxaLinkRemove(&obj->sibling);
        if (!allocator) _vxaObjDefFreeObj(def, nullptr, memory);
        _vxaFree(heapParams);
        return nullptr;
    }
    _vxaFree(heapParams);
    VxaLinkInsertAfter(&_instanceList, &obj->global);
    return obj;
}

void VxaObjDestroy(VxaObj* obj, VxaObjFreeFn freeRoutine, void* argument) {
    if (!obj) return;
    VxaObjDef* def = obj->def;
    if (def->destroy) def->destroy(obj, freeRoutine, argument);
    VxaLinkRemove(&obj->sibling);
    while (!VxaLinkEmpty(&obj->children)) {
        VxaObj* c = ChildObj(obj->children.next);
        VxaLinkRemove(&c->sibling);
        c->parent = nullptr;
    }
    if (obj->flags & kVxaObjConnections) {
        _VxaObjDisconnectAll(obj, 1);
        _VxaObjDisconnectAll(obj, 2);
    }
    VxaLinkRemove(&obj->global);
    if (obj == _vxaObj) _vxaObj = nullptr;
    if (freeRoutine)
        freeRoutine(def, argument, _vxaObjAllocatedAddress(obj));
    else
        _vxaObjDefFreeObj(def, nullptr, obj);
}

VxaObj* VxaObjStartExecute(VxaObj* obj, int skipSelf) {
    bool ok = true;
    if (!skipSelf && obj->def->startExecute) ok = obj->def->startExecute(obj) != 0;
    for (VxaLink* l = obj->children.next; l != &obj->children;) {
        VxaObj* c = ChildObj(l);
        l = l->next;
        if (c->def->startExecute && !c->def->startExecute(c)) ok = false;
    }
    return ok ? obj : nullptr;
}

VxaObj* VxaObjFinishExecute(VxaObj* obj, int skipSelf) {
    bool ok = true;
    if (!skipSelf && obj->def->finishExecute) ok = obj->def->finishExecute(obj) != 0;
    for (VxaLink* l = obj->children.next; l != &obj->children;) {
        VxaObj* c = ChildObj(l);
        l = l->next;
        if (c->def->finishExecute && !c->def->finishExecute(c)) ok = false;
    }
    return ok ? obj : nullptr;
}

VxaObj* VxaObjGetTopLevelObject() { return _vxaObj; }

void VxaObjDisconnectParamIndex(VxaObj* obj, uint32_t index, uint32_t direction) {
    if (!(obj->flags & kVxaObjConnections)) return;
    if (direction == 1 && index < InputCount(obj->def)) DisconnectSlot(&obj->inputSlots[index], true);
    if (direction == 2 && index < OutputCount(obj->def)) DisconnectSlot(&obj->outputSlots[index], false);
}

void _VxaObjDisconnectAll(VxaObj* obj, uint32_t direction) {
    const uint32_t n = direction == 1 ? InputCount(obj->def) : OutputCount(obj->def);
    for (uint32_t i = 0; i < n; ++i) VxaObjDisconnectParamIndex(obj, i, direction);
}

uint32_t VxaObjInstanceCount() {
    uint32_t n = 0;
    for (VxaLink* l = _instanceList.next; l != &_instanceList; l = l->next) ++n;
    return n;
}

int _vxaObjOpenModule() {
    VxaLinkInit(&_instanceList);
    _vxaObj = nullptr;
    _vxaGfreeListConnections =
        VxaFreeListCreate(sizeof(VxaObjConnection), 16, alignof(VxaObjConnection), 0, nullptr);
    if (!_vxaGfreeListConnections) return 0;
    _vxaObj = VxaObjCreate(&_vxaGnullObjDef, nullptr, 0, nullptr, nullptr, nullptr);
    return _vxaObj ? 1 : 0;
}

int _vxaObjCloseModule() {
    if (_vxaObj) VxaObjDestroy(_vxaObj, nullptr, nullptr);
    _vxaObj = nullptr;
    VxaFreeListDestroy(_vxaGfreeListConnections);
    _vxaGfreeListConnections = nullptr;
    return 1;
}

// ---- interfaces

namespace {

VxaObjInterfaceDef* InterfaceOf(VxaLink* l) {
    return Outer<VxaObjInterfaceDef, &VxaObjInterfaceDef::global>(l);
}

void ReleaseInterfaceTables(VxaObjInterfaceDef* def) {
    for (uint32_t i = 0; def->inputs && i < def->inputCount; ++i) FreeOwnedParts(&def->inputs[i].id);
    for (uint32_t i = 0; def->outputs && i < def->outputCount; ++i) FreeOwnedParts(&def->outputs[i].id);
    if (!(def->flags & 1) && def->inputs) _vxaFree(def->inputs);
    def->inputs = def->outputs = nullptr;
    def->inputCount = def->outputCount = 0;
    def->flags &= ~1u;
}

bool HasParam(const VxaParamDesc* table, uint32_t n, const VxaUUID* uuid, uint16_t* index) {
    for (uint32_t i = 0; i < n; ++i)
        if (VxaUUIDCompare(table[i].id.uuid, uuid) == 0) {
            if (index) *index = uint16_t(i);
            return true;
        }
    return false;
}

}  // namespace

VxaObjInterfaceDef* VxaObjInterfaceDefCreate(VxaObjInterfaceDef* record) {
    VxaObjInterfaceDef* def = record;
    if (!def) {
        if (!_interfaceRecords) return nullptr;
        def = static_cast<VxaObjInterfaceDef*>(VxaFreeListAlloc(_interfaceRecords));
        if (!def) return nullptr;
    }
    memset(def, 0, sizeof *def);
    def->flags = record ? 2 : 0;
    VxaLinkInsertAfter(&_interfaceList, &def->global);
    return def;
}

VxaObjInterfaceDef* VxaObjInterfaceDefSetup(VxaObjInterfaceDef* def, VxaIntParamDesc* inputs, uint32_t n,
                                            VxaIntParamDesc* outputs, uint32_t m) {
    if (n > 0xFFFF || m > 0xFFFF) return nullptr;
    ReleaseInterfaceTables(def);
    if (inputs && outputs) {
        for (uint32_t i = 0; i < n; ++i)
            if (!_vxaParamTypeHandleRefreshType(&inputs[i].type)) return nullptr;
        for (uint32_t i = 0; i < m; ++i)
            if (!_vxaParamTypeHandleRefreshType(&outputs[i].type)) return nullptr;
        def->inputs = inputs;
        def->outputs = outputs;
        def->flags |= 1;
    } else if (n + m) {
        auto* t = static_cast<VxaIntParamDesc*>(_vxaMalloc(sizeof(VxaIntParamDesc) * (n + m)));
        if (!t) return nullptr;
        memset(t, 0, sizeof(VxaIntParamDesc) * (n + m));
        def->inputs = t;
        def->outputs = t + n;
    }
    def->inputCount = uint16_t(n);
    def->outputCount = uint16_t(m);
    return def;
}

void VxaObjInterfaceDefAssignID(VxaObjInterfaceDef* def, const VxaUUID* uuid, const char* name) {
    _vxaUniqueIDAssignUUID(&def->id, uuid);
    _vxaUniqueIDAssignName(&def->id, name);
}

void VxaObjInterfaceDefDestroy(VxaObjInterfaceDef* def) {
    if (!def) return;
    if (def->destroy) def->destroy(def);
    VxaLinkRemove(&def->global);
    ReleaseInterfaceTables(def);
    _vxaUniqueIDFreeData(&def->id);
    if (def->flags & 4)
        _vxaFree(def);
    else if (!(def->flags & 2) && _interfaceRecords)
        VxaFreeListFree(_interfaceRecords, def);
}

VxaObjInterfaceDef* VxaObjInterfaceDefFindByUUID(const VxaUUID* uuid) {
    if (!uuid) return nullptr;
    for (VxaLink* l = _interfaceList.next; l != &_interfaceList; l = l->next) {
        VxaObjInterfaceDef* d = InterfaceOf(l);
        if (d->id.uuid && VxaUUIDCompare(d->id.uuid, uuid) == 0) return d;
    }
    return nullptr;
}

int _vxaObjInterfaceDefSupported(const VxaObjInterfaceDef* i, const VxaObjDef* def) {
    const VxaObjDefInterfaceData* d = def->interfaceData;
    if (!d) return 0;
    for (uint32_t k = 0; k < i->inputCount; ++k)
        if (!HasParam(d->inputs, d->inputCount, i->inputs[k].id.uuid, nullptr)) return 0;
    for (uint32_t k = 0; k < i->outputCount; ++k)
        if (!HasParam(d->outputs, d->outputCount, i->outputs[k].id.uuid, nullptr)) return 0;
    return 1;
}

VxaObjIntBinding* VxaObjInterfaceAttach(VxaObjInterfaceDef* i, VxaObjDef* def, VxaObjAllocFn allocator,
                                        void* argument) {
    if (!i || !def || !def->interfaceData) return nullptr;
    VxaObjDefInterfaceData* d = def->interfaceData;
    for (VxaLink* l = d->bindings.next; l != &d->bindings; l = l->next) {
        VxaObjIntBinding* b = BindingOf(l);
        if (b->interfaceDef == i) {
            ++b->extra;
            return b;
        }
    }
    if (!_vxaObjInterfaceDefSupported(i, def)) return nullptr;
    const uint32_t size =
        uint32_t(sizeof(VxaObjIntBinding) + sizeof(VxaIntMapEntry) * (i->inputCount + i->outputCount));
    void* memory = allocator ? allocator(def, argument, nullptr, size) : _vxaMalloc(size);
    if (!memory) return nullptr;
    auto* b = static_cast<VxaObjIntBinding*>(memory);
    b->interfaceDef = i;
    b->inputMap = reinterpret_cast<VxaIntMapEntry*>(b + 1);
    b->outputMap = b->inputMap + i->inputCount;
    b->extra = 0;
    b->flags = allocator ? 1 : 0;
    for (uint32_t k = 0; k < i->inputCount; ++k) {
        uint16_t index = 0;
        HasParam(d->inputs, d->inputCount, i->inputs[k].id.uuid, &index);
        b->inputMap[k] = VxaIntMapEntry{d->inputs[index].routine, index};
    }
    for (uint32_t k = 0; k < i->outputCount; ++k) {
        uint16_t index = 0;
        HasParam(d->outputs, d->outputCount, i->outputs[k].id.uuid, &index);
        b->outputMap[k] = VxaIntMapEntry{d->outputs[index].routine, index};
    }
    VxaLinkInsertAfter(&d->bindings, &b->link);
    return b;
}

int VxaObjInterfaceRemove(VxaObjIntBinding* b) {
    if (!b) return 0;
    if (b->extra) {
        --b->extra;
        return 0;
    }
    VxaLinkRemove(&b->link);
    if (!(b->flags & 1)) _vxaFree(b);
    return 1;
}

int _vxaObjInterfaceOpenModule() {
    VxaLinkInit(&_interfaceList);
    _interfaceRecords =
        VxaFreeListCreate(sizeof(VxaObjInterfaceDef), 16, alignof(VxaObjInterfaceDef), 0, nullptr);
    return _interfaceRecords ? 1 : 0;
}

int _vxaObjInterfaceCloseModule() {
    while (!VxaLinkEmpty(&_interfaceList)) VxaObjInterfaceDefDestroy(InterfaceOf(_interfaceList.next));
    VxaFreeListDestroy(_interfaceRecords);
    _interfaceRecords = nullptr;
    return 1;
}

// ---- handles

namespace {

VxaObjHandle* HandleOf(VxaLink* l) { return Outer<VxaObjHandle, &VxaObjHandle::global>(l); }

}  // namespace

VxaObjHandle* VxaObjHandleCreateUsingInterface(VxaObjDef* def, VxaObjHandle* parentHandle, void* params,
                                               VxaObjInterfaceDef* interfaceDef,
                                               VxaObjHandleOptions* options) {
    if (!def) return nullptr;
    VxaObjHandleOptions defaults{2, nullptr, nullptr, nullptr, nullptr, nullptr};
    const VxaObjHandleOptions& o = options ? *options : defaults;
    const uint32_t flags = (o.flags & 7) | kVxaObjRefCount;
    VxaObjHandle* h = o.handle;
    if (!h) {
        if (!_handleRecords) return nullptr;
        h = static_cast<VxaObjHandle*>(VxaFreeListAlloc(_handleRecords));
        if (!h) return nullptr;
    }
    memset(h, 0, sizeof *h);
    h->flags = o.handle ? 1 : 0;
    VxaLinkInit(&h->global);
    VxaObj* obj = VxaObjCreate(def, parentHandle ? parentHandle->obj : nullptr, flags, params, o.allocator,
                               o.allocatorArgument);
    if (!obj) {
        if (!o.handle) VxaFreeListFree(_handleRecords, h);
        return nullptr;
    }
    if (!interfaceDef && def->interfaceData) interfaceDef = def->interfaceData->defaultInterface;
    if (interfaceDef) {
        h->binding = VxaObjInterfaceAttach(interfaceDef, def, o.bindingAllocator, o.bindingArgument);
        if (!h->binding) {
            VxaObjDestroy(obj, nullptr, nullptr);
            if (!o.handle) VxaFreeListFree(_handleRecords, h);
            return nullptr;
        }
    }
    h->obj = obj;
    ++*obj->refCount;
    VxaLinkInsertAfter(&_handleList, &h->global);
    return h;
}

void VxaObjHandleRelease(VxaObjHandle* h, VxaObjHandleReleaseInfo* info) {
    if (!h) return;
    if (h->extra) {
        --h->extra;
        return;
    }
    if (info) {
        info->released = h;
        info->removedBinding = nullptr;
    }
    if (h->binding && VxaObjInterfaceRemove(h->binding) && info) info->removedBinding = h->binding;
    if (VxaObj* obj = h->obj) {
        if (obj->refCount && *obj->refCount) --*obj->refCount;
        if (!obj->refCount || *obj->refCount == 0)
            VxaObjDestroy(obj, info ? info->freeRoutine : nullptr, info ? info->freeArgument : nullptr);
    }
    VxaLinkRemove(&h->global);
    h->obj = nullptr;
    h->binding = nullptr;
    if (!(h->flags & 1) && _handleRecords) VxaFreeListFree(_handleRecords, h);
}

VxaObjHandle* _vxaObjHandleMake(VxaObj* obj, VxaObjIntBinding* binding, VxaObjHandle* record) {
    VxaObjHandle* h = record;
    if (!h) {
        if (!_handleRecords) return nullptr;
        h = static_cast<VxaObjHandle*>(VxaFreeListAlloc(_handleRecords));
        if (!h) return nullptr;
    }
    memset(h, 0, sizeof *h);
    h->flags = record ? 1 : 0;
    h->obj = obj;
    h->binding = binding;
    if (obj->refCount) ++*obj->refCount;
    VxaLinkInsertAfter(&_handleList, &h->global);
    return h;
}

VxaLink* _vxaObjInstanceList() { return &_instanceList; }
VxaLink* _vxaObjInterfaceList() { return &_interfaceList; }
VxaLink* _vxaObjHandleList() { return &_handleList; }

bool VxaObjHandleIsListed(const VxaObjHandle* h) {
    if (!h) return false;
    for (VxaLink* l = _handleList.next; l != &_handleList; l = l->next)
        if (HandleOf(l) == h) return true;
    return false;
}

VxaObjHandle* VxaObjHandleListedAt(uint32_t address) {
    if (!address) return nullptr;
    for (VxaLink* l = _handleList.next; l != &_handleList; l = l->next)
        if (ToAddr(HandleOf(l)) == address) return HandleOf(l);
    return nullptr;
}

int _vxaObjHandleOpenModule() {
    VxaLinkInit(&_handleList);
    _handleRecords = VxaFreeListCreate(sizeof(VxaObjHandle), 64, alignof(VxaObjHandle), 0, nullptr);
    return _handleRecords ? 1 : 0;
}

int _vxaObjHandleCloseModule() {
    while (!VxaLinkEmpty(&_handleList)) {
        VxaObjHandle* h = HandleOf(_handleList.next);
        h->extra = 0;
        VxaObjHandleRelease(h, nullptr);
    }
    VxaFreeListDestroy(_handleRecords);
    _handleRecords = nullptr;
    return 1;
}

// ---- parameter access

namespace {

const VxaIntMapEntry* Input(VxaObjIntBinding* b, uint32_t i) {
    return b && i < b->interfaceDef->inputCount ? &b->inputMap[i] : nullptr;
}
const VxaIntMapEntry* Output(VxaObjIntBinding* b, uint32_t i) {
    return b && i < b->interfaceDef->outputCount ? &b->outputMap[i] : nullptr;
}

}  // namespace

VxaObj* VxaObjIntSetParamPointer(VxaObj* obj, VxaObjIntBinding* b, uint32_t i, void* pointer) {
    const VxaIntMapEntry* e = Input(b, i);
    return e ? e->routine(obj, e->index, pointer) : nullptr;
}
VxaObj* VxaObjIntSetParamBool(VxaObj* obj, VxaObjIntBinding* b, uint32_t i, uint32_t value) {
    const VxaIntMapEntry* e = Input(b, i);
    return e ? e->routine(obj, e->index, &value) : nullptr;
}
VxaObj* VxaObjIntSetParamUInt32(VxaObj* obj, VxaObjIntBinding* b, uint32_t i, uint32_t value) {
    const VxaIntMapEntry* e = Input(b, i);
    return e ? e->routine(obj, e->index, &value) : nullptr;
}
VxaObj* VxaObjIntGetParamData(VxaObj* obj, VxaObjIntBinding* b, uint32_t i, void* out) {
    const VxaIntMapEntry* e = Output(b, i);
    return e ? e->routine(obj, e->index, out) : nullptr;
}
void* VxaObjIntGetParamPointer(VxaObj* obj, VxaObjIntBinding* b, uint32_t i) {
    void* result = nullptr;
    if (const VxaIntMapEntry* e = Output(b, i)) e->routine(obj, e->index, &result);
    return result;
}
uint32_t VxaObjIntGetParamUInt32(VxaObj* obj, VxaObjIntBinding* b, uint32_t i) {
    uint32_t result = 0;
    if (const VxaIntMapEntry* e = Output(b, i)) e->routine(obj, e->index, &result);
    return result;
}

void _vxaObjectModelReset() {
    _uuidFreeList = nullptr;
    for (VxaFreeList*& l : _paramFreeLists) l = nullptr;
    _paramTypeRecords = _defRecords = _defInterfaceData = _defAliasHeads = nullptr;
    _interfaceRecords = _handleRecords = _vxaGfreeListConnections = nullptr;
    VxaLinkInit(&_instanceList);
    VxaLinkInit(&_interfaceList);
    VxaLinkInit(&_handleList);
    _vxaSymbolTableInit();
    _vxaObj = nullptr;
}

}  // namespace VXA_NAMESPACE
