// The 2D toolkit open on a PS2 camera of the display's size (the toolkit's
// pipes install the fast drawing routines), for tests that draw 2D scenes on
// the console.
#pragma once

#include <cmath>
#include <functional>

#include "ps2worldfixture.h"
#include "ps2worldsupport.h"
#include "tool/2d/vt2d.h"
#include "vpfast2d.h"

namespace skytest {

// The toolkit open on a camera of the display's size; 2D points map to
// pixels through the device metric.
struct Toolkit {
    Camera screen;
    VxV2d xStep{}, yStep{}, origin{};
    Vt2dBrush *brush = nullptr;
    Vt2dPath *path = nullptr;

    Toolkit()
    {
        EXPECT_TRUE(Vt2dOpen(screen.camera));
        Vt2dDeviceGetMetric(&xStep, &yStep, &origin);
        brush = Vt2dBrushCreate();
        path = Vt2dPathCreate();
    }
    ~Toolkit()
    {
        Vt2dPathDestroy(path);
        Vt2dBrushDestroy(brush);
        Vt2dClose();
    }
    // 2D units a pixel spans across and down.
    VxReal unit() const { return std::hypot(xStep.x, xStep.y); }
    VxReal unitY() const { return std::hypot(yStep.x, yStep.y); }
    // The 2D point at the centre of pixel (px, py), rows counted from the
    // top (the metric's origin is the bottom left corner, its y step up).
    VxV2d at(VxReal px, VxReal py) const
    {
        const VxReal up = VxReal(screen.colour->height) - (py + 0.5f);
        return {origin.x + (px + 0.5f) * xStep.x + up * yStep.x,
                origin.y + (px + 0.5f) * xStep.y + up * yStep.y};
    }
    void colour(VxRGBA c) { Vt2dBrushSetColours(brush, &c, &c, &c, &c); }
    const ps2::gs::Picture &frame(const std::function<void()> &draw)
    {
        return DrawCameraFrame(screen.camera, draw);
    }
};

} // namespace skytest
