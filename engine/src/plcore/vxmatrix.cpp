#include "plcore/vxmatrix.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "plcore/vxengine.h"

namespace {

constexpr VxReal pi = 3.14159265358979323846f;
constexpr VxUInt32 flagsKnown = vxMATRIXTYPEORTHONORMAL | vxMATRIXINTERNALIDENTITY;

VxFreeList matrixListRecord;
VxInt32 matrixBlockOffset = -1;
VxInt32 vectorBlockOffset = -1;
VxInt32 matrixModuleOpens = 0;
VxInt32 vectorModuleOpens = 0;
VxInt32 matricesPerBlock = 256;
VxInt32 matrixBlocksAhead = 1;

VxV3d *transformPointsPortable(VxV3d *out, const VxV3d *in, VxInt32 count, const VxMatrix *m)
{
    for (VxInt32 k = 0; k < count; k++) {
        VxV3d p = in[k];
        out[k].x = p.x * m->right.x + p.y * m->up.x + p.z * m->at.x + m->pos.x;
        out[k].y = p.x * m->right.y + p.y * m->up.y + p.z * m->at.y + m->pos.y;
        out[k].z = p.x * m->right.z + p.y * m->up.z + p.z * m->at.z + m->pos.z;
    }
    return out;
}

VxV3d *transformVectorsPortable(VxV3d *out, const VxV3d *in, VxInt32 count, const VxMatrix *m)
{
    for (VxInt32 k = 0; k < count; k++) {
        VxV3d p = in[k];
        out[k].x = p.x * m->right.x + p.y * m->up.x + p.z * m->at.x;
        out[k].y = p.x * m->right.y + p.y * m->up.y + p.z * m->at.y;
        out[k].z = p.x * m->right.z + p.y * m->up.z + p.z * m->at.z;
    }
    return out;
}

// Settings used while the modules are closed (maths works without an
// open engine).
_VxMatrixModuleBlock closedMatrixBlock{
    nullptr, vxMATRIXOPTIMIZE_IDENTITY, _vxMatrixMultiplyPortable, {0.01f, 0.01f, 0.01f}};
_VxVectorModuleBlock closedVectorBlock{transformPointsPortable, transformVectorsPortable};

_VxMatrixModuleBlock &matrixBlock()
{
    return matrixModuleOpens > 0 ? *_vxEngineBlockAs<_VxMatrixModuleBlock>(matrixBlockOffset)
                                 : closedMatrixBlock;
}

_VxVectorModuleBlock &vectorBlock()
{
    return vectorModuleOpens > 0 ? *_vxEngineBlockAs<_VxVectorModuleBlock>(vectorBlockOffset)
                                 : closedVectorBlock;
}

inline VxReal dot(const VxV3d &a, const VxV3d &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VxV3d cross(const VxV3d &a, const VxV3d &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline VxV3d scaled(const VxV3d &a, VxReal s) { return {a.x * s, a.y * s, a.z * s}; }
inline bool isZero(const VxV3d &a) { return a.x == 0.0f && a.y == 0.0f && a.z == 0.0f; }

// Normalises without posting; a zero vector stays zero.
VxV3d unit(const VxV3d &a)
{
    VxReal len = std::sqrt(dot(a, a));
    return len > 0.0f ? scaled(a, 1.0f / len) : VxV3d{0.0f, 0.0f, 0.0f};
}

bool badCombine(VxInt32 combine)
{
    if (combine < vxCOMBINEREPLACE || combine > vxCOMBINEPOSTCONCAT) {
        _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(VX_E_COMBINATION, "Invalid combination type"));
        return true;
    }
    return false;
}

// The general inverse of the 3x3 part, divided by the determinant; a zero
// determinant divides by one (the unscaled cofactor matrix).
void generalInverse3(VxMatrix *dst, const VxMatrix *src)
{
    const VxV3d &r = src->right, &u = src->up, &a = src->at;
    VxReal c00 = u.y * a.z - u.z * a.y;
    VxReal c01 = r.z * a.y - r.y * a.z;
    VxReal c02 = r.y * u.z - r.z * u.y;
    VxReal c10 = u.z * a.x - u.x * a.z;
    VxReal c11 = r.x * a.z - r.z * a.x;
    VxReal c12 = r.z * u.x - r.x * u.z;
    VxReal c20 = u.x * a.y - u.y * a.x;
    VxReal c21 = r.y * a.x - r.x * a.y;
    VxReal c22 = r.x * u.y - r.y * u.x;
    VxReal det = r.x * c00 + r.y * c10 + r.z * c20;
    VxReal f = det == 0.0f ? 1.0f : 1.0f / det;
    dst->right = {c00 * f, c01 * f, c02 * f};
    dst->up = {c10 * f, c11 * f, c12 * f};
    dst->at = {c20 * f, c21 * f, c22 * f};
}

void setIdentity(VxMatrix *m)
{
    m->right = {1.0f, 0.0f, 0.0f};
    m->up = {0.0f, 1.0f, 0.0f};
    m->at = {0.0f, 0.0f, 1.0f};
    m->pos = {0.0f, 0.0f, 0.0f};
    m->flags = vxMATRIXTYPEORTHONORMAL | vxMATRIXINTERNALIDENTITY;
    m->pad1 = m->pad2 = m->pad3 = 0;
}

} // namespace

void _vxMatrixMultiplyPortable(VxMatrix *dst, const VxMatrix *a, const VxMatrix *b)
{
    auto row = [b](const VxV3d &v) {
        return VxV3d{v.x * b->right.x + v.y * b->up.x + v.z * b->at.x,
                     v.x * b->right.y + v.y * b->up.y + v.z * b->at.y,
                     v.x * b->right.z + v.y * b->up.z + v.z * b->at.z};
    };
    dst->right = row(a->right);
    dst->up = row(a->up);
    dst->at = row(a->at);
    VxV3d p = row(a->pos);
    dst->pos = {p.x + b->pos.x, p.y + b->pos.y, p.z + b->pos.z};
}

VxBool VxMatrixSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    matricesPerBlock = entriesPerBlock;
    matrixBlocksAhead = blocksAhead;
    return 1;
}

VxMatrix *VxMatrixCreate()
{
    if (matrixModuleOpens <= 0) {
        return nullptr;
    }
    auto *m = static_cast<VxMatrix *>(_vxFreeListEntryAlloc(matrixBlock().freeList));
    if (m != nullptr) {
        setIdentity(m);
    }
    return m;
}

VxBool VxMatrixDestroy(VxMatrix *matrix)
{
    _vxFreeListEntryFree(matrixBlock().freeList, matrix);
    return 1;
}

VxMatrix *VxMatrixSetIdentity(VxMatrix *matrix)
{
    setIdentity(matrix);
    return matrix;
}

VxMatrix *VxMatrixCopy(VxMatrix *dst, const VxMatrix *src)
{
    if (dst != src) {
        std::memcpy(static_cast<void *>(dst), src, sizeof(VxMatrix));
    }
    return dst;
}

VxMatrix *VxMatrixMultiply(VxMatrix *dst, const VxMatrix *a, const VxMatrix *b)
{
    VxMatrix result;
    result.flags = 0;
    result.pad1 = result.pad2 = result.pad3 = 0;
    matrixBlock().multiply(&result, a, b);
    result.flags = a->flags & b->flags;
    std::memcpy(static_cast<void *>(dst), &result, sizeof(VxMatrix));
    return dst;
}

VxMatrix *VxMatrixTransform(VxMatrix *matrix, const VxMatrix *transform, VxInt32 combine)
{
    if (badCombine(combine)) {
        return nullptr;
    }
    switch (combine) {
    case vxCOMBINEREPLACE: return VxMatrixCopy(matrix, transform);
    case vxCOMBINEPRECONCAT: return VxMatrixMultiply(matrix, transform, matrix);
    default: return VxMatrixMultiply(matrix, matrix, transform);
    }
}

VxMatrix *VxMatrixRotateCosSin(VxMatrix *matrix, const VxV3d *axis, VxReal t, VxReal s,
                               VxInt32 combine)
{
    if (badCombine(combine)) {
        return nullptr;
    }
    VxReal x = axis->x, y = axis->y, z = axis->z;
    VxMatrix r;
    r.right = {1.0f - (1.0f - x * x) * t, x * y * t + z * s, z * x * t - y * s};
    r.up = {x * y * t - z * s, 1.0f - (1.0f - y * y) * t, y * z * t + x * s};
    r.at = {z * x * t + y * s, y * z * t - x * s, 1.0f - (1.0f - z * z) * t};
    r.pos = {0.0f, 0.0f, 0.0f};
    r.flags = vxMATRIXTYPEORTHONORMAL;
    r.pad1 = r.pad2 = r.pad3 = 0;
    return VxMatrixTransform(matrix, &r, combine);
}

VxMatrix *VxMatrixRotate(VxMatrix *matrix, const VxV3d *axis, VxReal angleDegrees, VxInt32 combine)
{
    VxV3d u = unit(*axis);
    VxReal radians = angleDegrees * (pi / 180.0f);
    VxMatrixRotateCosSin(matrix, &u, 1.0f - std::cos(radians), std::sin(radians), combine);
    return matrix;
}

VxMatrix *VxMatrixScale(VxMatrix *matrix, const VxV3d *s, VxInt32 combine)
{
    if (badCombine(combine)) {
        return nullptr;
    }
    switch (combine) {
    case vxCOMBINEREPLACE:
        matrix->right = {s->x, 0.0f, 0.0f};
        matrix->up = {0.0f, s->y, 0.0f};
        matrix->at = {0.0f, 0.0f, s->z};
        matrix->pos = {0.0f, 0.0f, 0.0f};
        break;
    case vxCOMBINEPRECONCAT:
        matrix->right = scaled(matrix->right, s->x);
        matrix->up = scaled(matrix->up, s->y);
        matrix->at = scaled(matrix->at, s->z);
        break;
    default:
        for (VxV3d *row : {&matrix->right, &matrix->up, &matrix->at, &matrix->pos}) {
            row->x *= s->x;
            row->y *= s->y;
            row->z *= s->z;
        }
        break;
    }
    matrix->flags &= ~flagsKnown;
    return matrix;
}

VxMatrix *VxMatrixTranslate(VxMatrix *matrix, const VxV3d *t, VxInt32 combine)
{
    if (badCombine(combine)) {
        return nullptr;
    }
    switch (combine) {
    case vxCOMBINEREPLACE:
        setIdentity(matrix);
        matrix->pos = *t;
        matrix->flags = (matrix->flags & ~flagsKnown) | vxMATRIXTYPEORTHONORMAL;
        break;
    case vxCOMBINEPRECONCAT: {
        const VxMatrix &m = *matrix;
        matrix->pos.x += t->x * m.right.x + t->y * m.up.x + t->z * m.at.x;
        matrix->pos.y += t->x * m.right.y + t->y * m.up.y + t->z * m.at.y;
        matrix->pos.z += t->x * m.right.z + t->y * m.up.z + t->z * m.at.z;
        break;
    }
    default:
        matrix->pos.x += t->x;
        matrix->pos.y += t->y;
        matrix->pos.z += t->z;
        break;
    }
    matrix->flags &= ~vxMATRIXINTERNALIDENTITY;
    return matrix;
}

VxMatrix *VxMatrixInvert(VxMatrix *dst, const VxMatrix *src)
{
    if ((src->flags & vxMATRIXINTERNALIDENTITY) &&
        (matrixBlock().optimizations & vxMATRIXOPTIMIZE_IDENTITY)) {
        return VxMatrixCopy(dst, src);
    }
    VxMatrix result;
    result.pad1 = result.pad2 = result.pad3 = 0;
    if ((src->flags & vxMATRIXTYPEORTHONORMAL) == vxMATRIXTYPEORTHONORMAL) {
        result.right = {src->right.x, src->up.x, src->at.x};
        result.up = {src->right.y, src->up.y, src->at.y};
        result.at = {src->right.z, src->up.z, src->at.z};
        result.pos = {-dot(src->pos, src->right), -dot(src->pos, src->up), -dot(src->pos, src->at)};
        result.flags = src->flags & vxMATRIXTYPEMASK;
    } else {
        generalInverse3(&result, src);
        const VxV3d &p = src->pos;
        result.pos = {-(p.x * result.right.x + p.y * result.up.x + p.z * result.at.x),
                      -(p.x * result.right.y + p.y * result.up.y + p.z * result.at.y),
                      -(p.x * result.right.z + p.y * result.up.z + p.z * result.at.z)};
        result.flags = 0;
    }
    std::memcpy(static_cast<void *>(dst), &result, sizeof(VxMatrix));
    return dst;
}

VxMatrix *VxMatrixOrthoNormalize(VxMatrix *dst, const VxMatrix *src)
{
    VxV3d r = unit(src->right);
    VxV3d u = unit(src->up);
    VxV3d a = unit(src->at);
    enum { keepRight, keepUp, keepAt } keep;
    if (isZero(r)) {
        keep = keepUp;
    } else if (isZero(u)) {
        keep = keepAt;
    } else if (isZero(a)) {
        keep = keepRight;
    } else {
        VxReal ua = std::fabs(dot(u, a));
        VxReal ar = std::fabs(dot(a, r));
        VxReal ru = std::fabs(dot(r, u));
        if (ua < ar && ua < ru) {
            keep = keepUp;
        } else if (ar < ru && ar <= ua) {
            keep = keepAt;
        } else {
            keep = keepRight;
        }
    }
    switch (keep) {
    case keepUp:
        r = unit(cross(u, a));
        a = unit(cross(r, u));
        break;
    case keepAt:
        u = unit(cross(a, r));
        r = unit(cross(u, a));
        break;
    case keepRight:
        a = unit(cross(r, u));
        u = unit(cross(a, r));
        break;
    }
    dst->right = r;
    dst->up = u;
    dst->at = a;
    dst->pos = src->pos;
    dst->flags = (src->flags & ~vxMATRIXINTERNALIDENTITY) | vxMATRIXTYPEORTHONORMAL;
    return dst;
}

const VxMatrix *VxMatrixQueryRotate(const VxMatrix *m, VxV3d *axis, VxReal *angle, VxV3d *centre)
{
    VxV3d v = {m->up.z - m->at.y, m->at.x - m->right.z, m->right.y - m->up.x};
    VxReal s = std::sqrt(dot(v, v));
    VxReal c = m->right.x + m->up.y + m->at.z - 1.0f;
    *axis = s > 0.0f ? scaled(v, 1.0f / s) : VxV3d{0.0f, 0.0f, 0.0f};
    *angle = std::atan2(s, c) * (180.0f / pi);
    if (s <= 0.01f && c <= 0.0f) {
        VxReal rx = m->right.x, uy = m->up.y, az = m->at.z;
        VxV3d d;
        if (az >= rx && az >= uy) {
            d = {m->right.z + m->at.x, m->up.z + m->at.y, 2.0f * (az + 1.0f)};
        } else if (uy >= rx) {
            d = {m->right.y + m->up.x, 2.0f * (uy + 1.0f), m->up.z + m->at.y};
        } else {
            d = {2.0f * (rx + 1.0f), m->right.y + m->up.x, m->right.z + m->at.x};
        }
        *axis = unit(d);
    }
    VxMatrix im;
    im.right = {1.0f - m->right.x, -m->right.y, -m->right.z};
    im.up = {-m->up.x, 1.0f - m->up.y, -m->up.z};
    im.at = {-m->at.x, -m->at.y, 1.0f - m->at.z};
    VxMatrix g;
    generalInverse3(&g, &im);
    const VxV3d &p = m->pos;
    *centre = {p.x * g.right.x + p.y * g.up.x + p.z * g.at.x,
               p.x * g.right.y + p.y * g.up.y + p.z * g.at.y,
               p.x * g.right.z + p.y * g.up.z + p.z * g.at.z};
    return m;
}

VxReal VxMatrixNormalError(const VxMatrix *m)
{
    VxReal e = 0.0f;
    for (const VxV3d *axis : {&m->right, &m->up, &m->at}) {
        VxReal d = dot(*axis, *axis) - 1.0f;
        e += d * d;
    }
    return e;
}

VxReal VxMatrixOrthogonalError(const VxMatrix *m)
{
    VxReal ru = dot(m->right, m->up);
    VxReal ua = dot(m->up, m->at);
    VxReal ar = dot(m->at, m->right);
    return ru * ru + ua * ua + ar * ar;
}

VxReal VxMatrixIdentityError(const VxMatrix *m)
{
    const VxV3d rows[4] = {m->right, m->up, m->at, m->pos};
    const VxV3d ident[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    VxReal e = 0.0f;
    for (int i = 0; i < 4; i++) {
        VxReal dx = rows[i].x - ident[i].x, dy = rows[i].y - ident[i].y,
               dz = rows[i].z - ident[i].z;
        e += dx * dx + dy * dy + dz * dz;
    }
    return e;
}

VxMatrix *VxMatrixClassify(VxMatrix *m, const VxMatrixTolerance *tolerances)
{
    const VxMatrixTolerance &t = tolerances != nullptr ? *tolerances : matrixBlock().tolerance;
    bool normal = t.normal >= VxMatrixNormalError(m);
    bool orthogonal = t.orthogonal >= VxMatrixOrthogonalError(m);
    bool identity = normal && orthogonal && t.identity >= VxMatrixIdentityError(m);
    m->flags &= ~flagsKnown;
    m->flags |= (normal ? vxMATRIXTYPENORMAL : 0) | (orthogonal ? vxMATRIXTYPEORTHOGONAL : 0) |
                (identity ? vxMATRIXINTERNALIDENTITY : 0);
    return m;
}

VxMatrix *VxMatrixMarkChanged(VxMatrix *matrix)
{
    matrix->flags &= ~flagsKnown;
    return matrix;
}

VxReal VxMatrixDeterminant(const VxMatrix *m)
{
    const VxV3d &r = m->right, &u = m->up, &a = m->at;
    return r.x * (u.y * a.z - u.z * a.y) - r.y * (u.x * a.z - u.z * a.x) +
           r.z * (u.x * a.y - u.y * a.x);
}

VxBool VxMatrixGetClassifyTolerances(VxMatrixTolerance *tolerances)
{
    *tolerances = matrixBlock().tolerance;
    return 1;
}

VxBool VxMatrixSetClassifyTolerances(const VxMatrixTolerance *tolerances)
{
    matrixBlock().tolerance = *tolerances;
    return 1;
}

VxBool VxMatrixSetOptimizations(VxUInt32 flags)
{
    matrixBlock().optimizations = flags;
    return 1;
}

VxBool VxMatrixSetMultiplyFunction(VxMatrixMultiplyFunction function)
{
    matrixBlock().multiply = function != nullptr ? function : _vxMatrixMultiplyPortable;
    return 1;
}

// Vectors.

VxReal VxV3dLength(const VxV3d *v) { return std::sqrt(dot(*v, *v)); }

VxReal VxV2dLength(const VxV2d *v) { return std::sqrt(v->x * v->x + v->y * v->y); }

VxReal VxV3dNormalize(VxV3d *dst, const VxV3d *src)
{
    VxReal len = VxV3dLength(src);
    if (len > 0.0f) {
        *dst = scaled(*src, 1.0f / len);
    } else {
        *dst = {0.0f, 0.0f, 0.0f};
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_ZEROLENGTH);
    }
    return len;
}

VxReal VxV2dNormalize(VxV2d *dst, const VxV2d *src)
{
    VxReal len = VxV2dLength(src);
    if (len > 0.0f) {
        dst->x = src->x / len;
        dst->y = src->y / len;
    } else {
        dst->x = dst->y = 0.0f;
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_ZEROLENGTH);
    }
    return len;
}

VxReal VxV3dNormalizeRecip(VxV3d *dst, const VxV3d *src)
{
    VxReal len = VxV3dLength(src);
    if (len > 0.0f) {
        VxReal recip = 1.0f / len;
        *dst = scaled(*src, recip);
        return recip;
    }
    *dst = {0.0f, 0.0f, 0.0f};
    return 0.0f;
}

VxReal VxV3dDotProduct(const VxV3d *a, const VxV3d *b) { return dot(*a, *b); }

void VxV3dCrossProduct(VxV3d *dst, const VxV3d *a, const VxV3d *b) { *dst = cross(*a, *b); }

VxV3d *VxV3dTransformPoints(VxV3d *out, const VxV3d *in, VxInt32 count, const VxMatrix *matrix)
{
    return vectorBlock().transformPoints(out, in, count, matrix);
}

VxV3d *VxV3dTransformVectors(VxV3d *out, const VxV3d *in, VxInt32 count, const VxMatrix *matrix)
{
    return vectorBlock().transformVectors(out, in, count, matrix);
}

VxBool VxV3dSetTransformFunctions(VxV3dTransformFunction points, VxV3dTransformFunction vectors)
{
    vectorBlock().transformPoints = points != nullptr ? points : transformPointsPortable;
    vectorBlock().transformVectors = vectors != nullptr ? vectors : transformVectorsPortable;
    return 1;
}

// Boxes.

VxBBox *VxBBoxInitialize(VxBBox *box, const VxV3d *point)
{
    box->sup = *point;
    box->inf = *point;
    return box;
}

VxBBox *VxBBoxAddPoint(VxBBox *box, const VxV3d *p)
{
    box->sup.x = p->x > box->sup.x ? p->x : box->sup.x;
    box->sup.y = p->y > box->sup.y ? p->y : box->sup.y;
    box->sup.z = p->z > box->sup.z ? p->z : box->sup.z;
    box->inf.x = p->x < box->inf.x ? p->x : box->inf.x;
    box->inf.y = p->y < box->inf.y ? p->y : box->inf.y;
    box->inf.z = p->z < box->inf.z ? p->z : box->inf.z;
    return box;
}

VxBBox *VxBBoxCalculate(VxBBox *box, const VxV3d *points, VxInt32 count)
{
    VxBBoxInitialize(box, &points[0]);
    for (VxInt32 i = 1; i < count; i++) {
        VxBBoxAddPoint(box, &points[i]);
    }
    return box;
}

VxBool VxBBoxContainsPoint(const VxBBox *box, const VxV3d *p)
{
    return p->x >= box->inf.x && p->x <= box->sup.x && p->y >= box->inf.y && p->y <= box->sup.y &&
           p->z >= box->inf.z && p->z <= box->sup.z;
}

// Modules.

void *_vxMatrixModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    VxFreeList *list = VxFreeListCreatePreallocated(sizeof(VxMatrix), matricesPerBlock, 16,
                                                    matrixBlocksAhead, &matrixListRecord);
    if (list == nullptr) {
        return nullptr;
    }
    auto *block = static_cast<_VxMatrixModuleBlock *>(_vxEngineBlock(globals, offset));
    block->freeList = list;
    block->optimizations = vxMATRIXOPTIMIZE_IDENTITY;
    block->multiply = _vxMatrixMultiplyPortable;
    block->tolerance = {0.01f, 0.01f, 0.01f};
    matrixBlockOffset = offset;
    matrixModuleOpens++;
    return globals;
}

void *_vxMatrixModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto *block = static_cast<_VxMatrixModuleBlock *>(_vxEngineBlock(globals, offset));
    if (block->freeList != nullptr) {
        VxFreeListDestroy(block->freeList);
        block->freeList = nullptr;
    }
    matrixModuleOpens--;
    return globals;
}

void *_vxVectorModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    auto *block = static_cast<_VxVectorModuleBlock *>(_vxEngineBlock(globals, offset));
    block->transformPoints = transformPointsPortable;
    block->transformVectors = transformVectorsPortable;
    vectorBlockOffset = offset;
    vectorModuleOpens++;
    return globals;
}

void *_vxVectorModuleClose(void *globals, VxInt32, VxInt32)
{
    vectorModuleOpens--;
    return globals;
}
