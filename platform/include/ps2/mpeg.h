// The EE's MPEG library: demultiplexing of .pss program streams and MPEG-2
// video decoding on the IPU.
//
// A program hands stream bytes to sceMpegDemuxPss (or ...Ring); each PES
// packet goes to the callback registered for its stream (video 0xE0 + ch,
// audio in private stream 1 with sub-stream 0xA0 + ch), with the packet's
// payload (for audio: from the 4-byte sub-stream header on) and its time
// stamps. A callback that returns 0 refuses the packet: demultiplexing stops
// before it and the call returns the bytes consumed so far.
//
// The video itself reaches the decoder through the IPU: the program sends
// the elementary stream on DMA channel 4 (ps2/ipu.h), usually from its
// no-data callback, which sceMpegGetPicture calls whenever the IPU's input
// runs dry. The input ends with a sequence end code in the video; when the
// demultiplexer has met the program end code and the IPU got all the video
// it handed out; without a no-data callback; or when the callback brought
// nothing for a second of console time (it is asked again meanwhile, while
// other threads run). Then the pictures still held come out and the
// decoder reports its end.
#pragma once
#include <cstdint>

#include "ps2/ipu.h"

// Picture flags (sceMpeg::flags).
enum {
    sceMpegFlagFieldPicture = 0x1,  // a field picture (else a frame picture)
    sceMpegFlagTopFirst = 0x2,      // top_field_first
    sceMpegFlagRepeatFirst = 0x4,   // repeat_first_field
    sceMpegFlagProgressive = 0x8,   // progressive_frame
    sceMpegFlagKeyFrame = 0x10,     // an I picture
};

// The decoder as a program sees it; `sys` is the library's.
struct sceMpeg {
    int width;  // of the last picture, in pixels
    int height;
    int frameCount;  // pictures delivered since create or reset
    int64_t pts;     // time stamps (90 kHz) of the last picture; -1 when none
    int64_t dts;
    uint32_t flags;  // sceMpegFlag* of the last picture
    void* sys;
};

enum sceMpegCbType {
    sceMpegCbError = 0,
    sceMpegCbNodata = 1,
    sceMpegCbStopDMA = 2,
    sceMpegCbRestartDMA = 3,
    sceMpegCbBackground = 4,
    sceMpegCbTimeStamp = 5,
    sceMpegCbStr = 6,
};

enum sceMpegStrType {
    sceMpegStrM2V = 0,    // MPEG-2 video
    sceMpegStrIPU = 1,    // IPU stream
    sceMpegStrPCM = 2,    // PCM audio
    sceMpegStrADPCM = 3,  // ADPCM audio
    sceMpegStrDATA = 4,   // other private data
};

struct sceMpegCbDataError {
    sceMpegCbType type;
    const char* errMessage;
};
// The time stamp callback fills pts/dts (-1: none) for the picture whose
// data (with the headers in front of it) starts at IPU input byte
// `position`, counted from create or reset. It is asked once per picture,
// in stream order; the stamps come back in sceMpeg with their picture.
struct sceMpegCbDataTimeStamp {
    sceMpegCbType type;
    int64_t pts;
    int64_t dts;
    uint64_t position;
};
struct sceMpegCbDataStr {
    sceMpegCbType type;
    const uint8_t* header;  // the PES packet, from its start code
    const uint8_t* data;    // its payload
    uint32_t len;           // payload bytes
    int64_t pts;            // -1 when the packet has none
    int64_t dts;
};
union sceMpegCbData {
    sceMpegCbType type;
    sceMpegCbDataError error;
    sceMpegCbDataTimeStamp ts;
    sceMpegCbDataStr str;
};

using sceMpegCallback = int (*)(sceMpeg* mp, sceMpegCbData* data, void* anyData);

// Smallest work area sceMpegCreate accepts.
constexpr int SCE_MPEG_BUFFER_SIZE_MIN = 64 * 1024;

// 0.
int sceMpegInit();
// Makes a decoder in the program's work area; `mp`, or null for a work area
// that is missing or too small.
sceMpeg* sceMpegCreate(sceMpeg* mp, uint8_t* work_area, int work_area_size);
// Frees the decoder; 0, or -1 for one that does not exist.
int sceMpegDelete(sceMpeg* mp);
// Back to the state after create, keeping the callbacks: pictures held and
// the IPU's input are dropped. 0, or -1.
int sceMpegReset(sceMpeg* mp);
// Registers a callback of that type (sceMpegCbStr: use AddStrCallback);
// returns the previous one.
sceMpegCallback sceMpegAddCallback(sceMpeg* mp, sceMpegCbType type, sceMpegCallback cb, void* anyData);
// Registers the callback of stream kind `strType`, channel `ch` (0-15).
sceMpegCallback sceMpegAddStrCallback(sceMpeg* mp, sceMpegStrType strType, int ch, sceMpegCallback cb,
                                      void* anyData);
// Queues elementary video bytes for the decoder directly, as channel 4
// would. 0, or -1.
int sceMpegAddBs(sceMpeg* mp, const uint8_t* bs, int size);

// Demultiplexes up to `size` bytes; the bytes consumed (whole packets, and
// bytes skipped while looking for the next start code). A packet that does
// not end within the bytes given is left for the next call.
int sceMpegDemuxPss(sceMpeg* mp, const uint8_t* pss, int size);
// The same over bytes that start at `pss` inside the ring [buf, buf +
// bufsize) and may wrap at its end.
int sceMpegDemuxPssRing(sceMpeg* mp, const uint8_t* pss, int size, const uint8_t* buf, int bufsize);

// Decodes the next picture into `rgb32` as macroblocks in raster order
// (left to right, then top to bottom), RGB with alpha 0x80. The IPU's time
// (1,200 EE cycles per macroblock) passes on the console's clock meanwhile,
// with the background callback called while the program waits. The number of
// macroblocks written; 0 when the movie has ended (sceMpegIsEnd); -1 on an
// error (after the error callback), also for a picture of more than
// `mbcount` macroblocks.
int sceMpegGetPicture(sceMpeg* mp, sceIpuRGB32* rgb32, int mbcount);
// The same, as raw 8-bit YCbCr macroblocks.
int sceMpegGetPictureRAW8(sceMpeg* mp, sceIpuRAW8* raw8, int mbcount);
// 1 once the input has ended and every picture came out, else 0.
int sceMpegIsEnd(sceMpeg* mp);
// 1 when the decoder holds no reference picture (after create, reset or the
// end), else 0.
int sceMpegIsRefBuffEmpty(sceMpeg* mp);
