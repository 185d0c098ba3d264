// norvane-vantone: the command-line program (see cli/cli.hpp).

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "nn/net_model.hpp"
#include "platform/large_blocks.hpp"

namespace {

// Builds whose leak checker runs at exit release everything, so that a leak
// is still seen; the others leave without it (below). Builds with any
// sanitizer keep the standard allocation functions (below).
#if defined(__SANITIZE_ADDRESS__)
#define NV_LEAK_CHECKED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define NV_LEAK_CHECKED_BUILD 1
#endif
#endif
#if defined(NV_LEAK_CHECKED_BUILD) || defined(__SANITIZE_THREAD__)
#define NV_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NV_SANITIZED_BUILD 1
#endif
#endif

#ifdef NV_LEAK_CHECKED_BUILD
constexpr bool kReleaseAtExit = true;
#else
constexpr bool kReleaseAtExit = false;
#endif

#ifndef NV_SANITIZED_BUILD
// Memory the program allocates in blocks of 64 KiB and more (the
// decoded audio, the analysis' resampled audio, frames, features and rows,
// the files' text and pieces) comes from the process's stores of blocks,
// which keep a block's pages when it is let go: one stage's buffers reuse
// the pages of the stage before, whichever thread made them, instead of each
// taking fresh ones from the system. Builds with a sanitizer keep the
// standard functions, whose checks must see every block.

// `once()` until it gives memory, calling the new handler between tries, as
// the standard functions do; bad_alloc where there is no handler.
template <class Once>
void* with_new_handler(Once once) {
  for (;;) {
    if (void* p = once()) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// The nothrow forms: nullptr instead of bad_alloc.
template <class Allocate>
void* or_null(Allocate allocate) noexcept {
  try {
    return allocate();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Blocks a thread makes to keep to the process's end (inside a
// LastingBlocksScope) come one after another from a region of their own.
void* allocate(std::size_t n) {
  if (void* p = nv::allocate_stored_block(n)) return p;
  if (void* p = nv::allocate_lasting_block(n, __STDCPP_DEFAULT_NEW_ALIGNMENT__)) return p;
  return with_new_handler([n] { return std::malloc(n == 0 ? 1 : n); });
}

void* allocate_aligned(std::size_t n, std::size_t align) {
  if (align <= nv::stored_block_alignment)
    if (void* p = nv::allocate_stored_block(n)) return p;
  if (void* p = nv::allocate_lasting_block(n, align)) return p;
  const std::size_t rounded = (n + align - 1) / align * align;
  return with_new_handler(
      [&] { return std::aligned_alloc(align, rounded == 0 ? align : rounded); });
}

// `n` and `align` as the block was asked for, where the caller says (n 0
// where it does not).
void deallocate(void* p, std::size_t n = 0,
                std::size_t align = __STDCPP_DEFAULT_NEW_ALIGNMENT__) noexcept {
  if (!nv::release_stored_block(p) && !nv::release_lasting_block(p, n, align)) std::free(p);
}
#endif

// Once every output is written, closed and flushed, what is left is memory
// the system takes back anyway: the loaded models, the inference runtime's
// sessions, the caches. Freeing it piece by piece takes tens of milliseconds
// on one thread after the work is done. The process's own threads (the
// import beat worker's, the analysis pool's) are still ended and joined
// first; should one not end in time, the program ends the ordinary way.
[[noreturn]] void leave(int status) {
  if (std::fflush(nullptr) != 0) {
    std::cerr << "Error: standard output could not be written\n";
    status = EXIT_FAILURE;
  }
  if (kReleaseAtExit) std::exit(status);
  if (!nv::cli::end_analysis_threads()) std::exit(status);
  std::_Exit(status);
}

}  // namespace

#ifndef NV_SANITIZED_BUILD
// The program's allocation functions (see allocate above).
void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return or_null([n] { return allocate(n); });
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return operator new(n, std::nothrow);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate_aligned(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate_aligned(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return or_null([n, a] { return allocate_aligned(n, static_cast<std::size_t>(a)); });
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return operator new(n, a, std::nothrow);
}
void operator delete(void* p) noexcept {
  deallocate(p);
}
void operator delete[](void* p) noexcept {
  deallocate(p);
}
void operator delete(void* p, std::size_t n) noexcept {
  deallocate(p, n);
}
void operator delete[](void* p, std::size_t n) noexcept {
  deallocate(p, n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  deallocate(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  deallocate(p);
}
void operator delete(void* p, std::align_val_t a) noexcept {
  deallocate(p, 0, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
  deallocate(p, 0, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::size_t n, std::align_val_t a) noexcept {
  deallocate(p, n, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::size_t n, std::align_val_t a) noexcept {
  deallocate(p, n, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  deallocate(p, 0, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  deallocate(p, 0, static_cast<std::size_t>(a));
}
#endif

int main(int argc, char** argv) {
  // Before any thread starts: see the function.
  nv::keep_runtime_usage_unrecorded();
  // A closed pipe is a failed write that the program reports, not a signal
  // that ends it with another status.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit: the write that passes it fails with "File
  // too large", its temporary file is removed and the old file kept, instead
  // of the program dying mid-save without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  int status = EXIT_SUCCESS;
  {
    std::vector<std::string> args(argv + 1, argv + argc);
    nv::cli::CliIo io{std::cout, std::cerr, !kReleaseAtExit};
    status = nv::cli::cli_main(args, io);
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "Error: standard output could not be written\n";
    status = EXIT_FAILURE;
  }
  leave(status);
}
