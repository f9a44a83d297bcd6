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

    // Strokes.
    Vt2dPathStrokeFastFunction strokeFast;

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
