// mkwad's scene records: models (material records and descriptors with
// their VU1 DMA chains), skinned models with their skin deformers, maps
// with regions, map models and lights. Written from a small text mesh and
// level format, or from the structures below.
#pragma once
#include <cfloat>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mkwad.h"

namespace mkwad {

// Pointer-table words of the scene records.
enum SceneTableWord : uint32_t { kSkinClass = 8, kMapModelClass = 10 };
constexpr uint32_t kRelocMapWord = 0x8000010C;

// Entries of the render image a material can start.
enum Program : uint8_t { kProgramRgb = 8, kProgramLit = 24, kProgramIntRgb = 42, kProgramLitBackFace = 98 };

struct MeshVertex {
    float x = 0, y = 0, z = 0;
    float s = 0, t = 0;
    int32_t c[3] = {128, 128, 128};  // colour 0-255, or the normal of a lit material
    uint32_t bone = 0;               // skinned models: the vertex follows this skin bone
};

struct MeshMaterial {
    std::vector<std::vector<MeshVertex>> strips;  // triangle strips
    bool transparent = false;
    uint8_t program = kProgramRgb;
    bool lit = false;        // light blocks uploaded
    bool projected = false;  // drawn by the projected-texture pass
    uint16_t surface = 0;    // collision surface of its triangles (number | flags << 8)
    int16_t bone = -1;       // -1: the object matrix
    float maxDistance = FLT_MAX;
    uint8_t colour[4] = {128, 128, 128, 128};
    uint8_t self[4] = {0, 0, 0, 0};
    uint32_t texture = 0;  // texture record offset, 0 for none
    uint8_t alphaMode = 0, testMode = 2;
    // Non-empty: scripts may change the material by this name.
    std::string name;
};

struct MeshModel {
    std::vector<MeshMaterial> materials;
    float maxDistance = FLT_MAX;
    bool integer = false;  // map model: positions in 1/256 units, moved by the placement
    // Non-empty: a skinned model; vertex.bone indexes this list of skeleton
    // bones, and normals are unit vectors (the skin scales them).
    std::vector<int16_t> skinBones;
    // Further named looks (no strips) that a changeable material may take.
    std::vector<MeshMaterial> variants;
};

struct ModelOffsets {
    uint32_t model = 0;
    uint32_t skin = 0;  // the Skin deformer, skinned models only
};

// Largest vertex count of one batch: input and output fit an input buffer.
constexpr uint32_t kBatchVertices = 76;

// Adds a model; false with a reason for a model without materials or a
// strip of fewer than three vertices. Named materials and variants give the
// model its material overrides: the named materials draw their active
// copies, and every name (at most 31 characters, each once) has a record.
bool AddModel(Image& img, const MeshModel& m, ModelOffsets* out, std::string* error);

struct Placement {
    uint32_t model = 0;  // record offset
    float x = 0, y = 0, z = 0;
    bool receivesShadows = false;
};

struct MapRegion {
    float planes[4][4] = {};        // inside: a·x + b·y + c·z + d >= 0
    std::vector<uint32_t> visible;  // regions drawn from here, neighbours first
    uint32_t neighbours = 0;
    std::vector<Placement> models;
};

struct DirectionalLightDesc {
    float direction[3], colour[3];
};
struct PointLightDesc {
    float position[3], colour[3], inner, outer;
};
struct SpotLightDesc {
    float position[3], axis[3], colour[3], inner, outer, fullCosine, cutOffCosine;
};
struct LuminosityDesc {
    int16_t width = 0, height = 0;
    std::vector<uint8_t> values;
    float originX = 0, originZ = 0, extentX = 0, extentZ = 0;
};

struct MapDesc {
    bool visibility = true;  // false: flat mode, every region drawn
    float ambient[4] = {0, 0, 0, 0};
    std::vector<MapRegion> regions;
    std::vector<DirectionalLightDesc> directional;
    std::vector<PointLightDesc> points;
    std::vector<SpotLightDesc> spots;
    LuminosityDesc luminosity;  // none when width is 0
};

// Adds a map, its regions, map models, lights, light octree and luminosity
// grid, and the relocation word that hands it to the section. False with a
// reason for a region list naming a missing region or more than 255 entries.
bool AddMap(Image& img, const MapDesc& m, uint32_t* offset, std::string* error);

// The text forms ('#' starts a comment).
// Mesh:   model [maxdist D] [integer] [skin B0 B1 ...]
//         material [transparent] [lit] [projected] [program P] [bone B] [maxdist D]
//                  [colour R G B A] [self R G B A] [texture NAME] [alpha A] [test T]
//                  [name NAME] [surface S]
//                  (S: the collision surface of its triangles when the mesh
//                  is a collision tree, number | flags << 8; 0 meets the
//                  ground ray as no surface)
//         variant NAME [colour R G B A] [self R G B A] [texture NAME] [alpha A] [test T]
//         strip
//         v X Y Z S T R G B [bone K]
// Level:  map [flat] [ambient R G B]
//         region A B C D  A B C D  A B C D  A B C D
//         visible R ... / neighbours N / place MODEL X Y Z [shadows]
//         directional DX DY DZ R G B / point X Y Z R G B INNER OUTER
//         spot X Y Z AX AY AZ R G B INNER OUTER FULL CUTOFF
//         luminosity W H OX OZ EX EZ V ...
// `lookup` gives the offset of a named record.
bool ParseMesh(const std::string& text, const std::vector<std::pair<std::string, uint32_t>>& records,
               MeshModel* out, std::string* error);
bool ParseLevel(const std::string& text, const std::vector<std::pair<std::string, uint32_t>>& records,
                MapDesc* out, std::string* error);

// A manifest's model, map, collision, strattree or skeleton line: reads the text file
// and adds the record; `skin` receives a skinned model's skin deformer.
bool AddSceneRecord(Image& img, const std::string& kind, const std::string& path,
                    const std::map<std::string, uint32_t>& records, uint32_t* offset, std::string* error,
                    uint32_t* skin = nullptr);

struct CollTriangle;
// The triangles of a mesh's strips, every edge colliding, for a collision
// tree.
std::vector<CollTriangle> MeshTriangles(const MeshModel& m);

}  // namespace mkwad
