// The 2D stroke, text and fill pipes: the 2D toolkit sends path nodes or
// characters through them and VU1 builds the screen geometry (quads,
// stroke widths, texture coordinates) itself. The pipes' own brush and font
// records are what the toolkit's fast drawing routines make of its brushes
// and fonts for a draw.
#pragma once

#include "pipe/p2/vxim3d.h"
#include "tool/2d/vt2d.h"
#include "ps2all.h"
#include "ps2allvu1.h"
#include "vppds.h"

struct VxCamera;
struct VxTexture;
struct VxRaster;

// One corner of a brush: colour components 0-255 and texture coordinates.
struct Vt2dPipeCorner {
    VxReal red, green, blue, alpha, u, v;
};

// Corners 0-3 at the draw frame's (0, 0), (1, 0), (0, 1) and (1, 1); a
// stroke's two sides take corners 0 and 1.
struct Vt2dPipeBrush {
    Vt2dPipeCorner corners[4];
    VxTexture *texture; // null: untextured
    VxReal width;       // full width of a stroke
};

struct Vt2dPipeGlyph {
    VxReal advance;
    VxRaster *raster;
    VxReal ua, va; // one corner in the glyph's texture
    VxReal ub, vb; // the opposite corner
};

constexpr VxUInt32 vt2dPIPEFONTWIDE = 0x2; // 16-bit character codes

struct Vt2dPipeFont {
    VxReal spacing; // added after every character
    VxUInt32 flags;
    VxInt16 map[128]; // glyph indices; negative: none
    VxInt32 firstExtended;
    VxInt32 extendedCount;
    const VxInt16 *extendedMap;
    const Vt2dPipeGlyph *glyphs;
};

// The drawing state the 2D pipes read. The 2D toolkit fills it, sets the
// Im3D state's vertex count, vertex pointer and stride 20 and executes the
// stroke, text or fill object pipe with the Im3D state.
struct Vt2dPipeState {
    VxUInt32 transformFlags; // Im3D transform flags; bit 2 no clipping
    VxReal layerDepth;
    VxCamera *boundCamera; // its projection chooses the program
    const Vt2dPipeBrush *brush;
    const Vt2dPipeFont *font;      // text only
    const VxUInt8 *text;           // next character; advanced by the text instance
    const Vt2dPathNode *nodes;     // first node (stroke, fill)
    const Vt2dPathNode *backNode;  // last node (fill)
    VxReal pathValue, lengthValue; // sent to VU1
    VxReal penOffset;              // text: pen at the run's start; then its advance
    VxReal fillFrame[4];           // {x, y, 1/width, 1/height}
    VxUInt32 vertexCount;          // stroke, fill: vertices; text: characters
    VxUInt32 batchCount;   // stroke: 40-vertex batches followed by another; text: chars / 12
    VxMatrix deviceMatrix; // the 2D transform with the screen set-up
};

Vt2dPipeState *_vt2dPipeState();

// VU1 memory of the 2D programs (quadword addresses).
constexpr VxUInt32 vpPDS2DVU1CONSTANTS = 975; // through 984
constexpr VxUInt32 vpPDS2DVU1SCRATCH = 480;   // expanded triangles, up to the output
constexpr VxUInt32 vpPDS2DVU1OUTPUT = 552;    // GIF packets, up to the constants
constexpr uint32_t vpPDS2DVU1IDBASE = 0x53B71200u;

VxBool VpPds2DStrokeSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
VxBool VpPds2DFontSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
VxBool VpPds2DFillSetup(VxPs2AllPipeData *record, VxMatrix **transformSlot);
VxBool VpPds2DStrokeInstance(VxPs2AllPipeData *record, void **clusterData);
VxBool VpPds2DFontInstance(VxPs2AllPipeData *record, void **clusterData);
VxBool VpPds2DFillInstance(VxPs2AllPipeData *record, void **clusterData);
// The workers: fill the two cluster arrays from the pipe state and upload
// the draw's constants; 0 (the draw fails) when the constants cannot be
// sent.
VxBool _vpPds2DStrokeInstance(void *a6, void *a7);
VxBool _vpPds2DFontInstance(void *a6, void *a7);
VxBool _vpPds2DFillInstance(void *a6, void *a7);
void VpPds2DBridge(VxPs2AllPipeData *record);

extern VxClusterDefinition vpClPS2stroke1, vpClPS2stroke2, vpClPS2font1, vpClPS2font2, vpClPS2fill1,
    vpClPS2fill2;
// The program uploads of each pipe: 0 perspective, 1 parallel.
extern const void *const vpPds2DStrokeVuCode[2];
extern const void *const vpPds2DFontVuCode[2];
extern const void *const vpPds2DFillVuCode[2];
