// Draw data shared by the strip effects (cloth, slash, trail): a drawing
// instance with a run-time model of one part whose chain is a triangle-strip
// packet for the renderer's strip programs. The effect rewrites the
// packet's positions, texture coordinates and normals or colours in place.
#pragma once
#include "MathLib.h"
#include "Ps2/models.h"
#include "types.h"

class CStrat;
class baseobj;
struct baseobjrootnode;
class model;
class TDynamicMemoryManager;
class TTextureBase;

struct StripLayout {
    u32 strips = 1;         // strips in the packet
    u32 vertices = 0;       // vertices of every strip
    u32 perBatch = 1;       // strips per batch
    bool drawFlag = false;  // z of the first two texture words of a strip = 0x8000
    bool colours = false;   // third array: unsigned colour bytes, else signed normals
    int prim = -1;          // replaces the tag template's primitive when >= 0
    u32 rgb = 0;            // colours: red, green and blue in the low three bytes
};

// Where one strip's three arrays lie in the packet.
struct StripArrays {
    u8* positionData;  // 3 floats a vertex
    u8* texCoordData;  // 4 x 16 bits a vertex
    u8* normalData;    // 3 bytes a vertex: signed normals, or colours
};

// Bytes the packet of a layout takes.
u32 StripPacketSize(const StripLayout& l);
// Writes the packet (StripPacketSize bytes) and the arrays of every strip.
void SetTriangleStrips(u8* buf, const StripLayout& l, StripArrays* out);

// Vertex words.
void PutStripPos(u8* pos, u32 vertex, const MathLib::Vec3f& p);
void PutStripTex(u8* tex, u32 vertex, float u, float v);  // 0..1, as 4095.99ths
void PutStripTexWords(u8* tex, u32 vertex, u16 u, u16 v);
MathLib::Vec3f GetStripPos(const u8* pos, u32 vertex);

// The root node for a strat's strip effects: the strat's own list when it
// is drawn as a panel item and ownWhenPanel holds, else its WAD's objects.
baseobjrootnode* EffectRootNode(CStrat* s, bool ownWhenPanel);

// The instance, its model and the packet, all from one WAD heap.
struct StripDraw {
    // One part (opaque or transparent) with the given material, program and
    // packet; the instance hangs under root with an identity matrix.
    void CreateModelData(TDynamicMemoryManager* mm, baseobjrootnode* root, bool transparent, material* mat,
                         u8 program, const StripLayout& l, float radius);
    void Destroy();
    TMaterialRecord* Part() const;
    // The bounding centre, copied into the instance with the radius.
    void SetCentre(const MathLib::Vec3f& c);

    baseobj* instance = nullptr;
    model* mdl = nullptr;
    u8* packet = nullptr;
};

// Zero for a zero vector, where a plain normalise would give NaNs.
MathLib::Vec3f NormalisedOrZero(const MathLib::Vec3f& v);

void SetMaterialColour(material& m, u32 colour);
// The texture, and the size of one of its texels in texture coordinates.
void SetMaterialTexture(material& m, TTextureBase* texture, float& texelU, float& texelV);
