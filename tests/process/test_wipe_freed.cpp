// SPDX-License-Identifier: MIT
// The freed-memory wipe, linked into a program of its own: a block that is freed, shrunk or
// grown leaves no copy of what it held in the memory it gives up, whether the C library keeps
// that memory for later blocks or gives it back to the system.
//
// What a block gave up is read through /proc/self/mem, by its address kept as a number from
// before the call: the program never touches freed memory itself, and a page that is no longer
// mapped is an error of the read (nothing left there), not a fault.

#include "process/wipe_freed.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t marker = 0x5eC7e75eC7e75eC7;
constexpr std::size_t page = 4096;
int memory = -1;

void mark(void* block, std::size_t size)
{
    auto* words = static_cast<std::uint64_t*>(block);
    for (std::size_t i = 0; i < size / sizeof marker; ++i)
        words[i] = marker;
}

// Marker words in [from, to) that lie outside [keptFrom, keptTo) and can still be read.
std::size_t leftOver(std::uintptr_t from, std::uintptr_t to, std::uintptr_t keptFrom,
                     std::uintptr_t keptTo)
{
    static std::uint64_t words[page / sizeof(std::uint64_t)];
    std::size_t found = 0;
    for (std::uintptr_t at = from; at < to; at += sizeof words) {
        const std::size_t length = std::min<std::uintptr_t>(sizeof words, to - at);
        if (pread(memory, words, length, static_cast<off_t>(at)) != ssize_t(length))
            continue; // given back to the system
        for (std::size_t i = 0; i < length / sizeof marker; ++i) {
            const std::uintptr_t word = at + i * sizeof marker;
            found += words[i] == marker && (word < keptFrom || word >= keptTo);
        }
    }
    return found;
}

struct Case {
    const char* name;
    std::size_t size;
    std::size_t resized; // 0: freed
    bool neighbour;      // a block just after it, so that it cannot grow in place
};

// Large blocks (above the mmap threshold, held fixed) have pages of their own, which the C
// library can move or give back whole.
constexpr int mmapThreshold = 256 << 10;
constexpr Case cases[] = {
    {"a small block freed", 4000, 0, false},
    {"a large block freed", 1 << 20, 0, false},
    {"a small block shrunk", 4000, 100, false},
    {"a large block shrunk", 1 << 20, 5000, false},
    {"a small block grown past its neighbour", 4000, 70000, true},
    {"a small block grown", 4000, 70000, false},
    {"a large block grown", 1 << 20, 8 << 20, false},
    {"a large block grown past its neighbour", 1 << 20, 8 << 20, true},
};

} // namespace

int main()
{
    memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        std::perror("test_wipe_freed: /proc/self/mem");
        return 1;
    }
    if (mallopt(M_MMAP_THRESHOLD, mmapThreshold) != 1)
        return 1;
    keywarden::startWipingFreedMemory();
    std::size_t found[std::size(cases)] = {};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        void* block = std::malloc(c.size);
        void* neighbour = c.neighbour ? std::malloc(64) : nullptr;
        if (!block || (c.neighbour && !neighbour))
            return 1;
        mark(block, c.size);
        const auto from = reinterpret_cast<std::uintptr_t>(block);
        if (c.resized == 0) {
            std::free(block);
            found[i] = leftOver(from, from + c.size, 0, 0);
        } else {
            void* resized = std::realloc(block, c.resized);
            if (!resized)
                return 1;
            const auto kept = reinterpret_cast<std::uintptr_t>(resized);
            found[i] = leftOver(from, from + c.size, kept, kept + malloc_usable_size(resized));
            std::free(resized);
        }
        std::free(neighbour);
    }
    int failed = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::printf("%s: %s (%zu marked words left)\n", found[i] ? "FAIL" : "PASS", cases[i].name,
                    found[i]);
        failed |= found[i] != 0;
    }
    return failed;
}
