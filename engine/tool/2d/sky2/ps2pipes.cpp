// The prebuilt PS2 2D pipes the fast stroke, text and fill draw through,
// kept in the toolkit's state while it is open, and the fast routines that
// feed them, installed as the toolkit's stroke, fill and bitmap-text entries.
#include "tool/2d/vt2d.h"
#include "vpfast2d.h"
#include "vppds.h"

VxBool _vt2dPipesOpen()
{
    Vt2dState &s = _vt2dState;
    s.strokePipe = VpPdsPipeById(vt2dPIPE_STROKE);
    s.fontPipe = VpPdsPipeById(vt2dPIPE_FONT);
    s.fillPipe = VpPdsPipeById(vt2dPIPE_FILL);
    Vt2dPathSetStrokeFastFunction(Vt2dPathStrokeFast);
    Vt2dPathSetFillFastFunction(Vt2dPathFillFast);
    Vt2dFontSetRenderFastFunction(Vt2dFontStringDrawFast);
    return 1;
}

VxBool _vt2dPipesClose()
{
    Vt2dState &s = _vt2dState;
    Vt2dPathSetStrokeFastFunction(nullptr);
    Vt2dPathSetFillFastFunction(nullptr);
    Vt2dFontSetRenderFastFunction(nullptr);
    s.strokePipe = nullptr;
    s.fontPipe = nullptr;
    s.fillPipe = nullptr;
    return 1;
}
