// Message and visibility tracks.
#include "animblend/animtracks.h"

#include <cstring>
#include <new>

#include "event/gevent.h"
#include "plugin/hanim/vphanim.h"
#include "tokenizer/tokenizer.h"
#include "vpclump.h"
#include "vxframe.h"

namespace VXS::MG {

namespace {

// Reads message and visibility tracks from text, ties their nodes to a clump and plays them
// against the animation's time. Read checks each count against the text that is left before
// allocating for it, then turns frame numbers into seconds. Bind matches node ids to frames or
// atomics, and nodes without a match are passed over by Update. The message track remembers the
// last time it saw, so that it can fire only the keys passed since then; the visibility track
// works out its state afresh from the time alone. Read must come before Bind, and Bind before
// Update has any effect.
bool IsTrackBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsTrackLineEnd(char c) { return c == '\r' || c == '\n'; }

// Words from the cursor to the end of its line.
uint64_t WordsLeftOnLine(const char* cursor) {
    // The result is 64 bits wide, so callers can compare it with sums and doubled 32-bit counts
    // that cannot wrap.
    uint64_t words = 0;
    for (;;) {
        while (IsTrackBlank(*cursor) && !IsTrackLineEnd(*cursor)) ++cursor;
        if (*cursor == '\0' || IsTrackLineEnd(*cursor)) return words;
        ++words;
        while (*cursor != '\0' && !IsTrackBlank(*cursor)) ++cursor;
    }
}

// Lines that may still follow the cursor's line: every one starts after a
// line end.
uint64_t LinesAfter(const char* cursor) {
    // A "\r\n" pair counts once, at its '\n': "a\r\nb\nc" gives 2.
    uint64_t lines = 0;
    for (; *cursor; ++cursor)
        if (*cursor == '\n' || (*cursor == '\r' && cursor[1] != '\n')) ++lines;
    return lines;
}

// The header line: count, two numbers that must be there, and the frame
// time when given.
template <typename Count, typename ReadCount>
bool ReadTrackHeader(const char*& cursor, Count* count, float* frameTime, ReadCount readCount) {
    // Both numbers go into the same variable and are thrown away; they are read so that a header
    // without them is refused.
    float dropped = 0;
    if (!readCount(cursor, count) || !ReadFloat(cursor, &dropped) || !ReadFloat(cursor, &dropped))
        return false;
    if (!ReadFloat(cursor, frameTime)) *frameTime = kTrackDefaultFrameTime;
    return true;
}

VxFrame* BindMessageFrames(VxFrame* frame, void* data) {
    auto* track = static_cast<AnimMessageTrack*>(data);
    const auto id = uint32_t(VpFrameNodeId(frame));
    // The search stops at the first entry with this id, so a second entry with the same id stays
    // unbound and fires nothing.
    for (uint32_t i = 0; i < track->nodeCount; ++i) {
        if (track->nodes[i].nodeId == id) {
            track->nodes[i].frame = frame;
            break;
        }
    }
    // The walk recurses through the children, so it reaches the whole tree below the frame Bind
    // started from.
    VxFrameForAllChildren(frame, BindMessageFrames, data);
    return frame;
}

VpAtomic* BindVisibilityAtomic(VpAtomic* atomic, void* data) {
    auto* track = static_cast<VisibilityTrack*>(data);
    VxFrame* frame = VpAtomicGetFrame(atomic);
    if (!frame) return atomic;
    const int32_t id = VpFrameNodeId(frame);
    for (int32_t i = 0; i < track->nodeCount; ++i) {
        if (track->nodes[i].nodeId == id) {
            // When several atomics sit on frames with the same id, the one visited last replaces
            // the others.
            track->nodes[i].atomic = atomic;
            break;
        }
    }
    return atomic;
}

}  // namespace

VpAtomic* HiddenRenderCallback(VpAtomic* atomic) { return atomic; }

AnimMessageTrack::~AnimMessageTrack() {
    // nodeCount and the inner counts are set only once their arrays exist, and the arrays start
    // zeroed, so a track whose Read stopped half way is freed correctly.
    for (uint32_t i = 0; nodes && i < nodeCount; ++i) {
        MessageTrackNode& node = nodes[i];
        delete[] node.keys;
        for (uint32_t n = 0; node.names && n < node.nameCount; ++n) delete[] node.names[n];
        delete[] node.names;
    }
    delete[] nodes;
}

bool AnimMessageTrack::Read(const char* text) {
    const char* cursor = text;
    uint32_t count = 0;
    float frameTime = 0;
    if (!ReadTrackHeader(cursor, &count, &frameTime,
                         [](const char*& c, uint32_t* out) { return ReadUInt(c, out); }))
        return false;
    // One line per node: a count the text cannot hold is refused before
    // anything is allocated for it.
    if (count == 0 || count > LinesAfter(cursor)) return false;
    nodes = new (std::nothrow) MessageTrackNode[count]{};
    if (!nodes) return false;
    nodeCount = count;
    for (uint32_t i = 0; i < nodeCount; ++i) {
        MessageTrackNode& node = nodes[i];
        SkipToNextLine(cursor);
        SkipWord(cursor);
        uint32_t nameCount = 0, keyCount = 0;
        if (!ReadUInt(cursor, &node.nodeId) || !ReadUInt(cursor, &nameCount)) return false;
        // The names and the key count must be on the line; the keys after
        // them, two words each.
        const uint64_t words = WordsLeftOnLine(cursor);
        // This also keeps the subtraction below from going under zero. Two names and three keys
        // need 2 + 1 + 6 = 9 words: 9 - 2 - 1 leaves 6, which is just enough.
        if (uint64_t(nameCount) + 1 > words) return false;
        // A second cursor runs ahead to the key count, while the first stays at the names, which
        // are copied only after both counts have passed.
        const char* ahead = cursor;
        for (uint32_t n = 0; n < nameCount; ++n) SkipWord(ahead);
        if (!ReadUInt(ahead, &keyCount) || 2 * uint64_t(keyCount) > words - nameCount - 1) return false;
        node.names = new (std::nothrow) char* [nameCount] {};
        if (!node.names) return false;
        node.nameCount = nameCount;
        node.keys = new (std::nothrow) MessageKey[keyCount]{};
        if (!node.keys) return false;
        node.keyCount = keyCount;
        for (uint32_t n = 0; n < nameCount; ++n) {
            char word[kTokenSize];
            if (!ReadWord(cursor, word)) return false;
            // A word longer than the reader's buffer would be cut in two.
            if (*cursor != '\0' && !IsTrackBlank(*cursor)) return false;
            const size_t length = std::strlen(word);
            if (length > size_t(kTrackMaxNameLength)) return false;
            node.names[n] = new (std::nothrow) char[length + 1];
            if (!node.names[n]) return false;
            std::memcpy(node.names[n], word, length + 1);
        }
        // Steps over the key count, already read through the other cursor.
        SkipWord(cursor);
        for (uint32_t k = 0; k < keyCount; ++k) {
            float frame = 0;
            uint32_t number = 0;
            if (!ReadFloat(cursor, &frame) || !ReadUInt(cursor, &number)) return false;
            node.keys[k].time = frame * frameTime;
            // The text numbers names from 1. A 0 wraps to the largest uint32_t, which the range
            // test in Update leaves out.
            node.keys[k].nameIndex = number - 1;
        }
    }
    return true;
}

void AnimMessageTrack::Bind(VpClump* clump) {
    VxFrame* root = clump ? VpClumpGetFrame(clump) : nullptr;
    if (root) VxFrameForAllChildren(root, BindMessageFrames, this);
}

void AnimMessageTrack::Update(float time) {
    // Time running backwards means a loop or a restart; -1 lies before a key at time 0, so that
    // key can fire again.
    if (time < lastTime) lastTime = -1.0f;
    for (uint32_t i = 0; i < nodeCount; ++i) {
        const MessageTrackNode& node = nodes[i];
        if (!node.frame) continue;
        for (uint32_t k = 0; k < node.keyCount; ++k) {
            const MessageKey& key = node.keys[k];
            // The interval is open at the start and closed at the end, so a key exactly at this
            // update's time fires now and not again next time.
            if (lastTime < key.time && key.time <= time && key.nameIndex < node.nameCount) {
                SendGameEvent(GameEventIdFromName(node.names[key.nameIndex]), node.frame);
            } else if (time < key.time) {
                // Stopping here relies on the keys being in rising time order, which Read takes
                // from the text without sorting.
                break;
            }
        }
    }
    lastTime = time;
}

VisibilityTrack::~VisibilityTrack() {
    for (int32_t i = 0; nodes && i < nodeCount; ++i) delete[] nodes[i].keys;
    delete[] nodes;
}

bool VisibilityTrack::Read(const char* text) {
    const char* cursor = text;
    int count = 0;
    float frameTime = 0;
    if (!ReadTrackHeader(cursor, &count, &frameTime,
                         [](const char*& c, int* out) { return ReadInt(c, out); }))
        return false;
    if (count <= 0 || uint64_t(count) > LinesAfter(cursor)) return false;
    nodes = new (std::nothrow) VisibilityTrackNode[size_t(count)]{};
    if (!nodes) return false;
    nodeCount = count;
    for (int32_t i = 0; i < nodeCount; ++i) {
        VisibilityTrackNode& node = nodes[i];
        SkipToNextLine(cursor);
        SkipWord(cursor);
        int id = 0, keyCount = 0;
        if (!ReadInt(cursor, &id) || !ReadInt(cursor, &keyCount)) return false;
        node.nodeId = id;
        // The sign is tested first, because a negative count cast to uint64_t would become huge.
        if (keyCount < 0 || 2 * uint64_t(keyCount) > WordsLeftOnLine(cursor)) return false;
        node.keys = new (std::nothrow) VisibilityKey[size_t(keyCount)]{};
        if (!node.keys) return false;
        node.keyCount = keyCount;
        for (int32_t k = 0; k < keyCount; ++k) {
            float frame = 0;
            if (!ReadFloat(cursor, &frame) || !ReadUInt(cursor, &node.keys[k].shown)) return false;
            node.keys[k].time = frame * frameTime;
        }
    }
    return true;
}

void VisibilityTrack::Bind(VpClump* clump) {
    if (clump) VpClumpEachAtomic(clump, BindVisibilityAtomic, this);
}

void VisibilityTrack::Update(float time) {
    for (int32_t i = 0; i < nodeCount; ++i) {
        const VisibilityTrackNode& node = nodes[i];
        if (!node.atomic) continue;
        uint32_t shown = 1;
        // The last key at or before the time decides, and before the first key the atomic is
        // shown. With keys 0.5 s -> 0 and 1.0 s -> 1, time 0.2 shows it, 0.7 hides it and 1.2
        // shows it again.
        for (int32_t k = 0; k < node.keyCount && node.keys[k].time <= time; ++k) shown = node.keys[k].shown;
        VpAtomicSetRenderCallback(node.atomic, shown ? VpAtomicDefaultRenderCallback : HiddenRenderCallback);
    }
}

}  // namespace VXS::MG
