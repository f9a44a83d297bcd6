// The resources that are not images or fonts: counted text, Scheme source,
// name/value pairs, save-download descriptors and seeds of scene-object
// trees. Each reads its record body from the resource stream when made.
#pragma once
#include <cstdint>
#include <vector>

#include "resman.h"
#include "stream.h"

class Text : public Resource {
public:
    explicit Text(Stream* stream);
    uint16_t Type() const override { return kResText; }
    const char* Get() const { return text_.data(); }
    uint32_t Length() const { return length_; }

private:
    std::vector<char> text_;  // length + 1 bytes, NUL-terminated
    uint32_t length_ = 0;
};

class SchemeCode : public Text {
public:
    using Text::Text;
    uint16_t Type() const override { return kResSchemeCode; }
    // The interpreter's load-string on the text: its return code.
    int Eval(SchemeContext* ctx);
};

class ParamSet : public Resource {
public:
    struct Entry {
        uint32_t hash = 0;
        const char* name = nullptr;
        const char* value = nullptr;
    };

    ParamSet() = default;
    explicit ParamSet(Stream* stream);
    uint16_t Type() const override { return kResParamSet; }
    virtual int32_t Read(Stream* stream);
    const char* Lookup(const char* name) const;
    int32_t Count() const { return count_; }
    const Entry* EntryAt(int i) const {
        return i >= 0 && size_t(i) < entries_.size() ? &entries_[size_t(i)] : nullptr;
    }

protected:
    bool ReadPairs(StreamReader& in);

private:
    std::vector<Entry> entries_;
    std::vector<uint8_t> data_;
    uint32_t size_ = 0;
    int32_t count_ = -1;
};

class Download : public ParamSet {
public:
    struct File {
        const char* name = nullptr;
        uint32_t size = 0;
        std::vector<uint8_t> data;  // held while loaded
    };

    Download() = default;
    explicit Download(Stream* stream);
    uint16_t Type() const override { return kResDownload; }
    int32_t Read(Stream* stream) override;

    int LoadFromStream(Stream* stream);
    // Each file from the archive item "<base>__<id>_<index>". -1 when an item
    // is missing or holds fewer bytes than its file (nothing stays loaded).
    int LoadFromArchive(const char* baseName);
    int Unload();
    // Card space in 1 KB clusters: (files + 1) / 2 + 2 + every file rounded up.
    int32_t CardSpaceNeeded() const;

    const char* DirName() const { return dirname_; }
    int32_t FileCount() const { return fileCount_; }
    bool IsLoaded() const { return loaded_ != 0; }
    int32_t Id() const { return id_; }
    const char* FileName(int i) const { return files_[size_t(i)].name; }
    uint32_t FileSize(int i) const { return files_[size_t(i)].size; }
    const void* FileData(int i) const { return loaded_ ? files_[size_t(i)].data.data() : nullptr; }

private:
    int32_t fileCount_ = -1;
    int32_t loaded_ = 0;
    int32_t id_ = -1;
    const char* dirname_ = nullptr;
    std::vector<File> files_;
};

class Seed : public Resource {
public:
    static constexpr int kHeaderSize = 14;
    explicit Seed(Stream* stream);
    uint16_t Type() const override { return kResSeed; }
    // A new tree built from the body, or null (unknown root class, no body).
    SchemeObj* Grow() const;
    bool HasBody() const { return hasBody_; }

private:
    uint8_t header_[kHeaderSize] = {};
    std::vector<uint8_t> body_;
    bool hasBody_ = false;
};
