// The shared half of the audio library (object model, free lists, heaps,
// lists, identifiers, parameter types, wave formats) is compiled once for
// each processor from one source, each copy with its own state: the IOP's copy in
// `namespace iop`, the EE's in `namespace ee`. A translation unit picks its
// copy with VXA_NAMESPACE before it includes a VXA header; the IOP's is the
// default. Each copy's memory routines come from its own processor
// (vxa_kernel_iop.cpp, vxa_kernel_ee.cpp).
#pragma once

#ifndef VXA_NAMESPACE
#define VXA_NAMESPACE iop
#endif
