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

#include "process/wipe_freed.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <malloc.h>

namespace {

// Other threads of the toolkit free memory too.
std::atomic<bool> wiping{false};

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
    if (block && wiping.load(std::memory_order_acquire))
        explicit_bzero(block, malloc_usable_size(block));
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
    if (size <= held) {
        // Shrinking stays in place; what it gives back is wiped first.
        explicit_bzero(static_cast<char*>(block) + size, held - size);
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
