// A fixture that opens the 2D toolkit over a camera with a 640 x 448
// frame buffer, and Im3D pipelines that record what strokes submit.
#pragma once
#include <vector>

#include "tool/2d/vt2d.h"
#include "vxcamera.h"
#include "worldtestsupport.h"

namespace twodtest {

// One Im3D batch: the vertices as submitted, the transform's matrix and
// flags, and the primitive and indices it was rendered with (type 0: not
// rendered).
struct Batch {
    std::vector<VxIm3DVertex> vertices;
    VxMatrix matrix;
    VxUInt32 flags;
    VxUInt32 primType;
    std::vector<VxUInt16> indices;
};
extern std::vector<Batch> batches;

class TwoDTest : public vxtest::WorldTest {
protected:
    VxCamera *camera = nullptr;
    VxFrame *frame = nullptr;
    VxRaster *raster = nullptr;
    struct VxPipeline *transformPipe = nullptr;
    struct VxPipeline *renderPipe = nullptr;

    void SetUp() override;
    void TearDown() override;
    // A camera with a frame and a frame buffer of the given size.
    VxCamera *makeCamera(VxInt32 width, VxInt32 height, VxV2d viewWindow, VxInt32 projection);
    void destroyCamera(VxCamera *c);
    // Installs the recording Im3D pipelines and begins a camera update.
    void beginRecording();
    void endRecording();
};

// Maps a 2D point through the device matrix.
VxV3d toDevice(VxReal x, VxReal y, VxReal z = 0.0f);

} // namespace twodtest
