#pragma once
// Minimal NumPy .npy files (format 1.0, little-endian, C order): 32-bit and
// 64-bit float arrays of one or two dimensions, the form the training
// scripts load with numpy.load.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace nv::bench {

template <class T>
constexpr const char* npy_descr() {
  if constexpr (sizeof(T) == 4)
    return "<f4";
  else
    return "<f8";
}

// Writes rows x cols values (cols 0: a one-dimensional array of rows values).
template <class T>
bool write_npy(const std::string& path, const T* data, std::size_t rows, std::size_t cols) {
  std::string dict = std::string("{'descr': '") + npy_descr<T>() +
                     "', 'fortran_order': False, 'shape': (" + std::to_string(rows) +
                     (cols == 0 ? "," : ", " + std::to_string(cols)) + "), }";
  // Magic (6) + version (2) + length (2) + dict + padding + newline, a multiple of 64.
  std::size_t total = 10 + dict.size() + 1;
  dict.append((64 - total % 64) % 64, ' ');
  dict.push_back('\n');
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const unsigned char head[8] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
  const auto len = static_cast<std::uint16_t>(dict.size());
  const unsigned char len_bytes[2] = {static_cast<unsigned char>(len & 0xff),
                                      static_cast<unsigned char>(len >> 8)};
  const std::size_t count = rows * (cols == 0 ? 1 : cols);
  bool ok = std::fwrite(head, 1, 8, f) == 8 && std::fwrite(len_bytes, 1, 2, f) == 2 &&
            std::fwrite(dict.data(), 1, dict.size(), f) == dict.size() &&
            (count == 0 || std::fwrite(data, sizeof(T), count, f) == count);
  return std::fclose(f) == 0 && ok;
}

// A 32-bit float array of one or two dimensions; none when the file is not one.
struct NpyF32 {
  std::vector<float> values;
  std::size_t rows = 0;
  std::size_t cols = 0;  // 0 for one dimension
};

inline std::optional<NpyF32> read_npy_f32(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
  std::fclose(f);
  if (bytes.size() < 10 || bytes[0] != 0x93 || std::memcmp(&bytes[1], "NUMPY", 5) != 0 ||
      bytes[6] != 1)
    return std::nullopt;
  const std::size_t len = bytes[8] | std::size_t{bytes[9]} << 8;
  if (bytes.size() < 10 + len) return std::nullopt;
  const std::string dict(bytes.begin() + 10, bytes.begin() + 10 + static_cast<std::ptrdiff_t>(len));
  if (dict.find("'<f4'") == std::string::npos ||
      dict.find("'fortran_order': False") == std::string::npos)
    return std::nullopt;
  const auto open = dict.find("'shape': (");
  if (open == std::string::npos) return std::nullopt;
  NpyF32 out;
  unsigned long long a = 0, b = 0;
  const int fields = std::sscanf(dict.c_str() + open + 10, "%llu, %llu", &a, &b);
  if (fields < 1) return std::nullopt;
  out.rows = a;
  out.cols = fields == 2 ? b : 0;
  const std::size_t count = out.rows * (out.cols == 0 ? 1 : out.cols);
  if (bytes.size() - 10 - len != count * 4) return std::nullopt;
  out.values.resize(count);
  if (count > 0) std::memcpy(out.values.data(), bytes.data() + 10 + len, count * 4);
  return out;
}

}  // namespace nv::bench
