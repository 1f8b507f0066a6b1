// SPDX-License-Identifier: MIT
// Memory goes back to the C library's allocator wiped, for the whole process: the password
// box's earlier texts, the key events that carried what was typed, every string the toolkit
// made of them. Defined in the program itself, these take the place of the C library's free and
// realloc for every library it loads (C++'s delete ends in free too), and hand the work on to
// the C library's own entry points. Left out of the sanitizer build, whose allocator stands in
// for the same calls.
//
// Wiping starts once the access window has been built and shown, before the event loop takes
// the first key: until then no entry exists anywhere, and what start-up frees (fontconfig's
// font list above all) need not be wiped, which kept the first frame a few per cent later.
//
// Only what stays in the process is wiped. A large block that glibc maps by itself goes back to
// the system when freed, and moves by remapping its pages when it grows: neither leaves a copy
// behind, so such a block is wiped only where a shrink keeps its old contents. Wiping it whole
// would write pages that are about to go, and touch ones that were never used; copying it on
// growth would hold the old and the new block at once.

#include "process/wipe_freed.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <malloc.h>

namespace {

// Other threads of the toolkit free memory too.
std::atomic<bool> wiping{false};

// glibc keeps a block's size just before it, with the bit that says the block was mapped on
// its own (and is unmapped when freed) rather than taken from a heap.
bool isMappedAlone(void* block)
{
    constexpr std::size_t mappedAlone = 0x2;
    return (static_cast<const std::size_t*>(block)[-1] & mappedAlone) != 0;
}

void wipe(void* block, std::size_t from, std::size_t to)
{
    explicit_bzero(static_cast<char*>(block) + from, to - from);
}

} // namespace

void keywarden::startWipingFreedMemory()
{
    wiping.store(true, std::memory_order_release);
}

extern "C" {

void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_realloc(void* block, std::size_t size);

void free(void* block) noexcept
{
    if (block && wiping.load(std::memory_order_acquire) && !isMappedAlone(block))
        wipe(block, 0, malloc_usable_size(block));
    __libc_free(block);
}

void* realloc(void* block, std::size_t size) noexcept
{
    if (!block)
        return __libc_malloc(size);
    if (!wiping.load(std::memory_order_acquire))
        return __libc_realloc(block, size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    const std::size_t held = malloc_usable_size(block);
    if (isMappedAlone(block)) {
        // A shrink unmaps the pages past the new end, and what it keeps of the old contents is
        // still the block's own afterwards.
        void* moved = __libc_realloc(block, size);
        if (moved == block && size < held)
            wipe(moved, size, malloc_usable_size(moved));
        return moved;
    }
    if (size <= held) {
        // Shrinking stays in place; what it gives back is wiped first.
        wipe(block, size, held);
        return __libc_realloc(block, size);
    }
    // Growing may move the block, and the C library would free the old one unwiped: move it here.
    void* grown = __libc_malloc(size);
    if (!grown)
        return nullptr;
    std::memcpy(grown, block, held);
    free(block);
    return grown;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept
{
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, total);
}

} // extern "C"
