// VXA's audio object model: unique identifiers, parameter types, object
// definitions with typed input and output parameters, object instances in a
// tree under one top-level object, interface definitions and their bindings,
// and object handles.
#pragma once
#include <cstdint>

#include "vxa_memory.h"

namespace VXA_NAMESPACE {

struct VxaUUID {
    uint32_t d1;
    uint16_t d2;
    uint16_t d3;
    uint8_t d4[8];
};
static_assert(sizeof(VxaUUID) == 16);

// Identifiers defined by the module.
inline constexpr VxaUUID vxaVXAOBJECTUUID{
    0x55ad338c, 0x145e, 0x457e, {0xa7, 0x5b, 0x1f, 0x55, 0xdd, 0x97, 0xb7, 0xef}};
inline constexpr VxaUUID vxaPARAMTYPE_UINT8{
    0x6d23ad3f, 0x339e, 0x495e, {0x91, 0x8d, 0x33, 0x13, 0xa8, 0x2d, 0xe3, 0xf7}};
inline constexpr VxaUUID vxaPARAMTYPE_INT8{
    0xfa38e91c, 0x41cd, 0x496a, {0xb3, 0xcb, 0xcf, 0x27, 0xf1, 0x37, 0x6c, 0xe7}};
inline constexpr VxaUUID vxaPARAMTYPE_UINT16{
    0x66acdeee, 0xd01e, 0x41ca, {0x8b, 0x68, 0x39, 0x98, 0xab, 0x6c, 0x0e, 0x5c}};
inline constexpr VxaUUID vxaPARAMTYPE_INT16{
    0x1fa3d753, 0xd63c, 0x4cd9, {0xa5, 0x54, 0x06, 0xfe, 0x6c, 0x9a, 0xe9, 0x72}};
inline constexpr VxaUUID vxaPARAMTYPE_UINT32{
    0x2bb5dc2f, 0xbc08, 0x4caf, {0xb9, 0xe6, 0x4d, 0x62, 0xee, 0x2f, 0xb3, 0xbe}};
inline constexpr VxaUUID vxaPARAMTYPE_INT32{
    0xb587511a, 0x9b95, 0x46bf, {0xad, 0x19, 0x5f, 0xfa, 0x22, 0x80, 0x6e, 0x05}};
inline constexpr VxaUUID vxaPARAMTYPE_UINT64{
    0x519bece7, 0x4982, 0x42d5, {0x96, 0x87, 0xe4, 0x8c, 0xc4, 0x5c, 0x51, 0x5f}};
inline constexpr VxaUUID vxaPARAMTYPE_INT64{
    0xa4be9e52, 0x0ce2, 0x4c01, {0x83, 0x94, 0xfc, 0xb4, 0x97, 0x7a, 0x6e, 0x5d}};
inline constexpr VxaUUID vxaPARAMTYPE_REAL{
    0x5195a8a5, 0x91dd, 0x4db3, {0xba, 0x75, 0x97, 0xa8, 0xfc, 0xec, 0x73, 0x79}};
inline constexpr VxaUUID vxaPARAMTYPE_VXV2D{
    0x8427d6be, 0xf551, 0x4f5c, {0x9b, 0xcc, 0x2c, 0x3f, 0x99, 0x9f, 0xc2, 0x87}};
inline constexpr VxaUUID vxaPARAMTYPE_VXV3D{
    0x808b62ef, 0xe2b6, 0x496a, {0xbd, 0x7a, 0xa3, 0x83, 0x33, 0xf2, 0xf3, 0x06}};
inline constexpr VxaUUID vxaPARAMTYPE_VXBOOL{
    0x0dd9c91a, 0x1a92, 0x45c9, {0xa6, 0xa6, 0x26, 0x94, 0xde, 0xc7, 0xb3, 0x72}};
inline constexpr VxaUUID vxaPARAMTYPE_POINTER{
    0x2b2e61b9, 0xf455, 0x4d35, {0x96, 0xd2, 0x49, 0xf9, 0x5b, 0xb4, 0x55, 0xe9}};
inline constexpr VxaUUID vxaPARAMTYPE_VXMATRIX{
    0x0be256ab, 0xbcbd, 0x4720, {0x88, 0x66, 0x7c, 0x70, 0x30, 0x29, 0x48, 0xf4}};
// The EE's SPU2 output class, whose objects the EE moves up to their alignment.
inline constexpr VxaUUID vxaSPU2OUTPUTID{
    0xf6790ec1, 0x4b5c, 0x419a, {0xb5, 0x9a, 0xea, 0x62, 0x94, 0x4a, 0xed, 0x48}};
inline constexpr VxaUUID vxaSTREAMNODEINTERFACEID{
    0x9347b0dd, 0xf26e, 0x40ba, {0x87, 0x8b, 0x7e, 0xcd, 0x63, 0xa0, 0x30, 0x9d}};
inline constexpr VxaUUID vxaSTREAMNODEIDI_PROCESSSTATE{
    0x529307c9, 0xff22, 0x4bbe, {0xb0, 0x92, 0x2e, 0x8c, 0x10, 0x7a, 0x91, 0x57}};
inline constexpr VxaUUID vxaSTREAMNODEIDI_OUTPUTCONNECTION{
    0xa35774ae, 0x4d48, 0x4594, {0xa5, 0x6d, 0xa7, 0xde, 0xa9, 0xb7, 0xee, 0x49}};
inline constexpr VxaUUID vxaSTREAMNODEIDI_FLUSH{
    0x75979b67, 0xbd1c, 0x4dc4, {0xbf, 0x4f, 0xbd, 0x00, 0x8a, 0xfb, 0xd1, 0xab}};
inline constexpr VxaUUID vxaSTREAMNODEIDO_STATUS{
    0xe7ab3c4d, 0x4f7e, 0x402c, {0xab, 0xc4, 0x56, 0x25, 0x9b, 0x74, 0x43, 0x83}};
inline constexpr VxaUUID vxaSTREAMNODEIDO_INPUTCONNECTION{
    0x8d164f4b, 0xd7c8, 0x48fb, {0x9e, 0x71, 0x80, 0xfd, 0xd8, 0xde, 0xe9, 0x07}};
inline constexpr VxaUUID vxaSTREAMSOURCEID{
    0xaee9415b, 0x116e, 0x4574, {0xbc, 0xcd, 0x23, 0xe7, 0x31, 0xe0, 0x5c, 0xc6}};
inline constexpr VxaUUID vxaSTREAMSOURCEINTERFACEID{
    0x2d2c990f, 0x083a, 0x4f3b, {0xa2, 0xe8, 0x05, 0xd3, 0xf3, 0x00, 0x82, 0x06}};
inline constexpr VxaUUID vxaSTREAMSOURCEIDI_STREAMPOS{
    0x3d23255e, 0x2d66, 0x441f, {0xbc, 0x4c, 0x54, 0x16, 0x85, 0x49, 0x9a, 0x58}};
inline constexpr VxaUUID vxaSTREAMSOURCEIDO_STREAMPOS{
    0x441d82f5, 0x86ca, 0x485d, {0x84, 0xa6, 0xeb, 0x57, 0xca, 0xd6, 0x4b, 0x9b}};
inline constexpr VxaUUID vxaSTREAMSOURCEIDI_LOOP{
    0x7c839741, 0x3391, 0x41ce, {0xab, 0x84, 0x02, 0x7d, 0xc9, 0x6d, 0x52, 0xd0}};
inline constexpr VxaUUID vxaSTREAMSOURCEIDO_LOOP{
    0x822e06f1, 0xe5b2, 0x4c3e, {0xad, 0x4c, 0x9c, 0x79, 0xa6, 0xc6, 0x93, 0x9f}};
inline constexpr VxaUUID vxaSTREAMSOURCEIDO_FORMAT{
    0x4312d242, 0x793a, 0x4b79, {0x98, 0xce, 0xd0, 0xa8, 0x1d, 0x64, 0x40, 0x29}};
inline constexpr VxaUUID vxaSTREAMRENDERERINTERFACEID{
    0xbdb77fe6, 0xbf2f, 0x4964, {0xb2, 0x92, 0x38, 0xd2, 0x9c, 0xc3, 0x73, 0x34}};
inline constexpr VxaUUID vxaSTREAMRENDERERIDI_FREQ{
    0x305d7374, 0x1f3c, 0x435a, {0x95, 0xc2, 0xee, 0x1f, 0x1c, 0xcf, 0x91, 0x10}};
inline constexpr VxaUUID vxaSTREAMRENDERERIDO_FREQ{
    0x52250f90, 0x09bb, 0x40c4, {0xbb, 0xb2, 0x85, 0x2c, 0xf8, 0xfd, 0x09, 0x94}};
inline constexpr VxaUUID vxaSTREAMRENDERERIDI_GAINELEMENT{
    0x29d08174, 0xed1f, 0x4991, {0x89, 0x1e, 0x34, 0x5a, 0x07, 0x3a, 0x22, 0x08}};
inline constexpr VxaUUID vxaSTREAMRENDERERIDO_STREAMPOS{
    0xc6e03cab, 0xf62e, 0x4d8b, {0x8c, 0xfd, 0xee, 0x7c, 0xcd, 0xff, 0xb0, 0xcd}};
inline constexpr VxaUUID vxaSTREAMINTERFACEID{
    0x8c852cad, 0x64a1, 0x479a, {0xb4, 0x45, 0x5e, 0xbb, 0x6d, 0x57, 0xcb, 0x27}};
inline constexpr VxaUUID vxaSTREAMIDI_STREAMPOS{
    0xd977492f, 0x88ac, 0x4433, {0xb8, 0x74, 0xbc, 0x76, 0xd6, 0x1e, 0x67, 0x21}};
inline constexpr VxaUUID vxaSTREAMIDO_STREAMPOS{
    0x48745dc3, 0x084d, 0x4d52, {0xa2, 0xb8, 0xae, 0xa5, 0xef, 0x2e, 0xdb, 0x3a}};
inline constexpr VxaUUID vxaSTREAMIDI_LOOPSEGMENT{
    0x862c4bc4, 0x14b7, 0x406a, {0xa2, 0x18, 0xdc, 0x97, 0xf6, 0x12, 0x27, 0x98}};
inline constexpr VxaUUID vxaSTREAMIDI_MEDIA{
    0xf28a8b56, 0x8737, 0x4e25, {0x84, 0xdf, 0xca, 0x3e, 0x5d, 0x93, 0x62, 0x7b}};
inline constexpr VxaUUID vxaSTREAMIDI_PLAYSTATE{
    0x761c441c, 0x1d76, 0x4ac7, {0xbb, 0x69, 0xe1, 0x9a, 0x24, 0x8a, 0xe7, 0x5d}};
inline constexpr VxaUUID vxaSTREAMIDO_STATUS{
    0x59b3e5b6, 0xd217, 0x47fa, {0x89, 0xcd, 0x9a, 0xee, 0xaf, 0x21, 0xb9, 0xce}};
inline constexpr VxaUUID vxaSTREAMIDO_MEDIASTATUS{
    0x3eaa3e29, 0x043d, 0x4da5, {0xae, 0xd8, 0xee, 0xb4, 0xe2, 0xe2, 0x2c, 0x4b}};
inline constexpr VxaUUID vxaSTREAMIDO_RENDERSTATUS{
    0x37badcd3, 0x686e, 0x4f95, {0xb4, 0xf9, 0x7d, 0x91, 0xcc, 0x00, 0xbd, 0x80}};
inline constexpr VxaUUID vxaSTREAMIDI_STREAMGAIN{
    0x7b342036, 0x070e, 0x4fa5, {0x98, 0xb5, 0xc5, 0xd4, 0x0d, 0x65, 0xc3, 0xc1}};
inline constexpr VxaUUID vxaSTREAMIDO_STREAMGAIN{
    0xa36818e9, 0xc1e1, 0x4c12, {0xb5, 0x91, 0xb6, 0x3b, 0x24, 0xba, 0xca, 0x0f}};
inline constexpr VxaUUID vxaSTREAMIDI_PITCH{
    0x4f03da53, 0x7f08, 0x4644, {0x84, 0xe5, 0x44, 0x23, 0xda, 0xce, 0x2d, 0x1b}};
inline constexpr VxaUUID vxaSTREAMIDO_PITCH{
    0x205a79bc, 0x1bea, 0x4573, {0xa8, 0xa3, 0x68, 0x8d, 0xf7, 0x33, 0x45, 0x03}};
inline constexpr VxaUUID vxaSPU2IOPSTREAMID{
    0x63ec1165, 0xfdce, 0x4e5a, {0xa3, 0x8a, 0x93, 0xc9, 0xf3, 0xd5, 0xc5, 0x40}};
inline constexpr VxaUUID vxaSTREAMFANOUTID{
    0x1ca0bc2f, 0xa438, 0x461e, {0xb8, 0x6f, 0xe9, 0x34, 0x8c, 0x94, 0x9e, 0x4b}};
inline constexpr VxaUUID vxaSPU2VAGRENDERERID{
    0xdfe2bcb9, 0x7c12, 0x4dc1, {0xbe, 0x04, 0x1f, 0xe1, 0xe5, 0xca, 0x54, 0x27}};
inline constexpr VxaUUID vxaSPU2PCMRENDERERID{
    0xbc3a6448, 0x5425, 0x4836, {0xb0, 0xe5, 0xda, 0x32, 0x76, 0x25, 0xbd, 0xd6}};
inline constexpr VxaUUID vxaSPU2AC3RENDERERID{
    0x27062bd2, 0xffda, 0x4f12, {0xa2, 0x9d, 0x93, 0xed, 0x7e, 0xf8, 0x63, 0x07}};

int VxaUUIDCompare(const VxaUUID* a, const VxaUUID* b);  // 0 when equal
void _vxaUUIDSerialize(const VxaUUID* uuid, uint8_t* dst, int swap);
int _vxamemicmp(const void* a, const void* b, uint32_t n);

// The identity of definitions, interfaces, types and parameters.
struct VxaUniqueID {
    const VxaUUID* uuid;
    const char* name;
    uint32_t flags;  // bit 0 the UUID record is owned, bit 1 the name is owned
};
void _vxaUniqueIDInitialize(VxaUniqueID* id);
void _vxaUniqueIDAssignUUID(VxaUniqueID* id, const VxaUUID* uuid);
void _vxaUniqueIDAssignName(VxaUniqueID* id, const char* name);
void _vxaUniqueIDFreeUUID(VxaUniqueID* id);
void _vxaUniqueIDFreeName(VxaUniqueID* id);
void _vxaUniqueIDFreeData(VxaUniqueID* id);
// A copy of `uuid` in an owned record (returned with the identifier).
VxaUUID* _vxaUniqueIDNewUUID(const VxaUUID* uuid);
int _vxaUniqueIDModuleOpen();
int _vxaUniqueIDModuleClose();

// ---- parameter types
enum : uint16_t {
    kVxaTypeU8 = 0x0001,
    kVxaTypeS8 = 0x0002,
    kVxaTypeU16 = 0x0004,
    kVxaTypeS16 = 0x0008,
    kVxaTypeU32 = 0x0010,
    kVxaTypeS32 = 0x0020,
    kVxaTypeU64 = 0x0040,
    kVxaTypeS64 = 0x0080,
    kVxaTypeU128 = 0x0100,
    kVxaTypeS128 = 0x0200,
    kVxaTypeReal = 0x0400,
    kVxaTypeOther32 = 0x0800,
    kVxaTypePointer = 0x1000,
    kVxaTypeAggregate = 0x2000,
    kVxaTypeAlias = 0x4000,
};
uint32_t VxaSizeOf(uint16_t code);

struct VxaParamType {
    VxaUniqueID id;
    void* min;
    void* max;
    uint16_t code;
    VxaParamType* base;
    uint32_t flags;  // bit 0 the caller's record, bit 1 the caller's range storage
    VxaLink link;    // in the symbol table
};

// A reference to a type from a descriptor: state 1 while `pointer` is the
// type's UUID still to be resolved, 0 once it points at the type.
struct VxaParamTypeRef {
    const void* pointer;
    uint32_t state;
};

struct VxaSymbolTable {
    uint32_t count;
    VxaLink head;  // newest first: index 0
};
extern VxaSymbolTable _vxaGsymbolTable;

VxaParamType* VxaParamTypeCreateAtomic(uint16_t code, const void* min, const void* max, VxaParamType* record,
                                       void* rangeStorage);
VxaParamType* VxaParamTypeCreateAlias(const void* min, const void* max, VxaParamType* base,
                                      VxaParamType* record, void* rangeStorage);
void VxaParamTypeDestroy(VxaParamType* type, int withDependants);
// A value block of the code's size from the atomic free lists, or null for
// sizes other than 1, 2, 4, 8 and 16.
void* VxaAtomicAlloc(uint16_t code);
void VxaAtomicFree(void* value, uint16_t code);

struct VxaParamTypeDef {
    const char* name;
    uint16_t code;
    uint32_t size;
    const void* range;  // two values of the type's size (min, max), or null
    const VxaUUID* uuid;
    const VxaUUID* baseUuid;
    VxaParamType* record;
    void* rangeStorage;
};
VxaParamType* _vxaParamTypeCreateByTypeDefs(const VxaParamTypeDef* table, uint32_t count);
VxaParamTypeRef* _vxaParamTypeHandleRefreshType(VxaParamTypeRef* ref);

void _vxaSymbolTableInit();
void _vxaSymbolTableDestroy();
void _vxaSymbolTableAddParamType(VxaParamType* type);
void _vxaSymbolTableRemoveParamType(VxaParamType* type);
VxaParamType* _vxaSymbolTableFindParamTypeByUUID(const VxaUUID* uuid);
VxaParamType* _vxaSymbolTableFindParamTypeFirstDepend(const VxaParamType* base);
VxaParamType* _vxaSymbolTableFindParamTypeByIndex(uint32_t index);
int _vxaParamTypeModuleOpen();
int _vxaParamTypeModuleClose();

// ---- definitions and objects
struct VxaObj;
struct VxaObjDef;
struct VxaObjInterfaceDef;

// Setter (inputs) or getter (outputs): (object, definition parameter
// index, value pointer) -> the object.
using VxaParamRoutine = VxaObj* (*)(VxaObj* obj, uint32_t index, void* data);
VxaObj* _VxaObjDefNULLParam(VxaObj* obj, uint32_t index, void* data);

using VxaObjAllocFn = void* (*)(VxaObjDef* def, void* argument, void* params, uint32_t size);
using VxaObjFreeFn = void (*)(VxaObjDef* def, void* argument, void* memory);

struct VxaParamDesc {
    VxaUniqueID id;
    VxaParamTypeRef type;
    VxaParamRoutine routine;
};
struct VxaIntParamDesc {
    VxaUniqueID id;
    VxaParamTypeRef type;
};

struct VxaObjDefInterfaceData {
    VxaObjInterfaceDef* defaultInterface;
    VxaLink bindings;
    uint16_t inputCount;
    uint16_t outputCount;
    VxaParamDesc* inputs;
    VxaParamDesc* outputs;
};

constexpr uint32_t kVxaDefCallerParams = 1 << 0;
constexpr uint32_t kVxaDefFromFreeList = 1 << 1;
constexpr uint32_t kVxaDefHasInterfaceData = 1 << 2;
constexpr uint32_t kVxaDefHasAliases = 1 << 3;
constexpr uint32_t kVxaDefCallerInterfaceData = 1 << 4;
constexpr uint32_t kVxaDefCallerAliases = 1 << 5;
constexpr uint32_t kVxaDefFreeListInstances = 1 << 6;
constexpr uint32_t kVxaDefHeapInstances = 1 << 7;  // the EE's mark of a heap allocator
// The EE's allocator marker of a definition whose instances are heap blocks.
inline void* const kVxaMallocInstances = reinterpret_cast<void*>(uintptr_t(1));

struct VxaObjDef {
    VxaUniqueID id;
    uint32_t flags;
    VxaLink children;
    VxaLink sibling;
    VxaLink unused;
    VxaObjDef* parent;
    int (*create)(VxaObj* obj, VxaObj* parent, void* params, VxaObjAllocFn allocator, void* argument);
    int (*startExecute)(VxaObj* obj);
    int (*finishExecute)(VxaObj* obj);
    void (*destroy)(VxaObj* obj, VxaObjFreeFn freeRoutine, void* argument);
    void (*defDestroy)(VxaObjDef* def);
    void (*getParams)(VxaObj* obj, void* buffer);
    uint32_t instanceLayout;  // bits 28-31 log2 alignment, bits 0-27 size
    uint16_t creationParamsSize;
    uint16_t instancesPerBlock;
    void* allocator;  // VxaFreeList or VxaHeap, made on first use
    VxaObjDefInterfaceData* interfaceData;
    VxaLink* aliases;
    void* classData;
};
constexpr uint32_t VxaInstanceLayout(uint32_t size, uint32_t log2Align) { return log2Align << 28 | size; }

extern VxaObjDef _vxaGnullObjDef;

VxaObjDef* VxaObjDefCreate(VxaObjDef* parent, uint32_t flags, VxaObjDef* record,
                           VxaObjDefInterfaceData* interfaceData, VxaLink* aliasData);
int VxaObjDefDestroy(VxaObjDef* def);
// Destroys the alias whose list link this is (set by the aliases' module;
// without it a definition's aliases are only unlinked).
extern void (*_vxaGdestroyAlias)(VxaLink* link);
void VxaObjDefAssignID(VxaObjDef* def, const VxaUUID* uuid, const char* name);
VxaObjDef* VxaObjDefSetupParams(VxaObjDef* def, VxaParamDesc* inputs, uint32_t inputCount,
                                VxaParamDesc* outputs, uint32_t outputCount);
void VxaObjDefSetInterface(VxaObjDef* def, VxaObjInterfaceDef* interfaceDef);
void VxaObjDefGetDefaultCreationParams(VxaObjDef* def, void* buffer);
VxaObjDef* _vxaObjDefFindByUUID(VxaObjDef* start, const VxaUUID* uuid, VxaObjDef** parent);
VxaObjDef* _vxaObjDefEnum(VxaObjDef* start, VxaObjDef** parent, int (*callback)(VxaObjDef* def, void* data),
                          void* data, int includeStart);
int _vxaObjDefBuildSupportedList(VxaObjDef* start, VxaObjInterfaceDef* interfaceDef, VxaLList* list);
// The definition's own instance allocator (a free list or a heap, made on
// first use) and its allocate and free routines.
int _vxaObjDefCreateInstanceAllocator(VxaObjDef* def, uint32_t size);
void* _vxaObjDefAllocObj(VxaObjDef* def, void* argument, void* params, uint32_t size);
void _vxaObjDefFreeObj(VxaObjDef* def, void* argument, void* memory);
// The address the object's allocator gave (the object's own unless moved).
void* _vxaObjAllocatedAddress(VxaObj* obj);
int _vxaObjDefOpenModule();
int _vxaObjDefCloseModule();

// A connection between an output slot of one object and an input slot of
// another; made by the stream code.
struct VxaObjConnection {
    VxaLink inputLink;   // in the target's input slot
    VxaLink outputLink;  // in the source's output slot
    VxaObj* source;
    VxaObj* target;
    uint32_t sourceIndex;  // the source's output parameter
    uint32_t targetIndex;  // the target's input parameter
    VxaParamRoutine sourceAccessor;
};
extern VxaFreeList* _vxaGfreeListConnections;

constexpr uint32_t kVxaObjConnections = 1 << 0;
constexpr uint32_t kVxaObjRefCount = 1 << 1;
constexpr uint32_t kVxaObjFreeList = 1 << 2;
// The EE's objects moved up to their alignment: the allocator's address is
// kept in the word before the object, or in the word after its data.
constexpr uint32_t kVxaObjMovedWordBefore = 1 << 3;
constexpr uint32_t kVxaObjMovedWordAfter = 1 << 4;

struct VxaObj {
    VxaObjDef* def;
    VxaLink global;
    VxaLink children;
    VxaLink sibling;
    uint32_t flags;
    void* data;
    VxaObj* parent;
    uint32_t* refCount;    // with kVxaObjRefCount
    VxaLink* inputSlots;   // with kVxaObjConnections: one list per input
    VxaLink* outputSlots;  // and one per output
    // On the EE, per input: the connection the next read uses (the slot
    // itself when none is left).
    VxaLink** inputCursors;
};

uint32_t _VxaObjCalcSize(const VxaObjDef* def, uint32_t flags, uint32_t* dataOffset);
VxaObj* VxaObjCreate(VxaObjDef* def, VxaObj* parent, uint32_t flags, void* creationParams,
                     VxaObjAllocFn allocator, void* allocatorArgument);
void VxaObjDestroy(VxaObj* obj, VxaObjFreeFn freeRoutine, void* freeArgument);
VxaObj* VxaObjStartExecute(VxaObj* obj, int skipSelf);
VxaObj* VxaObjFinishExecute(VxaObj* obj, int skipSelf);
VxaObj* VxaObjGetTopLevelObject();
void VxaObjDisconnectParamIndex(VxaObj* obj, uint32_t index, uint32_t direction);
void _VxaObjDisconnectAll(VxaObj* obj, uint32_t direction);  // 1 inputs, 2 outputs
uint32_t VxaObjInstanceCount();
int _vxaObjOpenModule();
int _vxaObjCloseModule();

// ---- interfaces
struct VxaObjInterfaceDef {
    VxaUniqueID id;
    VxaIntParamDesc* outputs;
    VxaIntParamDesc* inputs;
    uint16_t inputCount;
    uint16_t outputCount;
    uint32_t flags;  // bit 0 the caller's tables, bit 1 the caller's record, bit 2 a packed block freed whole
    void (*destroy)(VxaObjInterfaceDef* def);
    VxaLink global;
};

struct VxaIntMapEntry {
    VxaParamRoutine routine;
    uint16_t index;
};

struct VxaObjIntBinding {
    VxaObjInterfaceDef* interfaceDef;
    VxaIntMapEntry* inputMap;
    VxaIntMapEntry* outputMap;
    uint32_t extra;
    uint32_t flags;  // bit 0 memory from the caller's allocator
    VxaLink link;    // in the definition's bindings
};

VxaObjInterfaceDef* VxaObjInterfaceDefCreate(VxaObjInterfaceDef* record);
VxaObjInterfaceDef* VxaObjInterfaceDefSetup(VxaObjInterfaceDef* def, VxaIntParamDesc* inputs,
                                            uint32_t inputCount, VxaIntParamDesc* outputs,
                                            uint32_t outputCount);
void VxaObjInterfaceDefAssignID(VxaObjInterfaceDef* def, const VxaUUID* uuid, const char* name);
void VxaObjInterfaceDefDestroy(VxaObjInterfaceDef* def);
VxaObjInterfaceDef* VxaObjInterfaceDefFindByUUID(const VxaUUID* uuid);
int _vxaObjInterfaceDefSupported(const VxaObjInterfaceDef* interfaceDef, const VxaObjDef* def);
VxaObjIntBinding* VxaObjInterfaceAttach(VxaObjInterfaceDef* interfaceDef, VxaObjDef* def,
                                        VxaObjAllocFn allocator, void* allocatorArgument);
int VxaObjInterfaceRemove(VxaObjIntBinding* binding);
int _vxaObjInterfaceOpenModule();
int _vxaObjInterfaceCloseModule();

// ---- handles
struct VxaObjHandle {
    VxaObj* obj;
    VxaObjIntBinding* binding;
    VxaLink global;
    uint32_t flags;  // bit 0 the caller's record
    uint32_t extra;
};

struct VxaObjHandleOptions {
    uint32_t flags;
    VxaObjAllocFn allocator;
    void* allocatorArgument;
    VxaObjAllocFn bindingAllocator;
    void* bindingArgument;
    VxaObjHandle* handle;
};

struct VxaObjHandleReleaseInfo {
    VxaObjFreeFn freeRoutine;
    void* freeArgument;
    VxaObjHandle* released;
    VxaObjIntBinding* removedBinding;
};

VxaObjHandle* VxaObjHandleCreateUsingInterface(VxaObjDef* def, VxaObjHandle* parentHandle,
                                               void* creationParams, VxaObjInterfaceDef* interfaceDef,
                                               VxaObjHandleOptions* options);
void VxaObjHandleRelease(VxaObjHandle* handle, VxaObjHandleReleaseInfo* info);
// A handle on a live object with an attachment it already has: the record
// (or one from the handle free list) is linked into the handle list and the
// object gains a reference. Null when no record is free.
VxaObjHandle* _vxaObjHandleMake(VxaObj* obj, VxaObjIntBinding* binding, VxaObjHandle* record);
// The lists of live objects (VxaObj::global), interface definitions
// (VxaObjInterfaceDef::global) and handles (VxaObjHandle::global), newest first.
VxaLink* _vxaObjInstanceList();
VxaLink* _vxaObjInterfaceList();
VxaLink* _vxaObjHandleList();
// True when `handle` is a live handle of the handle list.
bool VxaObjHandleIsListed(const VxaObjHandle* handle);
// The live handle at an IOP address the EE sent, or null: an address that
// names no live handle is never converted.
VxaObjHandle* VxaObjHandleListedAt(uint32_t address);
int _vxaObjHandleOpenModule();
int _vxaObjHandleCloseModule();

// ---- parameter access through a binding, by interface parameter number
VxaObj* VxaObjIntSetParamPointer(VxaObj* obj, VxaObjIntBinding* binding, uint32_t i, void* pointer);
VxaObj* VxaObjIntSetParamBool(VxaObj* obj, VxaObjIntBinding* binding, uint32_t i, uint32_t value);
VxaObj* VxaObjIntSetParamUInt32(VxaObj* obj, VxaObjIntBinding* binding, uint32_t i, uint32_t value);
VxaObj* VxaObjIntGetParamData(VxaObj* obj, VxaObjIntBinding* binding, uint32_t i, void* out);
void* VxaObjIntGetParamPointer(VxaObj* obj, VxaObjIntBinding* binding, uint32_t i);
uint32_t VxaObjIntGetParamUInt32(VxaObj* obj, VxaObjIntBinding* binding, uint32_t i);

// Forgets the model's state (a fresh IOP).
void _vxaObjectModelReset();

}  // namespace VXA_NAMESPACE
