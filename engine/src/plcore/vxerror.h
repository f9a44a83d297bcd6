// The engine's error slot: one pending error, the first post wins until it
// is taken.
#pragma once

#include "plcore/vxtypes.h"

struct VxError {
    VxInt32 sourceId; // module or plugin id of the poster (0 for engine-wide codes)
    VxInt32 code;
};

constexpr VxInt32 _vxErrWide(VxUInt32 c) { return static_cast<VxInt32>(c); }

// Source ids.
constexpr VxInt32 vxMODULE_CORE = 1;
constexpr VxInt32 vxMODULE_WORLD = 2;
constexpr VxInt32 vxMODULE_QUAT = 0x195;
constexpr VxInt32 vxMODULE_PDS = 0x131;

// No error pending.
constexpr VxInt32 VX_E_NOERROR = _vxErrWide(0x80000000u);

// Engine-wide codes (bit 31 set): recorded with source id 0.
constexpr VxInt32 VX_E_ENGINESTATE = _vxErrWide(0x80000001u);
constexpr VxInt32 VX_E_FILEOPEN = _vxErrWide(0x80000002u);
constexpr VxInt32 VX_E_COMBINATION = _vxErrWide(0x80000003u);
constexpr VxInt32 VX_E_VERSION = _vxErrWide(0x80000004u);
constexpr VxInt32 VX_E_PIPEBUILD = _vxErrWide(0x80000006u);
constexpr VxInt32 VX_E_IMAGEDEPTH = _vxErrWide(0x80000008u);
constexpr VxInt32 VX_E_DEPTHCONVERT = _vxErrWide(0x80000009u);
constexpr VxInt32 VX_E_IMAGESIZE = _vxErrWide(0x8000000Au);
constexpr VxInt32 VX_E_RASTERDEPTH = _vxErrWide(0x8000000Cu);
constexpr VxInt32 VX_E_RASTERFORMAT = _vxErrWide(0x8000000Du);
constexpr VxInt32 VX_E_LOCKMODE = _vxErrWide(0x8000000Eu);
constexpr VxInt32 VX_E_MIPLEVEL = _vxErrWide(0x8000000Fu);
constexpr VxInt32 VX_E_RASTERSIZE = _vxErrWide(0x80000010u);
constexpr VxInt32 VX_E_NOMEM = _vxErrWide(0x80000013u);
constexpr VxInt32 VX_E_BADARG = _vxErrWide(0x80000016u);
constexpr VxInt32 VX_E_PLUGINREG = _vxErrWide(0x80000017u);
constexpr VxInt32 VX_E_NOTSTARTED = _vxErrWide(0x80000018u);
constexpr VxInt32 VX_E_READ = _vxErrWide(0x8000001Au);
constexpr VxInt32 VX_E_WRITE = _vxErrWide(0x8000001Cu);
constexpr VxInt32 VX_E_NAMETRUNC = _vxErrWide(0x8000001Eu);

// Core codes (source id 1).
constexpr VxInt32 VX_ECORE_ENDOFDATA = 5;
constexpr VxInt32 VX_ECORE_ARENA = 12;
constexpr VxInt32 VX_ECORE_ACCESSTYPE = 13;
constexpr VxInt32 VX_ECORE_STREAMTYPE = 14;
constexpr VxInt32 VX_ECORE_NOCAMERAUPDATE = 16;
constexpr VxInt32 VX_ECORE_NOCONTEXTRASTER = 21;
constexpr VxInt32 VX_ECORE_TEXTURENOTFOUND = 22;
constexpr VxInt32 VX_ECORE_DEVICE = 24;
constexpr VxInt32 VX_ECORE_ZEROLENGTH = 25;
// Pipeline construction and unlocking.
constexpr VxInt32 VX_ECORE_PIPE28 = 28;
constexpr VxInt32 VX_ECORE_PIPE29 = 29;
constexpr VxInt32 VX_ECORE_PIPE30 = 30;
constexpr VxInt32 VX_ECORE_PIPE31 = 31;
constexpr VxInt32 VX_ECORE_PIPE32 = 32;
constexpr VxInt32 VX_ECORE_PIPE34 = 34;
constexpr VxInt32 VX_ECORE_PIPE36 = 36;
constexpr VxInt32 VX_ECORE_PIPE40 = 40;
constexpr VxInt32 VX_ECORE_PIPE41 = 41;
constexpr VxInt32 VX_ECORE_PIPE42 = 42;
constexpr VxInt32 VX_ECORE_PIPE52 = 52;
// Immediate-mode 3D.
constexpr VxInt32 VX_ECORE_IM3D35 = 35;
constexpr VxInt32 VX_ECORE_IM3D37 = 37;
constexpr VxInt32 VX_ECORE_IM3DVERTEXCOUNT = 50;

// World module codes (source id 2).
constexpr VxInt32 VX_EWORLD_4 = 4;
constexpr VxInt32 VX_EWORLD_5 = 5;
constexpr VxInt32 VX_EWORLD_6 = 6;

VxError *VxErrorPost(VxError *error);
VxError *VxErrorTake(VxError *error);
VxInt32 VxErrorCodeMake(VxInt32 code, ...);

// Shorthand used by engine routines: post {sourceId, code}.
void _vxErrorPost(VxInt32 sourceId, VxInt32 code);

void *_vxErrorModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vxErrorModuleClose(void *globals, VxInt32 offset, VxInt32 size);
