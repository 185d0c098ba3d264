#pragma once
// Paths of the tiny graphs tests/nn/make_test_graphs.py writes at build time,
// and loading them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nn/net_model.hpp"

#ifndef NV_TEST_GRAPHS_DIR
#error "NV_TEST_GRAPHS_DIR must name the folder of the generated test graphs"
#endif

namespace nv::test {

inline std::filesystem::path graph_path(const std::string& name) {
  return std::filesystem::path(NV_TEST_GRAPHS_DIR) / (name + ".onnx");
}

inline NetModel load_graph(const std::string& name) {
  auto model = NetModel::from_file(graph_path(name));
  if (!model) {
    ADD_FAILURE() << name << ": " << model.error().message;
    std::abort();
  }
  return std::move(*model);
}

}  // namespace nv::test
