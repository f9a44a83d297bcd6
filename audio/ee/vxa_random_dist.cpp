// The random-number library's distributions.
#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "vxa_random.h"

namespace ee {

namespace {

[[noreturn]] void DistEnd() { std::exit(1); }

// The comparison chain of the normal sampler: true when a uniform beats the
// bound; false when the chain ends below it. `drawFirst`: a new ustar before
// each comparison (the tail), else after each failed one (the centre).
bool Chain(float& ustar, float tt, bool drawFirst) {
    for (;;) {
        if (drawFirst) ustar = GENU01();
        if (ustar > tt) return true;
        const float u = GENU01();
        if (ustar < u) return false;
        tt = u;
        if (!drawFirst) ustar = GENU01();
    }
}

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
            if (Chain(ustar, tt, false)) break;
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
            if (Chain(ustar, tt, true)) break;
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
    if (df <= 0.0f) DistEnd();
    return 2.0f * STDGMA(df / 2.0f);
}

float GENXPN(float mean) {
    if (mean < 0.0f) DistEnd();
    return mean * STDEXP();
}

float GENFDS(float dfn, float dfd) {
    if (dfn <= 0.0f || dfd <= 0.0f) DistEnd();
    const float xnum = 2.0f * STDGMA(dfn / 2.0f) / dfn;
    const float xden = 2.0f * STDGMA(dfd / 2.0f) / dfd;
    if (xden <= 1.0E-37f * xnum) return 1.0E37f;
    return xnum / xden;
}

float GENGMA(float a, float r) {
    if (a <= 0.0f || r <= 0.0f) DistEnd();
    return STDGMA(r) / a;
}

float GENNRM(float mean, float sd) {
    if (sd < 0.0f) DistEnd();
    return sd * STDNRM() + mean;
}

float GENUNI(float low, float high) {
    if (low > high) DistEnd();
    return low + (high - low) * GENU01();
}

float GENNCS(float df, float nonc) {
    if (df < 1.0f || nonc < 0.0f) DistEnd();
    const float z = STDNRM() + std::sqrt(nonc);
    if (df < 1.000001f) return z * z;
    return 2.0f * STDGMA((df - 1.0f) / 2.0f) + z * z;
}

float GENNCF(float dfn, float dfd, float nonc) {
    if (dfn < 1.0f || dfd <= 0.0f || nonc < 0.0f) DistEnd();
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
    if (p <= 0) DistEnd();
    parameters[0] = float(p);
    for (int i = 0; i < p; ++i) parameters[1 + i] = means[i];
    int info;
    CHOLFC(covariance, p, p, &info);
    if (info != 0) DistEnd();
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

namespace ee {

float GENBTA(float aa, float bb) {
    constexpr float kExpMax = 87.49823f, kInfinity = 1.0E38f, kLog4 = 1.3862944f, kOnePlusLog5 = 2.609438f;
    static float olda = -1.0E37f, oldb = -1.0E37f;
    static float a, b, alpha, beta, gamma, delta, k1, k2;
    const bool same = olda == aa && oldb == bb;
    if (!same) {
        if (aa < 1.0E-37f || bb < 1.0E-37f) DistEnd();
        olda = aa;
        oldb = bb;
    }
    auto weight = [&](float u1, float* v) {
        *v = beta * std::log(u1 / (1.0f - u1));
        return *v > kExpMax ? kInfinity : a * std::exp(*v);
    };
    float w, v;
    if (std::fmin(aa, bb) > 1.0f) {
        // BB.
        if (!same) {
            a = std::fmin(aa, bb);
            b = std::fmax(aa, bb);
            alpha = a + b;
            beta = std::sqrt((alpha - 2.0f) / (2.0f * a * b - alpha));
            gamma = a + 1.0f / beta;
        }
        for (;;) {
            const float u1 = GENU01(), u2 = GENU01();
            w = weight(u1, &v);
            const float z = u1 * u1 * u2;
            const float r = gamma * v - kLog4;
            const float s = a + r - w;
            if (s + kOnePlusLog5 >= 5.0f * z) break;
            const float t = std::log(z);
            if (s > t) break;
            if (r + alpha * std::log(alpha / (b + w)) >= t) break;
        }
    } else {
        // BC.
        if (!same) {
            a = std::fmax(aa, bb);
            b = std::fmin(aa, bb);
            alpha = a + b;
            beta = 1.0f / b;
            delta = 1.0f + a - b;
            k1 = delta * (1.38889E-2f + 4.16667E-2f * b) / (a * beta - 0.777778f);
            k2 = 0.25f + (0.5f + 0.25f / delta) * b;
        }
        for (;;) {
            const float u1 = GENU01(), u2 = GENU01();
            float z;
            if (u1 < 0.5f) {
                const float y = u1 * u2;
                z = u1 * y;
                if (0.25f * u2 + z - y >= k1) continue;
            } else {
                z = u1 * u1 * u2;
                if (z <= 0.25f) {
                    w = weight(u1, &v);
                    break;
                }
                if (z >= k2) continue;
            }
            w = weight(u1, &v);
            if (alpha * (std::log(alpha / (b + w)) + v) - kLog4 >= std::log(z)) break;
        }
    }
    return a == aa ? w / (b + w) : b / (b + w);
}

int32_t IGNBIN(int32_t n, float pp) {
    static float psave = -1.0E37f;
    static int32_t nsave = -1;
    static int32_t m;
    static float p, q, xnp, qn, r, g, ffm, fm, xnpq, p1, xm, xl, xr, c, xll, xlr, p2, p3, p4;
    if (pp != psave) {
        if (pp < 0.0f || pp > 1.0f) {
            MSGOUT(pp < 0.0f ? "PP < 0.0 in IGNBIN" : "PP > 1.0 in IGNBIN");
            return 0;
        }
        psave = pp;
        p = std::fmin(psave, 1.0f - psave);
        q = 1.0f - p;
        nsave = -1;
    }
    if (n < 0) {
        MSGOUT("N < 0 in IGNBIN");
        return 0;
    }
    if (n != nsave) {
        nsave = n;
        xnp = float(n) * p;
        if (xnp < 30.0f) {
            qn = float(std::pow(double(q), double(n)));
            r = p / q;
            g = r * float(n + 1);
        } else {
            ffm = xnp + p;
            m = int32_t(ffm);
            fm = float(m);
            xnpq = xnp * q;
            p1 = float(int32_t(2.195f * std::sqrt(xnpq) - 4.6f * q)) + 0.5f;
            xm = fm + 0.5f;
            xl = xm - p1;
            xr = xm + p1;
            c = 0.134f + 20.5f / (15.3f + fm);
            float al = (ffm - xl) / (ffm - xl * p);
            xll = al * (1.0f + 0.5f * al);
            al = (xr - ffm) / (xr * q);
            xlr = al * (1.0f + 0.5f * al);
            p2 = p1 * (1.0f + c + c);
            p3 = p2 + c / xll;
            p4 = p3 + c / xlr;
        }
    }
    int32_t ix = 0;
    if (xnp < 30.0f) {
        // Inversion.
        for (;;) {
            ix = 0;
            float f = qn, u = GENU01();
            while (u >= f && ix <= 110) {
                u -= f;
                ++ix;
                f *= g / float(ix) - r;
            }
            if (u < f) break;
        }
    } else {
        for (;;) {
            const float u = GENU01() * p4;
            float v = GENU01();
            if (u <= p1) {
                ix = int32_t(xm - p1 * v + u);
                break;
            }
            if (u <= p2) {
                const float x = xl + (u - p1) / c;
                v = v * c + 1.0f - std::fabs(xm - x) / p1;
                if (v > 1.0f || v <= 0.0f) continue;
                ix = int32_t(x);
            } else if (u <= p3) {
                ix = int32_t(xl + std::log(v) / xll);
                if (ix < 0) continue;
                v = v * (u - p2) * xll;
            } else {
                ix = int32_t(xr - std::log(v) / xlr);
                if (ix > n) continue;
                v = v * (u - p3) * xlr;
            }
            const int32_t k = std::abs(ix - m);
            if (k <= 20 || float(k) >= xnpq / 2 - 1) {
                // Explicit evaluation.
                float f = 1.0f;
                const float rr = p / q, gg = float(n + 1) * rr;
                for (int32_t i = m + 1; i <= ix; ++i) f *= gg / float(i) - rr;
                for (int32_t i = ix + 1; i <= m; ++i) f /= gg / float(i) - rr;
                if (v <= f) break;
                continue;
            }
            // Squeezing with the normal bounds, then Stirling's formula.
            const float fk = float(k);
            const float amaxp = fk / xnpq * ((fk * (fk / 3.0f + 0.625f) + 0.1666666666666f) / xnpq + 0.5f);
            const float ynorm = -(fk * fk / (2.0f * xnpq));
            const float alv = std::log(v);
            if (alv < ynorm - amaxp) break;
            if (alv > ynorm + amaxp) continue;
            const float x1 = float(ix) + 1.0f, f1 = fm + 1.0f, z = float(n) + 1.0f - fm,
                        w = float(n - ix) + 1.0f;
            auto stirling = [](float t) {
                const float t2 = t * t;
                return (13860.0f - (462.0f - (132.0f - (99.0f - 140.0f / t2) / t2) / t2) / t2) / t /
                       166320.0f;
            };
            const float bound = xm * std::log(f1 / x1) + (float(n - m) + 0.5f) * std::log(z / w) +
                                float(ix - m) * std::log(w * p / (x1 * q)) + stirling(f1) + stirling(z) +
                                stirling(x1) + stirling(w);
            if (alv <= bound) break;
        }
    }
    return psave > 0.5f ? n - ix : ix;
}

int32_t IGNPSN(float mu) {
    static const float a0 = -0.5f, a1 = 0.3333333f, a2 = -0.2500068f, a3 = 0.2000118f, a4 = -0.1661269f,
                       a5 = 0.1421878f, a6 = -0.1384794f, a7 = 0.1250060f;
    static const float fact[10] = {1, 1, 2, 6, 24, 120, 720, 5040, 40320, 362880};
    static float muold = -1.0E37f, muprev = -1.0E37f;
    static float s, d, omega, b1, b2, c0, c1, c2, c3, c, p, q, p0, pp[35];
    static int32_t l, m;
    if (mu < 10.0f) {
        // Table look-up.
        muprev = -1.0E37f;
        if (mu != muold) {
            if (mu < 0.0f) DistEnd();
            muold = mu;
            m = std::max(int32_t(1), int32_t(mu));
            l = 0;
            p = std::exp(-mu);
            q = p0 = p;
        }
        for (;;) {
            const float u = GENU01();
            if (u <= p0) return 0;
            if (l > 0) {
                const int32_t j = u > 0.458f ? std::min(l, m) : 1;
                for (int32_t k = j; k <= l; ++k)
                    if (u <= pp[k - 1]) return k;
                if (l == 35) continue;
            }
            for (int32_t k = l + 1; k <= 35; ++k) {
                p = p * mu / float(k);
                q += p;
                pp[k - 1] = q;
                if (u <= q) {
                    l = k;
                    return k;
                }
            }
            l = 35;
        }
    }
    if (mu != muprev) {
        muprev = mu;
        s = std::sqrt(mu);
        d = 6.0f * mu * mu;
        l = int32_t(mu - 1.1484f);
    }
    // Normal sample first.
    const float g = mu + s * STDNRM();
    int32_t k = 0;
    float fk = 0, difmuk = 0, u = 0;
    if (g >= 0.0f) {
        k = int32_t(g);
        if (k >= l) return k;
        fk = float(k);
        difmuk = mu - fk;
        u = GENU01();
        if (d * u >= difmuk * difmuk * difmuk) return k;
    }
    if (mu != muold) {
        muold = mu;
        omega = 0.3989423f / s;
        b1 = 4.166667E-2f / mu;
        b2 = 0.3f * b1 * b1;
        c3 = 0.1428571f * b1 * b2;
        c2 = b2 - 15.0f * c3;
        c1 = b1 - 6.0f * b2 + 45.0f * c3;
        c0 = 1.0f - b1 + 3.0f * b2 - 15.0f * c3;
        c = 0.1069f / mu;
    }
    // px, py: the Poisson probability of k; fx, fy: the normal approximation.
    float px, py, fx, fy;
    auto evaluate = [&] {
        if (k < 10) {
            px = -mu;
            py = float(std::pow(double(mu), double(k))) / fact[k];
        } else {
            float del = 8.333333E-2f / fk;
            del -= 4.8f * del * del * del;
            const float v = difmuk / fk;
            if (std::fabs(v) <= 0.25f)
                px = fk * v * v *
                         (((((((a7 * v + a6) * v + a5) * v + a4) * v + a3) * v + a2) * v + a1) * v + a0) -
                     del;
            else
                px = fk * std::log(1.0f + v) - difmuk - del;
            py = 0.3989423f / std::sqrt(fk);
        }
        const float x = (0.5f - difmuk) / s;
        const float xx = x * x;
        fx = -0.5f * xx;
        fy = omega * (((c3 * xx + c2) * xx + c1) * xx + c0);
    };
    if (g >= 0.0f) {
        evaluate();
        if (fy - u * fy <= py * std::exp(px - fx)) return k;
    }
    // Double exponential samples.
    for (;;) {
        const float e = STDEXP();
        u = GENU01();
        u += u - 1.0f;
        const float t = 1.8f + Sign(e, u);
        if (t <= -0.6744f) continue;
        k = int32_t(mu + s * t);
        fk = float(k);
        difmuk = mu - fk;
        evaluate();
        if (c * std::fabs(u) <= py * std::exp(px + e) - fy * std::exp(fx + e)) return k;
    }
}

int32_t IGNNBN(int32_t n, float p) {
    if (n <= 0 || p <= 0.0f || p >= 1.0f) {
        MSGOUT(n <= 0 ? "N <= 0 in IGNNBN" : p <= 0.0f ? "P <= 0.0 in IGNNBN" : "P >= 1.0 in IGNNBN");
        return 0;
    }
    return IGNPSN(STDGMA(float(n)) / (p / (1.0f - p)));
}

void GENMUL(int32_t n, const float* p, int ncat, int32_t* counts) {
    const char* problem = n < 0 ? "N < 0 in GENMUL" : ncat <= 1 ? "NCAT <= 1 in GENMUL" : nullptr;
    float sum = 0.0f;
    for (int i = 0; !problem && i < ncat - 1; ++i) {
        if (p[i] < 0.0f) problem = "Some P(i) < 0 in GENMUL";
        if (p[i] > 1.0f) problem = "Some P(i) > 1 in GENMUL";
        sum += p[i];
    }
    if (!problem && sum > 0.99999f) problem = "Sum of P(i) > 1 in GENMUL";
    for (int i = 0; i < ncat; ++i) counts[i] = 0;
    if (problem) {
        MSGOUT(problem);
        return;
    }
    int32_t remaining = n;
    float rest = 1.0f;
    for (int i = 0; i < ncat - 1; ++i) {
        counts[i] = IGNBIN(remaining, p[i] / rest);
        remaining -= counts[i];
        if (remaining <= 0) return;
        rest -= p[i];
    }
    counts[ncat - 1] = remaining;
}

}  // namespace ee
