// A set of animations played on a clump's hierarchy, one at a time, with a
// cross-fade from one to the next through two scratch hierarchies.
#pragma once

#include <cstdint>
#include <vector>

struct VpClump;
struct VpHierarchy;
struct VtAnimAnimation;

namespace VXS {

struct CAttributePacket;

struct AnimationSetEntry {
    VtAnimAnimation* animation;  // not owned
    float speed;
    int mode;          // kAnimationLoop or kAnimationPlayOnce
    const char* name;  // the resource's name, not owned
};

enum : int {
    kAnimationLoop = 0,
    kAnimationPlayOnce = 1,  // and hold the end
};

class AnimationSetPlayer {
public:
    AnimationSetPlayer() = default;
    AnimationSetPlayer(const AnimationSetPlayer&) = delete;
    AnimationSetPlayer& operator=(const AnimationSetPlayer&) = delete;
    ~AnimationSetPlayer();

    // Prepares the clump's hierarchy (bind pose from its skin, frames and
    // skinned atomics bound) and the two fade hierarchies; false when the
    // clump has none.
    bool Init(VpClump* clump);
    // Every animation resource the packet's resource ids name, in order.
    void AddFromPacket(const CAttributePacket& packet);

    int Count() const { return int(entries.size()); }
    void SetSpeed(int index, float speed);
    float GetSpeed(int index) const;
    void SetMode(int index, int mode);
    int GetMode(int index) const;
    VtAnimAnimation* GetAnimation(int index) const;
    int GetCurrent() const { return current; }
    int GetPrevious() const { return previous; }
    void SetFadeDuration(float seconds) { fadeDuration = seconds; }
    float GetFadeDuration() const { return fadeDuration; }
    bool FindByName(const char* name, int* index) const;

    // Starts entry `index`: at once the first time, else as a cross-fade
    // from the current one. 0 for no such entry or before Init.
    int Play(int index);
    // One step of `seconds`; 0 when nothing plays or a play-once entry has
    // reached its end.
    int Update(float seconds);
    // Every animation starts with one key at time 0 per node of `hierarchy`.
    bool MatchesHierarchy(const VpHierarchy* hierarchy) const;

private:
    const AnimationSetEntry* Entry(int index) const;
    int Advance(const AnimationSetEntry& entry, VpHierarchy* hierarchy, float seconds);

    std::vector<AnimationSetEntry> entries;
    VpHierarchy* mainHierarchy = nullptr;  // the clump's own
    VpHierarchy* fadeFrom = nullptr;
    VpHierarchy* fadeTo = nullptr;
    float fadeDuration = 0;
    float fadeElapsed = 0;
    int fading = 0;
    int current = 0;
    int previous = 0;
    int playing = 0;
    int stillRunning = 0;
};

}  // namespace VXS
