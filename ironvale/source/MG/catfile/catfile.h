// Animation catalogues: one image holding many named animation files
// (".ANM" keyframe animations, ".AVF" visibility tracks, ".AMF" message
// tracks), each entry's payload one engine chunk. A handle opens an image
// kept in the resource registry and looks entries up by name; the
// "ANIM_CAT" handler reads a catalogue from a level stream with all its
// animations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ResourceManager/resource.h"
#include "catfile/catformat.h"

struct VtAnimAnimation;

namespace VXS::MG {

class AnimMessageTrack;
class VisibilityTrack;

// The animation a resolved entry holds.
VtAnimAnimation* AnimCatEntryAnimation(const AnimCatEntry& entry);

enum AnimCatCompare : int {
    kAnimCatFullName = 0,  // name + extension, ignoring case
    kAnimCatCode = 1,      // characters 1-3 only, exactly
};

class AnimCatalogue {
public:
    AnimCatalogue() = default;
    AnimCatalogue(const AnimCatalogue&) = delete;
    AnimCatalogue& operator=(const AnimCatalogue&) = delete;
    ~AnimCatalogue();

    // Binds the handle to the resource of that name (any type); false and
    // unchanged when there is none or when its table does not lie inside
    // the bytes the registry holds for it.
    bool Open(const char* resourceName);
    void Lock();
    void Unlock();

    // Never null: a missing name stops the program.
    VtAnimAnimation* FindAnimation(const char* name);
    // New tracks owned by the caller; null when missing or unreadable.
    VisibilityTrack* FindVisibilityTrack(const char* name);
    AnimMessageTrack* FindMessageTrack(const char* name);

    int compareMode = kAnimCatFullName;
    AnimCatHeader* image = nullptr;
    AnimCatEntry* entries = nullptr;

private:
    AnimCatEntry* Find(const char* name, const char* extension);
    // The entry's payload when it lies inside the image's bytes.
    const uint8_t* Payload(const AnimCatEntry& entry) const;

    uint32_t imageBytes = 0;  // bytes of the image in memory
};

// "ANIM_CAT": the header and table of a catalogue whose animations are all
// read at load time.
class AnimCatResource : public CResourceHandler {
public:
    bool IsHandled(const char* type) override;
    void* Load(const char* name, const char* type, const char* searchPath, VxStream* stream, uint32_t size,
               uint32_t* outSize) override;
    bool UnLoad(const char* type, void* data) override;
};

// "vxID_EXTENSION": a track's text, kept as stored with one terminator
// after it.
class ExtensionTextResource : public CResourceHandler {
public:
    bool IsHandled(const char* type) override;
    void* Load(const char* name, const char* type, const char* searchPath, VxStream* stream, uint32_t size,
               uint32_t* outSize) override;
    bool UnLoad(const char* type, void* data) override;
};

}  // namespace VXS::MG
