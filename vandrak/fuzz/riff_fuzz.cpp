// Fuzz target: a sound bank image as the audio front end hands it to Ruvo:
// a memory file over the bytes, loaded through the resource manager. Two
// kinds stand in for the bank container and waves, registering handlers of
// every kind the parser offers, so each reaches its data.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/SndEngine.h"
#include "Common/SndFile.h"
#include "Common/SndResource.h"
#include "Common/SndResourceInternal.h"

namespace {

using namespace Ruvo;

struct Header24 {
    uint8_t bytes[24];
};

class FuzzRes : public TSndResource<ISndResource> {
public:
    FuzzRes() : TSndResource(&IID_ISndPrivateBankContainer) {}
    RUVO_POOLED_CLASS
    static CSndPool<FuzzRes, CSndResource> _pool;

    int Load(ISndFile* file, _RIFFHEADER& header) override {
        Header24 head;
        uint8_t *fmt = nullptr, *data = nullptr, *list = nullptr;
        uint32_t fmtSize = 0, dataSize = 0, listSize = 0, flagWord = 0;
        Riff::ChunkCopy<Header24> xwdh(&head);
        Riff::ChunkCopy<uint32_t> flag(&flagWord);
        Riff::ChunkReference<uint8_t*> fmtRef(&fmt, &fmtSize, nullptr), dataRef(&data, &dataSize, nullptr);
        Riff::ListsReference<uint8_t*> trkl(&list, &listSize, nullptr);
        Riff::ChunkFunction<CSndResource> name(this, &CSndResource::SetName),
            guid(this, &CSndResource::SetIdentifier);
        Riff::RiffLoader<Riff::Lists> nested(this);
        Riff::ListLoader<Riff::Lists, Riff::Lists, FourCC("DSPF")> effects(this);
        Riff::Parser p;
        p.Add(FourCC("XWDH"), &xwdh);
        p.Add(FourCC("flag"), &flag);
        p.Add(FourCC("fmt "), &fmtRef);
        p.Add(FourCC("data"), &dataRef);
        p.Add(FourCC("trkl"), &trkl);
        p.Add(FourCC("name"), &name);
        p.Add(FourCC("guid"), &guid);
        p.Add(FourCC("WAVE"), &nested);
        p.Add(FourCC("DSPL"), &effects);
        int ok = p.Parse(file, header);
        // What the references point at lies inside the image.
        volatile uint8_t sink = 0;
        if (fmt && fmtSize) sink = sink ^ fmt[fmtSize - 1];
        if (data && dataSize) sink = sink ^ data[dataSize - 1];
        if (list && listSize > 4) sink = sink ^ list[listSize - 5];
        return ok;
    }
};
CSndPool<FuzzRes, CSndResource> FuzzRes::_pool("FuzzRes", 8);

ISndResource* Make() { return new FuzzRes; }
SndResourceKind gBank(FourCC("sbnk"), &Make), gWave(FourCC("WAVE"), &Make), gFx(FourCC("DSPF"), &Make);

CSndRsrcManager* gManager;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ISndSystem::_INTERFACE_DESC desc{nullptr, nullptr, 44, 64, 4, 128, {}};
    gManager = static_cast<CSndRsrcManager*>(
        ISndSystem::GetInstance(&desc)->GetInterface(IID_ISndResource, nullptr));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    // Exactly the input's bytes: a read past them is a fault.
    auto* image = static_cast<uint8_t*>(ISndMemory::GetManager()->MemAlloc(uint32_t(size ? size : 1), 0));
    std::memcpy(image, data, size);
    auto* file = new MemFileWrapper(image, uint32_t(size));
    _OBJECTDESC desc{};
    desc.flags = _OBJECTDESC::eFile | _OBJECTDESC::eNoSearch;
    desc.file = file;
    ISndResource* bank = gManager->Load(&desc);
    file->Release();
    if (bank) bank->Release();
    gManager->ReleaseAll(true);
    ISndMemory::GetManager()->MemFree(image, 0);
    return 0;
}
