// Opening beneath a folder: the kernel's openat2 and the walk by hand that
// stands in for it (kernels before 5.6, valgrind) give the same answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "core/beneath.h"
#include "ps2/testing/temp_dir.h"

namespace beneath_test {
namespace {

namespace fs = std::filesystem;

bool KernelHasOpenat2() {
    errno = 0;
    return syscall(SYS_openat2, -1, "", nullptr, 0) == 0 || errno != ENOSYS;
}

// Forces the walk for one scope.
struct WalkByHand {
    WalkByHand() { ps2::ForceBeneathWalk(true); }
    ~WalkByHand() { ps2::ForceBeneathWalk(false); }
};

TEST(OpenBeneath, TheWalkRefusesAsTheKernelDoes) {
    //   <tmp>/root/f.txt  root/d/g.txt  <tmp>/outside/secret.txt
    //   root/in -> d   root/flink -> f.txt   (links that stay beneath)
    //   root/out -> ../outside   root/outfile -> ../outside/secret.txt
    ps2::testing::TempDir tmp("beneath");
    tmp.Write("root/f.txt", "f");
    tmp.Write("root/d/g.txt", "g");
    tmp.Write("outside/secret.txt", "s");
    fs::create_directory_symlink("d", tmp / "root/in");
    fs::create_symlink("f.txt", tmp / "root/flink");
    fs::create_directory_symlink("../outside", tmp / "root/out");
    fs::create_symlink("../outside/secret.txt", tmp / "root/outfile");

    // host0: files follow links beneath the folder; memory cards follow none.
    constexpr uint64_t kHost = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    constexpr uint64_t kCard = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    constexpr int kOpens = 0;
    struct Case {
        const char* rel;
        uint64_t resolve;
        int kernel;  // errno, or kOpens
        int walk;    // differs only where the walk is stricter
    };
    const Case cases[] = {
        {"f.txt", kHost, kOpens, kOpens},
        {"d/g.txt", kCard, kOpens, kOpens},
        {"missing", kHost, ENOENT, ENOENT},
        {"d/missing/x", kHost, ENOENT, ENOENT},
        {"f.txt/x", kHost, ENOTDIR, ENOTDIR},
        {"../outside/secret.txt", kHost, EXDEV, EXDEV},
        {"/etc/passwd", kHost, EXDEV, EXDEV},
        {"/etc/passwd", kCard, EXDEV, EXDEV},
        {"out/secret.txt", kHost, EXDEV, EXDEV},
        {"outfile", kHost, EXDEV, EXDEV},
        {"out/secret.txt", kCard, ELOOP, ELOOP},
        {"outfile", kCard, ELOOP, ELOOP},
        {"flink", kCard, ELOOP, ELOOP},
        // The walk cannot tell where a link or ".." leads: it refuses them all.
        {"in/g.txt", kHost, kOpens, EXDEV},
        {"flink", kHost, kOpens, EXDEV},
        {"d/../f.txt", kHost, kOpens, EXDEV},
    };
    int root = open((tmp / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    const bool kernel = KernelHasOpenat2();
    for (bool by_hand : {false, true}) {
        std::optional<WalkByHand> walk;
        if (by_hand) walk.emplace();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.rel) + (c.resolve & RESOLVE_NO_SYMLINKS ? " (card)" : " (host)") +
                         (by_hand ? ", by hand" : ", kernel"));
            uint64_t flags = O_RDONLY | O_CLOEXEC | (c.resolve & RESOLVE_NO_SYMLINKS ? O_NOFOLLOW : 0);
            errno = 0;
            int fd = ps2::OpenBeneath(root, c.rel, flags, 0, c.resolve);
            int err = fd >= 0 ? kOpens : errno;
            if (fd >= 0) close(fd);
            EXPECT_EQ(err, by_hand || !kernel ? c.walk : c.kernel);
        }
    }
    close(root);
}

}  // namespace

}  // namespace beneath_test
