// Strat matrices and drawing. Stand-in: the matrix from the angles' y turn
// and the position; drawing does nothing.
#include <cmath>

#include "strat.h"

void CStrat::GetMatrix(MathLib::Matrix& m, const MURL_POS& p) const {
    float a = p.ang[1] * (MathLib::gPI + MathLib::gPI) / 4096.0f;
    float s = std::sin(a), c = std::cos(a);
    m = MathLib::Matrix(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, p.pos.x, p.pos.y, p.pos.z, 1);
}
void CStrat::GetDrawMatrix(MathLib::Matrix& m, const MURL_POS& p) const { GetMatrix(m, p); }
void CStrat::GetShadowMatrix() {}
void CStrat::Draw() {}
