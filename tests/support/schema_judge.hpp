#pragma once
// The one outside judge of the published JSON Schemas: Debian's
// python3-jsonschema (draft-07), run as /usr/bin/python3 (the only Python that
// sees Debian's packages) on tests/support/schema_judge.py. It judges; nothing
// of it is linked in.
//
//   if (!test::schema_judge_available()) GTEST_SKIP() << "python3-jsonschema is not installed";
//   const auto j = test::judge_schemas({{"Fade", schema}}, {{"Fade", instance}});
//   ASSERT_TRUE(j.ran) << j.failure;
//   EXPECT_EQ(j.schema_errors, json::Value::object());
//   EXPECT_TRUE(j.valid[0]);

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "model/json/value.hpp"

namespace nv::test {

inline bool schema_judge_available() {
  return std::system("/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1") == 0;
}

struct SchemaJudgement {
  bool ran = false;     // false: the judge did not run or answered nothing (see failure)
  std::string failure;  // why it did not run
  // {name: message} for every schema that is not a valid draft-07 schema.
  json::Value schema_errors = json::Value::object();
  std::vector<bool> valid;  // per instance, in the order given
};

// Judges the schemas ({name: schema}) and each (schema name, instance) pair.
inline SchemaJudgement judge_schemas(
    const json::Value& schemas, const std::vector<std::pair<std::string, json::Value>>& instances) {
  namespace fs = std::filesystem;
  static std::atomic<int> serial{0};
  SchemaJudgement out;
  json::Value job{{"schemas", schemas}, {"instances", json::Value::array()}};
  for (const auto& [name, instance] : instances)
    job["instances"].push_back(json::Value::array({name, instance}));
  const fs::path dir =
      fs::temp_directory_path() /
      ("nv-schema-judge-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  fs::create_directories(dir);
  { std::ofstream(dir / "job.json") << job.dump(); }
  const std::string cmd = "/usr/bin/python3 '" NV_SOURCE_DIR "/tests/support/schema_judge.py' '" +
                          (dir / "job.json").string() + "' '" + (dir / "out.json").string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    out.failure = "the judge failed: " + cmd;
  } else {
    std::stringstream text;
    text << std::ifstream(dir / "out.json").rdbuf();
    const json::Value answer = json::Value::parse(text.str(), nullptr, false);
    if (answer.is_discarded() || !answer.contains("valid")) {
      out.failure = "the judge answered no verdict";
    } else {
      out.ran = true;
      out.schema_errors = answer.at("schema_errors");
      for (const auto& v : answer.at("valid")) out.valid.push_back(v.get<bool>());
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

}  // namespace nv::test
