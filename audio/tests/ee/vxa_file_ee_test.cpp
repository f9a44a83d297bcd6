// The EE's asynchronous files over the engine's file functions: reads,
// short reads at the end, seeks, failed seeks and opens.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plcore/vxengine.h"
#include "ps2/testing.h"
#include "ps2/testing/temp_dir.h"
#include "vxa_file_ee.h"
#include "vxa_globals.h"

namespace vxa_file_ee_test {
namespace {

using namespace ee;

// The engine's file functions over a host folder; seeks past the end fail.
struct HostFiles {
    static inline ps2::testing::TempDir* dir = nullptr;
    // The mode is ignored and files open for binary reading. A missing file gives null, which the
    // failed-open test relies on.
    static void* Open(const char* name, const char*) {
        return std::fopen((dir->path() / name).c_str(), "rb");
    }
    static int Close(void* f) { return std::fclose(static_cast<FILE*>(f)); }
    static size_t Read(void* b, size_t s, size_t n, void* f) {
        return std::fread(b, s, n, static_cast<FILE*>(f));
    }
    // fseek accepts a position past the end, so the size is measured first and such an offset
    // refused: 99 in a 16-byte file gives -1. The old position is restored before that, so a
    // refused seek moves nothing.
    static int Seek(void* f, long offset, int origin) {
        auto* file = static_cast<FILE*>(f);
        const long at = std::ftell(file);
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        std::fseek(file, at, SEEK_SET);
        return offset > size ? -1 : std::fseek(file, offset, origin);
    }
};

struct Outcome {
    VxaFile* file;
    uint32_t result, status;
};
std::vector<Outcome> outcomes;
// Completion routine for the operations; it appends in the order they finish, which the first test
// compares with the order of the calls.
void Record(VxaFile* f, uint32_t result, uint32_t status, void*) { outcomes.push_back({f, result, status}); }

class VxaFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.Write("sixteen.bin", std::string("0123456789abcdef"));
        HostFiles::dir = &dir_;
        saved_ = ::ourGlobals.fileInterface;
        VxFileInterface& io = ::ourGlobals.fileInterface;
        io.open = &HostFiles::Open;
        io.close = &HostFiles::Close;
        io.read = &HostFiles::Read;
        io.seek = &HostFiles::Seek;
        outcomes.clear();
        _vxaMemoryReset();
        ee::ourGlobals.memory = {};
    }
    void TearDown() override { ::ourGlobals.fileInterface = saved_; }
    ps2::testing::TempDir dir_{"vxafile"};
    VxFileInterface saved_{};
};

TEST_F(VxaFiles, ReadsSeeksAndTheEndOfTheFile) {
    // The free-list module opens before the file system and closes after it, and the file is
    // closed before both.
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  ASSERT_EQ(_vxaFreeListModuleOpen(), 1);
                  ASSERT_EQ(VxaFsystemOpen(), 1);
                  VxaFile* f = VxaFopen("sixteen.bin", "rb", &Record, nullptr);
                  ASSERT_NE(f, nullptr);
                  char buffer[16] = {};
                  VxaFread(f, buffer, 10, &Record, nullptr);
                  // Ten bytes are asked for with six left, so the read ends short and fills
                  // buffer[10] to buffer[15].
                  VxaFread(f, buffer + 10, 10, &Record, nullptr);  // waits for the first
                  VxaFwait(f);
                  EXPECT_EQ(VxaFtell(f), 16u);
                  EXPECT_EQ(std::string(buffer, 16), "0123456789abcdef");
                  // The next three operations are queued without waiting and run in order: seek to
                  // 4, read 4 bytes up to position 8, then a seek that fails and leaves 8.
                  VxaFseek(f, 4, &Record, nullptr);
                  VxaFread(f, buffer, 4, &Record, nullptr);
                  VxaFseek(f, 99, &Record, nullptr);
                  VxaFwait(f);
                  EXPECT_EQ(std::string(buffer, 4), "4567");
                  EXPECT_EQ(VxaFtell(f), 8u) << "a failed seek leaves the position";
                  VxaFclose(f);
                  VxaFsystemClose();
                  _vxaFreeListModuleClose();
              }),
              0);
    struct Want {
        uint32_t result, status;
    };
    // In order: open, two reads, seek, read, seek. A read reports its byte count and a good seek
    // the new position; a failed seek reports 0. VxaFclose takes no routine and adds no entry.
    const std::vector<Want> want = {{0, kVxaFileDone}, {10, kVxaFileDone}, {6, kVxaFileShort},
                                    {4, kVxaFileDone}, {4, kVxaFileDone},  {0, kVxaFileSeekFailed}};
    ASSERT_EQ(outcomes.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(outcomes[i].result, want[i].result) << i;
        EXPECT_EQ(outcomes[i].status, want[i].status) << i;
    }
}

TEST_F(VxaFiles, AFailedOpenWakesItsWaiterBeforeTheRecordGoes) {
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  ASSERT_EQ(_vxaFreeListModuleOpen(), 1);
                  ASSERT_EQ(VxaFsystemOpen(), 1);
                  // A missing file still yields a record; the failure arrives through the routine.
                  // That record goes away by itself afterwards, so VxaFclose is not called and f
                  // must not be used after the wait.
                  VxaFile* f = VxaFopen("missing.bin", "rb", &Record, nullptr);
                  ASSERT_NE(f, nullptr);
                  VxaFwait(f);  // returns once the routine has run
                  ASSERT_EQ(outcomes.size(), 1u);
                  EXPECT_EQ(outcomes[0].status, kVxaFileOpenFailed);
                  EXPECT_EQ(outcomes[0].result, 0u);
                  VxaFsystemClose();  // nothing left queued
                  _vxaFreeListModuleClose();
              }),
              0);
}

TEST_F(VxaFiles, CancelledOperationsCompleteWithoutARoutine) {
    ASSERT_EQ(ps2::testing::RunOnEE([] {
                  ASSERT_EQ(_vxaFreeListModuleOpen(), 1);
                  ASSERT_EQ(VxaFsystemOpen(), 1);
                  VxaFile* f = VxaFopen("sixteen.bin", "rb", &Record, nullptr);
                  char buffer[4];
                  VxaFread(f, buffer, 4, &Record, nullptr);
                  VxaFcancel(f);
                  // The read may still be writing to the local buffer after the cancel, so the
                  // close has to wait before the buffer goes out of scope.
                  VxaFclose(f);  // waits for the read
                  VxaFsystemClose();
                  _vxaFreeListModuleClose();
              }),
              0);
    EXPECT_LE(outcomes.size(), 1u) << "only the open may have reported";
}

}  // namespace

}  // namespace vxa_file_ee_test
