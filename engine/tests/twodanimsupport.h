// Helpers of the 2D animation tests and fuzz seeds: byte builders for
// chunks, memory streams, and small scenes and keyframe lists built through
// the toolkits. Needs the 2D toolkit and the animation toolkit open.
#pragma once

#include <functional>
#include <vector>

#include "tool/2danim/vt2danim.h"

namespace twodanimtest {

// Little-endian bytes built word by word.
struct Bytes {
    std::vector<VxUInt8> b;

    Bytes &i32(VxInt32 v);
    Bytes &f32(VxReal v);
    Bytes &raw(const void *data, size_t n);
    Bytes &raw(const Bytes &other) { return raw(other.b.data(), other.b.size()); }
    // n words of v.
    Bytes &fill(VxInt32 n, VxInt32 v);
    // A chunk of `type` (version 0x35000, build 0xffff) holding `body`.
    Bytes &chunk(VxUInt32 type, const Bytes &body);
};

// What `write` puts into a memory stream; empty when it fails.
std::vector<VxUInt8> writeBytes(const std::function<bool(VxStream *)> &write);
// A read stream over the bytes (which must outlive it).
VxStream *openRead(const std::vector<VxUInt8> &bytes);
// Finds the maestro chunk in the bytes and reads a new maestro from it.
VtMaestro *readMaestro(const std::vector<VxUInt8> &bytes);

// An empty scene, closed.
Vt2dScene *closedScene();
// A compact list with one transform entry moving props child `child` to
// (x, y).
Vt2dKeyFrameList *moveList(Vt2dAnimProps *props, VxInt32 child, VxReal x, VxReal y);
// A button object: child 0 a hit area holding one pick region over the
// rectangle, then the up, down and over pictures (the given objects, or
// empty scenes); down and over start hidden. Closed.
Vt2dScene *buttonObject(VxReal x, VxReal y, VxReal w, VxReal h, Vt2dObject *const *pictures);

// A maestro using every section: labels, a scene of a plain child and a
// button object, a live button with transition lists, message lists with a
// selector, entry 0 over the scene (three moves of child 0, blending on)
// and entry 1 over the button object (two colour keyframes); cels list the
// button and post lists. Null when a call fails.
VtMaestro *sampleMaestro();

} // namespace twodanimtest
