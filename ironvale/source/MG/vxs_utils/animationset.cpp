/*
 * Plays one animation of a list on a clump's hierarchy and cross-fades when another is chosen.
 * Init must bind a hierarchy before Play can succeed, and AddFromPacket fills the list whose
 * indices the other calls take. Outside a fade, Update advances the main hierarchy directly;
 * during one it advances two scratch hierarchies and blends them into the main one. When the fade
 * time is up, the main hierarchy takes over the incoming animation at the time it has reached.
 */
#include "animationset.h"

#include <algorithm>
#include <cstring>

#include "ResourceManager/resource.h"
#include "attribute.h"
#include "plugin/hanim/vphanim.h"
#include "skeleton.h"
#include "syscommands.h"
#include "tool/anim/vtanim.h"
#include "vpclump.h"

namespace VXS {

namespace {

// Takes the pointer by reference to null it, so a repeated call, as from Init and then the
// destructor, does not free twice.
void Destroy(VpHierarchy*& hierarchy) {
    if (hierarchy) VpHierarchyDestroy(hierarchy);
    hierarchy = nullptr;
}

// `animation` made current on the hierarchy at `time`.
void Start(VpHierarchy* hierarchy, VtAnimAnimation* animation, float time) {
    VtAnimInterpolatorAttachAnimation(hierarchy->interpolator, animation);
    // A time of 0 needs no seek, as the animation has just been attached.
    if (time != 0) VtAnimInterpolatorSetTime(hierarchy->interpolator, time);
}

}  // namespace

// The main hierarchy belongs to the clump, so just the two scratch ones are destroyed.
AnimationSetPlayer::~AnimationSetPlayer() {
    Destroy(fadeFrom);
    Destroy(fadeTo);
}

bool AnimationSetPlayer::Init(VpClump* clump) {
    VpHierarchy* h = clump ? BindClumpHierarchy(clump) : nullptr;
    if (!h) return false;
    // Set before the scratch hierarchies are created, because they copy these flags.
    h->flags |= kHierarchyUpdateModelling | kHierarchyUpdateLTMs;
    VpHierarchyAttachFrames(h);
    Destroy(fadeFrom);
    Destroy(fadeTo);
    // A second Init replaces the hierarchies but keeps the entries.
    mainHierarchy = h;
    fadeFrom = VpHierarchyCreateFromTemplate(h, h->flags, h->interpolator->maxKeySize);
    fadeTo = VpHierarchyCreateFromTemplate(h, h->flags, h->interpolator->maxKeySize);
    return true;
}

void AnimationSetPlayer::AddFromPacket(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        if (!CSystemCommands::IsResourceId(it.GetCommand())) continue;
        const char* type = nullptr;
        const char* name = nullptr;
        void* data = FindResourceById(it.GetCommand().GetString(), &type, nullptr, &name);
        // Resources of other types are passed over without taking an index. An entry starts at
        // normal speed and looping.
        if (data && type && std::strcmp(type, "vxID_HANIMANIMATION") == 0)
            entries.push_back({static_cast<VtAnimAnimation*>(data), 1.0f, kAnimationLoop, name});
    }
}

// The one range check that the accessors and Play rely on; -1 or Count() gives null.
const AnimationSetEntry* AnimationSetPlayer::Entry(int index) const {
    return index >= 0 && index < Count() ? &entries[size_t(index)] : nullptr;
}

void AnimationSetPlayer::SetSpeed(int index, float speed) {
    if (Entry(index)) entries[size_t(index)].speed = speed;
}

float AnimationSetPlayer::GetSpeed(int index) const { return Entry(index) ? Entry(index)->speed : 0; }

void AnimationSetPlayer::SetMode(int index, int mode) {
    if (Entry(index)) entries[size_t(index)].mode = mode;
}

// A missing entry also gives 0, the value of kAnimationLoop, so the result alone does not prove
// that the entry exists.
int AnimationSetPlayer::GetMode(int index) const { return Entry(index) ? Entry(index)->mode : 0; }

VtAnimAnimation* AnimationSetPlayer::GetAnimation(int index) const {
    return Entry(index) ? Entry(index)->animation : nullptr;
}

// With duplicate names the first entry wins. On failure *index is left unchanged.
bool AnimationSetPlayer::FindByName(const char* name, int* index) const {
    for (int i = 0; i < Count(); ++i) {
        const char* own = entries[size_t(i)].name;
        if (own && name && std::strcmp(own, name) == 0) {
            *index = i;
            return true;
        }
    }
    return false;
}

int AnimationSetPlayer::Play(int index) {
    const AnimationSetEntry* next = Entry(index);
    if (!next || !mainHierarchy || !fadeFrom || !fadeTo) return 0;
    if (!playing) {
        Start(mainHierarchy, next->animation, 0);
        current = index;
        playing = 1;
        return 1;
    }
    // The pose shown now becomes the start of the fade.
    const float time = (fading ? fadeTo : mainHierarchy)->interpolator->currentTime;
    // Needs the old `current`, so it must run before the index changes below. If C interrupts a
    // fade from A to B with B at 0.3 s, the new fade starts from B at 0.3 s and A drops out.
    Start(fadeFrom, entries[size_t(current)].animation, time);
    fadeElapsed = 0;
    fading = 1;
    previous = current;
    // Starts at 0 even when `index` is already current, so playing the same entry again fades into
    // its own restart.
    Start(fadeTo, next->animation, 0);
    current = index;
    return 1;
}

int AnimationSetPlayer::Advance(const AnimationSetEntry& entry, VpHierarchy* hierarchy, float seconds) {
    VtAnimInterpolator* interpolator = hierarchy->interpolator;
    stillRunning = 1;
    float dt = seconds * entry.speed;
    if (entry.mode == kAnimationPlayOnce) {
        const float now = interpolator->currentTime;
        // The step is cut to what is left: at 1.9 s of a 2 s animation, a step of 0.2 becomes 0.1.
        // The next step is then 0, and that is when the end is reported.
        dt = std::clamp(now + dt, 0.0f, entry.animation->duration) - now;
        if (dt == 0) stillRunning = 0;
    }
    // A negative speed plays backwards, and the step-back call takes the amount as a positive
    // number.
    if (dt >= 0)
        VtAnimInterpolatorAdvance(interpolator, dt);
    else
        VtAnimInterpolatorStepBack(interpolator, -dt);
    return stillRunning;
}

int AnimationSetPlayer::Update(float seconds) {
    if (!playing) return 0;
    const AnimationSetEntry& entry = entries[size_t(current)];
    if (fading) {
        fadeElapsed += seconds;
        // With a fade duration of 0 and a non-negative step this holds at once, so the division
        // below is not reached with 0.
        if (fadeElapsed >= fadeDuration) {
            // No return follows: the main hierarchy is also advanced by this step below.
            Start(mainHierarchy, entry.animation, fadeTo->interpolator->currentTime);
            fading = 0;
        } else {
            // The outgoing animation's result is dropped; the incoming one alone decides what
            // Update returns.
            Advance(entries[size_t(previous)], fadeFrom, seconds);
            const int running = Advance(entry, fadeTo, seconds);
            // The weight grows from 0 to 1: 0.1 s into a 0.4 s fade it is 0.25. The matrices must
            // be updated afterwards to show the blended pose.
            VtAnimInterpolatorBlend(mainHierarchy->interpolator, fadeFrom->interpolator, fadeTo->interpolator,
                                    fadeElapsed / fadeDuration);
            VpHierarchyUpdateMatrices(mainHierarchy);
            return running;
        }
    }
    const int running = Advance(entry, mainHierarchy, seconds);
    VpHierarchyUpdateMatrices(mainHierarchy);
    return running;
}

// Counts the leading keys at time 0 and wants exactly numNodes of them in each entry. An empty set
// matches.
bool AnimationSetPlayer::MatchesHierarchy(const VpHierarchy* hierarchy) const {
    for (const AnimationSetEntry& e : entries) {
        int atZero = 0;
        while (atZero < e.animation->numKeys && VtAnimAnimationKey(e.animation, atZero)->time == 0) ++atZero;
        if (atZero != hierarchy->numNodes) return false;
    }
    return true;
}

}  // namespace VXS
