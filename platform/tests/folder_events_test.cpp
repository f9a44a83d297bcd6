#include "ps2/testing/folder_events.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ps2/testing/temp_dir.h"

namespace {

using ps2::testing::ForEachFolderEvent;

struct Event {
    uint32_t mask;
    std::string name;
    bool operator==(const Event&) const = default;
};

std::vector<Event> EventsOf(const std::vector<uint8_t>& bytes, bool* ok) {
    std::vector<Event> got;
    *ok = ForEachFolderEvent(bytes.data(), bytes.size(), [&](uint32_t mask, std::string_view name) {
        got.push_back({mask, std::string(name)});
    });
    return got;
}

// One event as the kernel lays it out: watch, mask, cookie, the name's field
// length, then the field.
void Put(std::vector<uint8_t>& out, uint32_t mask, uint32_t len, const std::string& field) {
    const uint32_t head[4] = {1, mask, 0, len};
    const auto* h = reinterpret_cast<const uint8_t*>(head);
    out.insert(out.end(), h, h + sizeof head);
    out.insert(out.end(), field.begin(), field.end());
}

// What the kernel says of a file made and written in a watched folder.
TEST(FolderEvents, AFileMadeAndClosedIsSeenByName) {
    ps2::testing::TempDir dir;
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, dir.path().c_str(), IN_CREATE | IN_CLOSE_WRITE), 0);
    std::ofstream(dir.path() / "frame_000010.png") << "picture";
    alignas(inotify_event) uint8_t buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    ASSERT_GT(n, 0);
    std::vector<Event> got;
    EXPECT_TRUE(ForEachFolderEvent(buf, size_t(n), [&](uint32_t mask, std::string_view name) {
        got.push_back({mask & (IN_CREATE | IN_CLOSE_WRITE), std::string(name)});
    }));
    const std::vector<Event> want = {{IN_CREATE, "frame_000010.png"}, {IN_CLOSE_WRITE, "frame_000010.png"}};
    EXPECT_EQ(got, want);
}

// Bytes that end inside an event, or a name with no end in its field, stop
// the walk after the events before them.
TEST(FolderEvents, BadBytesStopAfterTheGoodEvents) {
    const std::string name16("a.png\0\0\0\0\0\0\0\0\0\0\0", 16);
    const struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> tail;  // after one good event
        bool ok;
        size_t events;
    } cases[] = {
        {"nothing more", [](auto&) {}, true, 1},
        {"the folder's own event", [](auto& b) { Put(b, IN_CLOSE_WRITE, 0, ""); }, true, 2},
        {"half a header",
         [](auto& b) {
             b.insert(b.end(), {1, 0, 0, 0, 2, 0});
         },
         false, 1},
        {"a name longer than what is left", [&](auto& b) { Put(b, IN_CREATE, 32, name16); }, false, 1},
        {"a name with no NUL in its field", [](auto& b) { Put(b, IN_CREATE, 4, "abcd"); }, false, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        Put(bytes, IN_CREATE, 16, name16);
        c.tail(bytes);
        bool ok = false;
        const std::vector<Event> got = EventsOf(bytes, &ok);
        EXPECT_EQ(ok, c.ok) << c.what;
        ASSERT_EQ(got.size(), c.events) << c.what;
        EXPECT_EQ(got[0], (Event{IN_CREATE, "a.png"})) << c.what;
        if (c.events == 2) {
            EXPECT_EQ(got[1], (Event{IN_CLOSE_WRITE, ""})) << c.what;
        }
    }
}

}  // namespace
