/*
 * Keeps a light set in force while a node's children are drawn. Apply pushes the set and uploads
 * it; Restore pops it and uploads the set below, so nested sets give way to the outer one. Both
 * then load the current top matrix into the packet. The script methods change the same matrices,
 * which reach VU1 only at the next Upload.
 */
#include "lightset.h"

#include <cstring>

#include "binding.h"
#include "camera.h"
#include "renderer.h"
#include "vupacket.h"

SchemeClass* LightSet::sClass = nullptr;

LightSet::LightSet(const char* name) : Setting(name) {}

void LightSet::SetDir(int i, float x, float y, float z) {
    if (i < 0 || i > 2) return;
    // All four components are normalised: a unit direction is stored with
    // length 1/sqrt(2).
    const Vector v = Normalised(Vector(x, y, z, 1));
    dirs[i] = Vector(v.x, v.y, v.z, 1);
}

void LightSet::SetCol(int i, float r, float g, float b) {
    if (i < 0 || i > 3) return;
    // The fourth component is left alone, so the ambient row keeps its 128.
    colours[i].x = r;
    colours[i].y = g;
    colours[i].z = b;
}

void LightSet::Upload(VuPacket* p) {
    // Each matrix is four quadwords, the 64 bytes reserved by WriteVu1.
    std::memcpy(p->WriteVu1(vu1mem::kLightColors, 4), &colours, sizeof(Matrix));
    std::memcpy(p->WriteVu1(vu1mem::kLightDirs, 4), &dirs, sizeof(Matrix));
}

void LightSet::Apply(Renderer* r) {
    r->LightStack.Push(this);
    Upload(r->Packet());
    r->Packet()->LoadMatrix(r->MatrixStack.Top());
}

void LightSet::Restore(Renderer* r) {
    r->LightStack.Pop();
    // A set must remain on the stack after the pop, as its top is used unchecked.
    r->LightStack.Top()->Upload(r->Packet());
    r->Packet()->LoadMatrix(r->MatrixStack.Top());
}

void LightSet::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    // The base class is registered first because Setting::Class() is passed as the parent below.
    Setting::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Setting::Class(), "lightset%");
    sClass = cls;
    const ArgDef R = ArgDef::Real, T = ArgDef::This, I = ArgDef::Int;
    // Slot 0 carries the name in and the new object out; the name is read before the slot is
    // overwritten.
    RegisterSchemeMethod(cls, "new", [](SchemeContext*, ArgSlot* a) { a[0].o = new LightSet(a[0].s); },
                         ArgDef::MakeObject(cls), {ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(cls, "setambient",
                         [](SchemeContext*, ArgSlot* a) {
                             static_cast<LightSet*>(a[0].o)->SetAmbient(a[1].f, a[2].f, a[3].f);
                         },
                         ArgDef::None, {T, R, R, R});
    RegisterSchemeMethod(cls, "setdir",
                         [](SchemeContext*, ArgSlot* a) {
                             static_cast<LightSet*>(a[0].o)->SetDir(a[1].i, a[2].f, a[3].f, a[4].f);
                         },
                         ArgDef::None, {T, I, R, R, R});
    RegisterSchemeMethod(cls, "setcol",
                         [](SchemeContext*, ArgSlot* a) {
                             static_cast<LightSet*>(a[0].o)->SetCol(a[1].i, a[2].f, a[3].f, a[4].f);
                         },
                         ArgDef::None, {T, I, R, R, R});
}
