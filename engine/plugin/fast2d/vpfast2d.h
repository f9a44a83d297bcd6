// The 2D toolkit's fast drawing routines: strokes, fills and text sent
// through the prebuilt PS2 2D pipes in vertex batches, VU1 building the
// screen geometry. The toolkit installs them as its fast stroke and fast
// text functions (Vt2dPathSetStrokeFastFunction,
// Vt2dFontSetRenderFastFunction).
#pragma once

#include "tool/2d/vt2d.h"

// Strokes every sub-path of the chain with points; the path, or null when
// the path or brush is missing or a pipe run fails (the rest is not drawn).
Vt2dPath *Vt2dPathStrokeFast(Vt2dPath *path, Vt2dBrush *brush);

// Fills every sub-path of the chain with points; as the stroke for results.
Vt2dPath *Vt2dPathFillFast(Vt2dPath *path, Vt2dBrush *brush);

// Draws the string with its baseline at the anchor, glyphs `height` high,
// one pipe run per run of glyphs sharing a raster, and moves the anchor's x
// past it. The font, or null when a pipe run fails; nothing is drawn for a
// missing font or string.
Vt2dFont *Vt2dFontStringDrawFast(Vt2dFont *font, const void *string, VxV2d *anchor,
                                 Vt2dBrush *brush, VxReal height);

// Stroke vertex count of a sub-path of n points: the pipe sends 40 nodes a
// batch and repeats a batch's last node at the start of the next.
VxInt32 _vt2dStrokeExtraVertices(VxInt32 n);
// Glyphs a text run holds at most (the run's pipe-side glyph table).
constexpr VxInt32 vt2dFASTRUNGLYPHS = 128;
constexpr VxInt32 vt2dFASTRUNCHARS = 256;
