// Seed state blocks for vxa_state_block_fuzz: new media by file name with a
// play request, a position request by segment name with looping, changed
// gains and pitch, and media that is not there. Address fields hold offsets
// into the block (the target adds the incoming area's address).
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "vxa_stream_container.h"

namespace {

using iop::VxaStreamStateBlock;

uint32_t Offset(const VxaStreamStateBlock& b, const void* field) {
    return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&b));
}

VxaStreamStateBlock Media(const char* name) {
    VxaStreamStateBlock b{};
    b.media.kind = iop::kVxaMediaFile;
    b.media.name = Offset(b, b.name);
    strncpy(b.name, name, sizeof b.name - 1);
    b.command.flags = iop::kVxaCmdNewMedia | iop::kVxaCmdPlayState;
    b.command.playState = iop::kVxaProcessPlay;
    b.command.media = Offset(b, &b.media);
    b.command.pitch = 0x10000;
    return b;
}

bool Write(const std::string& path, const VxaStreamStateBlock& b) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(&b, 1, sizeof b, f);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    VxaStreamStateBlock play = Media("cdrom0:\\AUDIO\\MONO.VXS;1");
    VxaStreamStateBlock seek = play;
    strcpy(seek.segmentName, "LOOP");
    seek.position = iop::VxaStreamPosRecord{Offset(seek, seek.segmentName), iop::kVxaPosByName, 100,
                                            iop::kVxaUnitSamples};
    seek.positionRequest = iop::VxaStreamPositionRequest{Offset(seek, &seek.position), 1};
    seek.command.position = Offset(seek, &seek.positionRequest);
    seek.command.loop = 1;
    seek.command.flags |= iop::kVxaCmdPosition | iop::kVxaCmdLoop;
    VxaStreamStateBlock gains = play;
    gains.gains[0] = iop::VxaStreamGainElement{iop::kVxaGainChanged, 0, 1, iop::kVxaUnityGain / 2};
    gains.command.pitch = 0x8000;
    gains.command.flags |= iop::kVxaCmdGains | iop::kVxaCmdPitch;
    const VxaStreamStateBlock missing = Media("cdrom0:\\AUDIO\\NONE.VXS;1");
    bool ok = true;
    int n = 0;
    for (const VxaStreamStateBlock& b : {play, seek, gains, missing})
        ok = Write(dir + "/block" + std::to_string(n++), b) && ok;
    return ok ? 0 : 1;
}
