/*
 * Exercises the helpers for environment values, user folders, private files, random bytes and text
 * comparison, mostly against a real file system. Tests on the fixture each get a fresh folder
 * under the system's temporary directory, removed with all it holds afterwards, so they may leave
 * links and odd modes behind. What a helper returns is checked together with what it left on disk:
 * modes, contents and the number of entries.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/random.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives the permission bits of the path itself: lstat does not follow a link, so a link standing
// where a file is expected cannot borrow its target's mode. A failed lstat gives 0, which matches
// no mode expected here.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable string, and
    // base_ may be taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "nv-folders-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST(Environment, EmptyValueCountsAsUnset) {
  ::setenv("NV_TEST_VARIABLE", "", 1);
  // The variable exists here but holds no text, a state that getenv alone would report as a
  // non-null pointer.
  EXPECT_FALSE(nv::env_nonempty("NV_TEST_VARIABLE").has_value());
  ::setenv("NV_TEST_VARIABLE", "/some/where", 1);
  EXPECT_EQ(nv::env_nonempty("NV_TEST_VARIABLE"), "/some/where");
  ::unsetenv("NV_TEST_VARIABLE");
  EXPECT_FALSE(nv::env_nonempty("NV_TEST_VARIABLE").has_value());
}

TEST_F(FoldersTest, UserFolderIsCreatedPrivateWithItsParents) {
  const fs::path folder = base_ / "a" / "b" / "c";
  ASSERT_TRUE(nv::ensure_user_folder(folder).has_value());
  // One call must make all three levels private, not just the last. A plain mkdir with 0777 under
  // a umask of 022 would leave 0755 and fail here.
  for (const fs::path& p : {base_ / "a", base_ / "a" / "b", folder}) {
    SCOPED_TRACE(p.string());
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(mode_of(p), 0700u);
  }
  // Present already: accepted as it is.
  EXPECT_TRUE(nv::ensure_user_folder(folder).has_value());
  std::ofstream(base_ / "file") << "x";
  EXPECT_FALSE(nv::ensure_user_folder(base_ / "file").has_value());
  // A regular file stands in the middle of this path, so nothing can be created below it.
  EXPECT_FALSE(nv::ensure_user_folder(base_ / "file" / "below").has_value());
}

TEST_F(FoldersTest, PrivateFolderRefusesLinksAndOpenModes) {
  const fs::path folder = base_ / "private";
  ASSERT_TRUE(nv::ensure_private_folder(folder).has_value());
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // The folder is the one just accepted, and only its mode has changed, so the mode alone must
  // cause the refusal.
  EXPECT_FALSE(nv::ensure_private_folder(folder).has_value());
  fs::remove(folder);
  fs::create_directory(base_ / "elsewhere");
  ::chmod((base_ / "elsewhere").c_str(), 0700);
  // The link leads to a real directory of mode 0700, so following it would find nothing to object
  // to; the refusal has to come from the link itself.
  fs::create_directory_symlink(base_ / "elsewhere", folder);
  EXPECT_FALSE(nv::ensure_private_folder(folder).has_value());
}

TEST_F(FoldersTest, PrivateFileHasMode0600WhateverTheUmask) {
  // A file created with 0666 would end up as 0666, 0644 and 0600 under these masks, so the first
  // two catch a mode left to the umask.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // The umask belongs to the whole process. It is put back before the first ASSERT, which would
    // leave the test early and let the mask leak into later tests.
    const mode_t old = ::umask(mask);
    // The mask is printed in decimal, so the files are f0, f18 and f63, and each round creates a
    // new one.
    const fs::path file = base_ / ("f" + std::to_string(mask));
    const auto written = nv::write_private_file(file, "bytes\n");
    ::umask(old);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_file(file), "bytes\n");
  }
}

TEST_F(FoldersTest, PrivateFileReplacesAPlantedLinkWithoutWritingThroughIt) {
  const fs::path target = base_ / "victim";
  std::ofstream(target) << "untouched";
  const fs::path file = base_ / "instance.json";
  // The target exists and is writable, so a plain open for writing would succeed through the link
  // and change the victim.
  fs::create_symlink(target, file);
  ASSERT_TRUE(nv::write_private_file(file, "new").has_value());
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(read_file(target), "untouched");
  // Rewriting leaves one file and no temporary behind.
  ASSERT_TRUE(nv::write_private_file(file, "newer").has_value());
  EXPECT_EQ(read_file(file), "newer");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(base_)) ++entries;
  // The two entries are the victim and instance.json; a temporary left behind would make three.
  EXPECT_EQ(entries, 2u);
}

TEST_F(FoldersTest, PrivateFileInAMissingFolderFails) {
  EXPECT_FALSE(nv::write_private_file(base_ / "missing" / "file", "x").has_value());
}

TEST(RandomSource, FillsEveryByteAnew) {
  std::array<std::byte, 32> a{}, b{};
  ASSERT_TRUE(nv::fill_random(a).has_value());
  ASSERT_TRUE(nv::fill_random(b).has_value());
  EXPECT_NE(a, b);  // 2^-256 of a chance to fail
  // The check above would also pass if only b had been written, so a is compared with its initial
  // zeros too.
  EXPECT_NE(a, (std::array<std::byte, 32>{}));
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
  struct Case {
    const char* name;
    std::string_view a, b;
    bool equal;
  };
  // The unequal texts differ at the end, at the start or only in length: "0123abc" agrees with
  // "0123abcd" in all seven bytes they share, so comparing just the shared part would wrongly call
  // them equal.
  const Case cases[] = {
      {"same", "0123abcd", "0123abcd", true},
      {"both empty", "", "", true},
      {"last byte differs", "0123abcd", "0123abce", false},
      {"first byte differs", "x123abcd", "0123abcd", false},
      {"prefix", "0123abc", "0123abcd", false},
      {"empty against text", "", "0", false},
      {"high bytes", "\xff\x80", "\xff\x80", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nv::constant_time_equal(c.a, c.b), c.equal);
  }
}

}  // namespace
