// The scene-object factory: makes the object whose class name hashes to a
// stored class tag and lets its stream constructor read the rest of the
// record (and its children with it).
#pragma once
#include <cstdint>

class SchemeObj;
class Stream;

// Class tags: NameHash of the class names.
constexpr uint32_t kTagEventHandler = 0x9de0507a;

// Null, reading nothing, for a tag that names none of the known classes.
SchemeObj* CreateSceneObject(Stream* stream, uint32_t tag);
