/*
 * Turns a text description of worlds and clumps into serialized engine resources, keyed by name.
 * ParseBlocks first reads the whole text into plain World and Clump records made of convex faces,
 * so a syntax error is found before the engine starts. WriteWorld and WriteClump then build real
 * engine objects from those records, stream them into bytes and destroy them again. That second
 * stage runs inside EngineRun, after the world, collision and user data plugins are attached.
 * Surface names become packed words through SurfaceWord, which the parser uses to check them as
 * well.
 */
#include "collworld.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <sstream>

#include "engineparts.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "skydevice.h"
#include "vpclump.h"
#include "vpcollis.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vpusrdat.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxraster.h"
#include "vxtexture.h"

#include "fysx/surfacenames.h"
#include "maths/mgmaths.h"

namespace mklevel {

// Packs a name of the form MATERIAL_Flag_Flag into one word. The low half holds the low 16 bits of
// the material name's CRC, or 0 for the default surface; the high half holds one bit per flag,
// numbered by the flag's place in kFlagNames. An unknown material or flag gives false and leaves
// `word` untouched.
bool SurfaceWord(const std::string& name, uint32_t& word) {
    // "default_surface" holds a "_" of its own.
    const std::string fallback = VXS::fysx::kMaterialNames[0];
    std::string material, rest;
    // The default name must end here or be followed by '_', so that a longer word which merely
    // begins with the same letters is looked up as a material of its own.
    if (name.compare(0, fallback.size(), fallback) == 0 &&
        (name.size() == fallback.size() || name[fallback.size()] == '_')) {
        material = fallback;
        rest = name.substr(fallback.size());
    } else {
        const size_t cut = name.find('_');
        material = name.substr(0, cut);
        rest = cut == std::string::npos ? "" : name.substr(cut);
    }
    uint32_t low = 0;
    if (material != fallback) {
        if (std::find_if(std::begin(VXS::fysx::kMaterialNames), std::end(VXS::fysx::kMaterialNames),
                         [&](const char* m) { return material == m; }) == std::end(VXS::fysx::kMaterialNames))
            return false;
        low = Crc32String(material.c_str()) & 0xFFFF;
    }
    uint32_t flags = 0;
    size_t at = 0;
    // For "_A_B" the first pass has at = 0 and next = 2 and reads "A"; the second has at = 2,
    // finds no further '_' and reads "B" to the end. A flag given twice sets the same bit again.
    while (at < rest.size()) {
        // rest is "_Flag_Flag...".
        const size_t next = rest.find('_', at + 1);
        const std::string flag =
            rest.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        const auto found = std::find_if(std::begin(VXS::fysx::kFlagNames), std::end(VXS::fysx::kFlagNames),
                                        [&](const char* f) { return flag == f; });
        if (found == std::end(VXS::fysx::kFlagNames)) return false;
        flags |= 1u << (found - std::begin(VXS::fysx::kFlagNames));
        at = next == std::string::npos ? rest.size() : next;
    }
    // The third flag in the table with a material whose low CRC bits are 0x1234 gives 4 << 16 |
    // 0x1234 = 0x00041234.
    word = flags << 16 | low;
    return true;
}

namespace {

bool IsBlockStart(const std::vector<std::string>& w) {
    return w.size() == 2 && (w[0] == "world" || w[0] == "clump");
}

// The whole word has to be a number: "1.5x" is refused because parsing stops before its end.
// Infinities and NaN are refused too, so the range comparisons in ParseBlocks can rely on ordinary
// ordering.
bool Real(const std::string& w, float& out) {
    char* end = nullptr;
    out = std::strtof(w.c_str(), &end);
    return !w.empty() && *end == 0 && std::isfinite(out);
}

bool Int(const std::string& w, long& out) {
    char* end = nullptr;
    out = std::strtol(w.c_str(), &end, 10);
    return !w.empty() && *end == 0;
}

// Reads six hexadecimal digits, two per channel, and makes the colour opaque: "FF8000" becomes
// {255, 128, 0, 255}.
bool Colour(const std::string& w, VxRGBA& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(w.c_str(), &end, 16);
    if (w.size() != 6 || *end) return false;
    out = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255};
    return true;
}

VxV3d Sub(const VxV3d& a, const VxV3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VxV3d Add(const VxV3d& a, const VxV3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VxV3d Cross(const VxV3d& a, const VxV3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A vector of length zero comes back as zero instead of being divided into NaNs, so a degenerate
// face gets a zero normal.
VxV3d Unit(const VxV3d& v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0 ? VxV3d{v.x / l, v.y / l, v.z / l} : VxV3d{0, 0, 0};
}

// A convex face; its corners wind so that (c1 - c0) x (c2 - c0) points out.
struct Face {
    std::vector<VxV3d> corners;
    // One pair per corner, in the same order as `corners`; the writers index both with one
    // counter.
    std::vector<VxTexCoords> uv;
    std::string texture;
    VxRGBA colour;
    // A packed SurfaceWord for the whole face; FillSector repeats it for each of the face's
    // triangles.
    uint32_t surface;
};

// The corners of a box's faces +x -x +y -y +z -z, as corner numbers with
// bit 0 for X1, bit 1 for Y1 and bit 2 for Z1; each winds out.
constexpr int kBoxFaces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                 {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};

// Corner 5 is binary 101, so it takes x and z from `hi` and y from `lo`.
VxV3d BoxCorner(const VxV3d& lo, const VxV3d& hi, int i) {
    return {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
}

// `surfaces` holds either one word for all six faces or six words in the order of kBoxFaces; it
// must not be empty. Each face shows the texture exactly once, whatever its size.
void AddBoxFaces(std::vector<Face>& faces, const VxV3d& lo, const VxV3d& hi, const std::string& texture,
                 const VxRGBA& colour, const std::vector<uint32_t>& surfaces) {
    for (int f = 0; f < 6; ++f) {
        Face face{
            {}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, texture, colour, surfaces[surfaces.size() == 6 ? f : 0]};
        for (const int c : kBoxFaces[f]) face.corners.push_back(BoxCorner(lo, hi, c));
        faces.push_back(std::move(face));
    }
}

// A box's corners as read from six words; false unless each upper corner
// lies above the lower.
bool Corners(const std::vector<std::string>& w, size_t at, VxV3d& lo, VxV3d& hi) {
    // Reads w[at] to w[at + 5] without checking the count, so callers test w.size() first.
    float v[6];
    for (int i = 0; i < 6; ++i)
        if (!Real(w[at + size_t(i)], v[i])) return false;
    lo = {v[0], v[1], v[2]};
    hi = {v[3], v[4], v[5]};
    return lo.x < hi.x && lo.y < hi.y && lo.z < hi.z;
}

// A parsed "world" block. After a successful parse it has at least one face, and splitAxis is -1
// exactly when `splits` is empty. n splits cut the world into n + 1 cells along the one axis.
struct World {
    std::string name;
    std::vector<Face> faces;
    int splitAxis = -1;         // 0 x, 1 y, 2 z; -1: one sector
    std::vector<float> splits;  // ascending
    bool lit = false;           // the level's lights light it too
};

// A parsed "clump" block. The faces are what is drawn; the proxy and simplex strings are stored as
// text on the root frame, and the named frames become its descendants.
struct Clump {
    std::string name;
    std::vector<Face> faces;
    std::vector<std::string> proxies;
    std::optional<std::string> simplex;
    struct NamedFrame {
        std::string name;
        VxV3d offset;
        float pitch;  // degrees about x
        int parent;   // an earlier frame's index, -1 the root
    };
    // Kept in the order of the text, so a parent comes before its children and WriteClump can
    // create the frames in a single pass.
    std::vector<NamedFrame> frames;  // named frames
};

// "NODE s 1 SURFACE 8 corners 6 faces" for a box part.
std::string ProxyBoxText(long node, const std::string& surface, const VxV3d& lo, const VxV3d& hi) {
    std::ostringstream t;
    t << node << " s 1 " << surface << " 8";
    char number[32];
    for (int i = 0; i < 8; ++i) {
        const VxV3d c = BoxCorner(lo, hi, i);
        for (const float v : {c.x, c.y, c.z}) {
            // Nine significant digits are enough to bring any float back to exactly the same value
            // when the text is read.
            std::snprintf(number, sizeof number, " %.9g", double(v));
            t << number;
        }
    }
    t << " 6";
    // Uses the same face table as the drawn boxes, so the corner numbers refer to the eight
    // corners written above in BoxCorner order.
    for (const auto& face : kBoxFaces) {
        t << " 4 0";
        for (const int c : face) t << ' ' << c;
    }
    return t.str();
}

// Parses the described blocks; false with a message naming the line.
bool ParseBlocks(const std::string& text, std::vector<World>& worlds, std::vector<Clump>& clumps,
                 std::string& error) {
    std::istringstream in(text);
    int number = 0;
    // At most one of `world` and `clump` is set, and it marks the open block. Each points into its
    // vector, which stays valid because nothing is pushed there until the block has ended.
    World* world = nullptr;
    Clump* clump = nullptr;
    std::vector<std::string> names;
    // Returns false so that a caller can report and leave in one `return fail(...)`.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    // The surfaces from word `at` on: exactly one, or `many`.
    auto surfaces = [&](const std::vector<std::string>& w, size_t at, size_t many,
                        std::vector<uint32_t>& out) {
        // For a box (at 9, many 6) a line may have 10 or 15 words. With many = 1 both tests are
        // the same and exactly one surface is accepted.
        if (w.size() != at + 1 && w.size() != at + many) return false;
        for (size_t i = at; i < w.size(); ++i) {
            uint32_t s;
            if (!SurfaceWord(w[i], s)) return false;
            out.push_back(s);
        }
        return true;
    };
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::vector<std::string> w = SplitWords(line);
        if (w.empty()) continue;
        if (!world && !clump) {
            // Lines outside a block that do not open one are passed over without an error, so the
            // text may hold other things as well.
            if (!IsBlockStart(w)) continue;
            // Worlds and clumps share one list of names because their results go into one map,
            // where a second block of the same name would replace the first.
            if (std::find(names.begin(), names.end(), w[1]) != names.end())
                return fail("described twice: " + w[1]);
            names.push_back(w[1]);
            if (w[0] == "world") {
                worlds.push_back({w[1], {}, -1, {}});
                world = &worlds.back();
            } else {
                clumps.push_back({w[1], {}, {}, {}, {}});
                clump = &clumps.back();
            }
            continue;
        }
        const std::string& op = w[0];
        if (op == "end" && w.size() == 1) {
            // Refusing empty blocks here is what lets WriteWorld read desc.faces[0] without a
            // test.
            if ((world && world->faces.empty()) || (clump && clump->faces.empty()))
                return fail("nothing to draw in " + (world ? world->name : clump->name));
            world = nullptr;
            clump = nullptr;
            continue;
        }
        VxV3d lo, hi;
        VxRGBA colour{255, 255, 255, 255};
        std::vector<uint32_t> s;
        if (world && op == "lit" && w.size() == 1) {
            world->lit = true;
        } else if (world && op == "sectors") {
            static const std::string kAxes = "xyz";
            // Needs an axis letter and at least one split. splitAxis is still -1 only before the
            // first such line, so a second "sectors" line in the same block is refused.
            if (w.size() < 3 || w[1].size() != 1 || kAxes.find(w[1][0]) == std::string::npos ||
                world->splitAxis >= 0)
                return fail("bad sectors");
            world->splitAxis = int(kAxes.find(w[1][0]));
            for (size_t i = 2; i < w.size(); ++i) {
                float v;
                // Splits must rise strictly: equal ones would make a cell of no width, and CellOf
                // searches the list as a sorted one.
                if (!Real(w[i], v) || (!world->splits.empty() && v <= world->splits.back()))
                    return fail("bad sectors");
                world->splits.push_back(v);
            }
        } else if (world && op == "floor") {
            float x0, z0, x1, z1, y;
            long cells;
            // The limit of 64 keeps one floor to 4096 faces, that is 16384 vertices and 8192
            // triangles, well inside the 16-bit counts of a sector.
            if (w.size() != 10 || !Real(w[1], x0) || !Real(w[2], z0) || !Real(w[3], x1) || !Real(w[4], z1) ||
                !Real(w[5], y) || !Int(w[6], cells) || cells < 1 || cells > 64 || x1 <= x0 || z1 <= z0 ||
                !Colour(w[8], colour) || !surfaces(w, 9, 1, s))
                return fail("bad floor");
            // A floor from x 0 to 10 with 4 cells has dx = 2.5. The cell count applies to both
            // directions, so cells are square only when the floor is.
            const float dx = (x1 - x0) / float(cells), dz = (z1 - z0) / float(cells);
            for (long j = 0; j < cells; ++j)
                for (long i = 0; i < cells; ++i) {
                    const VxV3d o{x0 + dx * float(i), y, z0 + dz * float(j)};
                    // Going first along z and then along x winds the corners so that the normal, a
                    // x b, points up the y axis.
                    const VxV3d a{0, 0, dz}, b{dx, 0, 0};
                    world->faces.push_back({{o, Add(o, a), Add(Add(o, a), b), Add(o, b)},
                                            {{0, 0}, {0, 1}, {1, 1}, {1, 0}},
                                            w[7],
                                            colour,
                                            s[0]});
                }
        } else if (world && op == "box") {
            if (w.size() < 10 || !Corners(w, 1, lo, hi) || !Colour(w[8], colour) || !surfaces(w, 9, 6, s))
                return fail("bad box");
            AddBoxFaces(world->faces, lo, hi, w[7], colour, s);
        } else if (world && op == "prism") {
            float x, z, y0, y1, radius;
            long sides;
            if (w.size() < 10 || !Real(w[1], x) || !Real(w[2], z) || !Real(w[3], y0) || !Real(w[4], y1) ||
                !Real(w[5], radius) || !Int(w[6], sides) || sides < 3 || sides > 64 || y1 <= y0 ||
                radius <= 0 || !Colour(w[8], colour) || !surfaces(w, 9, 3, s))
                return fail("bad prism");
            // One surface serves the whole prism; three are taken as side, top, bottom in that
            // order.
            const uint32_t side = s[0], top = s[s.size() == 3 ? 1 : 0], bottom = s[s.size() == 3 ? 2 : 0];
            std::vector<VxV3d> ring;
            for (long k = 0; k < sides; ++k) {
                // The ring runs from +x towards +z. Each angle is computed afresh from k, so no
                // rounding error builds up round the ring.
                const double a = 2 * std::numbers::pi * double(k) / double(sides);
                ring.push_back({x + radius * float(std::cos(a)), 0, z + radius * float(std::sin(a))});
            }
            Face topFace{{}, {}, w[7], colour, top}, bottomFace{{}, {}, w[7], colour, bottom};
            for (long k = 0; k < sides; ++k) {
                // The remainder joins the last side to the first ring point: with 6 sides, k = 5
                // uses points 5 and 0.
                const VxV3d p = ring[size_t(k)], q = ring[size_t((k + 1) % sides)];
                world->faces.push_back({{{p.x, y0, p.z}, {p.x, y1, p.z}, {q.x, y1, q.z}, {q.x, y0, q.z}},
                                        {{0, 0}, {0, 1}, {1, 1}, {1, 0}},
                                        w[7],
                                        colour,
                                        side});
                // The top winds against the ring, the bottom with it.
                const VxV3d t = ring[size_t(sides - 1 - k)];
                topFace.corners.push_back({t.x, y1, t.z});
                // Maps the circle's bounding square onto the whole texture: with radius 2, a
                // corner 2 to the left of the centre gets u = 0 and one 2 to the right gets u = 1.
                topFace.uv.push_back({0.5f + (t.x - x) / (2 * radius), 0.5f + (t.z - z) / (2 * radius)});
                bottomFace.corners.push_back({p.x, y0, p.z});
                bottomFace.uv.push_back({0.5f + (p.x - x) / (2 * radius), 0.5f + (p.z - z) / (2 * radius)});
            }
            world->faces.push_back(std::move(topFace));
            world->faces.push_back(std::move(bottomFace));
        } else if (clump && op == "box") {
            if (w.size() != 8 || !Corners(w, 1, lo, hi)) return fail("bad box");
            // The white colour and surface word 0 only fill the fields of Face; WriteClump reads
            // neither. A clump's surfaces are named in its "proxybox" lines.
            AddBoxFaces(clump->faces, lo, hi, w[7], colour, {0});
        } else if (clump && op == "proxy" && w.size() == 2 && !w[1].empty()) {
            clump->proxies.push_back(w[1]);
        } else if (clump && op == "proxybox") {
            long node;
            // SurfaceWord is called only to check the name. The word it packs goes unused, since
            // the proxy text carries the name itself.
            if (w.size() != 9 || !Int(w[1], node) || !SurfaceWord(w[2], s.emplace_back()) ||
                !Corners(w, 3, lo, hi))
                return fail("bad proxybox");
            clump->proxies.push_back(ProxyBoxText(node, w[2], lo, hi));
        } else if (clump && op == "frame") {
            // "frame NAME x y z [PITCH] [PARENT]": a child of the root, or of
            // an earlier frame named PARENT, offset from it and turned about x.
            VxV3d at;
            float pitch = 0;
            size_t next = 5;
            if ((w.size() < 5 || w.size() > 7) || w[1].empty() || !Real(w[2], at.x) || !Real(w[3], at.y) ||
                !Real(w[4], at.z))
                return fail("bad frame");
            // A word that reads as a number is taken as the pitch, so a parent whose name is a
            // number needs a pitch written before it. "frame a 0 1 0 hand" has no pitch, and
            // "hand" is tried as the parent.
            if (next < w.size() && Real(w[next], pitch)) ++next;
            int parent = -1;
            if (next < w.size()) {
                // Frame names may repeat within a clump; the search runs to the end, so the latest
                // earlier frame of that name becomes the parent.
                for (size_t k = 0; k < clump->frames.size(); ++k)
                    if (clump->frames[k].name == w[next]) parent = int(k);
                if (parent < 0) return fail("frame " + w[1] + ": no earlier frame " + w[next]);
                ++next;
            }
            // Catches a word left over, as when seven words are given but the sixth is not a
            // number and was used up as the parent.
            if (next != w.size()) return fail("bad frame");
            clump->frames.push_back({w[1], at, pitch, parent});
        } else if (clump && op == "simplex" && w.size() == 2 && !w[1].empty()) {
            if (clump->simplex) return fail("a second simplex string");
            clump->simplex = w[1];
        } else {
            return fail("not a " + std::string(world ? "world" : "clump") + " line: " + op);
        }
    }
    if (world || clump) return fail("block without end");
    return true;
}

// The textures the faces use, in order of first use.
std::vector<std::string> Textures(const std::vector<Face>& faces) {
    // The position in this list is the material number: FillSector writes it into the triangles
    // and WriteWorld appends the materials in the same order.
    std::vector<std::string> names;
    for (const Face& f : faces)
        if (std::find(names.begin(), names.end(), f.texture) == names.end()) names.push_back(f.texture);
    return names;
}

size_t CountVertices(const std::vector<Face>& faces) {
    size_t n = 0;
    for (const Face& f : faces) n += f.corners.size();
    return n;
}

size_t CountTriangles(const std::vector<Face>& faces) {
    size_t n = 0;
    // A convex face of n corners is cut into a fan of n - 2 triangles, so a box side gives 2. The
    // subtraction is unsigned and needs at least three corners.
    for (const Face& f : faces) n += f.corners.size() - 2;
    return n;
}

VpVertexNormal Packed(const VxV3d& n) {
    // Scales each component from -1..1 to -127..127 with rounding: 0.7071 becomes 90.
    return {VxInt8(std::lround(n.x * 127)), VxInt8(std::lround(n.y * 127)), VxInt8(std::lround(n.z * 127)),
            0};
}

template <typename T>
T* Block(size_t n) {
    // Room from the engine's allocator with no constructors run; the caller has to fill every
    // element.
    return static_cast<T*>(_vxMalloc(sizeof(T) * n));
}

float AxisOf(const VxV3d& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
void SetAxis(VxV3d& v, int axis, float value) { (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value; }

// The cell of a face: how many splits lie at or below its centre.
size_t CellOf(const Face& f, const World& desc) {
    float centre = 0;
    for (const VxV3d& c : f.corners) centre += AxisOf(c, desc.splitAxis);
    centre /= float(f.corners.size());
    // With splits 0 and 10, a centre at -3 gives cell 0, one at 5 gives cell 1, and one at exactly
    // 10 gives cell 2. The splits must be ascending, and the world must have a split axis.
    return size_t(std::upper_bound(desc.splits.begin(), desc.splits.end(), centre) - desc.splits.begin());
}

// Fills an atomic sector with `faces` and its "SURFACE" words; the tight
// box covers the faces (the cell's box when there are none).
void FillSector(VpWorldSector* s, const std::vector<Face>& faces, const std::vector<std::string>& textures,
                std::vector<uint32_t>& words) {
    // The counts go into 16-bit fields and triangle indices, so WriteWorld has already refused a
    // cell with more than 65535 of either.
    const size_t vertices = CountVertices(faces), triangles = CountTriangles(faces);
    s->numVertices = VxUInt16(vertices);
    s->vertices = Block<VxV3d>(vertices);
    s->normals = Block<VpVertexNormal>(vertices);
    s->texCoords[0] = Block<VxTexCoords>(vertices);
    s->preLitColors = Block<VxRGBA>(vertices);
    s->numTriangles = VxUInt16(triangles);
    s->triangles = Block<VpSectorTriangle>(triangles);
    VxUInt16 v = 0;
    size_t t = 0;
    // Takes the cell's box as the fallback, so boundingBox must be set before this call. With
    // faces the box restarts at a real corner; growing the cell's box would never make it tight.
    VxBBox tight = s->boundingBox;
    if (!faces.empty()) tight = {faces[0].corners[0], faces[0].corners[0]};
    for (const Face& f : faces) {
        // One normal for the whole face, from its first three corners. Faces do not share
        // vertices, so edges stay sharp and each face keeps its own colour and texture
        // coordinates.
        const VxV3d n = Unit(Cross(Sub(f.corners[1], f.corners[0]), Sub(f.corners[2], f.corners[0])));
        const auto material =
            VxUInt16(std::find(textures.begin(), textures.end(), f.texture) - textures.begin());
        for (size_t i = 0; i < f.corners.size(); ++i) {
            const VxV3d& c = f.corners[i];
            s->vertices[v + i] = c;
            s->normals[v + i] = Packed(n);
            s->texCoords[0][v + i] = f.uv[i];
            s->preLitColors[v + i] = f.colour;
            tight.inf = {std::min(tight.inf.x, c.x), std::min(tight.inf.y, c.y), std::min(tight.inf.z, c.z)};
            tight.sup = {std::max(tight.sup.x, c.x), std::max(tight.sup.y, c.y), std::max(tight.sup.z, c.z)};
        }
        // Four corners give the triangles (v, v+1, v+2) and (v, v+2, v+3), which keep the face's
        // winding. One surface word is pushed per triangle, so `words` runs parallel to
        // s->triangles.
        for (size_t i = 1; i + 1 < f.corners.size(); ++i) {
            s->triangles[t++] = {material, {v, VxUInt16(v + i), VxUInt16(v + i + 1)}};
            words.push_back(f.surface);
        }
        v = VxUInt16(v + f.corners.size());
    }
    s->tightBoundingBox = tight;
}

// A bare atomic sector over a cell, constructed as a created world's root.
VpWorldSector* NewCellSector(const VxBBox& box) {
    // The size comes from the plugin registry and not from sizeof, because attached plugins add
    // their own data to a sector. The memset clears the struct itself, and
    // VxPluginRegistryInitObject sets up the plugins' part once the struct is ready.
    auto* s = static_cast<VpWorldSector*>(_vxMalloc(size_t(sectorTKList.objectSize)));
    if (!s) return nullptr;
    std::memset(s, 0, sizeof(VpWorldSector));
    s->type = vpSECTORATOMIC;
    _vxLLInit(&s->collAtomicsInWorldSector);
    _vxLLInit(&s->noCollAtomicsInWorldSector);
    _vxLLInit(&s->lightsInWorldSector);
    s->boundingBox = s->tightBoundingBox = box;
    VxPluginRegistryInitObject(&sectorTKList, s);
    return s;
}

// A cut strictly between a face's corners along the split axis: the face
// would stick out of its sector's box, where the sector queries never look.
const float* CutThrough(const Face& f, const World& desc) {
    // Both comparisons are strict, so a face that touches a cut or lies in it is accepted. With a
    // split at 10, corners at 8 and 12 return it, while corners at 10 and 12 do not. The result
    // points into desc.splits and lives as long as `desc`.
    for (const float& split : desc.splits) {
        bool below = false, above = false;
        for (const VxV3d& c : f.corners) {
            below |= AxisOf(c, desc.splitAxis) < split;
            above |= AxisOf(c, desc.splitAxis) > split;
        }
        if (below && above) return &split;
    }
    return nullptr;
}

// Checks all it can on the plain records before creating the engine world, so those early returns
// have nothing to free. From VpWorldCreate on, failures either destroy the world on the spot or
// clear `ok` and fall through to the common VpWorldDestroy.
bool WriteWorld(const World& desc, Bytes& out, std::string& error) {
    const size_t cells = desc.splits.size() + 1;
    if (desc.splitAxis >= 0)
        for (const Face& f : desc.faces)
            if (const float* cut = CutThrough(f, desc)) {
                std::ostringstream at;
                at << *cut;
                error = desc.name + ": a face crosses the sector cut at " + at.str();
                return false;
            }
    std::vector<std::vector<Face>> cellFaces(cells);
    // cellFaces[i] later fills sectors[i]; both run from the lowest cell to the highest. Without a
    // split axis everything goes into cell 0.
    for (const Face& f : desc.faces) cellFaces[desc.splitAxis < 0 ? 0 : CellOf(f, desc)].push_back(f);
    for (const auto& faces : cellFaces)
        if (CountVertices(faces) > 0xFFFF || CountTriangles(faces) > 0xFFFF) {
            error = desc.name + ": too many faces for one sector";
            return false;
        }
    VxBBox tight{desc.faces[0].corners[0], desc.faces[0].corners[0]};
    for (const Face& f : desc.faces)
        for (const VxV3d& c : f.corners) {
            tight.inf = {std::min(tight.inf.x, c.x), std::min(tight.inf.y, c.y), std::min(tight.inf.z, c.z)};
            tight.sup = {std::max(tight.sup.x, c.x), std::max(tight.sup.y, c.y), std::max(tight.sup.z, c.z)};
        }
    // One unit of room round the faces; the box's lowest y is the world's
    // floor for the physics.
    const VxBBox box{Add(tight.sup, {1, 1, 1}), Sub(tight.inf, {1, 1, 1})};
    // The box is one unit larger than the faces, so a split may lie just outside them and leave a
    // cell empty. Faces from 0 to 10 give a box from -1 to 11: a split at 10.5 passes, one at 11
    // is refused.
    for (float split : desc.splits)
        if (split <= AxisOf(box.inf, desc.splitAxis) || split >= AxisOf(box.sup, desc.splitAxis)) {
            error = desc.name + ": a sector split outside the world";
            return false;
        }
    VpWorld* world = VpWorldCreate(&box);
    if (!world) return false;
    const std::vector<std::string> textures = Textures(desc.faces);
    // Materials are appended in the order of `textures`, which makes an index into that list the
    // right material number for the triangles.
    for (const std::string& t : textures) {
        VpMaterial* m = EngineNamedMaterial(t.c_str());
        if (!m) {
            VpWorldDestroy(world);
            return false;
        }
        VpMaterialListAppend(&world->materials, m);
        VpMaterialDestroy(m);  // the world's list keeps it
    }
    world->flags |= vpWORLDTEXTURED | vpWORLDPRELIT | vpWORLDNORMALS;
    if (desc.lit) world->flags |= vpGEOMETRYLIGHT;  // the world pipeline reads the geometry flag
    world->numTexCoordSets = 1;
    // The cells: the root sector holds the first; with splits, a chain of
    // planes, each with one cell on its lower side and the rest above.
    std::vector<VpWorldSector*> sectors{reinterpret_cast<VpWorldSector*>(world->rootSector)};
    bool ok = true;
    if (!desc.splits.empty()) {
        // `link` is the pointer that the next node has to be hung on: first the world's root, then
        // the upper side of the plane just made. With splits 0 and 10 the root becomes plane 0,
        // with cell 0 below it and plane 10 above, and that plane holds cells 1 and 2.
        VpSector** link = &world->rootSector;
        VxBBox rest = box;
        for (size_t i = 0; i < cells && ok; ++i) {
            VxBBox cell = rest;
            // The last cell has no split above it and keeps the upper end of the whole box.
            if (i < desc.splits.size()) SetAxis(cell.sup, desc.splitAxis, desc.splits[i]);
            // The sector that VpWorldCreate made is reused as the lowest cell; only the others are
            // new.
            VpWorldSector* s = i == 0 ? sectors[0] : NewCellSector(cell);
            if (!s) {
                ok = false;
                break;
            }
            s->boundingBox = s->tightBoundingBox = cell;
            if (i > 0) sectors.push_back(s);
            if (i + 1 == cells) {
                *link = reinterpret_cast<VpSector*>(s);
                break;
            }
            // The plane's first field is 0, 4 or 8 for x, y or z. Its upper side stays null until
            // the next pass hangs a plane or the last cell there.
            auto* plane = static_cast<VpPlaneSector*>(_vxMalloc(sizeof(VpPlaneSector)));
            if (!plane) {
                // A new sector hangs on no plane yet, so destroying the world would not reach it
                // and it is freed here. The first cell is still the world's root and is left to
                // VpWorldDestroy.
                if (i > 0) sectors.pop_back(), VxPluginRegistryDeInitObject(&sectorTKList, s), _vxFree(s);
                ok = false;
                break;
            }
            *plane = {4 * desc.splitAxis, desc.splits[i], reinterpret_cast<VpSector*>(s), nullptr,
                      desc.splits[i],     desc.splits[i]};
            *link = reinterpret_cast<VpSector*>(plane);
            link = &plane->rightSubTree;
            // What remains to be cut now begins at this split, so neighbouring cells meet without
            // a gap.
            SetAxis(rest.inf, desc.splitAxis, desc.splits[i]);
        }
    }
    // One list per sector, filled by FillSector and written out as the sector's "SURFACE" array
    // further down.
    std::vector<std::vector<uint32_t>> words(sectors.size());
    for (size_t i = 0; ok && i < sectors.size(); ++i)
        FillSector(sectors[i], cellFaces[i], textures, words[i]);
    // With splits the loop above has set each cell's box; a world of one sector skips that loop
    // and gets the whole box here.
    if (desc.splits.empty() && ok) sectors[0]->boundingBox = box;
    _vpWorldSetSectorBoxes(world);
    VpWorldDestroySectorMeshes(world);
    // The meshes and the collision data are built from the vertices and triangles, so both steps
    // come after FillSector. The `ok &&` in front stops later steps once one has failed.
    ok = ok && VpWorldBuildSectorMeshes(world) != nullptr;
    ok = ok && VpCollisionWorldBuildData(world) != nullptr;
    for (size_t i = 0; ok && i < sectors.size(); ++i) {
        // An empty cell has no triangles and gets no array, so a reader must expect sectors
        // without "SURFACE".
        if (words[i].empty()) continue;
        VpWorldSector* s = sectors[i];
        const VxInt32 slot = VpUserDataSectorAddArray(s, "SURFACE", vpUSERDATAINT, VxInt32(words[i].size()));
        VpUserDataArray* a = slot < 0 ? nullptr : VpUserDataSectorGetArray(s, slot);
        if (!a) {
            ok = false;
            break;
        }
        for (size_t k = 0; k < words[i].size(); ++k)
            VpUserDataArraySetInt(a, VxInt32(k), VxInt32(words[i][k]));
    }
    // Streams the world last, when its meshes, collision data and surface arrays are all in place,
    // so that they can go out with it.
    ok = ok &&
         EngineWrittenChunk([world](VxStream* st) { return VpWorldStreamWrite(world, st) != nullptr; }, out);
    VpWorldDestroy(world);
    if (!ok) error = "cannot write world " + desc.name;
    return ok;
}

// Builds one geometry from all faces, hangs it on a single atomic, and puts the clump and the
// atomic on the same root frame. Texts and named frames are attached to that frame before the
// clump is streamed.
bool WriteClump(const Clump& desc, Bytes& out, std::string& error) {
    const size_t vertices = CountVertices(desc.faces), triangles = CountTriangles(desc.faces);
    VpGeometry* g = VpGeometryCreate(VxInt32(vertices), VxInt32(triangles),
                                     vpGEOMETRYNORMALS | vpGEOMETRYTEXTURED | vpGEOMETRYLIGHT);
    if (!g) return false;
    const std::vector<std::string> textures = Textures(desc.faces);
    std::vector<VpMaterial*> materials;
    for (const std::string& t : textures) materials.push_back(EngineNamedMaterial(t.c_str()));
    // Tries to get every material first and tests once. A null among them skips the face loop, and
    // the materials that were made are still released below.
    bool ok = std::find(materials.begin(), materials.end(), nullptr) == materials.end();
    VxUInt16 v = 0;
    VxInt32 t = 0;
    for (const Face& f : desc.faces) {
        if (!ok) break;
        const VxV3d n = Unit(Cross(Sub(f.corners[1], f.corners[0]), Sub(f.corners[2], f.corners[0])));
        // `materials` runs parallel to `textures`, so the texture's position finds its material.
        VpMaterial* m =
            materials[size_t(std::find(textures.begin(), textures.end(), f.texture) - textures.begin())];
        for (size_t i = 0; i < f.corners.size(); ++i) {
            g->morphTarget[0].verts[v + i] = f.corners[i];
            g->morphTarget[0].normals[v + i] = n;
            g->texCoords[0][v + i] = f.uv[i];
        }
        for (size_t i = 1; i + 1 < f.corners.size(); ++i) {
            VpGeometryTriangle* tri = &g->triangles[t++];
            VpGeometryTriangleSetVertexIndices(g, tri, v, VxUInt16(v + i), VxUInt16(v + i + 1));
            VpGeometryTriangleSetMaterial(g, tri, m);
        }
        v = VxUInt16(v + f.corners.size());
    }
    for (VpMaterial* m : materials)
        if (m) VpMaterialDestroy(m);  // the geometry holds them
    if (!ok) {
        VpGeometryDestroy(g);
        return false;
    }
    // Needs the finished vertex positions, so it follows the loop that writes them.
    VpMorphTargetCalcBoundingSphere(&g->morphTarget[0], &g->morphTarget[0].boundingSphere);
    VpGeometryBuildMeshes(g);
    VpClump* clump = VpClumpCreate();
    VpAtomic* atomic = VpAtomicCreate();
    VxFrame* frame = VxFrameCreate();
    ok = clump && atomic && frame;
    if (ok) {
        VxFrameSetIdentity(frame);
        VpClumpSetFrame(clump, frame);
        VpAtomicSetFrame(atomic, frame);
        VpAtomicSetGeometry(atomic, g, 0);
        VpClumpAddAtomic(clump, atomic);
        std::string parts;
        // Joins the proxies with single spaces into one string. Two proxies "a" and "b" are stored
        // as the count 2 and the text "a b", so the count has to be kept beside the text.
        for (const std::string& p : desc.proxies) parts += (parts.empty() ? "" : " ") + p;
        if (!desc.proxies.empty())
            ok = EngineFrameInt(frame, ".NumProxyStrings", VxInt32(desc.proxies.size())) &&
                 EngineFrameString(frame, ".CProxyString", parts);
        if (ok && desc.simplex)
            ok = EngineFrameInt(frame, ".NumSimplexStrings", 1) &&
                 EngineFrameString(frame, ".CSimplexString", *desc.simplex);
        // Entry i is the engine frame of desc.frames[i], which is how a parent's index finds its
        // frame.
        std::vector<VxFrame*> made;
        for (const auto& [name, offset, pitch, parent] : desc.frames) {
            VxFrame* child = ok ? VxFrameCreate() : nullptr;
            ok = child != nullptr;
            if (!ok) break;
            made.push_back(child);
            const VxV3d xAxis{1, 0, 0};
            // The turn replaces the new frame's matrix and the offset is applied after it, so the
            // frame turns about its own origin and then moves. In the other order the replacing
            // turn would wipe out the offset.
            if (pitch != 0) VxFrameRotate(child, &xAxis, pitch, vxCOMBINEREPLACE);
            VxFrameTranslate(child, &offset, vxCOMBINEPOSTCONCAT);
            VxFrameAddChild(parent < 0 ? frame : made[size_t(parent)], child);
            // The resource carries a frame's name only as this CRC, so a frame has to be looked up
            // by the CRC of exactly the same spelling.
            ok = EngineFrameInt(child, ".crc32name", VxInt32(Crc32String(name.c_str())));
        }
        ok = ok && EngineWrittenChunk(
                       [clump](VxStream* s) { return VpClumpStreamWrite(clump, s) != nullptr; }, out);
        VpClumpDestroy(clump);  // with its atomic and frame
    } else {
        // Reached when at least one of the three could not be created. Nothing has been joined
        // together yet, so each is destroyed by itself.
        if (clump) VpClumpDestroy(clump);
        if (atomic) VpAtomicDestroy(atomic);
        if (frame) VxFrameDestroy(frame);
    }
    // Gives up this function's own hold on the geometry, on the success path as well, after the
    // clump and its atomic are gone.
    VpGeometryDestroy(g);
    if (!ok) error = "cannot write clump " + desc.name;
    return ok;
}

}  // namespace

// Lists the names of the blocks in text order without checking what is in them; a bad block shows
// up only in ParseBlocks. Both use IsBlockStart and the same test for "end", so a line such as
// "world x" inside an open block is not counted here either.
std::vector<std::string> DescribedKinds(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> names;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = SplitWords(line);
        if (!inside && IsBlockStart(w)) {
            names.push_back(w[1]);
            inside = true;
        } else if (inside && w.size() == 1 && w[0] == "end") {
            inside = false;
        }
    }
    return names;
}

bool WriteDescribedResources(const std::string& text, std::map<std::string, Bytes>& out, std::string& error) {
    std::vector<World> worlds;
    std::vector<Clump> clumps;
    if (!ParseBlocks(text, worlds, clumps, error)) return false;
    // A text without blocks is a success that adds nothing, and the engine is not started for it.
    if (worlds.empty() && clumps.empty()) return true;
    return EngineRun(
        [] { return VpWorldPluginAttach() && VpCollisionPluginAttach() && VpUserDataPluginAttach(); },
        [&](std::string& failed) {
            // The first failure stops the rest, because each later block is tried only while
            // `failed` is empty. Some failures in WriteWorld and WriteClump return without a
            // message, and the second test supplies one. The map entry is made before the write,
            // so after a failure `out` may hold an entry for the block that failed.
            for (const World& w : worlds)
                if (failed.empty() && !WriteWorld(w, out[w.name], failed) && failed.empty())
                    failed = "cannot write " + w.name;
            for (const Clump& c : clumps)
                if (failed.empty() && !WriteClump(c, out[c.name], failed) && failed.empty())
                    failed = "cannot write " + c.name;
        },
        error);
}

}  // namespace mklevel
