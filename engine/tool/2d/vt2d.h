// The 2D toolkit: resolution-independent paths, strokes and triangulation
// drawn through immediate-mode 3D in front of a bound camera.
#pragma once

#include "pipe/p2/vxim3d.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "plcore/vxtypes.h"

struct VxCamera;
struct VxTexture;
struct VpMaterial;
struct VpGeometry;

// The render state of the texture raster.
constexpr VxInt32 vt2dRENDERSTATETEXTURERASTER = 1;

// A colour component as a byte: truncated, held to 0-255 (stored colours
// may hold any value; not a number gives 0).
inline VxUInt8 _vt2dColourByte(VxReal v)
{
    return v >= 255.0f ? VxUInt8(255) : (v > 0.0f ? VxUInt8(VxInt32(v)) : VxUInt8(0));
}

// Error source id of the toolkit.
constexpr VxInt32 vt2dMODULE = 0x190;

constexpr VxInt32 vt2dCTMSTACKSIZE = 32;
constexpr VxInt32 vt2dIM3DVERTICES = 256;

// ---------------------------------------------------------------------------
// Paths

enum Vt2dPathNodeType : VxInt32 {
    vt2dPATHNODEMOVE = 0,
    vt2dPATHNODELINE = 1,
    vt2dPATHNODECURVE = 2,
};

// One node; also the node record of the path chunk.
struct Vt2dPathNode {
    VxInt32 type;
    VxReal x, y;
    VxReal nx, ny; // join vector
    VxReal distance;
};
static_assert(sizeof(Vt2dPathNode) == 24);
static_assert(offsetof(Vt2dPathNode, x) == 4);
static_assert(offsetof(Vt2dPathNode, nx) == 12);
static_assert(offsetof(Vt2dPathNode, distance) == 20);

// A sub-path; the head of a chain stands for the whole path.
struct Vt2dPath {
    void *nodes;      // VxGrowList (editable) or Vt2dPathNode array (fixed)
    VxInt32 numNodes; // -1 while editable
    VxInt32 closed;
    VxInt32 flat;
    VxReal inset;
    Vt2dPath *next;
    Vt2dPath *current; // in the head: the sub-path receiving nodes
};

constexpr VxUInt32 vt2dID_PATH = 0x1a1;
constexpr VxUInt32 vt2dPATHFLAG_CLOSED = 0x1;
constexpr VxUInt32 vt2dPATHFLAG_FLAT = 0x2;
constexpr VxUInt32 vt2dPATHFLAG_NEXT = 0x4;

// Body header of the path chunk.
struct Vt2dPathChunkHeader {
    VxUInt32 version;
    VxUInt32 numNodes;
    VxUInt32 flags;
    VxReal inset;
};
static_assert(sizeof(Vt2dPathChunkHeader) == 16);
static_assert(offsetof(Vt2dPathChunkHeader, inset) == 12);

Vt2dPath *Vt2dPathCreate();
VxBool Vt2dPathDestroy(Vt2dPath *path);
Vt2dPath *Vt2dPathEmpty(Vt2dPath *path);
Vt2dPath *Vt2dPathMoveto(Vt2dPath *path, VxReal x, VxReal y);
Vt2dPath *Vt2dPathLineto(Vt2dPath *path, VxReal x, VxReal y);
Vt2dPath *Vt2dPathCurveto(Vt2dPath *path, VxReal x1, VxReal y1, VxReal x2, VxReal y2, VxReal x3,
                          VxReal y3);
Vt2dPath *Vt2dPathRLineto(Vt2dPath *path, VxReal dx, VxReal dy);
Vt2dPath *Vt2dPathRCurveto(Vt2dPath *path, VxReal dx1, VxReal dy1, VxReal dx2, VxReal dy2,
                           VxReal dx3, VxReal dy3);
Vt2dPath *Vt2dPathClose(Vt2dPath *path);
Vt2dPath *Vt2dPathRect(Vt2dPath *path, VxReal x, VxReal y, VxReal w, VxReal h);
Vt2dPath *Vt2dPathRoundRect(Vt2dPath *path, VxReal x, VxReal y, VxReal w, VxReal h, VxReal radius);
Vt2dPath *Vt2dPathOval(Vt2dPath *path, VxReal x, VxReal y, VxReal w, VxReal h);
Vt2dPath *Vt2dPathCopy(Vt2dPath *dst, const Vt2dPath *src);
Vt2dPath *Vt2dPathDuplicate(const Vt2dPath *src);
Vt2dPath *Vt2dPathMorph(Vt2dPath *dst, const Vt2dPath *from, const Vt2dPath *to, VxReal t);
Vt2dPath *Vt2dPathInset(Vt2dPath *path, VxReal inset);
Vt2dPath *Vt2dPathFlatten(Vt2dPath *path);
Vt2dPath *Vt2dPathGetBBox(Vt2dPath *path, VxReal *rect);
VxBool Vt2dPathContainsPoint(const VxV2d *point, const Vt2dPath *path);
Vt2dPath *Vt2dPathStreamWrite(Vt2dPath *path, VxStream *stream);
Vt2dPath *Vt2dPathStreamRead(VxStream *stream);
Vt2dPath *Vt2dPathStreamReadInto(Vt2dPath *path, VxStream *stream);
VxUInt32 Vt2dPathStreamGetSize(const Vt2dPath *path);
VxBool Vt2dPathSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);

// Node access for either form.
VxInt32 _vt2dPathNodeCount(const Vt2dPath *path);
Vt2dPathNode *_vt2dPathNodes(const Vt2dPath *path);

Vt2dPath *_vt2dPathFlattenInto(Vt2dPath *dst, const Vt2dPath *src);
Vt2dPath *_vt2dPathGetScratch();
VxReal *_vt2dPathExtendBBox(const Vt2dPath *path, VxReal *box);
VxReal *_vt2dPathAccumulateBBox(const Vt2dPath *path, VxReal *box);
Vt2dPath *_vt2dPathMakeGrowable(Vt2dPath *path);
Vt2dPath *_vt2dPathMakeFixed(Vt2dPath *path);
Vt2dPath *_vt2dPathDropSinglePoints(Vt2dPath *path);
VxBool _vt2dPathModuleOpen();
VxBool _vt2dPathModuleClose();

// ---------------------------------------------------------------------------
// Brushes

struct Vt2dBrushSlot {
    VxRGBAReal colour;
    VxTexCoords uv;
};
static_assert(sizeof(Vt2dBrushSlot) == 24);

constexpr VxUInt32 vt2dBRUSHFLAG_GRADIENT = 0x1;
constexpr VxUInt32 vt2dBRUSHFLAG_TEXCOORDS = 0x2;

// Slot 0: d; slot 1: c - d; slot 2: a; slot 3: b - a, for corners a, b, c,
// d at (u, v) = (0, 0), (1, 0), (1, 1), (0, 1).
constexpr VxUInt32 vt2dID_BRUSH = 0x1a2;

// Fixed part of the brush chunk's body.
struct Vt2dBrushChunkRecord {
    VxUInt32 version;
    Vt2dBrushSlot slot[4];
    VxUInt32 flags;
    VxReal width;
    VxUInt32 textured;
};
static_assert(sizeof(Vt2dBrushChunkRecord) == 112);
static_assert(offsetof(Vt2dBrushChunkRecord, flags) == 100);
static_assert(offsetof(Vt2dBrushChunkRecord, textured) == 108);

struct Vt2dBrush {
    Vt2dBrushSlot slot[4];
    VxRGBA colour; // slot 0's colour truncated
    VxUInt32 flags;
    VxTexture *texture;
    VpMaterial *material;
    VxReal width;
    VxInt32 refCount;
};

Vt2dBrush *Vt2dBrushCreate();
VxBool Vt2dBrushDestroy(Vt2dBrush *brush);
Vt2dBrush *Vt2dBrushSetColours(Vt2dBrush *brush, const VxRGBA *a, const VxRGBA *b, const VxRGBA *c,
                               const VxRGBA *d);
Vt2dBrush *Vt2dBrushSetTexCoords(Vt2dBrush *brush, const VxTexCoords *a, const VxTexCoords *b,
                                 const VxTexCoords *c, const VxTexCoords *d);
Vt2dBrush *Vt2dBrushSetTexture(Vt2dBrush *brush, VxTexture *texture);
VxBool Vt2dBrushSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);
Vt2dBrush *Vt2dBrushStreamWrite(Vt2dBrush *brush, VxStream *stream);
VxUInt32 Vt2dBrushStreamGetSize(const Vt2dBrush *brush);
Vt2dBrush *Vt2dBrushStreamRead(VxStream *stream);
Vt2dBrush *_vt2dBrushStreamReadInto(Vt2dBrush *brush, VxStream *stream);
// Finds the next brush chunk and reads its body into the brush.
Vt2dBrush *_vt2dBrushFindAndRead(Vt2dBrush *brush, VxStream *stream);
// Each colour slot := saved x multiply + offset (0-255 units), clamped to
// 0-255; the byte colour follows slot 0.
Vt2dBrush *_vt2dBrushSetTransformedColours(Vt2dBrush *brush, const VxRGBAReal *slot2,
                                           const VxRGBAReal *slot3, const VxRGBAReal *slot1,
                                           const VxRGBAReal *slot0, const VxRGBAReal *multiply,
                                           const VxRGBAReal *offset);
// The material geometry builds give the brush's paths, made on first use
// (white for a gradient brush, else the brush's colour) and kept by the
// brush; the caller gets a reference of its own.
VpMaterial *_vt2dBrushTakeMaterial(Vt2dBrush *brush);
// Puts back four saved colour slots and the byte colour of slot 0.
Vt2dBrush *_vt2dBrushRestoreColours(Vt2dBrush *brush, const VxRGBAReal saved[4]);
VxBool _vt2dBrushOpen();
VxBool _vt2dBrushClose();
// Render states 1 (raster), 9 (filter) and 2 (address mode, 0 when the U and
// V modes differ) from the brush's texture; state 1 none without one.
void _vt2dBrushSetTextureStates(const Vt2dBrush *brush);

// ---------------------------------------------------------------------------
// Strokes

// The fast stroke of the PS2 2D pipelines; the toolkit's stroke entry
// forwards to it. Installed by the pipelines when they open.
typedef Vt2dPath *(*Vt2dPathStrokeFastFunction)(Vt2dPath *path, Vt2dBrush *brush);
Vt2dPathStrokeFastFunction Vt2dPathSetStrokeFastFunction(Vt2dPathStrokeFastFunction function);

Vt2dPath *Vt2dPathStroke(Vt2dPath *path, Vt2dBrush *brush);
Vt2dPath *_vt2dPathStrokeIm3D(Vt2dPath *path, Vt2dBrush *brush);
// Writes the stroke of a ring of flat sub-paths (linked in a circle through
// `next`) into the geometry from the counters' positions and advances them.
void _vt2dPathStrokeIntoGeometry(Vt2dPath *member, Vt2dBrush *brush, VpGeometry *geometry,
                                 VxInt32 *vertexCounter, VxInt32 *triangleCounter);

// The two stroke vertices of node k of a flat sub-path: A (v = 1 edge) and
// B (v = 0 edge). `gradientColour` selects the brush's interpolated colour
// over the plain one (`plain`).
void _vt2dStrokeVertexPair(const Vt2dPathNode *node, VxReal t, VxReal width, VxReal inset, VxReal z,
                           const Vt2dBrush *brush, const VxRGBA *plain, VxIm3DVertex *a,
                           VxIm3DVertex *b);

// ---------------------------------------------------------------------------
// Fills

typedef Vt2dPath *(*Vt2dPathFillFastFunction)(Vt2dPath *path, Vt2dBrush *brush);
Vt2dPathFillFastFunction Vt2dPathSetFillFastFunction(Vt2dPathFillFastFunction function);

Vt2dPath *Vt2dPathFill(Vt2dPath *path, Vt2dBrush *brush);
Vt2dPath *Vt2dPathFillIm3D(Vt2dPath *path, Vt2dBrush *brush);
// Writes the fill of a ring of closed flat sub-paths (linked in a circle
// through `next`, visited from the member's successor round to it) into the
// geometry from the counters' positions and advances them. Sub-paths of
// fewer than 3 points add nothing.
void _vt2dPathFillIntoGeometry(Vt2dPath *member, Vt2dBrush *brush, VpGeometry *geometry,
                               VxInt32 *vertexCounter, VxInt32 *triangleCounter);
// Vertices and triangles a filled sub-path of n points adds to a geometry.
VxInt32 _vt2dFillVertexCount(VxInt32 n);
VxInt32 _vt2dFillTriangleCount(VxInt32 n);

// The prebuilt PS2 2D pipes, fetched when the toolkit opens.
constexpr VxUInt32 vt2dPIPE_STROKE = 0x1001a;
constexpr VxUInt32 vt2dPIPE_FONT = 0x1001c;
constexpr VxUInt32 vt2dPIPE_FILL = 0x1001e;
VxBool _vt2dPipesOpen();
VxBool _vt2dPipesClose();

// ---------------------------------------------------------------------------
// Triangulation

Vt2dPath *Vt2dTriangulatePath(Vt2dPath *path, VxInt32 *numTriangles, VxUInt32 *indices);
VxBool Vt2dTriSetVertexFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);
VxBool Vt2dTriSetPolygonFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);
VxBool _vt2dTriOpen();
VxBool _vt2dTriClose();

// ---------------------------------------------------------------------------
// Fonts

struct VxTexDictionary;
struct VxRaster;
struct VxFileInterface;
struct Vt2dFont;

constexpr VxUInt32 vt2dID_FONT = 0x190;
constexpr VxInt32 vt2dFONTKIND_BITMAP = 0;
constexpr VxInt32 vt2dFONTKIND_OUTLINE = 1;
constexpr VxUInt32 vt2dFONTFLAG_UNICODE = 0x2;
constexpr VxInt32 vt2dFONTPATHLENGTH = 128;

struct Vt2dFontGlyph {
    VxReal width; // advance, in height units
    VxRaster *raster;
    VxReal ul, vt, ur, vb;
    Vt2dPath *path;
    VxUInt8 textureName;
};

typedef Vt2dFont *(*Vt2dFontRenderFunction)(Vt2dFont *font, const void *string, VxV2d *anchor,
                                            Vt2dBrush *brush, VxReal height);
typedef Vt2dFont *(*Vt2dFontReadFunction)(const char *name);

struct Vt2dFont {
    VxInt32 kind;
    VxReal height;
    VxReal baseline;
    VxReal intergap;
    VxUInt32 flags;
    VxTexDictionary *texDictionary;
    VxInt16 charMap[128];
    VxInt32 extendedFirst;
    VxInt32 extendedCount;
    VxInt16 *extendedMap;
    VxInt32 numGlyphs;
    VxGrowList *glyphs; // of Vt2dFontGlyph
    Vt2dFontRenderFunction render;
    VxUInt32 reserved[2];
};

struct Vt2dFontDictionaryEntry {
    char *name;
    Vt2dFont *font;
    Vt2dFontDictionaryEntry *next;
};

Vt2dFont *Vt2dFontStreamRead(VxStream *stream);
Vt2dFont *Vt2dFontStreamWrite(Vt2dFont *font, VxStream *stream);
VxUInt32 Vt2dFontStreamGetSize(const Vt2dFont *font);
VxBool Vt2dFontDestroy(Vt2dFont *font);
Vt2dFont *Vt2dFontShow(Vt2dFont *font, const void *string, VxV2d *anchor, Vt2dBrush *brush,
                       VxReal height);
Vt2dFont *Vt2dFontFlow(Vt2dFont *font, const void *string, const VxReal *box, VxInt32 justification,
                       Vt2dBrush *brush, VxReal height);
VxReal Vt2dFontGetStringWidth(Vt2dFont *font, const void *string, VxReal height);
Vt2dFont *Vt2dFontGetStringMetrics(Vt2dFont *font, const void *string, VxReal *width,
                                   VxInt32 *count);
VxReal Vt2dFontGetNativeHeight(Vt2dFont *font);
Vt2dFont *Vt2dFontSetIntergapSpacing(Vt2dFont *font, VxReal intergap);
VxBool Vt2dFontIsUnicode(const Vt2dFont *font);
VxBool Vt2dFontNoOp();
const char *Vt2dFontSetPath(const char *path);
VxBool Vt2dFontSetReadCallback(Vt2dFontReadFunction function);
Vt2dFontReadFunction Vt2dFontGetReadCallback();
Vt2dFont *_vt2dFontCallReadCallback(const char *name);
Vt2dFont *Vt2dFontDictionaryFind(const char *name);
Vt2dFontDictionaryEntry *Vt2dFontDictionaryFindOrLoad(const char *name);
Vt2dFontDictionaryEntry *_vt2dFontDictionaryAdd(const char *name, Vt2dFont *font);
VxBool Vt2dFontSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);
VxBool Vt2dFontDictionarySetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);
VxBool _vt2dFontOpen();
VxBool _vt2dFontClose();

// A new font record with the defaults (Im3D bitmap renderer, no glyphs).
Vt2dFont *_vt2dFontCreate();
// Glyph of a character code, or null when it has none.
Vt2dFontGlyph *_vt2dFontGetGlyph(Vt2dFont *font, VxInt32 code);
// Reads the next character of a string in the font's character width; returns
// the code (0 at the end) and advances *cursor past it.
VxInt32 _vt2dFontNextChar(const Vt2dFont *font, const VxUInt8 **cursor);

Vt2dFont *_vt2dFontRenderIm3D(Vt2dFont *font, const void *string, VxV2d *anchor, Vt2dBrush *brush,
                              VxReal height);
Vt2dFont *_vt2dFontRenderOutline(Vt2dFont *font, const void *string, VxV2d *anchor,
                                 Vt2dBrush *brush, VxReal height);
// The fast bitmap renderer of the PS2 2D pipelines; installed by the
// pipelines when they open. Without it bitmap fonts draw nothing.
Vt2dFont *Vt2dFontRenderFast(Vt2dFont *font, const void *string, VxV2d *anchor, Vt2dBrush *brush,
                             VxReal height);
Vt2dFontRenderFunction Vt2dFontSetRenderFastFunction(Vt2dFontRenderFunction function);

// Metrics files.
Vt2dFont *Vt2dFontRead(const char *name);
Vt2dFont *_vt2dFontReadMetrics1(Vt2dFont *font, VxFileInterface *files, char *name, void *file,
                                char *line);
Vt2dFont *_vt2dFontReadMetrics2(Vt2dFont *font, VxFileInterface *files, char *name, void *file,
                                char *line);
Vt2dFont *_vt2dFontReadMetrics3(Vt2dFont *font, VxFileInterface *files, char *name, void *file,
                                char *line);
Vt2dFont *_vt2dFontBuildExtendedMap(Vt2dFont *font);
// Decodes one UTF-8 character of at most `available` bytes; returns the bytes used (0 when
// none could be decoded).
VxInt32 _vt2dUtf8Decode(const VxUInt8 *text, VxInt32 available, VxInt32 *code);

// ---------------------------------------------------------------------------
// Strings: the kind data of a string object (inside the object record's
// 96-byte kind block) and the operations on it.

constexpr VxUInt32 vt2dID_STRING = 0x1a7;
constexpr VxUInt32 vt2dSTRINGFLAG_NOFONT = 0x1000000;

struct Vt2dStringData {
    VxUInt8 *text;        // zero-terminated in the font's character width, or none
    Vt2dBrush *brush;     // the string's own brush
    VxInt32 bufferLength; // bytes before the terminator the buffer can hold
    VxReal height;
    Vt2dFontDictionaryEntry *font;
};
static_assert(sizeof(Vt2dStringData) <= 96);

// Length in bytes of a text in the font's character width (8-bit without a font).
VxInt32 _vt2dStringTextLength(const Vt2dFontDictionaryEntry *font, const void *text);
// Initialises the kind data and updates the object's flags word: bit 0 is
// cleared, and vt2dSTRINGFLAG_NOFONT set when the font was not found; the
// result is then 0, but the data is usable either way.
VxBool _vt2dStringInit(Vt2dStringData *string, const void *text, const char *fontName,
                       VxUInt32 *flags);
Vt2dStringData *_vt2dStringSetFont(Vt2dStringData *string, const char *fontName);
VxBool _vt2dStringDestroyData(Vt2dStringData *string);
Vt2dStringData *_vt2dStringSetText(Vt2dStringData *string, const void *text);
const char *_vt2dStringGetFontName(const Vt2dStringData *string);
// Draws the text at the origin of the current 2D matrix with the string's
// brush and height.
Vt2dStringData *_vt2dStringDrawText(Vt2dStringData *string);
// The text fields of the string body: text length, height, text, font name.
Vt2dStringData *_vt2dStringTextStreamWrite(const Vt2dStringData *string, VxStream *stream);
VxUInt32 _vt2dStringTextStreamGetSize(const Vt2dStringData *string);
// Reads the text fields and initialises the kind data from them; false on a
// short read.
VxBool _vt2dStringTextStreamRead(Vt2dStringData *string, VxStream *stream, VxUInt32 *flags);

// ---------------------------------------------------------------------------
// Toolkit state, device mapping and the transformation stack

struct Vt2dState {
    // Graphics state.
    VxMatrix *ctm[vt2dCTMSTACKSIZE];
    VxInt32 ctmTop;
    VxMatrix windowMatrix;
    VxCamera *camera;
    VxV2d viewSize;         // twice the camera's view window
    VxV2d rasterSize;       // frame-buffer width and height
    VxMatrix cameraMatrix;  // 2D space to camera space
    VxMatrix inverseMatrix; // its inverse
    VxMatrix deviceMatrix;  // 2D space to world space
    VxInt32 deviceValid;
    VxReal layerDepth;
    VxReal tolerance;
    VxReal tolerance2;
    VxInt32 toleranceValid;
    VxInt32 subdivisionDepth;
    VxReal window[4];
    VxUInt32 im3dFlags;
    VxUInt16 identityIndices[256];
    void *fillScratch;
    VxUInt32 fillScratchBytes;

    // Paths.
    VxFreeList *pathFreeList;
    Vt2dPath *scratchPath;

    // Brushes and the shared Im3D vertex buffer.
    VxFreeList *brushFreeList;
    VxIm3DVertex *im3dVertices;

    // Triangulator.
    VxFreeList *triVertexFreeList;
    VxFreeList *triPolygonFreeList;

    // Strokes and fills.
    Vt2dPathStrokeFastFunction strokeFast;
    Vt2dPathFillFastFunction fillFast;
    struct VxPipeline *strokePipe;
    struct VxPipeline *fontPipe;
    struct VxPipeline *fillPipe;

    // Objects.
    VxFreeList *objectFreeList;
    VxRGBAReal colourOffset; // the getter's result

    // Fonts.
    VxFreeList *fontFreeList;
    VxFreeList *fontDictEntryFreeList;
    char fontPath[vt2dFONTPATHLENGTH];
    Vt2dFontDictionaryEntry *fontDictionary;
    Vt2dFontReadFunction fontRead;
    Vt2dFontRenderFunction fontRenderFast;
    VxInt32 *extendedCodes; // per glyph index while reading metrics files
    VxInt32 extendedCodeCapacity;
    VxUInt16 glyphQuadIndices[384];
};

extern Vt2dState _vt2dState;

VxBool Vt2dOpen(VxCamera *camera);
VxBool Vt2dClose();

VxBool Vt2dDeviceSetCamera(VxCamera *camera);
VxCamera *Vt2dDeviceGetCamera();
VxBool Vt2dDeviceSetWindow(VxReal x, VxReal y, VxReal w, VxReal h);
VxBool Vt2dDeviceGetWindow(VxReal *x, VxReal *y, VxReal *w, VxReal *h);
VxBool Vt2dDeviceSetLayerDepth(VxReal depth);
VxBool Vt2dDeviceSetTolerance(VxReal tolerance);
VxBool Vt2dDeviceSetIm3DFlags(VxUInt32 flags);
VxBool Vt2dDeviceGetMetric(VxV2d *xStep, VxV2d *yStep, VxV2d *origin);
Vt2dPath *Vt2dDeviceGetClipPath(Vt2dPath *path);
VxBool Vt2dDeviceRectIsVisible(VxReal x, VxReal y, VxReal w, VxReal h);
VxBool Vt2dDeviceIsMirrored();
VxMatrix *Vt2dDeviceGetInverseMatrix();
VxMatrix *_vt2dCTMGetDeviceMatrix();
VxReal _vt2dDeviceGetTolerance2();

VxBool Vt2dCTMPush();
VxBool Vt2dCTMPushMultiply(const VxMatrix *matrix);
VxBool Vt2dCTMPushMatrix(const VxMatrix *matrix);
VxBool Vt2dCTMPop();
VxMatrix *Vt2dCTMGetMatrix();
VxBool Vt2dCTMSetIdentity();
VxBool Vt2dCTMScale(VxReal sx, VxReal sy);
VxBool Vt2dCTMTranslate(VxReal tx, VxReal ty);
VxBool Vt2dCTMRotate(VxReal angleDegrees);
VxBool Vt2dCTMInvertPoint(VxV2d *out, const VxV2d *in);

VxBool _vt2dGStateOpen();
VxBool _vt2dGStateClose();

// ---------------------------------------------------------------------------
// Objects: scenes, shapes, pick regions and strings share one record.

struct VpAtomic;

enum Vt2dObjectKind : VxUInt32 {
    vt2dOBJECTKINDNONE = 0,
    vt2dOBJECTKINDSCENE = 1,
    vt2dOBJECTKINDSHAPE = 2,
    vt2dOBJECTKINDPICKREGION = 3,
    vt2dOBJECTKINDSTRING = 4,
};

constexpr VxUInt32 vt2dOBJECTFLAG_EDIT = 0x1;
constexpr VxUInt32 vt2dOBJECTFLAG_MATRIXCHANGED = 0x2;
constexpr VxUInt32 vt2dOBJECTFLAG_VISIBLE = 0x4;
constexpr VxUInt32 vt2dOBJECTFLAG_COLOURCHANGED = 0x8;
constexpr VxInt32 vt2dOBJECTNEWDEPTH = 666;

constexpr VxUInt32 vt2dID_SHAPE = 0x1a4;
constexpr VxUInt32 vt2dID_SCENE = 0x1a5;
constexpr VxUInt32 vt2dID_PICKREGION = 0x1a6;

// Error code of the toolkit's out-of-memory failures.
constexpr VxInt32 vt2dE_NOMEMORY = VxInt32(0x80000013u);

// Deepest nesting of scenes a scene chunk may hold.
constexpr VxInt32 vt2dSCENEMAXDEPTH = 32;

struct Vt2dShapeNode {
    VxUInt32 flags; // vt2dSHAPENODE_FILLED, else stroked
    Vt2dPath *path;
    Vt2dBrush *brush;
};
constexpr VxUInt32 vt2dSHAPENODE_FILLED = 0x1;

struct Vt2dShapeNodeSet {
    VxGrowList *nodes; // of Vt2dShapeNode
    VxInt32 refCount;
    VpGeometry *geometry;
};

struct Vt2dSceneData {
    VxGrowList *children; // edit state: Vt2dObject pointers; closed: records
    VxInt32 childCount;
    VxGrowList *depthOrder; // of Vt2dSceneDepthEntry, closed state only
    VxInt32 depthStale;
};

struct Vt2dShapeData {
    Vt2dShapeNodeSet *nodeSet;
    VxRGBA *savedColours; // one per material of the node set's geometry
    VpAtomic *atomic;
};

struct Vt2dPickRegionData {
    Vt2dPath *path;
    VxMatrix inverseWorldMatrix;
};

struct Vt2dObject {
    VxUInt32 kind;
    VxInt32 depth;
    VxUInt32 flags;
    VxUInt32 pad;
    VxMatrix matrix;
    VxMatrix worldMatrix;
    VxRGBAReal colourMultiply;
    VxRGBAReal colourOffset; // 0-255 units
    union {
        VxUInt8 raw[96];
        Vt2dSceneData scene;
        Vt2dShapeData shape;
        Vt2dPickRegionData pickRegion;
        Vt2dStringData string;
    } data;
};
static_assert(sizeof(Vt2dObject::data) == 96);

using Vt2dScene = Vt2dObject;
using Vt2dShape = Vt2dObject;
using Vt2dPickRegion = Vt2dObject;
using Vt2dString = Vt2dObject;

struct Vt2dSceneDepthEntry {
    Vt2dObject *object;
    VxInt32 depth;
};

// The object header record of the toolkit's chunks; a matrix chunk follows.
struct Vt2dObjectHeaderRecord {
    VxUInt32 version;
    VxUInt32 kind;
    VxInt32 depth;
    VxRGBAReal colourMultiply;
    VxRGBAReal colourOffset;
};
static_assert(sizeof(Vt2dObjectHeaderRecord) == 44);
static_assert(offsetof(Vt2dObjectHeaderRecord, colourMultiply) == 12);
static_assert(offsetof(Vt2dObjectHeaderRecord, colourOffset) == 28);

// Node sets of a scene chunk, by index.
struct Vt2dNodeSetTable {
    Vt2dShapeNodeSet **sets;
    VxInt32 count;
    VxInt32 capacity;
};

Vt2dObject *Vt2dObjectSetVisible(Vt2dObject *object, VxInt32 visible);
VxBool Vt2dObjectIsVisible(const Vt2dObject *object);
VxMatrix *Vt2dObjectGetMatrix(Vt2dObject *object);
VxMatrix *Vt2dObjectGetWorldMatrix(Vt2dObject *object);
Vt2dObject *Vt2dObjectSetMatrix(Vt2dObject *object, const VxMatrix *matrix);
Vt2dObject *Vt2dObjectSetMatrixFromCurrent(Vt2dObject *object);
Vt2dObject *Vt2dObjectResetMatrix(Vt2dObject *object);
Vt2dObject *Vt2dObjectScale(Vt2dObject *object, VxReal x, VxReal y);
Vt2dObject *Vt2dObjectTranslate(Vt2dObject *object, VxReal x, VxReal y);
Vt2dObject *Vt2dObjectRotate(Vt2dObject *object, VxReal angle);
Vt2dObject *Vt2dObjectTransformChanged(Vt2dObject *object);
VxRGBAReal *Vt2dObjectGetColourMultiply(Vt2dObject *object);
Vt2dObject *Vt2dObjectSetColourMultiply(Vt2dObject *object, VxReal r, VxReal g, VxReal b, VxReal a);
VxRGBAReal *Vt2dObjectGetColourOffset(const Vt2dObject *object);
Vt2dObject *Vt2dObjectSetColourOffset(Vt2dObject *object, VxReal r, VxReal g, VxReal b, VxReal a);
VxUInt32 Vt2dObjectGetKind(const Vt2dObject *object);
VxInt32 Vt2dObjectGetDepth(const Vt2dObject *object);
Vt2dObject *Vt2dObjectSetDepth(Vt2dObject *object, VxInt32 depth);
VxBool Vt2dObjectIsScene(const Vt2dObject *object);
VxBool Vt2dObjectIsShape(const Vt2dObject *object);
VxBool Vt2dObjectIsPickRegion(const Vt2dObject *object);
VxBool Vt2dObjectIsString(const Vt2dObject *object);
Vt2dObject *Vt2dObjectCopy(Vt2dObject *destination, Vt2dObject *source);
VxBool Vt2dObjectDestroy(Vt2dObject *object);
VxBool Vt2dObjectSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);

Vt2dObject *_vt2dObjectAlloc();
void _vt2dObjectFree(Vt2dObject *object);
Vt2dObject *_vt2dObjectInit(Vt2dObject *object, VxUInt32 kind);
Vt2dObject *_vt2dObjectCopyRecord(Vt2dObject *destination, const Vt2dObject *source);
Vt2dObject *_vt2dObjectCopyData(Vt2dObject *destination, Vt2dObject *source);
VxBool _vt2dObjectDestroyData(Vt2dObject *object);
Vt2dObject *_vt2dObjectHeaderStreamWrite(const Vt2dObject *object, VxStream *stream);
// Reads the header record and its matrix; the kind must be 1 to 4.
Vt2dObject *_vt2dObjectHeaderStreamRead(Vt2dObject *object, VxStream *stream);
VxUInt32 _vt2dObjectHeaderStreamGetSize(const Vt2dObject *object);
Vt2dObject *_vt2dObjectBodyStreamWrite(Vt2dObject *object, VxStream *stream,
                                       Vt2dNodeSetTable *table);
// `depth`: scenes this body is nested in.
Vt2dObject *_vt2dObjectBodyStreamRead(Vt2dObject *object, VxStream *stream, Vt2dNodeSetTable *table,
                                      VxInt32 depth = 0);
VxUInt32 _vt2dObjectBodyStreamGetSize(const Vt2dObject *object, Vt2dNodeSetTable *table);
// Reads a top-level object of one kind: record, header, body; none (and
// nothing left behind) on any failure.
Vt2dObject *_vt2dObjectStreamReadKind(VxStream *stream, VxUInt32 kind);
// Writes a chunk of the given type holding the object's header and body.
Vt2dObject *_vt2dObjectChunkWrite(Vt2dObject *object, VxStream *stream, VxUInt32 type);
Vt2dObject *_vt2dObjectRender(Vt2dObject *object, const VxRGBAReal *multiply,
                              const VxRGBAReal *offset);
// The matrix push of a draw; true when the world matrix was recomputed.
bool _vt2dObjectPushMatrix(Vt2dObject *object);
// Effective multiply and offset (0-1 units) under an inherited pair.
void _vt2dObjectEffectiveColour(const Vt2dObject *object, const VxRGBAReal *multiply,
                                const VxRGBAReal *offset, VxRGBAReal *outMultiply,
                                VxRGBAReal *outOffset);
VxBool _vt2dObjectOpen();
VxBool _vt2dObjectClose();

// Scenes.
Vt2dScene *Vt2dSceneCreate();
VxBool Vt2dSceneDestroy(Vt2dScene *scene);
Vt2dScene *Vt2dSceneBeginEdit(Vt2dScene *scene);
Vt2dScene *Vt2dSceneEndEdit(Vt2dScene *scene);
VxInt32 Vt2dSceneGetChildCount(const Vt2dScene *scene);
Vt2dObject *Vt2dSceneGetChild(Vt2dScene *scene, VxInt32 index);
Vt2dScene *Vt2dSceneAddChild(Vt2dScene *scene, Vt2dObject *child);
Vt2dScene *Vt2dSceneCreateChildScene(Vt2dScene *scene);
Vt2dShape *Vt2dSceneCreateChildShape(Vt2dScene *scene);
Vt2dPickRegion *Vt2dSceneCreateChildPickRegion(Vt2dScene *scene);
Vt2dString *Vt2dSceneCreateChildString(Vt2dScene *scene, const void *text, const char *fontName);
Vt2dObject *Vt2dSceneCreateChild(Vt2dScene *scene, VxUInt32 kind);
typedef Vt2dObject *(*Vt2dSceneChildCallBack)(Vt2dObject *child, Vt2dScene *scene, void *data);
Vt2dScene *Vt2dSceneForAllChildren(Vt2dScene *scene, Vt2dSceneChildCallBack callback, void *data);
Vt2dScene *Vt2dSceneDepthChanged(Vt2dScene *scene);
Vt2dScene *Vt2dSceneRender(Vt2dScene *scene);
Vt2dScene *Vt2dSceneUpdateWorldMatrices(Vt2dScene *scene);
Vt2dScene *Vt2dSceneStreamWrite(Vt2dScene *scene, VxStream *stream);
VxUInt32 Vt2dSceneStreamGetSize(Vt2dScene *scene);
Vt2dScene *Vt2dSceneStreamRead(VxStream *stream);

VxBool _vt2dSceneInit(Vt2dScene *scene);
VxBool _vt2dSceneDestroyData(Vt2dScene *scene);
Vt2dScene *_vt2dSceneCopy(Vt2dScene *destination, Vt2dScene *source);
Vt2dScene *_vt2dSceneRender(Vt2dScene *scene, const VxRGBAReal *multiply, const VxRGBAReal *offset);
Vt2dScene *_vt2dSceneBodyStreamWrite(Vt2dScene *scene, VxStream *stream, Vt2dNodeSetTable *table);
Vt2dScene *_vt2dSceneBodyStreamRead(Vt2dScene *scene, VxStream *stream, Vt2dNodeSetTable *table,
                                    VxInt32 depth);
VxUInt32 _vt2dSceneBodyStreamGetSize(Vt2dScene *scene, Vt2dNodeSetTable *table);

// Shapes.
Vt2dShape *Vt2dShapeCreate();
VxBool Vt2dShapeDestroy(Vt2dShape *shape);
Vt2dShape *Vt2dShapeAddNode(Vt2dShape *shape, VxUInt32 flags, Vt2dPath *path, Vt2dBrush *brush);
VxInt32 Vt2dShapeGetNodeCount(const Vt2dShape *shape);
Vt2dShape *Vt2dShapeBeginEdit(Vt2dShape *shape);
VxInt32 Vt2dShapeEndEdit(Vt2dShape *shape);
Vt2dShape *Vt2dShapeRender(Vt2dShape *shape);
Vt2dShape *Vt2dShapeStreamWrite(Vt2dShape *shape, VxStream *stream);
VxUInt32 Vt2dShapeStreamGetSize(Vt2dShape *shape);
Vt2dShape *Vt2dShapeStreamRead(VxStream *stream);

VxBool _vt2dShapeInit(Vt2dShape *shape, VxInt32 nodeHint, Vt2dShapeNodeSet *set);
VxBool _vt2dShapeDestroyData(Vt2dShape *shape);
Vt2dShape *_vt2dShapeCopy(Vt2dShape *destination, Vt2dShape *source);
Vt2dShape *_vt2dShapeRender(Vt2dShape *shape, const VxRGBAReal *multiply, const VxRGBAReal *offset);
Vt2dShape *_vt2dShapeBodyStreamWrite(Vt2dShape *shape, VxStream *stream, Vt2dNodeSetTable *table);
Vt2dShape *_vt2dShapeBodyStreamRead(Vt2dShape *shape, VxStream *stream, Vt2dNodeSetTable *table);
VxUInt32 _vt2dShapeBodyStreamGetSize(const Vt2dShape *shape, const Vt2dNodeSetTable *table);
Vt2dShapeNodeSet *_vt2dShapeNodeSetCreate(VxInt32 nodeHint);
Vt2dShapeNodeSet *_vt2dShapeNodeSetAddRef(Vt2dShapeNodeSet *set);
VxBool _vt2dShapeNodeSetRelease(Vt2dShapeNodeSet *set);
VpGeometry *_vt2dShapeNodeSetBuildGeometry(Vt2dShapeNodeSet *set);
Vt2dShapeNodeSet *_vt2dShapeNodeSetStreamWrite(Vt2dShapeNodeSet *set, VxStream *stream);
Vt2dShapeNodeSet *_vt2dShapeNodeSetStreamRead(VxStream *stream);
VxUInt32 _vt2dShapeNodeSetStreamGetSize(const Vt2dShapeNodeSet *set);
VxInt32 _vt2dNodeSetTableFind(const Vt2dNodeSetTable *table, const Vt2dShapeNodeSet *set);

// Pick regions.
Vt2dPickRegion *Vt2dPickRegionCreate();
VxBool Vt2dPickRegionDestroy(Vt2dPickRegion *region);
Vt2dPath *Vt2dPickRegionGetPath(Vt2dPickRegion *region);
VxBool Vt2dPickRegionContainsPoint(Vt2dPickRegion *region, const VxV2d *point);
Vt2dPickRegion *Vt2dPickRegionStreamWrite(Vt2dPickRegion *region, VxStream *stream);
VxUInt32 Vt2dPickRegionStreamGetSize(const Vt2dPickRegion *region);
Vt2dPickRegion *Vt2dPickRegionStreamRead(VxStream *stream);

VxBool _vt2dPickRegionInit(Vt2dPickRegion *region);
VxBool _vt2dPickRegionDestroyData(Vt2dPickRegion *region);
Vt2dPickRegion *_vt2dPickRegionUpdate(Vt2dPickRegion *region);
Vt2dPickRegion *_vt2dPickRegionBodyStreamWrite(Vt2dPickRegion *region, VxStream *stream);
Vt2dPickRegion *_vt2dPickRegionBodyStreamRead(Vt2dPickRegion *region, VxStream *stream);
VxUInt32 _vt2dPickRegionBodyStreamGetSize(const Vt2dPickRegion *region);

// Strings as objects.
Vt2dString *Vt2dStringCreate(const void *text, const char *fontName);
VxBool Vt2dStringDestroy(Vt2dString *string);
Vt2dString *Vt2dStringSetText(Vt2dString *string, const void *text);
const void *Vt2dStringGetText(const Vt2dString *string);
Vt2dBrush *Vt2dStringGetBrush(const Vt2dString *string);
Vt2dString *Vt2dStringSetBrush(Vt2dString *string, const Vt2dBrush *brush);
const char *Vt2dStringGetFontName(const Vt2dString *string);
VxReal Vt2dStringGetHeight(const Vt2dString *string);
Vt2dString *Vt2dStringSetHeight(Vt2dString *string, VxReal height);
Vt2dString *Vt2dStringStreamWrite(Vt2dString *string, VxStream *stream);
VxUInt32 Vt2dStringStreamGetSize(const Vt2dString *string);
Vt2dString *Vt2dStringStreamRead(VxStream *stream);
Vt2dString *_vt2dStringRender(Vt2dString *string);
Vt2dString *_vt2dStringBodyStreamWrite(Vt2dString *string, VxStream *stream);
Vt2dString *_vt2dStringBodyStreamRead(Vt2dString *string, VxStream *stream);
VxUInt32 _vt2dStringBodyStreamGetSize(const Vt2dString *string);
