// Debug lines: coloured 3D segments queued by writing records and the count
// directly, clipped by the view's guard planes and drawn over the picture at
// the end of the frame's region; each draw empties the queue.
#pragma once
#include "MathLib.h"
#include "types.h"

class TRenderer;

class TLinePlatformSpecific {
public:
    TLinePlatformSpecific();

    u64 mGifTag[2];
};

class DbgLineRender : public TLinePlatformSpecific {
public:
    struct Line {
        MathLib::Vec4f start, startColour, end, endColour;  // colours on the GS scale (0x80 full)
    };

    explicit DbgLineRender(int capacity);
    ~DbgLineRender();
    DbgLineRender(const DbgLineRender&) = delete;
    DbgLineRender& operator=(const DbgLineRender&) = delete;

    void RenderLines(TRenderer* r);

    Line* mLines;
    i32 mCount = 0;
    i32 mCapacity;
};

// The renderer's debug lines (room for 100).
extern DbgLineRender gDbgLines;
