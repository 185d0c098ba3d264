#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace nv {

namespace {

std::string loader_text(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(const std::string& file_name) {
  // Symbols are resolved now, so that a library missing one of ours fails
  // here, and kept local, so that they never stand in for another library's.
  //
  // The loader searches a bare name along the search path of the object
  // that asks (so a plug-in module finds the runtime beside it). The
  // sanitizers' runtimes wrap dlopen, and the loader would then take the
  // wrapper for the one asking; dlmopen into the main namespace is the same
  // call without the wrapper.
#ifdef __GLIBC__
  void* handle = ::dlmopen(LM_ID_BASE, file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
#else
  void* handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (handle == nullptr) return std::unexpected(loader_text(file_name.c_str()));
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

std::expected<void*, std::string> SharedLibrary::symbol(const char* name) const {
  ::dlerror();  // a null symbol is legal: only the error state tells
  void* address = ::dlsym(handle_, name);
  if (const char* text = ::dlerror(); text != nullptr) return std::unexpected(std::string(text));
  return address;
}

bool shared_library_loaded(const std::string& file_name) {
  void* handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

}  // namespace nv
