#pragma once
// Libraries opened while the program runs rather than when it starts, for
// outside code that only some files need (the general audio decoder).

#include <expected>
#include <string>

namespace nv {

// One opened library. It stays loaded for as long as the object lives;
// moving hands it over.
class SharedLibrary {
 public:
  // Opens the library `file_name` (a system name such as "libz.so.1",
  // searched the system's usual way). A failure gives the loader's own text,
  // which names the file.
  static std::expected<SharedLibrary, std::string> open(const std::string& file_name);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The address of the exported symbol `name`, or the loader's text when
  // the library has none of that name.
  std::expected<void*, std::string> symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Whether the library `file_name` is already loaded in this process; never
// loads it.
bool shared_library_loaded(const std::string& file_name);

}  // namespace nv
