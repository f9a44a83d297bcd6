// The scene-object factory: makes the object whose class name hashes to a
// stored class tag and lets its stream constructor read the rest of the
// record (and its children with it).
#pragma once
#include <cstdint>

class SchemeObj;
class Stream;

// Class tags: NameHash of the class names.
constexpr uint32_t kTagEventHandler = 0x9de0507a;
constexpr uint32_t kTagElement = 0x53c44e6b;
constexpr uint32_t kTagElemVec = 0x2823637b;
constexpr uint32_t kTagFragment = 0x619a7be1;
constexpr uint32_t kTagSetting = 0xac925ef6;
constexpr uint32_t kTagRenderNode = 0xd760acf5;
constexpr uint32_t kTagTexture = 0x43a8d408;
constexpr uint32_t kTagGsRegister = 0x00af3b2f;
constexpr uint32_t kTagBcRegister = 0xfade2d4e;
constexpr uint32_t kTagTransform = 0xc9f28979;
constexpr uint32_t kTagPRSTransform = 0x1cf17cf1;
constexpr uint32_t kTagSprt = 0x075c6367;
constexpr uint32_t kTagBox = 0xac54e4c0;
constexpr uint32_t kTagSprite = 0x8e3fd7b3;
constexpr uint32_t kTagLabel = 0xfbbad6c7;

// Null, reading nothing, for a tag that names none of the known classes.
SchemeObj* CreateSceneObject(Stream* stream, uint32_t tag);
