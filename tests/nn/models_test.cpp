// Where models come from: the path rules, the loaders' texts and the
// once-per-process slots (each slot case runs in a fresh child process).
#include "nn/models.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "nn/detail/model_slots.hpp"
#include "nn/test_graphs.hpp"

namespace nv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEnv = "NV_TEST_MODEL_PATH";

// A file under <executable folder>/models/<relative>, removed at the end.
struct ExeModelFile {
  std::string relative;
  fs::path path;
  explicit ExeModelFile(const fs::path& source) {
    relative = "nn-test-" + std::to_string(::getpid()) + "/model.onnx";
    path = *executable_folder() / "models" / relative;
    // The tests run as processes of their own side by side, and another one's
    // clean-up may remove the shared models folder, found empty, between the
    // two levels made here: make them again then.
    std::error_code ec;
    for (int attempt = 0; attempt < 10 && !fs::is_directory(path.parent_path()); ++attempt) {
      fs::create_directories(path.parent_path(), ec);
    }
    fs::create_directories(path.parent_path());  // throws what the last attempt met
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
  }
  ~ExeModelFile() {
    fs::remove_all(path.parent_path());
    std::error_code ec;
    fs::remove(path.parent_path().parent_path(), ec);  // the models folder, when empty
  }
};

TEST(ModelPaths, RulesInOrder) {
  ASSERT_TRUE(executable_folder().has_value());
  ::unsetenv(kEnv);
  EXPECT_EQ(resolve_model_path(kEnv, "none/model.onnx"),
            builtin_models_folder() / "none/model.onnx");

  ExeModelFile beside(test::graph_path("fcpe"));
  EXPECT_EQ(resolve_model_path(kEnv, beside.relative), beside.path);

  // The variable wins even when it names nothing.
  ::setenv(kEnv, "/nowhere/model.onnx", 1);
  EXPECT_EQ(resolve_model_path(kEnv, beside.relative), fs::path("/nowhere/model.onnx"));
  // A value that is not UTF-8 counts as unset.
  ::setenv(kEnv, "/tmp/\xff\xfe.onnx", 1);
  EXPECT_EQ(resolve_model_path(kEnv, beside.relative), beside.path);
  ::setenv(kEnv, "/tmp/\xc0\xaf.onnx", 1);  // overlong form of '/'
  EXPECT_EQ(resolve_model_path(kEnv, beside.relative), beside.path);
  ::unsetenv(kEnv);
}

TEST(ModelPaths, FcpeLoadsOnlyARegularFileThatLoads) {
  ExeModelFile beside(test::graph_path("fcpe"));
  ::unsetenv(kEnv);
  EXPECT_TRUE(load_fcpe(kEnv, beside.relative).has_value());

  ::setenv(kEnv, "/nowhere/model.onnx", 1);
  EXPECT_FALSE(load_fcpe(kEnv, beside.relative).has_value()) << "a variable naming a missing file";
  ::setenv(kEnv, test::graph_path("not_a_model").c_str(), 1);
  EXPECT_FALSE(load_fcpe(kEnv, beside.relative).has_value()) << "a file the runtime rejects";
  ::setenv(kEnv, NV_TEST_GRAPHS_DIR, 1);
  EXPECT_FALSE(load_fcpe(kEnv, beside.relative).has_value()) << "a folder";
  ::setenv(kEnv, test::graph_path("fcpe").c_str(), 1);
  EXPECT_TRUE(load_fcpe(kEnv, "none/model.onnx").has_value());
  ::unsetenv(kEnv);
}

TEST(ModelLoaders, TextsOfFailures) {
  auto file = load_model_file(test::graph_path("not_a_model"));
  ASSERT_FALSE(file);
  std::string prefix = test::graph_path("not_a_model").string() + ": ";
  EXPECT_EQ(file.error().message.rfind(prefix, 0), 0u) << file.error().message;
  EXPECT_GT(file.error().message.size(), prefix.size());

  struct Case {
    const char* name;
    std::expected<NetModel, Error> (*load)();
    const char* text;
  };
  const Case cases[] = {
      {"swiftf0", load_swiftf0, "embedded SwiftF0 model: "},
      {"boundary_net", load_boundary_net, "embedded boundary model: "},
      {"boundary_net_v3", load_boundary_net_v3, "embedded boundary v3 model: "},
      {"boundary_net_v4", load_boundary_net_v4, "embedded boundary v4 model: "},
      {"frontend_net", load_frontend_net, "embedded frontend model: "},
      {"beat_this", load_beat_this_embedded, "embedded Beat This model: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = c.load();
    if (has_embedded_model(c.name)) {
      EXPECT_TRUE(model) << model.error().message;
      continue;
    }
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().message.rfind(c.text, 0), 0u) << model.error().message;
  }
}

// Slots are filled once per process: every case runs in a child process
// started afresh, so no earlier read decides what it sees.
class ModelSlots : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ModelSlots, AbsentGraphsLeaveSlotsEmpty) {
  EXPECT_EXIT(
      {
        ::unsetenv(kFcpeModelEnv);
        bool ok = (swiftf0_model() == nullptr) == !has_embedded_model("swiftf0") &&
                  (boundary_net_model() == nullptr) == !has_embedded_model("boundary_net") &&
                  (boundary_net_v3_model() == nullptr) == !has_embedded_model("boundary_net_v3") &&
                  (boundary_net_v4_model() == nullptr) == !has_embedded_model("boundary_net_v4");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ModelSlots, FcpeFromTheVariableIsLoadedOnceAndKept) {
  EXPECT_EXIT(
      {
        ::setenv(kFcpeModelEnv, test::graph_path("fcpe").c_str(), 1);
        auto first = fcpe_model();
        ::unsetenv(kFcpeModelEnv);
        auto second = fcpe_model();  // not looked up again
        std::exit(first != nullptr && first == second ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ModelSlots, AFailedLoadIsNotRetried) {
  EXPECT_EXIT(
      {
        ::setenv(kFcpeModelEnv, "/nowhere/model.onnx", 1);
        bool empty = fcpe_model() == nullptr;
        ::setenv(kFcpeModelEnv, test::graph_path("fcpe").c_str(), 1);
        std::exit(empty && fcpe_model() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ModelSlots, TestAccessFillsOnlyAnUnreadSlot) {
  EXPECT_EXIT(
      {
        bool taken = detail::install_model_for_testing(detail::ModelSlotId::swiftf0,
                                                       test::load_graph("swiftf0"));
        bool present = swiftf0_model() != nullptr;
        bool again = detail::install_model_for_testing(detail::ModelSlotId::swiftf0,
                                                       test::load_graph("swiftf0"));
        std::exit(taken && present && !again ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nv
