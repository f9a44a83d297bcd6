// Seed request lists for vxa_request_ee_fuzz: a grant and its release, a
// grant that runs short of voices, and input reservations.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vxa_request_ee.h"

namespace {

// Appends requests to a byte list and saves each list as one file. main edits its block variables
// between calls; Add copies the bytes, so later edits leave earlier records as they were.
struct Requests {
    std::vector<uint8_t> bytes;
    // Copies 64 bytes whatever the block's type, so the block must be at least that big; a record
    // is 1 + 8 + 64 = 73 bytes.
    void Add(uint32_t type, const void* block, uint32_t param1 = 0) {
        bytes.push_back(uint8_t(type));
        for (uint32_t w : {param1, 0u})
            for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
        const auto* b = static_cast<const uint8_t*>(block);
        bytes.insert(bytes.end(), b, b + 64);
    }
};

bool Write(const std::string& path, const Requests& r) {
    return ps2::fuzz::WriteSeed(path, r.bytes.data(), r.bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    using namespace ee;
    VxaVoiceMemoryRequest v{};
    v.iopAddress = 0x1f000;
    v.memoryBytes = 0x4000;
    v.voiceCount = 4;
    Requests grant;
    grant.Add(kVxaVoiceRequest, &v, 0x1f000);
    grant.Add(kVxaVoiceRequestRecord, &v);
    // The handler does not run here, so the mask and handle to release are set by hand; 0xf has
    // four bits, one per voice asked for.
    v.masks[0] = 0xf;
    v.memoryHandle = 168 | 128 << 15;
    grant.Add(kVxaVoiceRelease, &v);
    bool ok = Write(dir + "/grant", grant);

    Requests shortage;
    v = {};
    v.voiceCount = 40;
    v.coreChoice = 1;
    v.memoryBytes = 0x300000;
    shortage.Add(kVxaVoiceRequestRecord, &v);
    v.voiceCount = 2;
    shortage.Add(kVxaVoiceRequestRecord, &v);
    ok = Write(dir + "/shortage", shortage) && ok;

    Requests inputs;
    VxaInputChannelRequest in{};
    in.bits = kVxaInputCore1;
    inputs.Add(kVxaPcmRequest, &in, 0x1f040);
    inputs.Add(kVxaPcmRequestRecord, &in);
    // Asks again for the input just requested: the target's input bits carry over between records.
    inputs.Add(kVxaPcmRequestRecord, &in);
    inputs.Add(kVxaPcmRelease, &in);
    inputs.Add(kVxaOutputQueryAnswer, &in, 7);
    ok = Write(dir + "/inputs", inputs) && ok;
    return ok ? 0 : 1;
}
