#pragma once
// Per-thread counts of the calls a real-time thread must never make: locks,
// waits and I/O. The test executable is linked with `--wrap` for each call
// below (nv_count_blocking_calls in tests/engine/CMakeLists.txt), so every
// call from the program's own code (std::mutex::lock, sleep_for, stdio)
// reaches a counting wrapper first, which then calls the real function.
// Include it in exactly ONE source file of such an executable.
//
//   const auto before = test::thread_blocking_calls();
//   audio_thread_work();
//   EXPECT_EQ(test::thread_blocking_calls(), before);

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace nv::test {

struct BlockingCalls {
  std::size_t locks = 0;  // mutex locks and tries, condition waits
  std::size_t waits = 0;  // sleeps
  std::size_t io = 0;     // reads, writes, opens, stdio output
  friend bool operator==(const BlockingCalls&, const BlockingCalls&) = default;
};

inline thread_local BlockingCalls thread_blocking_call_count;

inline BlockingCalls thread_blocking_calls() {
  return thread_blocking_call_count;
}

}  // namespace nv::test

// The wrapped symbols. `__real_X` is the function the linker would have
// called; `__wrap_X` is what the program's references now reach.
extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t* m);
int __real_pthread_mutex_trylock(pthread_mutex_t* m);
int __real_pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m);
int __real_pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t);
int __real_nanosleep(const timespec* t, timespec* rest);
int __real_usleep(useconds_t us);
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __real_read(int fd, void* data, size_t size);
FILE* __real_fopen(const char* path, const char* mode);
size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* f);
int __real_fputs(const char* text, FILE* f);
int __real_vfprintf(FILE* f, const char* format, va_list args);

int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
  ++nv::test::thread_blocking_call_count.locks;
  return __real_pthread_mutex_lock(m);
}
int __wrap_pthread_mutex_trylock(pthread_mutex_t* m) {
  ++nv::test::thread_blocking_call_count.locks;
  return __real_pthread_mutex_trylock(m);
}
int __wrap_pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  ++nv::test::thread_blocking_call_count.locks;
  return __real_pthread_cond_wait(c, m);
}
int __wrap_pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
  ++nv::test::thread_blocking_call_count.locks;
  return __real_pthread_cond_timedwait(c, m, t);
}
int __wrap_nanosleep(const timespec* t, timespec* rest) {
  ++nv::test::thread_blocking_call_count.waits;
  return __real_nanosleep(t, rest);
}
int __wrap_usleep(useconds_t us) {
  ++nv::test::thread_blocking_call_count.waits;
  return __real_usleep(us);
}
ssize_t __wrap_write(int fd, const void* data, size_t size) {
  ++nv::test::thread_blocking_call_count.io;
  return __real_write(fd, data, size);
}
ssize_t __wrap_read(int fd, void* data, size_t size) {
  ++nv::test::thread_blocking_call_count.io;
  return __real_read(fd, data, size);
}
FILE* __wrap_fopen(const char* path, const char* mode) {
  ++nv::test::thread_blocking_call_count.io;
  return __real_fopen(path, mode);
}
size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* f) {
  ++nv::test::thread_blocking_call_count.io;
  return __real_fwrite(data, size, count, f);
}
int __wrap_fputs(const char* text, FILE* f) {
  ++nv::test::thread_blocking_call_count.io;
  return __real_fputs(text, f);
}
int __wrap_vfprintf(FILE* f, const char* format, va_list args) {
  ++nv::test::thread_blocking_call_count.io;
  return __real_vfprintf(f, format, args);
}
}

// std::this_thread::sleep_for ends in this out-of-line library function
// (std::this_thread::__sleep_for); its wrapper goes by the mangled name.
#define NV_SLEEP_FOR \
  _ZNSt11this_thread11__sleep_forENSt6chrono8durationIlSt5ratioILl1ELl1EEEENS1_IlS2_ILl1ELl1000000000EEEE
#define NV_CONCAT2(a, b) a##b
#define NV_CONCAT(a, b) NV_CONCAT2(a, b)
extern "C" {
void NV_CONCAT(__real_, NV_SLEEP_FOR)(std::chrono::seconds s, std::chrono::nanoseconds ns);
void NV_CONCAT(__wrap_, NV_SLEEP_FOR)(std::chrono::seconds s, std::chrono::nanoseconds ns) {
  ++nv::test::thread_blocking_call_count.waits;
  NV_CONCAT(__real_, NV_SLEEP_FOR)(s, ns);
}
}
#undef NV_CONCAT
#undef NV_CONCAT2
#undef NV_SLEEP_FOR
