// Definition aliases: saved input values and creation data of an object,
// kept in their definition's alias list, written to and read from engine
// streams (chunk 0x800 holding chunk 0x801 holding the packed image) and
// instantiated as new objects with those values.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxa_object.h"

struct VxStream;

namespace ee {

constexpr uint32_t kVxaChunkAliasList = 0x800;
constexpr uint32_t kVxaChunkAlias = 0x801;

struct VxaAliasParam {
    void* value;
    uint32_t index;  // the definition's input parameter
};

struct VxaObjDefAlias {
    VxaUniqueID id;
    uint32_t paramCount;
    VxaAliasParam* params;
    VxaObjDef* def;
    void* creationData;
    uint32_t creationSize;
    VxaLink link;  // in the definition's alias list
    uint32_t packed;
    uint8_t* image;  // packed: the stored image the parts point into
    uint32_t imageSize;
};

// The stored image: this record (words, little-endian, offsets from the
// image's start, 0 for none), then the definition's identifier, the alias's
// own identifier, the name and its NUL, the creation data, the parameter
// table of {value offset, parameter index} and the values.
struct VxaObjDefAliasImage {
    uint32_t uuid;
    uint32_t name;
    uint32_t flags;
    uint32_t paramCount;
    uint32_t params;
    uint32_t definition;  // 0: found by the identifier that follows
    uint32_t creation;
    uint32_t creationSize;
    uint32_t next;
    uint32_t prev;
    uint32_t packed;
};
static_assert(sizeof(VxaObjDefAliasImage) == 44);
static_assert(offsetof(VxaObjDefAliasImage, paramCount) == 12);
static_assert(offsetof(VxaObjDefAliasImage, creationSize) == 28);
static_assert(offsetof(VxaObjDefAliasImage, packed) == 40);
// Images read from streams are refused above this size.
constexpr uint32_t kVxaAliasImageLimit = 0x100000;

// Captures the object's input values (read as VxaObjGetParamData reads them)
// and its definition's default creation data.
VxaObjDefAlias* VxaObjDefAliasCreateFromObject(VxaObj* obj);
VxaObjDefAlias* VxaObjDefAliasAssignID(VxaObjDefAlias* alias, const VxaUUID* uuid, const char* name);
VxaObjDefAlias* VxaObjDefAliasCopyID(VxaObjDefAlias* alias, const VxaUUID* uuid, const char* name);
// The alias as one block laid out as its image; the old record is destroyed.
VxaObjDefAlias* VxaObjDefAliasPack(VxaObjDefAlias* alias);
uint32_t VxaObjDefAliasGetPackedSize(const VxaObjDefAlias* alias);
uint32_t VxaObjDefAliasGetStreamSize(const VxaObjDefAlias* alias);
VxaObjDefAlias* VxaObjDefAliasStreamWrite(VxaObjDefAlias* alias, VxStream* stream);
// Reads an alias whose 0x801 chunk header is next on the stream; null for a
// chunk that is not one, an image that does not hold together, or a
// definition that is not known.
VxaObjDefAlias* VxaObjDefAliasStreamRead(VxStream* stream);
// The alias of `def` (null: of any definition in the tree) with that
// identifier, or null.
VxaObjDefAlias* VxaObjDefFindAlias(VxaObjDef* def, const VxaUUID* uuid);
VxaObjHandle* VxaObjDefAliasInstantiate(VxaObjDefAlias* alias);
void VxaObjDefAliasDestroy(VxaObjDefAlias* alias);

}  // namespace ee
