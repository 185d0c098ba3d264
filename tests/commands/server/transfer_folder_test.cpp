/*
 * Checks how the transfer folder is chosen, which file names count as takes, and how the takes in
 * a folder are matched against a project's sources. The listing is entered in three ways: by
 * folder path, by a reader that hands out entries and errors, and by a whole project state.
 * Expected lists are compared as vectors, so the order of the rows and repeated rows are part of
 * what is tested. The listing tests work on real files in a temporary folder made anew for each
 * test.
 */
#include "commands/server/transfer_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using nv::TransferFile;
using nv::TransferFileState;

class TransferDirTest : public ::testing::Test {
 protected:
  // TMPDIR is on the list because the last row below expects /tmp, which an inherited TMPDIR would
  // move elsewhere.
  nv::test::ScopedEnv env_{"NORVANE_VANTONE_TRANSFER_DIR", "LOCALAPPDATA", "TMPDIR"};
};

TEST_F(TransferDirTest, FirstRuleThatAppliesWins) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the variable, unchanged",
       {{"NORVANE_VANTONE_TRANSFER_DIR", "rel/takes"}, {"LOCALAPPDATA", "/l"}},
       "rel/takes"},
      {"an empty variable counts as unset",
       {{"NORVANE_VANTONE_TRANSFER_DIR", ""}, {"LOCALAPPDATA", "/l"}},
       "/l/Norvane - Vantone/Transfers"},
      {"LOCALAPPDATA", {{"LOCALAPPDATA", "/l"}}, "/l/Norvane - Vantone/Transfers"},
      {"nothing set: the temporary folder", {}, "/tmp/norvane-vantone-transfers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, LOCALAPPDATA from one row would still be set in the next, and the last row
    // would never reach the temporary folder.
    env_.clear();
    for (const auto& [name, value] : c.env) ::setenv(name, value, 1);
    // "rel/takes" has to come back relative; it is not joined to the working directory.
    EXPECT_EQ(nv::transfer_dir(), fs::path(c.expected));
  }
  ::setenv("NORVANE_VANTONE_TRANSFER_DIR", "/default", 1);
  // A project without a folder of its own falls back to the variable, and one with its own folder
  // ignores it.
  EXPECT_EQ(nv::project_transfer_folder(std::nullopt), fs::path("/default"));
  EXPECT_EQ(nv::project_transfer_folder("/own"), fs::path("/own"));
}

TEST(TakeFileName, PrefixSuffixAndLength) {
  struct Case {
    const char* name;
    bool take;
  };
  // Upper and lower case count in both prefix and suffix. "transfer-.wav" is accepted with nothing
  // between the two, while "transfer-" lacks the suffix. The byte 0xff never occurs in valid
  // UTF-8, and that name is refused.
  const Case cases[] = {
      {"transfer-1.wav", true}, {"transfer-.wav", true},      {"transfer-2.WAV", false},
      {"take.wav", false},      {"Transfer-3.wav", false},    {"transfer-4.wav.bak", false},
      {"transfer-", false},     {"transfer-\xff.wav", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nv::is_take_file_name(c.name), c.take);
  }
}

class TransferListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters in place, so the pattern must be a
    // mutable string, and it holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "nv-transfer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    folder_ = base_ / "takes";
    fs::create_directory(folder_);
  }
  void TearDown() override { fs::remove_all(base_); }
  // The parent folder must already exist, since ofstream creates none. Returning the path lets a
  // test name the file as it creates it.
  fs::path touch(const fs::path& path) {
    std::ofstream(path) << "RIFF";
    return path;
  }
  fs::path base_, folder_;
};

TEST_F(TransferListingTest, MarksTakesAgainstSources) {
  const fs::path one = touch(folder_ / "transfer-1.wav");
  const fs::path bare = touch(folder_ / "transfer-.wav");
  const fs::path three = touch(folder_ / "transfer-3.wav");
  const fs::path four = touch(folder_ / "transfer-4.wav");
  touch(folder_ / "transfer-2.WAV");
  touch(folder_ / "take.wav");
  fs::create_directory(folder_ / "sub");
  touch(folder_ / "sub" / "transfer-9.wav");  // not descended into
  const fs::path outside = touch(base_ / "transfer-7.wav");
  // A source spelled through this link must mark transfer-3.wav as in use, so comparing spellings
  // alone would not be enough.
  fs::create_symlink(three, base_ / "link.wav");

  const std::vector<fs::path> sources = {
      one,                                                 // spelled as listed
      base_ / "takes" / ".." / "takes" / "transfer-.wav",  // a relative part
      base_ / "link.wav",                                  // a link to a take
      folder_ / "transfer-5.wav",                          // deleted
      folder_ / "transfer-5.wav",                          // the same deleted file again
      outside,                                             // exists outside the folder: no row
      base_ / "gone" / "transfer-0.wav",                   // deleted, sorts before the folder
  };
  // The rows are sorted by path, whatever their state: "gone" comes before "takes", and
  // "transfer-.wav" before "transfer-1.wav" because '.' sorts before '1'. A deleted source gives a
  // row each time it is named, so transfer-5.wav appears twice.
  const std::vector<TransferFile> expected = {
      {base_ / "gone" / "transfer-0.wav", TransferFileState::missing},
      {bare, TransferFileState::in_use},
      {one, TransferFileState::in_use},
      {three, TransferFileState::in_use},
      {four, TransferFileState::unused},
      {folder_ / "transfer-5.wav", TransferFileState::missing},
      {folder_ / "transfer-5.wav", TransferFileState::missing},
  };
  EXPECT_EQ(nv::list_transfer_files(folder_, sources), expected);
}

// A folder that cannot be opened counts as empty and is no error: missing sources are still
// listed, and without sources the list is empty.
TEST_F(TransferListingTest, UnreadableFolderListsOnlyMissingSources) {
  const std::vector<fs::path> sources = {base_ / "nowhere" / "transfer-1.wav"};
  const std::vector<TransferFile> expected = {{sources[0], TransferFileState::missing}};
  EXPECT_EQ(nv::list_transfer_files(base_ / "no-such-folder", sources), expected);
  EXPECT_TRUE(nv::list_transfer_files(base_ / "no-such-folder", {}).empty());
}

TEST_F(TransferListingTest, EntriesThatFailToReadAreSkipped) {
  const fs::path one = touch(folder_ / "transfer-1.wav");
  const fs::path two = touch(folder_ / "transfer-2.wav");
  const fs::path other = touch(folder_ / "take.wav");
  const nv::FolderEntry failed = std::unexpected(std::make_error_code(std::errc::io_error));
  const std::vector<fs::path> sources = {two, folder_ / "transfer-3.wav"};
  const TransferFile missing{folder_ / "transfer-3.wav", TransferFileState::missing};
  struct Case {
    const char* name;
    std::vector<nv::FolderEntry> entries;
    std::vector<TransferFile> expected;
  };
  // The second row delivers transfer-2 before transfer-1 and still expects them sorted, and
  // take.wav gets no row although it was read.
  const std::vector<Case> cases = {
      {"an error between two takes",
       {one, failed, two},
       {{one, TransferFileState::unused}, {two, TransferFileState::in_use}, missing}},
      {"errors first and last, one beside another",
       {failed, two, failed, failed, other, one, failed},
       {{one, TransferFileState::unused}, {two, TransferFileState::in_use}, missing}},
      {"nothing but errors", {failed, failed}, {missing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t read = 0;
    // An empty optional ends the folder, whereas an entry holding an error is only one failed
    // read.
    const nv::FolderReader next = [&]() -> std::optional<nv::FolderEntry> {
      if (read == c.entries.size()) return std::nullopt;
      return c.entries[read++];
    };
    EXPECT_EQ(nv::list_transfer_files(next, sources), c.expected);
    // Shows that no error ended the reading early: in the second row all seven entries must have
    // been asked for.
    EXPECT_EQ(read, c.entries.size());
  }
}

TEST_F(TransferListingTest, ProjectListsItsOwnFolderAgainstTransferredSources) {
  const fs::path used = touch(folder_ / "transfer-1.wav");
  const fs::path spare = touch(folder_ / "transfer-2.wav");
  nv::ProjectState state = nv::new_project_state(48000);
  state.document.prefs.transfer_path = folder_.string();
  nv::Source transferred;
  transferred.path = used.string();
  // Zero is a valid host start, so a source counts as transferred when the field is set, not when
  // it is nonzero.
  transferred.transfer_host_start = 0;
  nv::Source imported;  // not transferred: its file does not mark a take
  imported.path = spare.string();
  nv::Source lost;
  lost.path = (folder_ / "transfer-3.wav").string();
  lost.transfer_host_start = 96000;
  state.document.sources = {transferred, imported, lost};
  const std::vector<TransferFile> expected = {
      {used, TransferFileState::in_use},
      {spare, TransferFileState::unused},
      {folder_ / "transfer-3.wav", TransferFileState::missing},
  };
  EXPECT_EQ(nv::list_transfer_files(state), expected);
}

}  // namespace
