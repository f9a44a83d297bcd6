// The packet pieces every model drawer shares: texture and GS state of a
// material, the call of its chain with its two constants, and the upload of
// a draw matrix.
#pragma once
#include "MathLib.h"
#include "types.h"

class TRenderer;
struct material;
struct TMaterialRecord;

namespace objdraw {

// The descriptor's texture (gTextureNone when it has none) or the white one.
void SelectTexture(TRenderer* r, const material* m, bool white = false);
// ALPHA_1 and TEST_1 when the descriptor's pair differs from the renderer's.
void SetAlphaTest(TRenderer* r, const material* m);
// A CALL of the chain carrying UNPACK V4-8 of the two words to address 0,
// then `last` (MSCALF or NOP).
void CallChain(TRenderer* r, u32 chain, u32 colour, u32 second, u32 last);
// CNT: STCYCL, UNPACK V4-32 of the matrix and `extra` quadwords to TOPS+4.
void UploadMatrix(TRenderer* r, const MathLib::Matrix& m, const MathLib::Vec4f* extra, u32 extraCount);
// The word with its alpha byte replaced.
inline u32 WithAlpha(u32 word, u32 alpha) { return (word & 0x00FFFFFF) | (alpha & 0xFF) << 24; }
// The word with its alpha byte scaled by fog.
inline u32 Fogged(u32 word, float fog) { return WithAlpha(word, u32(float(word >> 24) * fog)); }
u32 Mscalf(u32 entry);
// Materials under this fog are not drawn.
constexpr float kMinFog = 0.0078125f;

}  // namespace objdraw
