// The random-number library's distributions.
#include <cmath>
#include <cstdlib>

#include "vxa_random.h"

namespace ee {

namespace {

[[noreturn]] void End() { std::exit(1); }

float Sign(float value, float sign) { return sign < 0 ? -std::fabs(value) : std::fabs(value); }

}  // namespace

float STDEXP() {
    // Partial sums of (ln 2)^k / k!.
    static const float q[8] = {0.6931472f, 0.9333737f, 0.9888778f, 0.9984959f,
                               0.9998293f, 0.9999833f, 0.9999986f, 1.0f};
    float a = 0.0f;
    float u = GENU01();
    for (;;) {
        u += u;
        if (u > 1.0f) break;
        a += q[0];
    }
    u -= 1.0f;
    if (u <= q[0]) return a + u;
    float umin = GENU01();
    int i = 1;
    do {
        const float ustar = GENU01();
        if (ustar < umin) umin = ustar;
        ++i;
    } while (u > q[i - 1]);
    return a + umin * q[0];
}

float STDNRM() {
    static const float a[32] = {
        0.0f,       3.917609E-2f, 7.841241E-2f, 0.11777f,   0.1573107f, 0.1970991f, 0.2372021f, 0.2776904f,
        0.3186394f, 0.36013f,     0.4022501f,   0.4450965f, 0.4887764f, 0.5334097f, 0.5791322f, 0.626099f,
        0.6744898f, 0.7245144f,   0.7764218f,   0.8305109f, 0.8871466f, 0.9467818f, 1.00999f,   1.077516f,
        1.150349f,  1.229859f,    1.318011f,    1.417797f,  1.534121f,  1.67594f,   1.862732f,  2.153875f};
    static const float d[31] = {
        0.0f,       0.0f,       0.0f,       0.0f,       0.0f,       0.2636843f, 0.2425085f, 0.2255674f,
        0.2116342f, 0.1999243f, 0.1899108f, 0.1812252f, 0.1736014f, 0.1668419f, 0.1607967f, 0.1553497f,
        0.1504094f, 0.1459026f, 0.14177f,   0.1379632f, 0.1344418f, 0.1311722f, 0.128126f,  0.1252791f,
        0.1226109f, 0.1201036f, 0.1177417f, 0.1155119f, 0.1134023f, 0.1114027f, 0.1095039f};
    static const float t[31] = {
        7.673828E-4f, 2.30687E-3f,  3.860618E-3f, 5.438454E-3f, 7.0507E-3f,   8.708396E-3f, 1.042357E-2f,
        1.220953E-2f, 1.408125E-2f, 1.605579E-2f, 1.81529E-2f,  2.039573E-2f, 2.281177E-2f, 2.543407E-2f,
        2.830296E-2f, 3.146822E-2f, 3.499233E-2f, 3.895483E-2f, 4.345878E-2f, 4.864035E-2f, 5.468334E-2f,
        6.184222E-2f, 7.047983E-2f, 8.113195E-2f, 9.462444E-2f, 0.1123001f,   0.136498f,    0.1716886f,
        0.2276241f,   0.330498f,    0.5847031f};
    static const float h[31] = {
        3.920617E-2f, 3.932705E-2f, 3.951E-2f,    3.975703E-2f, 4.007093E-2f, 4.045533E-2f, 4.091481E-2f,
        4.145507E-2f, 4.208311E-2f, 4.280748E-2f, 4.363863E-2f, 4.458932E-2f, 4.567523E-2f, 4.691571E-2f,
        4.833487E-2f, 4.996298E-2f, 5.183859E-2f, 5.401138E-2f, 5.654656E-2f, 5.95313E-2f,  6.308489E-2f,
        6.737503E-2f, 7.264544E-2f, 7.926471E-2f, 8.781922E-2f, 9.930398E-2f, 0.11556f,     0.1404344f,
        0.1836142f,   0.2790016f,   0.7010474f};
    float u = GENU01();
    const float s = u > 0.5f ? 1.0f : 0.0f;
    u += u - s;
    u = 32.0f * u;
    int i = int(u);
    if (i == 32) i = 31;
    float aa, w, tt, ustar;
    if (i != 0) {
        // Centre: a rectangle with a wedge beside it.
        ustar = u - float(i);
        aa = a[i - 1];
        for (;;) {
            if (ustar > t[i - 1]) {
                w = (ustar - t[i - 1]) * h[i - 1];
                break;
            }
            u = GENU01();
            w = u * (a[i] - aa);
            tt = (0.5f * w + aa) * w;
            bool accepted = false;
            for (;;) {
                if (ustar > tt) {
                    accepted = true;
                    break;
                }
                u = GENU01();
                if (ustar < u) break;
                tt = u;
                ustar = GENU01();
            }
            if (accepted) break;
            ustar = GENU01();
        }
    } else {
        // Tail.
        i = 6;
        aa = a[31];
        for (;;) {
            u += u;
            if (u >= 1.0f) break;
            aa += d[i - 1];
            ++i;
        }
        u -= 1.0f;
        for (;;) {
            w = u * d[i - 1];
            tt = (0.5f * w + aa) * w;
            bool accepted = false;
            for (;;) {
                ustar = GENU01();
                if (ustar > tt) {
                    accepted = true;
                    break;
                }
                u = GENU01();
                if (ustar < u) break;
                tt = u;
            }
            if (accepted) break;
            u = GENU01();
        }
    }
    const float y = aa + w;
    return s == 1.0f ? -y : y;
}

float STDGMA(float a) {
    static const float q1 = 4.166669E-2f, q2 = 2.083148E-2f, q3 = 8.01191E-3f, q4 = 1.44121E-3f,
                       q5 = -7.388E-5f, q6 = 2.4511E-4f, q7 = 2.424E-4f;
    static const float a1 = 0.3333333f, a2 = -0.250003f, a3 = 0.2000062f, a4 = -0.1662921f, a5 = 0.1423657f,
                       a6 = -0.1367177f, a7 = 0.1233795f;
    static const float e1 = 1.0f, e2 = 0.4999897f, e3 = 0.166829f, e4 = 4.07753E-2f, e5 = 1.0293E-2f;
    static const float sqrt32 = 5.656854f;
    // The set-ups of the previous shapes.
    static float aa = 0.0f, aaa = 0.0f, s2, s, d, q0, b, si, c;

    if (a < 1.0f) {
        // GS.
        aa = 0.0f;
        const float bb = 1.0f + 0.3678794f * a;
        for (;;) {
            const float p = bb * GENU01();
            if (p < 1.0f) {
                const float x = std::exp(std::log(p) / a);
                if (STDEXP() >= x) return x;
            } else {
                const float x = -std::log((bb - p) / a);
                if (STDEXP() >= (1.0f - a) * std::log(x)) return x;
            }
        }
    }
    if (a != aa) {
        aa = a;
        s2 = a - 0.5f;
        s = std::sqrt(s2);
        d = sqrt32 - 12.0f * s;
    }
    float t = STDNRM();
    float x = s + 0.5f * t;
    const float normal = x * x;
    if (t >= 0.0f) return normal;
    float u = GENU01();
    if (d * u <= t * t * t) return normal;
    if (a != aaa) {
        aaa = a;
        const float r = 1.0f / a;
        q0 = ((((((q7 * r + q6) * r + q5) * r + q4) * r + q3) * r + q2) * r + q1) * r;
        if (a <= 3.686f) {
            b = 0.463f + s + 0.178f * s2;
            si = 1.235f;
            c = 0.195f / s - 7.9E-2f + 0.16f * s;
        } else if (a <= 13.022f) {
            b = 1.654f + 7.6E-3f * s2;
            si = 1.68f / s + 0.275f;
            c = 6.2E-2f / s + 2.4E-2f;
        } else {
            b = 1.77f;
            si = 0.75f;
            c = 0.1515f / s;
        }
    }
    auto quotient = [&](float tt) {
        const float v = tt / (s + s);
        if (std::fabs(v) <= 0.25f)
            return q0 +
                   0.5f * tt * tt * ((((((a7 * v + a6) * v + a5) * v + a4) * v + a3) * v + a2) * v + a1) * v;
        return q0 - s * tt + 0.25f * tt * tt + (s2 + s2) * std::log(1.0f + v);
    };
    if (x > 0.0f && std::log(1.0f - u) <= quotient(t)) return normal;
    // Double exponential rejection.
    for (;;) {
        const float e = STDEXP();
        u = GENU01();
        u += u - 1.0f;
        t = b + Sign(si * e, u);
        if (t < -0.7187449f) continue;
        const float q = quotient(t);
        if (q <= 0.0f) continue;
        const float w = q <= 0.5f ? ((((e5 * q + e4) * q + e3) * q + e2) * q + e1) * q : std::exp(q) - 1.0f;
        if (c * std::fabs(u) > w * std::exp(e - 0.5f * t * t)) continue;
        x = s + 0.5f * t;
        return x * x;
    }
}

float GENCSQ(float df) {
    if (df <= 0.0f) End();
    return 2.0f * STDGMA(df / 2.0f);
}

float GENXPN(float mean) {
    if (mean < 0.0f) End();
    return mean * STDEXP();
}

float GENFDS(float dfn, float dfd) {
    if (dfn <= 0.0f || dfd <= 0.0f) End();
    const float xnum = 2.0f * STDGMA(dfn / 2.0f) / dfn;
    const float xden = 2.0f * STDGMA(dfd / 2.0f) / dfd;
    if (xden <= 1.0E-37f * xnum) return 1.0E37f;
    return xnum / xden;
}

float GENGMA(float a, float r) {
    if (a <= 0.0f || r <= 0.0f) End();
    return STDGMA(r) / a;
}

float GENNRM(float mean, float sd) {
    if (sd < 0.0f) End();
    return sd * STDNRM() + mean;
}

float GENUNI(float low, float high) {
    if (low > high) End();
    return low + (high - low) * GENU01();
}

float GENNCS(float df, float nonc) {
    if (df < 1.0f || nonc < 0.0f) End();
    const float z = STDNRM() + std::sqrt(nonc);
    if (df < 1.000001f) return z * z;
    return 2.0f * STDGMA((df - 1.0f) / 2.0f) + z * z;
}

float GENNCF(float dfn, float dfd, float nonc) {
    if (dfn < 1.0f || dfd <= 0.0f || nonc < 0.0f) End();
    float xnum;
    if (dfn < 1.000001f) {
        const float z = STDNRM() + std::sqrt(nonc);
        xnum = z * z;
    } else {
        xnum = GENNCS(dfn, nonc) / dfn;
    }
    const float xden = 2.0f * STDGMA(dfd / 2.0f) / dfd;
    if (xden <= 1.0E-37f * xnum) return 1.0E37f;
    return xnum / xden;
}

float DOTPRD(int n, const float* x, int xStep, const float* y, int yStep) {
    float sum = 0.0f;
    if (n <= 0) return 0.0f;
    if (xStep == 1 && yStep == 1) {
        const int m = n % 5;
        for (int i = 0; i < m; ++i) sum += x[i] * y[i];
        for (int i = m; i < n; i += 5)
            sum += x[i] * y[i] + x[i + 1] * y[i + 1] + x[i + 2] * y[i + 2] + x[i + 3] * y[i + 3] +
                   x[i + 4] * y[i + 4];
        return sum;
    }
    int ix = xStep < 0 ? (1 - n) * xStep : 0;
    int iy = yStep < 0 ? (1 - n) * yStep : 0;
    for (int i = 0; i < n; ++i, ix += xStep, iy += yStep) sum += x[ix] * y[iy];
    return sum;
}

void CHOLFC(float* a, int lda, int n, int* info) {
    // Upper triangle, column by column: a[r + c * lda].
    for (int j = 1; j <= n; ++j) {
        *info = j;
        float s = 0.0f;
        for (int k = 1; k < j; ++k) {
            float t = a[(k - 1) + (j - 1) * lda] - DOTPRD(k - 1, &a[(k - 1) * lda], 1, &a[(j - 1) * lda], 1);
            t /= a[(k - 1) + (k - 1) * lda];
            a[(k - 1) + (j - 1) * lda] = t;
            s += t * t;
        }
        s = a[(j - 1) + (j - 1) * lda] - s;
        if (s <= 0.0f) return;
        a[(j - 1) + (j - 1) * lda] = std::sqrt(s);
    }
    *info = 0;
}

void SETMVN(const float* means, float* covariance, int p, float* parameters) {
    if (p <= 0) End();
    parameters[0] = float(p);
    for (int i = 0; i < p; ++i) parameters[1 + i] = means[i];
    int info;
    CHOLFC(covariance, p, p, &info);
    if (info != 0) End();
    // The factor's upper triangle, row by row.
    int at = p + 1;
    for (int i = 0; i < p; ++i)
        for (int j = i; j < p; ++j) parameters[at++] = covariance[i + j * p];
}

void GENMVN(const float* parameters, float* x, float* work) {
    const int p = int(parameters[0]);
    for (int i = 0; i < p; ++i) work[i] = STDNRM();
    for (int i = 0; i < p; ++i) {
        // U(j, i) for j <= i: row j starts after the rows above it.
        float sum = 0.0f;
        int row = p + 1;
        for (int j = 0; j <= i; ++j) {
            sum += parameters[row + (i - j)] * work[j];
            row += p - j;
        }
        x[i] = sum + parameters[1 + i];
    }
}

void GENPMT(int32_t* array, int n) {
    for (int i = 1; i <= n; ++i) {
        const int32_t k = IGNUNI(i, n);
        const int32_t swap = array[k - 1];
        array[k - 1] = array[i - 1];
        array[i - 1] = swap;
    }
}

}  // namespace ee
