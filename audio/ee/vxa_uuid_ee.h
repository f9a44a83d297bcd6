// The EE's additions to the audio identifiers: owned copies of a name or an
// identifier, name comparison, random version-3 identifiers and the
// identifiers' text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
#pragma once
#include <cstddef>

#include "vxa_object.h"

namespace ee {

constexpr size_t kVxaUUIDTextSize = 37;  // 36 characters and the NUL

// Frees the owned name, then keeps an owned copy of `name` (none for null).
// Null when the copy cannot be allocated (the record then has no name).
VxaUniqueID* VxaUniqueIDCopyName(VxaUniqueID* id, const char* name);
// The same for the identifier, from the identifier free list.
VxaUniqueID* VxaUniqueIDCopyUUID(VxaUniqueID* id, const VxaUUID* uuid);
// 0 when a and b are the same pointer or equal texts (case-sensitive).
int VxaNameCompare(const char* a, const char* b);

void VxaUUIDCreate(VxaUUID* uuid);
void VxaUUIDCreateText(char text[kVxaUUIDTextSize]);
void VxaUUIDToText(const VxaUUID* uuid, char text[kVxaUUIDTextSize]);
// Reads up to 16 bytes of hexadecimal pairs ("-" passed over, any other
// character read as 0); only the first 47 characters of `text` count.
VxaUUID* VxaUUIDFromText(const char* text, VxaUUID* uuid);

}  // namespace ee
