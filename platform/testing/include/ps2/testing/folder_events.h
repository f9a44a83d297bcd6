// The events of one read of an inotify descriptor (a session's output folder
// watched from outside), taken apart through the bounded reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace ps2::testing {

// Gives each event of `size` bytes read from an inotify descriptor, in
// order: its mask and its name (empty for the watched folder itself). False
// when the bytes end inside an event or a name does not end within its
// field; the events before it have been given.
bool ForEachFolderEvent(const void* data, size_t size,
                        const std::function<void(uint32_t mask, std::string_view name)>& event);

}  // namespace ps2::testing
