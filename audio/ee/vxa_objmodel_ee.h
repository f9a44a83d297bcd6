// The EE's object-model routines: typed parameter access through handles and
// through connections between objects, connection of outputs to inputs,
// parameter sizes, owned identities of definitions and interfaces, and the
// parameter-type queries.
#pragma once
#include <cstdint>
#include <cstring>

#include "vxa_object.h"

namespace ee {

constexpr uint32_t kVxaInputs = 1;   // list 1: inputs, settable
constexpr uint32_t kVxaOutputs = 2;  // list 2: outputs, readable

// ---- objects and connections
// Connects the source's output to the destination's input, newest first; the
// destination's next read of that input starts from the new connection.
VxaObj* VxaObjConnectParam(VxaObj* source, uint32_t output, VxaObj* destination, uint32_t input);
uint32_t VxaObjCountConnections(VxaObj* obj, uint32_t index, uint32_t list);
// Reads an input through its connections, one connection per read (newest
// first), or an output through the object's own accessor. *ok is 1 when an
// accessor was called and succeeded.
uint8_t VxaObjGetParamUInt8(VxaObj* obj, uint32_t index, uint32_t list, int* ok);
int8_t VxaObjGetParamInt8(VxaObj* obj, uint32_t index, uint32_t list, int* ok);
uint16_t VxaObjGetParamUInt16(VxaObj* obj, uint32_t index, uint32_t list, int* ok);
int16_t VxaObjGetParamInt16(VxaObj* obj, uint32_t index, uint32_t list, int* ok);
uint32_t VxaObjGetParamUInt32(VxaObj* obj, uint32_t index, uint32_t list, int* ok);
int32_t VxaObjGetParamInt32(VxaObj* obj, uint32_t index, uint32_t list, int* ok);
uint64_t VxaObjGetParamUInt64(VxaObj* obj, uint32_t index, uint32_t list, int* ok);
int64_t VxaObjGetParamInt64(VxaObj* obj, uint32_t index, uint32_t list, int* ok);
float VxaObjGetParamReal(VxaObj* obj, uint32_t index, uint32_t list, int* ok);
int VxaObjGetParamData(VxaObj* obj, uint32_t index, uint32_t list, void* buffer);
// Writes an input through the definition's accessor; its result, 0 for null.
int VxaObjSetParamUInt8(VxaObj* obj, uint32_t index, uint32_t unused, uint8_t value);
int VxaObjSetParamInt8(VxaObj* obj, uint32_t index, uint32_t unused, int8_t value);
int VxaObjSetParamUInt16(VxaObj* obj, uint32_t index, uint32_t unused, uint16_t value);
int VxaObjSetParamInt16(VxaObj* obj, uint32_t index, uint32_t unused, int16_t value);
int VxaObjSetParamUInt32(VxaObj* obj, uint32_t index, uint32_t unused, uint32_t value);
int VxaObjSetParamInt32(VxaObj* obj, uint32_t index, uint32_t unused, int32_t value);
int VxaObjSetParamUInt64(VxaObj* obj, uint32_t index, uint32_t unused, uint64_t value);
int VxaObjSetParamInt64(VxaObj* obj, uint32_t index, uint32_t unused, int64_t value);
int VxaObjSetParamReal(VxaObj* obj, uint32_t index, uint32_t unused, float value);

// ---- instances and handles, newest first
// Calls `callback` for each live object until one returns 0.
void VxaObjForEach(int (*callback)(VxaObj* obj, void* data), void* data);
uint32_t VxaObjCountInstances(const VxaObjDef* def);
// The flags of the first instance of `def` whose flags include 4, or 0.
uint32_t VxaObjFindInstanceFlags(const VxaObjDef* def);
VxaObjHandle* VxaObjHandleFindByDef(const VxaObjDef* def);
void VxaObjHandleForEach(int (*callback)(VxaObjHandle* handle, void* data), void* data);
// A handle on `obj` with `interfaceDef` (null: the definition's default
// interface), its count raised: an existing one, else one derived from the
// object's newest handle. Null when the object has no handle.
VxaObjHandle* VxaObjHandleAcquire(VxaObj* obj, VxaObjInterfaceDef* interfaceDef,
                                  VxaObjHandleOptions* creation);
// A handle on the same object with another interface: an existing one with
// its count raised, or a new one (the creation record's, when given).
VxaObjHandle* VxaObjHandleDerive(VxaObjHandle* handle, VxaObjInterfaceDef* interfaceDef,
                                 VxaObjHandleOptions* creation);

// ---- handles: parameters by their position in the handle's interface
VxaObjHandle* VxaObjHandleSetParamInt8(VxaObjHandle* h, uint32_t position, uint32_t unused, int8_t value);
VxaObjHandle* VxaObjHandleSetParamUInt8(VxaObjHandle* h, uint32_t position, uint32_t unused, uint8_t value);
VxaObjHandle* VxaObjHandleSetParamInt16(VxaObjHandle* h, uint32_t position, uint32_t unused, int16_t value);
VxaObjHandle* VxaObjHandleSetParamUInt16(VxaObjHandle* h, uint32_t position, uint32_t unused, uint16_t value);
VxaObjHandle* VxaObjHandleSetParamInt32(VxaObjHandle* h, uint32_t position, uint32_t unused, int32_t value);
VxaObjHandle* VxaObjHandleSetParamUInt32(VxaObjHandle* h, uint32_t position, uint32_t unused, uint32_t value);
VxaObjHandle* VxaObjHandleSetParamInt64(VxaObjHandle* h, uint32_t position, uint32_t unused, int64_t value);
VxaObjHandle* VxaObjHandleSetParamUInt64(VxaObjHandle* h, uint32_t position, uint32_t unused, uint64_t value);
VxaObjHandle* VxaObjHandleSetParamReal(VxaObjHandle* h, uint32_t position, uint32_t unused, float value);
// The accessor gets the caller's pointer itself as the value pointer.
VxaObjHandle* VxaObjHandleSetParamPointer(VxaObjHandle* h, uint32_t position, uint32_t unused, void* value);
VxaObjHandle* VxaObjHandleSetParamData(VxaObjHandle* h, uint32_t position, uint32_t unused, void* data);
int8_t VxaObjHandleGetParamInt8(VxaObjHandle* h, uint32_t position, uint32_t unused, int* ok);
uint8_t VxaObjHandleGetParamUInt8(VxaObjHandle* h, uint32_t position, uint32_t unused, int* ok);
int16_t VxaObjHandleGetParamInt16(VxaObjHandle* h, uint32_t position, uint32_t unused, int* ok);
uint16_t VxaObjHandleGetParamUInt16(VxaObjHandle* h, uint32_t position, uint32_t unused, int* ok);
int32_t VxaObjHandleGetParamInt32(VxaObjHandle* h, uint32_t position, uint32_t unused, int* ok);
uint32_t VxaObjHandleGetParamUInt32(VxaObjHandle* h, uint32_t position, uint32_t unused, int* ok);
int64_t VxaObjHandleGetParamInt64(VxaObjHandle* h, uint32_t position, uint32_t unused, int* ok);
uint64_t VxaObjHandleGetParamUInt64(VxaObjHandle* h, uint32_t position, uint32_t unused, int* ok);
float VxaObjHandleGetParamReal(VxaObjHandle* h, uint32_t position, uint32_t unused, int* ok);
// The pointer the accessor stored in the value buffer.
void* VxaObjHandleGetParamPointer(VxaObjHandle* h, uint32_t position, uint32_t unused, int* ok);
VxaObjHandle* VxaObjHandleGetParamData(VxaObjHandle* h, uint32_t position, uint32_t unused, void* buffer);
// Connect or disconnect parameters named by identifier in the handles'
// interfaces.
VxaObjHandle* VxaObjHandleConnectParam(VxaObjHandle* source, const VxaUUID* output, VxaObjHandle* destination,
                                       const VxaUUID* input);
VxaObjHandle* VxaObjHandleDisconnectParam(VxaObjHandle* h, const VxaUUID* parameter);

// A value as an accessor receives it (a copy out of the caller's buffer),
// and one put into the caller's buffer.
template <class T>
T VxaParamIn(const void* value) {
    T v;
    memcpy(&v, value, sizeof v);
    return v;
}
template <class T>
void VxaParamOut(void* buffer, const T& value) {
    memcpy(buffer, &value, sizeof value);
}

// ---- definitions
// A class of the EE's own: a definition under `parent` (null: the root) with
// its identity, instance layout, pool size, creation parameters and
// callbacks (any may be null). Null when no definition record is free.
struct VxaEEClassDesc {
    VxaObjDef* parent;
    const VxaUUID* id;
    const char* name;
    uint32_t instanceLayout;
    uint16_t instancesPerBlock;
    uint16_t creationParamsSize;
    int (*create)(VxaObj* obj, VxaObj* parent, void* params, VxaObjAllocFn allocator, void* argument);
    int (*finishExecute)(VxaObj* obj);
    void (*destroy)(VxaObj* obj, VxaObjFreeFn freeRoutine, void* argument);
    void (*getParams)(VxaObj* obj, void* buffer);
};
VxaObjDef* _vxaEEClassCreate(const VxaEEClassDesc& desc);
// A class's parameters: each entry's identifier, name and type, one accessor
// for the whole list, and the tables the library is given (filled afresh at
// each registration, as the library resolves their types in place).
struct VxaEEParamName {
    const VxaUUID* id;
    const char* name;
    const VxaUUID* type;
};
struct VxaEEParamTable {
    const VxaEEParamName* names;
    uint32_t count;
    VxaParamRoutine routine;
    VxaParamDesc* params;
    VxaIntParamDesc* interfaceParams;
};
// The class with its parameter tables; null, with nothing left, on a failure.
VxaObjDef* _vxaEEClassCreateWithParams(const VxaEEClassDesc& desc, const VxaEEParamTable& inputs,
                                       const VxaEEParamTable& outputs);
// An interface with the same parameters in the static `record`, named by its
// identifier only; null, with nothing left, on a failure.
VxaObjInterfaceDef* _vxaEEInterfaceCreate(VxaObjInterfaceDef* record, const VxaUUID* id,
                                          const VxaEEParamTable& inputs, const VxaEEParamTable& outputs);
// The class with its parameters and an interface of the same parameters
// (made in `record` unless *interfaceDef is already there; `forgetInterface`
// and `forgetDef` run when either goes). Null, with a new interface taken
// away again, on a failure.
VxaObjDef* _vxaEEClassCreateWithInterface(const VxaEEClassDesc& desc, const VxaEEParamTable& inputs,
                                          const VxaEEParamTable& outputs, VxaObjInterfaceDef* record,
                                          const VxaUUID* interfaceId, VxaObjInterfaceDef** interfaceDef,
                                          void (*forgetInterface)(VxaObjInterfaceDef*),
                                          void (*forgetDef)(VxaObjDef*));
uint32_t VxaObjDefGetParamSize(const VxaObjDef* def, uint32_t index, uint32_t list);
void VxaObjDefGetParamSizes(const VxaObjDef* def, uint32_t list, uint32_t* sizes);
VxaObjDef* VxaObjDefCopyID(VxaObjDef* def, const VxaUUID* uuid, const char* name);
// The type when no definition from `def` down uses it; null when one does or
// `def` has no parameter record.
VxaParamType* VxaObjDefIsParamTypeUnused(VxaObjDef* def, VxaParamType* type);
// Definitions in the tree from `def` (null: the root), itself included, that
// have parameters and support the interface; the list stores up to
// bytes / sizeof(pointer) of them in tree order and returns how many.
uint32_t VxaObjDefCountSupporting(VxaObjDef* def, VxaObjInterfaceDef* interfaceDef);
uint32_t VxaObjDefListSupporting(VxaObjDef* def, VxaObjInterfaceDef* interfaceDef, VxaObjDef** list,
                                 uint32_t bytes);
VxaObjDef* VxaObjDefSetParam(VxaObjDef* def, uint32_t index, uint32_t list, const VxaUUID* uuid,
                             const char* name, VxaParamType* type, VxaParamRoutine accessor);
VxaObjDef* VxaObjDefSetParamCopy(VxaObjDef* def, uint32_t index, uint32_t list, const VxaUUID* uuid,
                                 const char* name, VxaParamType* type, VxaParamRoutine accessor);

// ---- interface definitions
// The newest interface definition of that name, or null.
VxaObjInterfaceDef* VxaObjInterfaceDefFindByName(const char* name);
void VxaObjInterfaceDefDestroyByUUID(const VxaUUID* uuid);
void VxaObjInterfaceDefDestroyByName(const char* name);
VxaObjInterfaceDef* VxaObjInterfaceDefCopyID(VxaObjInterfaceDef* def, const VxaUUID* uuid, const char* name);
void VxaObjInterfaceDefSetDestroyCallback(VxaObjInterfaceDef* def, void (*destroy)(VxaObjInterfaceDef*));
VxaObjInterfaceDef* VxaObjInterfaceDefSetParam(VxaObjInterfaceDef* def, const VxaUUID* uuid, const char* name,
                                               uint32_t index, uint32_t list);
VxaObjInterfaceDef* VxaObjInterfaceDefSetParamCopy(VxaObjInterfaceDef* def, const VxaUUID* uuid,
                                                   const char* name, uint32_t index, uint32_t list);
VxaObjInterfaceDef* VxaObjInterfaceDefSetParamType(VxaObjInterfaceDef* def, VxaParamType* type,
                                                   uint32_t index, uint32_t list);

// A single block holding the definition with its entries, identifiers and
// names, which takes the definition's place (the definition is destroyed);
// null, with the definition untouched, when no memory is free. Destroying the
// block frees it.
VxaObjInterfaceDef* VxaObjInterfaceDefPack(VxaObjInterfaceDef* def);
uint32_t VxaObjInterfaceDefGetPackedSize(VxaObjInterfaceDef* def);
// Fixes up a copy of a packed block where it now lies and links it as a
// definition; the memory stays the caller's, to free after destroying it.
VxaObjInterfaceDef* VxaObjInterfaceDefRelocate(VxaObjInterfaceDef* block);

// ---- parameter types
// The type when the value was moved into its range, else null.
VxaParamType* VxaParamTypeClamp(VxaParamType* type, void* value);
uint32_t VxaParamTypeGetCount(const VxaParamType* type);
// An aggregate of `count` elements (range {0, count}): of `base`, or of the
// extra code bits when there is none.
VxaParamType* VxaParamTypeCreateAggregate(uint16_t extraCode, VxaParamType* base, uint32_t count,
                                          VxaParamType* record, void* storage);
// A pointer type with the range of `type`.
VxaParamType* VxaParamTypeCreatePointer(VxaParamType* type, VxaParamType* record, void* storage);
VxaParamType* VxaParamTypeCreateAliasByUUID(const void* min, const void* max, const VxaUUID* base,
                                            VxaParamType* record, void* storage);
VxaParamType* VxaParamTypeFindByName(VxaSymbolTable* table, const char* name);
uint32_t VxaParamTypeGetPackedSize(const VxaParamType* type);

}  // namespace ee
