#pragma once
// For tables of failure cases whose expected text is the start of the
// failure's display text (the rest names a detail the case does not fix):
//
//   EXPECT_TRUE(test::fails_with_prefix(read_detection(c.bytes), c.error));
//
// Works on any std::expected whose error type has a to_string found by
// argument-dependent lookup.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace nv::test {

template <class Expected>
::testing::AssertionResult fails_with_prefix(const Expected& result, std::string_view prefix) {
  if (result.has_value())
    return ::testing::AssertionFailure()
           << "succeeded; expected a failure starting \"" << prefix << "\"";
  const std::string text = to_string(result.error());
  if (text.starts_with(prefix)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "failed with \"" << text << "\"; expected it to start \"" << prefix << "\"";
}

}  // namespace nv::test
