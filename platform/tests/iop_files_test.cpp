// IOP modules' disc and file calls: the same drive and devices as the EE's,
// with the IOP's own descriptors.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "disc_fixture.h"
#include "iop/cdvd.h"
#include "iop/ioman.h"
#include "iop/kernel.h"
#include "ps2/fileio.h"
#include "ps2/testing.h"

namespace iop_files_test {
namespace {

using IopFiles = disctest::DiscFolders;

TEST_F(IopFiles, DiscAndHostFilesFromAnIopThread) {
    ps2::testing::RunOnIOP([] {
        // Names as modules pass them: device, backslashes, version, any case.
        int fd = iop::open("cdrom0:\\ironvl\\levels\\demo1.dat;1", iop::IOP_RDONLY);
        ASSERT_GE(fd, 3);
        char buf[16];
        EXPECT_EQ(iop::lseek(fd, 4096, SEEK_SET), 4096);
        EXPECT_EQ(iop::read(fd, buf, sizeof buf), 16);
        EXPECT_EQ(memcmp(buf, disctest::Pattern(5000, 2).data() + 4096, 16), 0);
        EXPECT_EQ(iop::lseek(fd, 0, SEEK_END), 5000);
        EXPECT_EQ(iop::close(fd), 0);
        EXPECT_EQ(iop::close(fd), -SCE_EBADF);

        EXPECT_EQ(iop::open("cdrom0:\\..\\..\\etc\\passwd", iop::IOP_RDONLY), -SCE_ENOENT);
        EXPECT_EQ(iop::open("cdrom0:\\IRONVL\\a.bin;1", iop::IOP_WRONLY), -SCE_EROFS);
        EXPECT_EQ(iop::open("host0:../outside/secret.txt", iop::IOP_RDONLY), -SCE_EACCES);

        int w = iop::open("host0:sub/iop.txt", iop::IOP_WRONLY | iop::IOP_CREAT | iop::IOP_TRUNC);
        ASSERT_GE(w, 3);
        EXPECT_EQ(iop::write(w, "written", 7), 7);
        iop::close(w);

        // The disc driver: a search and a read through the one drive.
        iop::sceCdlFILE f{};
        ASSERT_EQ(iop::sceCdInit(SCECdINIT), 1);
        ASSERT_EQ(iop::sceCdSearchFile(&f, "\\IRONVL\\LEVELS\\DEMO1.DAT;1"), 1);
        EXPECT_EQ(f.lsn, 1001u);
        EXPECT_EQ(f.size, 5000u);
        static unsigned char sectors[2 * 2048];
        iop::sceCdRMode mode{255, SCECdSpinNom, SCECdSecS2048, 0};
        ASSERT_EQ(iop::sceCdRead(f.lsn, 2, sectors, &mode), 1);
        iop::sceCdSync(0);
        EXPECT_EQ(memcmp(sectors, disctest::Pattern(5000, 2).data(), 4096), 0);
    });
    EXPECT_EQ(disctest::ReadFile(root_ / "host" / "sub" / "iop.txt"), "written");
}

}  // namespace

}  // namespace iop_files_test
