// Host memory apart from the console's. Console memory is the C library's
// one heap (see addr.h), so anything allocated there moves what the programs
// allocate after it. What names things on the host (the session's folders,
// the disc's files, the --png list) is kept in pages of its own instead, so
// that the console's memory is laid out the same whatever the paths.
//
//   ps2::HostString out = "/tmp/out";             // never in console memory
//   ps2::HostString log = out + "/session.log";
//   FILE* f = fopen(log.c_str(), "w");
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ps2 {

// Whole pages mapped for `bytes` (throws std::bad_alloc when none are left);
// HostFree gives back what HostAlloc gave for the same byte count.
void* HostAlloc(size_t bytes);
void HostFree(void* p, size_t bytes);

template <class T>
struct HostAllocator {
    using value_type = T;
    HostAllocator() = default;
    template <class U>
    HostAllocator(const HostAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(HostAlloc(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { HostFree(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const HostAllocator<U>&) const {
        return true;
    }
};

template <class T>
using HostVector = std::vector<T, HostAllocator<T>>;

// A string in host memory. It takes any text (a std::string is copied in);
// it becomes a std::string only when asked (str()), which copies it into
// console memory.
class HostString : public std::basic_string<char, std::char_traits<char>, HostAllocator<char>> {
public:
    using Base = std::basic_string<char, std::char_traits<char>, HostAllocator<char>>;
    using Base::Base;
    HostString() = default;
    HostString(const Base& s) : Base(s) {}
    HostString(Base&& s) : Base(std::move(s)) {}
    HostString(std::string_view s) : Base(s.data(), s.size()) {}
    HostString(const std::string& s) : Base(s.data(), s.size()) {}
    HostString(const char* s) : Base(s) {}
    std::string str() const { return std::string(data(), size()); }
};

}  // namespace ps2
