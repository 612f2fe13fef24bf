/*
 * Hooks the heap so that freed blocks can be searched for byte strings, and so that one block can
 * be handed back to the next request of its size. A Scan publishes its needles and arms a flag.
 * onFree is reached through the sanitizer free hook, or through the replaced free and realloc; it
 * counts the block and tallies each needle found in it. Global new and delete go through allocate
 * and release, which keep each request's size in a header so that a live Reuse can recognise
 * blocks of its size.
 */
#include "HeapWatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC reports the sanitizers through these macros, Clang through __has_feature.
#define HEAPWATCH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HEAPWATCH_SANITIZER 1
#endif
#endif

#ifdef HEAPWATCH_SANITIZER
// The sanitizers' allocator hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#else
#include <malloc.h>
extern "C" void __libc_free(void* p);
#endif

namespace heapwatch {
namespace {

// The armed scan's needles; written only while no scan is armed.
const std::vector<Needle>* g_needles = nullptr;
std::atomic<bool> g_scanning{false};
// There is one hit counter per needle index, which caps a Scan at 32 needles.
std::atomic<size_t> g_hits[32];
std::atomic<size_t> g_freed{0};

bool contains(const uint8_t* block, size_t size, const std::vector<uint8_t>& needle)
{
    if (needle.empty() || needle.size() > size)
        return false;
    for (size_t at = 0; at + needle.size() <= size; ++at) {
        if (block[at] == needle[0] && std::memcmp(block + at, needle.data(), needle.size()) == 0)
            return true;
    }
    return false;
}

// Runs before the allocator takes the block back: it must not allocate.
void onFree(const void* p, size_t size)
{
    // Blocks are counted and searched only while a scan is armed. The acquire load pairs with
    // Scan's release store, so g_needles is already set once the flag reads true.
    if (!p || !g_scanning.load(std::memory_order_acquire))
        return;
    g_freed.fetch_add(1, std::memory_order_relaxed);
    const auto* block = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < g_needles->size(); ++i) {
        if (contains(block, size, (*g_needles)[i].bytes))
            g_hits[i].fetch_add(1, std::memory_order_relaxed);
    }
}

#ifdef HEAPWATCH_SANITIZER
void onMalloc(const volatile void*, size_t) {}
void onSanitizerFree(const volatile void* p)
{
    // The sanitizer hook passes no size, so the allocator is asked for the block's allocated size.
    if (p && g_scanning.load(std::memory_order_acquire))
        onFree(const_cast<const void*>(p), __sanitizer_get_allocated_size(p));
}
// Running this as a static initialiser installs the hooks when the binary's statics are set up.
const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onSanitizerFree);
#endif

// operator new keeps the requested size in a 16-byte header, so that delete
// knows it for Reuse.
constexpr size_t Header = 16;
std::atomic<size_t> g_reuseSize{0};
std::atomic<void*> g_held{nullptr};
std::atomic<bool> g_reused{false};

void* allocate(size_t size)
{
    const size_t wanted = g_reuseSize.load(std::memory_order_acquire);
    // A request of exactly the Reuse size takes the held block, if there is one, instead of new
    // memory; exchange lets only one caller take it.
    if (wanted && size == wanted) {
        if (void* held = g_held.exchange(nullptr)) {
            g_reused = true;
            return held;
        }
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + Header));
    if (!block)
        return nullptr;
    // The size sits at the start of the 16-byte header, so release can tell whether the block is
    // of the Reuse size.
    std::memcpy(block, &size, sizeof size);
    return block + Header;
}

void release(void* p)
{
    if (!p)
        return;
    // A held block keeps its header, so releasing it again later still reads the right size.
    auto* block = static_cast<unsigned char*>(p) - Header;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    const size_t wanted = g_reuseSize.load(std::memory_order_acquire);
    if (wanted && size == wanted) {
        void* none = nullptr;
        // The slot holds one block: compare_exchange succeeds only while it is empty, and any
        // further block of that size is freed.
        if (g_held.compare_exchange_strong(none, p))
            return;
    }
    std::free(block);
}

} // namespace

Scan::Scan(const std::vector<Needle>& needles)
{
    // More needles than hit counters stops the test binary.
    if (needles.size() > sizeof g_hits / sizeof g_hits[0])
        std::abort();
    // The needles are set before the flag's release store, and the hit and freed counts restart
    // from zero.
    g_needles = &needles;
    for (auto& h : g_hits)
        h = 0;
    g_freed = 0;
    g_scanning.store(true, std::memory_order_release);
}

Scan::~Scan()
{
    g_scanning.store(false, std::memory_order_release);
    g_needles = nullptr;
}

std::string Scan::found() const
{
    // Scanning is paused while the report is built, since the string work here allocates and frees
    // blocks that would otherwise be counted and searched.
    const bool was = g_scanning.exchange(false);
    std::string text;
    for (size_t i = 0; i < g_needles->size(); ++i) {
        if (g_hits[i])
            text += (text.empty() ? "" : ", ") + (*g_needles)[i].name + " x" + std::to_string(g_hits[i].load());
    }
    g_scanning = was;
    return text;
}

size_t Scan::freedBlocks() const
{
    return g_freed;
}

Reuse::Reuse(size_t size)
{
    g_reused = false;
    g_reuseSize = size;
}

Reuse::~Reuse()
{
    g_reuseSize = 0;
    // The held pointer was allocated header first, so it is moved back by Header before going to
    // free.
    if (void* held = g_held.exchange(nullptr))
        std::free(static_cast<unsigned char*>(held) - Header);
}

bool Reuse::reused() const
{
    return g_reused;
}

} // namespace heapwatch

#ifndef HEAPWATCH_SANITIZER
// Outside the sanitizers every free passes the scan first.
extern "C" void free(void* p)
{
    // malloc_usable_size covers the whole block, including slack past the requested size, so those
    // bytes are searched too.
    if (p)
        heapwatch::onFree(p, malloc_usable_size(p));
    __libc_free(p);
}

// glibc's realloc releases the old block without free (LibTomCrypt's XREALLOC is
// realloc): always move to a new block and free the old one, so that it is scanned.
extern "C" void* realloc(void* p, size_t size)
{
    if (!p)
        return std::malloc(size);
    if (size == 0) {
        free(p);
        return nullptr;
    }
    // The block is always moved so that the old one passes through free. If malloc fails, null is
    // returned and the old block is left as it was.
    void* moved = std::malloc(size);
    if (!moved)
        return nullptr;
    const size_t old = malloc_usable_size(p);
    // Only the smaller of the old usable size and the new size is copied.
    std::memcpy(moved, p, old < size ? old : size);
    free(p);
    return moved;
}
#endif

// Every non-aligned form of the global operator new and delete.
void* operator new(size_t size)
{
    if (void* p = heapwatch::allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return heapwatch::allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return heapwatch::allocate(size);
}
void operator delete(void* p) noexcept
{
    heapwatch::release(p);
}
void operator delete[](void* p) noexcept
{
    heapwatch::release(p);
}
// The sized and nothrow deletes ignore the extra argument, because release reads the size from the
// header.
void operator delete(void* p, size_t) noexcept
{
    heapwatch::release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    heapwatch::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    heapwatch::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    heapwatch::release(p);
}
