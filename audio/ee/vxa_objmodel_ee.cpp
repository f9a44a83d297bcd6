// The EE's object-model routines.
#include "vxa_objmodel_ee.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "base/align.h"
#include "base/container_of.h"
#include "vxa_core_ee.h"
#include "vxa_uuid_ee.h"

namespace ee {

namespace {

// A null definition or one without interface data counts as empty, so an index test against this
// also covers both cases. Any list value other than kVxaInputs means the outputs.
uint32_t Count(const VxaObjDef* def, uint32_t list) {
    const VxaObjDefInterfaceData* d = def ? def->interfaceData : nullptr;
    if (!d) return 0;
    return list == kVxaInputs ? d->inputCount : d->outputCount;
}

// Passing the range test proves that def and its interfaceData are non-null, which is why neither
// is tested again below.
VxaParamDesc* Param(const VxaObjDef* def, uint32_t index, uint32_t list) {
    if (index >= Count(def, list)) return nullptr;
    VxaObjDefInterfaceData* d = def->interfaceData;
    return list == kVxaInputs ? &d->inputs[index] : &d->outputs[index];
}

// State 0 holds a pointer to the type record itself. In state 1 the pointer is still the type's
// identifier, so casting it to a type would read the wrong memory; those give null.
VxaParamType* TypeOf(const VxaParamTypeRef& ref) {
    return ref.state == 0 ? static_cast<VxaParamType*>(const_cast<void*>(ref.pointer)) : nullptr;
}

// One read of an input (through the connection at its cursor) or of an output.
int ReadInto(VxaObj* obj, uint32_t index, uint32_t list, void* buffer) {
    if (!obj) return 0;
    if (list == kVxaInputs) {
        // The cursor array is tested here and the index against the definition, since the cursors
        // hold one element for each input.
        if (!obj->inputCursors || index >= Count(obj->def, list)) return 0;
        VxaLink* at = obj->inputCursors[index];
        // An input's connections form a ring through its slot, so a cursor back at the slot has
        // passed them all. The 0 returned lets a caller read until nothing is left; this function
        // does not rewind the cursor.
        if (at == &obj->inputSlots[index]) return 0;  // no connection left
        auto* c = ContainerOf<VxaObjConnection>(at, offsetof(VxaObjConnection, inputLink));
        // The cursor moves on before the source is asked, so a source that fails is still passed
        // over and the next read tries the next connection.
        obj->inputCursors[index] = at->next;
        return c->sourceAccessor && c->sourceAccessor(c->source, c->sourceIndex, buffer) ? 1 : 0;
    }
    // An output has no cursor: the definition's routine produces the value afresh on every read.
    VxaParamDesc* p = Param(obj->def, index, list);
    return p && p->routine && p->routine(obj, index, buffer) ? 1 : 0;
}

// Reads into a zeroed, aligned 16-byte buffer and takes the first sizeof(T) bytes, so a failed
// read that wrote nothing yields 0. There is no conversion: a T that does not match the parameter
// reinterprets its bytes. With a real 0 possible, only ok tells the two apart.
template <class T>
T Read(VxaObj* obj, uint32_t index, uint32_t list, int* ok) {
    alignas(16) uint8_t buffer[16] = {};
    const int r = ReadInto(obj, index, list, buffer);
    if (ok) *ok = r;
    T value;
    memcpy(&value, buffer, sizeof value);
    return value;
}

// Calls the input's own routine directly, leaving connections and cursors alone. The routine gets
// the address of this call's copy of the value, which is gone on return, so it must not keep the
// pointer.
template <class T>
int Write(VxaObj* obj, uint32_t index, T value) {
    VxaParamDesc* p = obj ? Param(obj->def, index, kVxaInputs) : nullptr;
    return p && p->routine && p->routine(obj, index, &value) ? 1 : 0;
}

// Looks up a position in the interface's order and gives the map entry that leads to the
// definition's parameter. A handle without a binding has no positions, so the answer is null for
// each one.
const VxaIntMapEntry* Entry(const VxaObjHandle* h, uint32_t position, uint32_t list) {
    const VxaObjIntBinding* b = h->binding;
    if (!b || !b->interfaceDef) return nullptr;
    const VxaObjInterfaceDef* i = b->interfaceDef;
    if (list == kVxaInputs) return position < i->inputCount ? &b->inputMap[position] : nullptr;
    return position < i->outputCount ? &b->outputMap[position] : nullptr;
}

// The routine is given the definition's index from the map, not the interface position. If
// position 0 maps to index 3, the call is routine(obj, 3, value).
int Call(VxaObjHandle* h, uint32_t position, uint32_t list, void* value) {
    const VxaIntMapEntry* e = Entry(h, position, list);
    return e && e->routine && e->routine(h->obj, e->index, value) ? 1 : 0;
}

// Returns the handle itself on success, so a caller can chain sets or test the result; null means
// a null handle, a position out of range, a missing routine or a routine that refused.
template <class T>
VxaObjHandle* HandleSet(VxaObjHandle* h, uint32_t position, T value) {
    if (!h) return nullptr;
    return Call(h, position, kVxaInputs, &value) ? h : nullptr;
}

// The handle's counterpart of Read, with the same zeroed buffer, but it looks only among the
// interface's outputs.
template <class T>
T HandleGet(VxaObjHandle* h, uint32_t position, int* ok) {
    alignas(16) uint8_t buffer[16] = {};
    const int r = Call(h, position, kVxaOutputs, buffer);
    if (ok) *ok = r;
    T value;
    memcpy(&value, buffer, sizeof value);
    return value;
}

// The definition's parameter index of an interface parameter named by its
// identifier: mode 1 inputs only, 2 outputs only, 0 both.
bool FindInInterface(const VxaObjHandle* h, const VxaUUID* uuid, int mode, uint32_t* list, uint32_t* index) {
    // On false, list and index are left unwritten, so callers must test the result before using
    // them.
    const VxaObjIntBinding* b = h ? h->binding : nullptr;
    if (!b || !b->interfaceDef || !uuid) return false;
    const VxaObjInterfaceDef* i = b->interfaceDef;
    // Inputs are searched first, so in mode 0 an identifier present on both sides resolves to the
    // input. Entries without an identifier are skipped rather than compared.
    if (mode != 2) {
        for (uint32_t k = 0; k < i->inputCount; ++k) {
            if (i->inputs[k].id.uuid && VxaUUIDCompare(i->inputs[k].id.uuid, uuid) == 0) {
                *list = kVxaInputs;
                *index = b->inputMap[k].index;
                return true;
            }
        }
    }
    if (mode != 1) {
        for (uint32_t k = 0; k < i->outputCount; ++k) {
            if (i->outputs[k].id.uuid && VxaUUIDCompare(i->outputs[k].id.uuid, uuid) == 0) {
                *list = kVxaOutputs;
                *index = b->outputMap[k].index;
                return true;
            }
        }
    }
    return false;
}

// Owned copies of both parts, or references.
bool SetIdentity(VxaUniqueID* id, const VxaUUID* uuid, const char* name, bool copy) {
    if (!copy) {
        _vxaUniqueIDAssignUUID(id, uuid);
        _vxaUniqueIDAssignName(id, name);
        return true;
    }
    // A failed UUID copy stops here, leaving the name as it was.
    return VxaUniqueIDCopyUUID(id, uuid) && VxaUniqueIDCopyName(id, name);
}

// The routine and type are replaced before the identity is set, so a failed copy returns null with
// those two already changed. The type is stored with state 0, which lets TypeOf use it without a
// lookup by identifier.
VxaObjDef* SetDefParam(VxaObjDef* def, uint32_t index, uint32_t list, const VxaUUID* uuid, const char* name,
                       VxaParamType* type, VxaParamRoutine accessor, bool copy) {
    VxaParamDesc* p = Param(def, index, list);
    if (!p) return nullptr;
    p->routine = accessor;
    p->type = VxaParamTypeRef{type, 0};
    return SetIdentity(&p->id, uuid, name, copy) ? def : nullptr;
}

// Bounds-checked access to an interface entry. Unlike Param, it needs a non-null definition.
VxaIntParamDesc* InterfaceParam(VxaObjInterfaceDef* def, uint32_t index, uint32_t list) {
    if (list == kVxaInputs) return index < def->inputCount ? &def->inputs[index] : nullptr;
    return index < def->outputCount ? &def->outputs[index] : nullptr;
}

// Changes only the entry's identity; its type stays as it is until VxaObjInterfaceDefSetParamType
// replaces it.
VxaObjInterfaceDef* SetInterfaceParam(VxaObjInterfaceDef* def, const VxaUUID* uuid, const char* name,
                                      uint32_t index, uint32_t list, bool copy) {
    VxaIntParamDesc* p = InterfaceParam(def, index, list);
    return p && SetIdentity(&p->id, uuid, name, copy) ? def : nullptr;
}

// Returns the type if the value was changed and null if it was already in range, so null is the
// ordinary outcome and not an error. With bounds 0 and 10, a 12 becomes 10 and returns type, while
// 7 or 10 returns null. A missing bound sets no limit on its side, and a NaN passes untouched
// because both comparisons are false. The copies by memcpy put no alignment demand on value or the
// bounds.
template <class T>
VxaParamType* ClampAs(VxaParamType* type, void* value) {
    T v;
    memcpy(&v, value, sizeof v);
    T bound;
    if (type->min) {
        memcpy(&bound, type->min, sizeof bound);
        if (v < bound) {
            memcpy(value, &bound, sizeof bound);
            return type;
        }
    }
    if (type->max) {
        memcpy(&bound, type->max, sizeof bound);
        if (v > bound) {
            memcpy(value, &bound, sizeof bound);
            return type;
        }
    }
    return nullptr;
}

}  // namespace

// ---- objects and connections

VxaObj* VxaObjConnectParam(VxaObj* source, uint32_t output, VxaObj* destination, uint32_t input) {
    // Everything that can be refused is tested before a connection is allocated or linked, so a
    // null result leaves both objects as they were.
    if (!source || !destination || !source->outputSlots || !destination->inputCursors) return nullptr;
    VxaParamDesc* out = Param(source->def, output, kVxaOutputs);
    if (!out || input >= Count(destination->def, kVxaInputs) || !_vxaGfreeListConnections) return nullptr;
    auto* c = static_cast<VxaObjConnection*>(VxaFreeListAlloc(_vxaGfreeListConnections));
    if (!c) return nullptr;
    c->source = source;
    c->target = destination;
    c->sourceIndex = output;
    c->targetIndex = input;
    // The source's routine is kept in the connection, so reads need not go through the source's
    // definition. Replacing the routine in the definition later does not reach connections already
    // made.
    c->sourceAccessor = out->routine;
    // One connection record sits in two lists at once through separate links: the source's output
    // slot and the destination's input slot.
    VxaLinkInsertAfter(&source->outputSlots[output], &c->outputLink);
    VxaLinkInsertAfter(&destination->inputSlots[input], &c->inputLink);
    // The new connection goes to the front of the input's ring and the cursor is set on it, so the
    // next read starts with the newest connection even if earlier reads had moved the cursor
    // further.
    destination->inputCursors[input] = &c->inputLink;
    return source;
}

// Counts by walking the ring from the slot back to itself, so the cost grows with the number of
// connections. The slot is the list head and is not counted.
uint32_t VxaObjCountConnections(VxaObj* obj, uint32_t index, uint32_t list) {
    if (!obj || !obj->inputSlots || index >= Count(obj->def, list)) return 0;
    VxaLink* slot = list == kVxaInputs ? &obj->inputSlots[index] : &obj->outputSlots[index];
    uint32_t n = 0;
    for (VxaLink* l = slot->next; l != slot; l = l->next) ++n;
    return n;
}

// The typed getters differ only in the type they take from the buffer. Reading an input uses up
// one connection for each call, so two reads in a row can return values from two different
// sources.
uint8_t VxaObjGetParamUInt8(VxaObj* o, uint32_t i, uint32_t l, int* ok) { return Read<uint8_t>(o, i, l, ok); }
int8_t VxaObjGetParamInt8(VxaObj* o, uint32_t i, uint32_t l, int* ok) { return Read<int8_t>(o, i, l, ok); }
uint16_t VxaObjGetParamUInt16(VxaObj* o, uint32_t i, uint32_t l, int* ok) {
    return Read<uint16_t>(o, i, l, ok);
}
int16_t VxaObjGetParamInt16(VxaObj* o, uint32_t i, uint32_t l, int* ok) { return Read<int16_t>(o, i, l, ok); }
uint32_t VxaObjGetParamUInt32(VxaObj* o, uint32_t i, uint32_t l, int* ok) {
    return Read<uint32_t>(o, i, l, ok);
}
int32_t VxaObjGetParamInt32(VxaObj* o, uint32_t i, uint32_t l, int* ok) { return Read<int32_t>(o, i, l, ok); }
uint64_t VxaObjGetParamUInt64(VxaObj* o, uint32_t i, uint32_t l, int* ok) {
    return Read<uint64_t>(o, i, l, ok);
}
int64_t VxaObjGetParamInt64(VxaObj* o, uint32_t i, uint32_t l, int* ok) { return Read<int64_t>(o, i, l, ok); }
float VxaObjGetParamReal(VxaObj* o, uint32_t i, uint32_t l, int* ok) { return Read<float>(o, i, l, ok); }
// The value is written straight into the caller's buffer, which must be large enough for the
// parameter; VxaObjDefGetParamSize gives the size.
int VxaObjGetParamData(VxaObj* o, uint32_t i, uint32_t l, void* buffer) { return ReadInto(o, i, l, buffer); }

// The list argument of these setters is ignored: the index is looked up among the inputs whatever
// the caller passes.
int VxaObjSetParamUInt8(VxaObj* o, uint32_t i, uint32_t, uint8_t v) { return Write(o, i, v); }
int VxaObjSetParamInt8(VxaObj* o, uint32_t i, uint32_t, int8_t v) { return Write(o, i, v); }
int VxaObjSetParamUInt16(VxaObj* o, uint32_t i, uint32_t, uint16_t v) { return Write(o, i, v); }
int VxaObjSetParamInt16(VxaObj* o, uint32_t i, uint32_t, int16_t v) { return Write(o, i, v); }
int VxaObjSetParamUInt32(VxaObj* o, uint32_t i, uint32_t, uint32_t v) { return Write(o, i, v); }
int VxaObjSetParamInt32(VxaObj* o, uint32_t i, uint32_t, int32_t v) { return Write(o, i, v); }
int VxaObjSetParamUInt64(VxaObj* o, uint32_t i, uint32_t, uint64_t v) { return Write(o, i, v); }
int VxaObjSetParamInt64(VxaObj* o, uint32_t i, uint32_t, int64_t v) { return Write(o, i, v); }
int VxaObjSetParamReal(VxaObj* o, uint32_t i, uint32_t, float v) { return Write(o, i, v); }

// ---- instances and handles

namespace {

// The global lists thread through a link embedded in each object or handle; stepping back by the
// link's offset gives its owner.
VxaObj* ObjectOf(VxaLink* l) { return ContainerOf<VxaObj>(l, offsetof(VxaObj, global)); }
VxaObjHandle* HandleOf(VxaLink* l) { return ContainerOf<VxaObjHandle>(l, offsetof(VxaObjHandle, global)); }

// Visits live objects until the visitor returns false. The next link is read before the visit, so
// the visitor may remove the object it is given, but removing the following one would leave the
// walk on a dead link.
template <class Visit>
void EachObject(Visit visit) {
    VxaLink* head = _vxaObjInstanceList();
    for (VxaLink* l = head->next; l != head;) {
        VxaLink* next = l->next;
        if (!visit(ObjectOf(l))) return;
        l = next;
    }
}

// The same walk over handles, with the same rule: a visitor may remove the handle it was given but
// not its successor.
template <class Visit>
void EachHandle(Visit visit) {
    VxaLink* head = _vxaObjHandleList();
    for (VxaLink* l = head->next; l != head;) {
        VxaLink* next = l->next;
        if (!visit(HandleOf(l))) return;
        l = next;
    }
}

// A handle without a binding reports a null interface, which lets the searches below match a
// request for no interface by plain comparison.
VxaObjInterfaceDef* InterfaceOf(const VxaObjHandle* h) {
    return h->binding ? h->binding->interfaceDef : nullptr;
}

// Handing out a handle that already exists adds one use to extra. A newly made handle is returned
// without this step, so extra does not include its first use.
VxaObjHandle* Raised(VxaObjHandle* h) {
    ++h->extra;
    return h;
}

}  // namespace

// A callback returning 0 ends the walk; any other value continues it.
void VxaObjForEach(int (*callback)(VxaObj*, void*), void* data) {
    EachObject([&](VxaObj* o) { return callback(o, data) != 0; });
}

// Only objects whose definition is exactly this one are counted, not objects of definitions
// derived from it.
uint32_t VxaObjCountInstances(const VxaObjDef* def) {
    uint32_t n = 0;
    EachObject([&](VxaObj* o) {
        n += o->def == def;
        return true;
    });
    return n;
}

// Returns the whole flags word of the first instance that has bit 4 set, or 0 if there is none. A
// found word has at least that bit, so it cannot be 0, and flags == 0 can double as the sign to
// keep looking.
uint32_t VxaObjFindInstanceFlags(const VxaObjDef* def) {
    uint32_t flags = 0;
    EachObject([&](VxaObj* o) {
        if (o->def == def && (o->flags & 4)) flags = o->flags;
        return flags == 0;
    });
    return flags;
}

// The first handle in list order on an object of exactly this definition. Its use count is not
// raised, unlike the results of Derive and Acquire when they find an existing handle.
VxaObjHandle* VxaObjHandleFindByDef(const VxaObjDef* def) {
    VxaObjHandle* found = nullptr;
    EachHandle([&](VxaObjHandle* h) {
        if (h->obj && h->obj->def == def) found = h;
        return !found;
    });
    return found;
}

void VxaObjHandleForEach(int (*callback)(VxaObjHandle*, void*), void* data) {
    EachHandle([&](VxaObjHandle* h) { return callback(h, data) != 0; });
}

// Gives a handle on the same object with another interface, sharing where it can: first the handle
// itself, then another handle on that object with that interface, and only then a new one. A null
// interfaceDef here means a handle with no interface, not the class's default.
VxaObjHandle* VxaObjHandleDerive(VxaObjHandle* handle, VxaObjInterfaceDef* interfaceDef,
                                 VxaObjHandleOptions* creation) {
    if (!handle || !handle->obj) return nullptr;
    if (InterfaceOf(handle) == interfaceDef) return Raised(handle);
    VxaObjHandle* found = nullptr;
    EachHandle([&](VxaObjHandle* h) {
        if (h->obj == handle->obj && InterfaceOf(h) == interfaceDef) found = h;
        return !found;
    });
    if (found) return Raised(found);
    VxaObjIntBinding* binding = nullptr;
    if (interfaceDef) {
        binding = VxaObjInterfaceAttach(interfaceDef, handle->obj->def,
                                        creation ? creation->bindingAllocator : nullptr,
                                        creation ? creation->bindingArgument : nullptr);
        if (!binding) return nullptr;
    }
    // The binding is made before the handle because the handle is built on it. If the handle then
    // cannot be made, nothing would own the binding, so it is removed again.
    VxaObjHandle* h = _vxaObjHandleMake(handle->obj, binding, creation ? creation->handle : nullptr);
    if (!h && binding) VxaObjInterfaceRemove(binding);
    return h;
}

// Here a null interfaceDef is replaced by the class's default interface, where it has one. The
// object must already have at least one handle: that handle is the starting point for Derive, and
// without it the result is null.
VxaObjHandle* VxaObjHandleAcquire(VxaObj* obj, VxaObjInterfaceDef* interfaceDef,
                                  VxaObjHandleOptions* creation) {
    if (!obj) return nullptr;
    if (!interfaceDef && obj->def->interfaceData) interfaceDef = obj->def->interfaceData->defaultInterface;
    VxaObjHandle *same = nullptr, *any = nullptr;
    EachHandle([&](VxaObjHandle* h) {
        if (h->obj != obj) return true;
        if (!any) any = h;
        if (InterfaceOf(h) == interfaceDef) same = h;
        // Having found some handle on the object is not enough to stop, since one with the wanted
        // interface may come later in the list.
        return !same;
    });
    if (same) return Raised(same);
    // The walk has found no handle with this interface, so Derive goes on to make a new one.
    return any ? VxaObjHandleDerive(any, interfaceDef, creation) : nullptr;
}

// ---- handles

VxaObjHandle* VxaObjHandleSetParamInt8(VxaObjHandle* h, uint32_t p, uint32_t, int8_t v) {
    // The handle setters take a position in the interface's order and ignore the list argument, as
    // the position is looked up among the inputs.
    return HandleSet(h, p, v);
}
VxaObjHandle* VxaObjHandleSetParamUInt8(VxaObjHandle* h, uint32_t p, uint32_t, uint8_t v) {
    return HandleSet(h, p, v);
}
VxaObjHandle* VxaObjHandleSetParamInt16(VxaObjHandle* h, uint32_t p, uint32_t, int16_t v) {
    return HandleSet(h, p, v);
}
VxaObjHandle* VxaObjHandleSetParamUInt16(VxaObjHandle* h, uint32_t p, uint32_t, uint16_t v) {
    return HandleSet(h, p, v);
}
VxaObjHandle* VxaObjHandleSetParamInt32(VxaObjHandle* h, uint32_t p, uint32_t, int32_t v) {
    return HandleSet(h, p, v);
}
VxaObjHandle* VxaObjHandleSetParamUInt32(VxaObjHandle* h, uint32_t p, uint32_t, uint32_t v) {
    return HandleSet(h, p, v);
}
VxaObjHandle* VxaObjHandleSetParamInt64(VxaObjHandle* h, uint32_t p, uint32_t, int64_t v) {
    return HandleSet(h, p, v);
}
VxaObjHandle* VxaObjHandleSetParamUInt64(VxaObjHandle* h, uint32_t p, uint32_t, uint64_t v) {
    return HandleSet(h, p, v);
}
VxaObjHandle* VxaObjHandleSetParamReal(VxaObjHandle* h, uint32_t p, uint32_t, float v) {
    return HandleSet(h, p, v);
}
// The pointer itself goes to the routine as its value argument, whereas the number setters pass
// the address of a copy. A routine behind this input therefore receives the target directly and
// not a pointer to a pointer.
VxaObjHandle* VxaObjHandleSetParamPointer(VxaObjHandle* h, uint32_t p, uint32_t, void* value) {
    if (!h) return nullptr;
    return Call(h, p, kVxaInputs, value) ? h : nullptr;
}
// The routine reads the caller's data in place, so data must cover the parameter's full size.
VxaObjHandle* VxaObjHandleSetParamData(VxaObjHandle* h, uint32_t p, uint32_t, void* data) {
    return Call(h, p, kVxaInputs, data) ? h : nullptr;
}

// The handle getters look only among the interface's outputs and ignore the list argument; ok may
// be null if the caller does not need to tell failure from zero.
int8_t VxaObjHandleGetParamInt8(VxaObjHandle* h, uint32_t p, uint32_t, int* ok) {
    return HandleGet<int8_t>(h, p, ok);
}
uint8_t VxaObjHandleGetParamUInt8(VxaObjHandle* h, uint32_t p, uint32_t, int* ok) {
    return HandleGet<uint8_t>(h, p, ok);
}
int16_t VxaObjHandleGetParamInt16(VxaObjHandle* h, uint32_t p, uint32_t, int* ok) {
    return HandleGet<int16_t>(h, p, ok);
}
uint16_t VxaObjHandleGetParamUInt16(VxaObjHandle* h, uint32_t p, uint32_t, int* ok) {
    return HandleGet<uint16_t>(h, p, ok);
}
int32_t VxaObjHandleGetParamInt32(VxaObjHandle* h, uint32_t p, uint32_t, int* ok) {
    return HandleGet<int32_t>(h, p, ok);
}
uint32_t VxaObjHandleGetParamUInt32(VxaObjHandle* h, uint32_t p, uint32_t, int* ok) {
    return HandleGet<uint32_t>(h, p, ok);
}
int64_t VxaObjHandleGetParamInt64(VxaObjHandle* h, uint32_t p, uint32_t, int* ok) {
    return HandleGet<int64_t>(h, p, ok);
}
uint64_t VxaObjHandleGetParamUInt64(VxaObjHandle* h, uint32_t p, uint32_t, int* ok) {
    return HandleGet<uint64_t>(h, p, ok);
}
float VxaObjHandleGetParamReal(VxaObjHandle* h, uint32_t p, uint32_t, int* ok) {
    return HandleGet<float>(h, p, ok);
}
// The routine must write a pointer into the buffer, which is then returned by value. This differs
// from setting a pointer, where the routine is handed the pointer itself.
void* VxaObjHandleGetParamPointer(VxaObjHandle* h, uint32_t p, uint32_t, int* ok) {
    return HandleGet<void*>(h, p, ok);
}
// No intermediate buffer is used, so this is the way to read an output larger than the 16 bytes
// the typed getters allow.
VxaObjHandle* VxaObjHandleGetParamData(VxaObjHandle* h, uint32_t p, uint32_t, void* buffer) {
    return Call(h, p, kVxaOutputs, buffer) ? h : nullptr;
}

// Joins two handles by parameter identifiers. Modes 2 and 1 confine the search to the source's
// outputs and the destination's inputs, so an identifier from the wrong side gives null.
VxaObjHandle* VxaObjHandleConnectParam(VxaObjHandle* source, const VxaUUID* output, VxaObjHandle* destination,
                                       const VxaUUID* input) {
    uint32_t outList, outIndex, inList, inIndex;
    if (!FindInInterface(source, output, 2, &outList, &outIndex)) return nullptr;
    if (!FindInInterface(destination, input, 1, &inList, &inIndex)) return nullptr;
    // The indices are already those of the definitions, translated by each handle's map, as the
    // object-level call expects. Returning the destination lets it serve as the source of the next
    // connection in a chain.
    return VxaObjConnectParam(source->obj, outIndex, destination->obj, inIndex) ? destination : nullptr;
}

// The identifier may name an input or an output, and the list found decides which side is cut. A
// non-null result says that the parameter exists, not that anything was connected to it.
VxaObjHandle* VxaObjHandleDisconnectParam(VxaObjHandle* h, const VxaUUID* parameter) {
    uint32_t list, index;
    if (!FindInInterface(h, parameter, 0, &list, &index)) return nullptr;
    VxaObjDisconnectParamIndex(h->obj, index, list);
    return h;
}

// ---- definitions

namespace {

// Shared by both class creators below, which differ first in flags: 0 for a plain class,
// kVxaDefHasInterfaceData for one that is then given parameter tables.
VxaObjDef* ClassCreate(const VxaEEClassDesc& c, uint32_t flags) {
    VxaObjDef* d = VxaObjDefCreate(c.parent, flags, nullptr, nullptr, nullptr);
    if (!d) return nullptr;
    VxaObjDefAssignID(d, c.id, c.name);
    d->instanceLayout = c.instanceLayout;
    d->instancesPerBlock = c.instancesPerBlock;
    d->creationParamsSize = c.creationParamsSize;
    d->create = c.create;
    d->finishExecute = c.finishExecute;
    d->destroy = c.destroy;
    d->getParams = c.getParams;
    return d;
}

}  // namespace

VxaObjDef* _vxaEEClassCreate(const VxaEEClassDesc& c) { return ClassCreate(c, 0); }

VxaObjDef* _vxaEEClassCreateWithParams(const VxaEEClassDesc& c, const VxaEEParamTable& inputs,
                                       const VxaEEParamTable& outputs) {
    VxaObjDef* d = ClassCreate(c, kVxaDefHasInterfaceData);
    if (!d) return nullptr;
    // Each table's rows are built in the caller's params array from its names. The type gets state
    // 1 because the row holds the type's identifier and not its record. All rows of a table share
    // one routine, which tells the parameters apart by the index it is passed.
    for (const VxaEEParamTable* t : {&inputs, &outputs})
        for (uint32_t i = 0; i < t->count; ++i)
            t->params[i] = {{t->names[i].id, t->names[i].name, 0}, {t->names[i].type, 1}, t->routine};
    if (!VxaObjDefSetupParams(d, inputs.params, inputs.count, outputs.params, outputs.count)) {
        // A class whose tables could not be set up is destroyed, so the caller gets either a
        // complete class or null.
        VxaObjDefDestroy(d);
        return nullptr;
    }
    return d;
}

// Builds the interface rows from the same names as the class rows and in the same order. They
// carry identifiers and types but no names or routines: a handle's calls go through the routines
// in its binding's map.
VxaObjInterfaceDef* _vxaEEInterfaceCreate(VxaObjInterfaceDef* record, const VxaUUID* id,
                                          const VxaEEParamTable& inputs, const VxaEEParamTable& outputs) {
    for (const VxaEEParamTable* t : {&inputs, &outputs})
        for (uint32_t i = 0; i < t->count; ++i)
            t->interfaceParams[i] = {{t->names[i].id, nullptr, 0}, {t->names[i].type, 1}};
    *record = VxaObjInterfaceDef{};
    // The record is the caller's and may have served an earlier definition, so it is cleared
    // first; otherwise old links, counts and flags would be carried into the new one.
    VxaObjInterfaceDef* d = VxaObjInterfaceDefCreate(record);
    if (!d) return nullptr;
    VxaObjInterfaceDefAssignID(d, id, nullptr);
    if (!VxaObjInterfaceDefSetup(d, inputs.interfaceParams, inputs.count, outputs.interfaceParams,
                                 outputs.count)) {
        VxaObjInterfaceDefDestroy(d);
        return nullptr;
    }
    return d;
}

// Creates a class together with its default interface. The pointer behind interfaceDef is the
// caller's memory of the interface between calls: if it is set, that interface is reused and
// record is left alone. The two forget functions become the destroy callbacks of the interface and
// the class.
VxaObjDef* _vxaEEClassCreateWithInterface(const VxaEEClassDesc& desc, const VxaEEParamTable& inputs,
                                          const VxaEEParamTable& outputs, VxaObjInterfaceDef* record,
                                          const VxaUUID* interfaceId, VxaObjInterfaceDef** interfaceDef,
                                          void (*forgetInterface)(VxaObjInterfaceDef*),
                                          void (*forgetDef)(VxaObjDef*)) {
    if (!*interfaceDef) {
        *interfaceDef = _vxaEEInterfaceCreate(record, interfaceId, inputs, outputs);
        if (!*interfaceDef) return nullptr;
        // Set only once the interface is complete, so a creation that fails part way does not run
        // the caller's callback.
        VxaObjInterfaceDefSetDestroyCallback(*interfaceDef, forgetInterface);
    }
    VxaObjDef* d = _vxaEEClassCreateWithParams(desc, inputs, outputs);
    // Without the class the interface goes too, whether it was made just now or kept from an
    // earlier call. Clearing the caller's pointer makes the next attempt build a new one.
    if (!d) {
        VxaObjInterfaceDefDestroy(*interfaceDef);
        *interfaceDef = nullptr;
        return nullptr;
    }
    // As with the interface, the callback is attached after the class is complete, so the cleanup
    // of a failed class does not trigger it.
    d->defDestroy = forgetDef;
    VxaObjDefSetInterface(d, *interfaceDef);
    return d;
}

// Gives the bytes a read or write of the parameter moves. The result is 0 for an index out of
// range and for a type still held by identifier, so 0 means unknown here.
uint32_t VxaObjDefGetParamSize(const VxaObjDef* def, uint32_t index, uint32_t list) {
    const VxaParamDesc* p = Param(def, index, list);
    const VxaParamType* t = p ? TypeOf(p->type) : nullptr;
    if (!t) return 0;
    // Wave parameters keep the wave's identifier.
    if (t->id.uuid && VxaUUIDCompare(t->id.uuid, &vxaPARAMTYPE_BLOCK92) == 0) return 16;
    // Element size times element count: a 4-byte element with a count of 3 gives 12.
    return VxaSizeOf(t->code) * VxaParamTypeGetCount(t);
}

// The caller's array must have room for one entry per parameter of that list; a definition without
// parameters writes nothing.
void VxaObjDefGetParamSizes(const VxaObjDef* def, uint32_t list, uint32_t* sizes) {
    for (uint32_t i = 0; i < Count(def, list); ++i) sizes[i] = VxaObjDefGetParamSize(def, i, list);
}

// The name is copied first, and if the UUID then fails the identity's data is freed, so the
// definition is not left with one new part and one old.
VxaObjDef* VxaObjDefCopyID(VxaObjDef* def, const VxaUUID* uuid, const char* name) {
    if (!VxaUniqueIDCopyName(&def->id, name)) return nullptr;
    if (!VxaUniqueIDCopyUUID(&def->id, uuid)) {
        _vxaUniqueIDFreeData(&def->id);
        return nullptr;
    }
    return def;
}

// Returns the type if no visited definition uses it and null if one does. Null also comes back
// when def is null or has no interface data, so null alone does not prove a use.
VxaParamType* VxaObjDefIsParamTypeUnused(VxaObjDef* def, VxaParamType* type) {
    if (!def || !def->interfaceData) return nullptr;
    auto uses = [](VxaObjDef* d, void* t) {
        for (uint32_t list : {kVxaInputs, kVxaOutputs}) {
            for (uint32_t i = 0; i < Count(d, list); ++i) {
                // Returning 1 ends the enumeration at the first use. A parameter that still names
                // its type by identifier gives null from TypeOf and so does not count as a use of
                // the record.
                if (TypeOf(Param(d, i, list)->type) == t) return 1;
            }
        }
        return 0;
    };
    return _vxaObjDefEnum(def, nullptr, uses, type, 1) ? nullptr : type;
}

namespace {

// The running state of one search. found goes on counting past capacity, so it is the full number
// of matches and not the number stored.
struct Supporting {
    VxaObjInterfaceDef* interfaceDef;
    VxaObjDef** list;
    uint32_t capacity;
    uint32_t found;
};

uint32_t CollectSupporting(VxaObjDef* def, Supporting& s) {
    // The enumeration takes a plain function and a data pointer, so the lambda captures nothing
    // and reaches its state through data. It returns 0 each time to have every definition visited.
    auto visit = [](VxaObjDef* d, void* data) {
        auto& s = *static_cast<Supporting*>(data);
        if (d->interfaceData && _vxaObjInterfaceDefSupported(s.interfaceDef, d)) {
            if (s.found < s.capacity) s.list[s.found] = d;
            ++s.found;
        }
        return 0;
    };
    _vxaObjDefEnum(def, nullptr, visit, &s, 1);
    return s.found;
}

}  // namespace

// With a capacity of 0 nothing is stored, so the null list is not touched and only the count comes
// back.
uint32_t VxaObjDefCountSupporting(VxaObjDef* def, VxaObjInterfaceDef* interfaceDef) {
    Supporting s{interfaceDef, nullptr, 0, 0};
    return CollectSupporting(def, s);
}

// The last argument is the size of list in bytes, not in entries, and a remainder too small for a
// pointer is dropped. With 4-byte pointers, 18 bytes hold 4 entries; if 6 definitions match, 4 are
// stored and 4 is returned. Use VxaObjDefCountSupporting to learn the full number.
uint32_t VxaObjDefListSupporting(VxaObjDef* def, VxaObjInterfaceDef* interfaceDef, VxaObjDef** list,
                                 uint32_t bytes) {
    Supporting s{interfaceDef, list, bytes / uint32_t(sizeof(VxaObjDef*)), 0};
    const uint32_t found = CollectSupporting(def, s);
    return found < s.capacity ? found : s.capacity;
}

// The identity is stored by reference, so uuid and name must stay valid for as long as the
// definition uses them; VxaObjDefSetParamCopy lifts that demand.
VxaObjDef* VxaObjDefSetParam(VxaObjDef* def, uint32_t index, uint32_t list, const VxaUUID* uuid,
                             const char* name, VxaParamType* type, VxaParamRoutine accessor) {
    return SetDefParam(def, index, list, uuid, name, type, accessor, false);
}
VxaObjDef* VxaObjDefSetParamCopy(VxaObjDef* def, uint32_t index, uint32_t list, const VxaUUID* uuid,
                                 const char* name, VxaParamType* type, VxaParamRoutine accessor) {
    return SetDefParam(def, index, list, uuid, name, type, accessor, true);
}

// ---- interface definitions

VxaObjInterfaceDef* VxaObjInterfaceDefCopyID(VxaObjInterfaceDef* def, const VxaUUID* uuid, const char* name) {
    return SetIdentity(&def->id, uuid, name, true) ? def : nullptr;
}

// Replaces any callback set before; null removes it.
void VxaObjInterfaceDefSetDestroyCallback(VxaObjInterfaceDef* def, void (*destroy)(VxaObjInterfaceDef*)) {
    def->destroy = destroy;
}

VxaObjInterfaceDef* VxaObjInterfaceDefSetParam(VxaObjInterfaceDef* def, const VxaUUID* uuid, const char* name,
                                               uint32_t index, uint32_t list) {
    return SetInterfaceParam(def, uuid, name, index, list, false);
}
VxaObjInterfaceDef* VxaObjInterfaceDefSetParamCopy(VxaObjInterfaceDef* def, const VxaUUID* uuid,
                                                   const char* name, uint32_t index, uint32_t list) {
    return SetInterfaceParam(def, uuid, name, index, list, true);
}
// Stores the type record's address with state 0. Packing such an interface copies the address as
// it stands, and relocation does not move it either, so the type must still be at that address
// wherever the block is used.
VxaObjInterfaceDef* VxaObjInterfaceDefSetParamType(VxaObjInterfaceDef* def, VxaParamType* type,
                                                   uint32_t index, uint32_t list) {
    VxaIntParamDesc* p = InterfaceParam(def, index, list);
    if (!p) return nullptr;
    p->type = VxaParamTypeRef{type, 0};
    return def;
}

// Returns the first match in list order. Definitions without a name are skipped, and a null name
// finds nothing.
VxaObjInterfaceDef* VxaObjInterfaceDefFindByName(const char* name) {
    if (!name) return nullptr;
    VxaLink* head = _vxaObjInterfaceList();
    for (VxaLink* l = head->next; l != head; l = l->next) {
        auto* i = ContainerOf<VxaObjInterfaceDef>(l, offsetof(VxaObjInterfaceDef, global));
        if (i->id.name && VxaNameCompare(i->id.name, name) == 0) return i;
    }
    return nullptr;
}

// An identifier that matches no definition is quietly ignored, as is a name in the call below.
void VxaObjInterfaceDefDestroyByUUID(const VxaUUID* uuid) {
    if (VxaObjInterfaceDef* i = VxaObjInterfaceDefFindByUUID(uuid)) VxaObjInterfaceDefDestroy(i);
}

void VxaObjInterfaceDefDestroyByName(const char* name) {
    if (VxaObjInterfaceDef* i = VxaObjInterfaceDefFindByName(name)) VxaObjInterfaceDefDestroy(i);
}

// ---- packed interface definitions
//
// A packed block: the record, then the output entries and the input entries,
// then one 16-byte identifier for the record, for each entry and for each
// entry type still named by its identifier, then the names. Every pointer
// leads into the block, so a copied block is fixed up by the distance between
// the two places; the output entries always start right after the record,
// which tells where the block was packed.

namespace {

// Rounded up to 8 so that the entries start aligned: a record of 52 bytes would put them at 56.
// Sizing, packing and relocation all depend on this one offset, and a change to it makes blocks
// packed earlier unreadable.
constexpr size_t kPackedEntries = AlignUp(sizeof(VxaObjInterfaceDef), 8);
// Bits of an interface definition's flags. A block from Pack carries all three, 7; a relocated one
// only the first two, 3, because its memory belongs to the caller.
constexpr uint32_t kInterfaceCallerTables = 1, kInterfaceCallerRecord = 2, kInterfacePackedBlock = 4;
// Covers both ownership bits of an identity. They are cleared for packed blocks because the
// strings then lie inside the block and must not be freed one by one.
constexpr uint32_t kUniqueIDOwned = 3;

// Two write positions in one block: identifiers and names fill separate areas, each advancing on
// its own.
struct PackCursor {
    uint8_t* uuids;
    char* names;
};

// The order here, record then outputs then inputs, is the order in which identifiers and names are
// laid down in a block.
template <typename F>
void ForEachIdentity(VxaObjInterfaceDef* def, F&& f) {
    f(def->id);
    for (uint32_t i = 0; i < def->outputCount; ++i) f(def->outputs[i].id);
    for (uint32_t i = 0; i < def->inputCount; ++i) f(def->inputs[i].id);
}

// Visits only types in state 1, whose pointer is an identifier that can be copied into the block.
template <typename F>
void ForEachNamedType(VxaObjInterfaceDef* def, F&& f) {
    for (uint32_t i = 0; i < def->outputCount; ++i)
        if (def->outputs[i].type.state == 1) f(def->outputs[i].type);
    for (uint32_t i = 0; i < def->inputCount; ++i)
        if (def->inputs[i].type.state == 1) f(def->inputs[i].type);
}

// A null identifier takes no room and stays null. The size and offset calculations count only
// non-null ones too, and the three must agree or the names would overlap the identifiers.
const VxaUUID* PackUUID(PackCursor& c, const VxaUUID* uuid) {
    if (!uuid) return nullptr;
    auto* to = reinterpret_cast<VxaUUID*>(c.uuids);
    memcpy(to, uuid, sizeof *to);
    c.uuids += sizeof *to;
    return to;
}

// The terminator is copied as well, so a three-letter name takes 4 bytes.
const char* PackName(PackCursor& c, const char* name) {
    if (!name) return nullptr;
    char* to = c.names;
    const size_t n = _vxaStrLen(name) + 1;
    memcpy(to, name, n);
    c.names += n;
    return to;
}

// Works on integers because the old and new places are separate blocks. Null means absent and must
// stay null, not become the distance itself.
template <typename T>
T* Moved(T* p, ptrdiff_t distance) {
    return p ? reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + distance) : nullptr;
}

}  // namespace

// Must count exactly what Pack writes, since this is the size it allocates. A named entry with the
// name "gain" adds 16 bytes if it has an identifier and 5 for the name; the sum is then rounded up
// to a multiple of 8, so 203 becomes 208.
uint32_t VxaObjInterfaceDefGetPackedSize(VxaObjInterfaceDef* def) {
    size_t size = kPackedEntries + sizeof(VxaIntParamDesc) * (def->inputCount + def->outputCount);
    ForEachIdentity(def, [&](VxaUniqueID& id) {
        if (id.uuid) size += sizeof(VxaUUID);
        if (id.name) size += _vxaStrLen(id.name) + 1;
    });
    ForEachNamedType(def, [&](VxaParamTypeRef& t) {
        if (t.pointer) size += sizeof(VxaUUID);
    });
    return uint32_t(AlignUp(size, 8));
}

// Replaces a definition by a copy held in a single block. On success def is destroyed and must not
// be used again, so the caller goes on with the returned block; if memory runs out, def is left as
// it was.
VxaObjInterfaceDef* VxaObjInterfaceDefPack(VxaObjInterfaceDef* def) {
    const uint32_t size = VxaObjInterfaceDefGetPackedSize(def);
    auto* block = static_cast<VxaObjInterfaceDef*>(_vxaMalloc(size));
    if (!block) return nullptr;
    // Clearing the block leaves the fields not set below at zero, the destroy callback among them.
    memset(block, 0, size);
    auto* entries = reinterpret_cast<VxaIntParamDesc*>(reinterpret_cast<uint8_t*>(block) + kPackedEntries);
    block->outputs = entries;
    block->inputs = entries + def->outputCount;
    block->outputCount = def->outputCount;
    block->inputCount = def->inputCount;
    // The entries are first copied as they are, so their pointers still lead to the old
    // definition's strings until the passes below copy those and redirect them. An empty table is
    // skipped, as its pointer may be null.
    if (def->outputCount) memcpy(block->outputs, def->outputs, sizeof(VxaIntParamDesc) * def->outputCount);
    if (def->inputCount) memcpy(block->inputs, def->inputs, sizeof(VxaIntParamDesc) * def->inputCount);
    block->id = def->id;

    // The identifiers are counted beforehand because the names start right behind the last one:
    // with 5 identifiers, 80 bytes after the entries.
    size_t uuids = 0;
    ForEachIdentity(block, [&](VxaUniqueID& id) { uuids += id.uuid ? 1 : 0; });
    ForEachNamedType(block, [&](VxaParamTypeRef& t) { uuids += t.pointer ? 1 : 0; });
    PackCursor c{reinterpret_cast<uint8_t*>(entries + def->outputCount + def->inputCount), nullptr};
    c.names = reinterpret_cast<char*>(c.uuids + uuids * sizeof(VxaUUID));
    ForEachIdentity(block, [&](VxaUniqueID& id) {
        id.uuid = PackUUID(c, id.uuid);
        id.name = PackName(c, id.name);
        id.flags &= ~kUniqueIDOwned;
    });
    // Runs after the identities so that the type identifiers follow them in the block. The state
    // stays 1, as the types are still named by identifier.
    ForEachNamedType(
        block, [&](VxaParamTypeRef& t) { t.pointer = PackUUID(c, static_cast<const VxaUUID*>(t.pointer)); });

    // The record the block replaces goes as a destroyed one does; its
    // destroy callback has run and is not kept.
    VxaObjInterfaceDefDestroy(def);
    block->flags = kInterfaceCallerTables | kInterfaceCallerRecord | kInterfacePackedBlock;
    // Linked only after the old definition is destroyed, so a search of the list does not meet
    // both under the same identifier.
    VxaLinkInsertAfter(_vxaObjInterfaceList(), &block->global);
    return block;
}

// Makes a packed block usable at the address it now occupies. Call it once for each copy: a second
// call would find a distance of 0 and move nothing, but would link the block into the list again.
VxaObjInterfaceDef* VxaObjInterfaceDefRelocate(VxaObjInterfaceDef* block) {
    if (!block) return nullptr;
    // The stored outputs pointer still holds the old address, even with no outputs, because Pack
    // sets it regardless. If it reads 0x1040 with an entry offset of 0x40, the block was packed at
    // 0x1000; now at 0x5000, the distance is 0x4000 and outputs becomes 0x5040. This must be
    // worked out before outputs itself is moved.
    const uintptr_t packedAt = reinterpret_cast<uintptr_t>(block->outputs) - kPackedEntries;
    const ptrdiff_t distance = ptrdiff_t(reinterpret_cast<uintptr_t>(block) - packedAt);
    block->outputs = Moved(block->outputs, distance);
    block->inputs = Moved(block->inputs, distance);
    // The tables had to be moved first, because this walk goes through them to reach the entries'
    // identities.
    ForEachIdentity(block, [&](VxaUniqueID& id) {
        id.uuid = Moved(id.uuid, distance);
        id.name = Moved(id.name, distance);
        id.flags &= ~kUniqueIDOwned;
    });
    ForEachNamedType(block, [&](VxaParamTypeRef& t) { t.pointer = Moved(t.pointer, distance); });
    // The memory is the caller's: destroying the definition leaves it be.
    block->flags = kInterfaceCallerTables | kInterfaceCallerRecord;
    // A callback set on the block before it was copied would have come along in its bytes, and its
    // address may mean nothing here.
    block->destroy = nullptr;
    VxaLinkInsertAfter(_vxaObjInterfaceList(), &block->global);
    return block;
}

// ---- parameter types

VxaParamType* VxaParamTypeClamp(VxaParamType* type, void* value) {
    // The code must match a case exactly. Other codes are not clamped and return null, the same
    // answer as for a value already in range.
    switch (type->code) {
    case kVxaTypeU8: return ClampAs<uint8_t>(type, value);
    case kVxaTypeS8: return ClampAs<int8_t>(type, value);
    case kVxaTypeU16: return ClampAs<uint16_t>(type, value);
    case kVxaTypeS16: return ClampAs<int16_t>(type, value);
    case kVxaTypeU32: return ClampAs<uint32_t>(type, value);
    case kVxaTypeS32: return ClampAs<int32_t>(type, value);
    case kVxaTypeS128:
    case kVxaTypeReal:
    case kVxaTypeOther32: return ClampAs<float>(type, value);
    default: return nullptr;
    }
}

// Follows the base chain until a type settles the count. An aggregate keeps its count in max, so
// one created with a count of 3 returns 3 and one without max returns 1. A plain type, a null type
// or a chain that runs out counts as one element.
uint32_t VxaParamTypeGetCount(const VxaParamType* type) {
    for (const VxaParamType* t = type; t; t = t->base) {
        // Tested before the alias bit because an aggregate built on a base carries both, and its
        // own count must win over its base's.
        if (t->code & kVxaTypeAggregate) {
            uint32_t count = 1;
            if (t->max) memcpy(&count, t->max, 4);
            return count;
        }
        if (!(t->code & kVxaTypeAlias)) return 1;
    }
    return 1;
}

VxaParamType* VxaParamTypeCreateAggregate(uint16_t extraCode, VxaParamType* base, uint32_t count,
                                          VxaParamType* record, void* storage) {
    // With a base, the element code comes from the base and extraCode is ignored; the alias bit is
    // added because the new type refers to another.
    const uint16_t code = base ? uint16_t(kVxaTypeAggregate | base->code | kVxaTypeAlias)
                               : uint16_t(kVxaTypeAggregate | extraCode);
    // The count is stored as the upper bound of the type's range, where VxaParamTypeGetCount reads
    // it back.
    const uint32_t range[2] = {0, count};
    VxaParamType* t = VxaParamTypeCreateAtomic(code, &range[0], &range[1], record, storage);
    if (t) t->base = base;
    return t;
}

// The pointer type takes over the bounds of the type it points to and keeps that type as its base.
// A null type gives a pointer without bounds or base.
VxaParamType* VxaParamTypeCreatePointer(VxaParamType* type, VxaParamType* record, void* storage) {
    VxaParamType* t = VxaParamTypeCreateAtomic(kVxaTypePointer, type ? type->min : nullptr,
                                               type ? type->max : nullptr, record, storage);
    if (t) t->base = type;
    return t;
}

// A null identifier or one not in the symbol table gives null, and no alias is created.
VxaParamType* VxaParamTypeCreateAliasByUUID(const void* min, const void* max, const VxaUUID* base,
                                            VxaParamType* record, void* storage) {
    VxaParamType* b = base ? _vxaSymbolTableFindParamTypeByUUID(base) : nullptr;
    return b ? VxaParamTypeCreateAlias(min, max, b, record, storage) : nullptr;
}

VxaParamType* VxaParamTypeFindByName(VxaSymbolTable* table, const char* name) {
    if (!table || !name) return nullptr;
    // The walk also stops at a null link, so a table whose list was never linked up is treated as
    // empty.
    for (VxaLink* l = table->head.next; l && l != &table->head; l = l->next) {
        auto* t = ContainerOf<VxaParamType>(l, offsetof(VxaParamType, link));
        if (t->id.name && VxaNameCompare(t->id.name, name) == 0) return t;
    }
    return nullptr;
}

// A fixed part, one value for each bound present, and the name with its terminator. With 4-byte
// values, both bounds and the name "pan", that is 40 + 4 + 4 + 20 = 68; without the name it is 64.
uint32_t VxaParamTypeGetPackedSize(const VxaParamType* type) {
    const uint32_t value = VxaSizeOf(type->code);
    uint32_t size = 40 + (type->min ? value : 0) + (type->max ? value : 0);
    size += type->id.name ? uint32_t(_vxaStrLen(type->id.name)) + 17 : 16;
    return size;
}

}  // namespace ee
