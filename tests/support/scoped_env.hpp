#pragma once
// Unsets a set of environment variables for the life of a test and puts back
// what was there before, so that folder rules can be tested one at a time.

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace nv::test {

class ScopedEnv {
 public:
  explicit ScopedEnv(std::initializer_list<const char*> names) : names_(names) {
    for (const char* name : names_) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    }
    clear();
  }
  ~ScopedEnv() {
    clear();
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Every variable named at construction unset again.
  void clear() const {
    for (const char* name : names_) ::unsetenv(name);
  }

 private:
  std::vector<const char*> names_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace nv::test
