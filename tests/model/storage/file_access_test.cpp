#include "model/storage/file_access.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "storage_test_support.hpp"

namespace nv {
namespace {

using test::read_bytes;
using test::ScratchDir;
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
  ASSERT_TRUE(write_named_file(p, bytes).has_value()) << p;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// While it lives, the process may write files of at most `bytes` (as a full
// disk would stop a write), the signal of a larger write ignored, so that the
// write fails with the system's text.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : signal_before_(std::signal(SIGXFSZ, SIG_IGN)) {
    set_ = ::getrlimit(RLIMIT_FSIZE, &before_) == 0;
    rlimit limited = before_;
    limited.rlim_cur = bytes;
    set_ = set_ && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    if (set_) ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, signal_before_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit before_{};
  bool set_ = false;
  void (*signal_before_)(int);
};

TEST(FileAccess, ReadsRefuseWhatIsNotARegularFileWithoutBlocking) {
  ScratchDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path loop_a = dir / "loop_a";
  fs::create_symlink(dir / "loop_b", loop_a);
  fs::create_symlink(loop_a, dir / "loop_b");
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {fifo, fifo.string() + ": not a regular file"},
      {dir / "folder", (dir / "folder").string() + ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {loop_a, loop_a.string() + ": Too many levels of symbolic links"},
      {dir / "absent", (dir / "absent").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    auto r = read_named_file(c.path, FileKind::binary);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(FileAccess, ReadsStopAtTheCapAndCheckTextKinds) {
  ScratchDir dir;
  const fs::path small = dir / "small";
  put(small, std::string(16, 'a'));
  EXPECT_EQ(read_named_file(small, FileLimits{16, false}).value(), std::string(16, 'a'));
  auto over = read_named_file(small, FileLimits{15, false});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, small.string() + ": file too large (over 15 bytes)");

  // A file whose size says 0 but that yields more than the cap, the way a
  // file growing while it is read does.
  auto growing = read_named_file("/proc/self/maps", FileLimits{64, false});
  ASSERT_FALSE(growing.has_value());
  EXPECT_EQ(growing.error().message, "/proc/self/maps: file too large (over 64 bytes)");
  EXPECT_TRUE(read_named_file("/proc/self/maps", FileLimits{1 << 24, false}).has_value());

  const fs::path latin1 = dir / "latin1.txt";
  put(latin1, "caf\xE9");
  EXPECT_TRUE(read_named_file(latin1, FileKind::binary).has_value());
  auto text = read_named_file(latin1, FileKind::settings);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, latin1.string() + ": not valid UTF-8 text");
  const fs::path empty = dir / "empty";
  put(empty, "");
  EXPECT_EQ(read_named_file(empty, FileKind::settings).value(), "");
}

TEST(FileAccess, AWriteStoppedHalfWayLeavesTheOldFileAndNoTemporary) {
  ScratchDir dir;
  const fs::path target = dir / "project.nvp";
  put(target, "old content");
  ::chmod(target.c_str(), 0640);
  auto failed = write_named_file_with(target, [](const fs::path& temporary) {
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    std::fputs("half of the new", f);
    std::fclose(f);
    return std::expected<void, Error>(std::unexpected(make_error("disk full")));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "disk full");
  EXPECT_EQ(read_bytes(target), "old content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"project.nvp"});

  put(target, "new content");
  EXPECT_EQ(read_bytes(target), "new content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"project.nvp"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its mode";
}

// Content in parts is written as the parts joined, however many there are
// (more than one system call takes at once among them), and the callback
// between the write and the flush comes once, after every part is in.
TEST(FileAccess, WritesFromPartsAreThePartsJoined) {
  ScratchDir dir;
  const fs::path target = dir / "parts.bin";
  std::vector<std::string> many;
  for (int i = 0; i < 2500; ++i)
    many.push_back(std::string(static_cast<std::size_t>(i % 7), 'a' + i % 26));
  struct Case {
    const char* name;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"none", {}},
      {"one empty", {""}},
      {"empty ones between", {"", "head", "", "", "tail", ""}},
      {"one large", {std::string(3 << 20, 'x')}},
      {"more than one call takes", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> views(c.parts.begin(), c.parts.end());
    std::string joined;
    for (const std::string& p : c.parts) joined += p;
    ASSERT_TRUE(write_named_file(target, views).has_value());
    EXPECT_TRUE(read_bytes(target) == joined);
    const fs::path temporary = dir / "parts.tmp";
    int called = 0;
    std::size_t size_then = 0;
    ASSERT_TRUE(write_flushed_file(temporary, views, target, [&] {
                  ++called;
                  size_then = fs::file_size(temporary);
                }).has_value());
    EXPECT_EQ(called, 1);
    EXPECT_EQ(size_then, joined.size());
    fs::remove(temporary);
    // The same with the file's first bytes written ahead, short of the
    // content, all of it, past it, or far past it (the zeros stopped where
    // the write finds them): the file is the content.
    for (const std::size_t ahead : {std::size_t{0}, joined.size() / 2, joined.size(),
                                    joined.size() + 100000, std::size_t{64} << 20}) {
      SCOPED_TRACE(ahead);
      {
        FileFilledAhead file(temporary, ahead);
        called = 0;
        ASSERT_TRUE(file.write(views, target, [&] { ++called; }).has_value());
      }
      EXPECT_EQ(called, 1);
      EXPECT_TRUE(read_bytes(temporary) == joined);
      fs::remove(temporary);
    }
  }
  // Let go before its write (the content could not be made): the thread
  // is joined and the file closed, for its caller to remove.
  { FileFilledAhead unused(dir / "unused.tmp", 1 << 20); }
  EXPECT_TRUE(fs::exists(dir / "unused.tmp"));
  FileFilledAhead nowhere(dir / "no such folder" / "x.tmp", 10);
  auto failed = nowhere.write({}, target);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("No such file or directory"), std::string::npos)
      << failed.error().message;
}

// A write that the system stops part of the way through its parts (here a
// file-size limit, as a full disk would) fails with the system's text, keeps
// the old file, leaves no temporary file and never reports the parts written.
TEST(FileAccess, APartsWriteStoppedHalfWayKeepsTheOldFile) {
  ScratchDir dir;
  const fs::path target = dir / "project.nvp";
  put(target, "old content");
  const std::string part(6000, 'p');
  const std::vector<std::string_view> parts{part, part, part};
  int called = 0;
  std::expected<void, Error> failed;
  {
    const FileSizeLimit limit(10000);
    ASSERT_TRUE(limit.set());
    failed = write_named_file_with(target, [&](const fs::path& temporary) {
      return write_flushed_file(temporary, parts, target, [&] { ++called; });
    });
  }
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("File too large"), std::string::npos)
      << failed.error().message;
  EXPECT_EQ(called, 0);
  EXPECT_EQ(read_bytes(target), "old content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"project.nvp"});
}

// A file prepared long before its content: written, it is the content
// whatever was taken ahead (nothing, part of it, all of it, past it), under
// the target's name over an older file, with no temporary file left; let go
// unwritten, or refused on writing (a folder put at the target since, a
// write the system stops half way), the old file stays and no temporary
// file is left.
TEST(FileAccess, APreparedFileIsItsContentOrLeavesTheOldFile) {
  const std::string part(70000, 'q');
  const std::string tail = "the end";
  const std::vector<std::string_view> parts{part, tail, part};
  const std::string joined = part + tail + part;
  enum class End { written, let_go, folder_since, stopped_half_way };
  struct Case {
    const char* name;
    std::size_t ahead;
    End end;
  };
  const Case cases[] = {
      {"nothing ahead", 0, End::written},
      {"part of it ahead", 100000, End::written},
      {"all of it ahead", 140007, End::written},
      {"past it ahead", 400000, End::written},
      {"let go unwritten", 100000, End::let_go},
      {"a folder at the target since", 100000, End::folder_since},
      {"stopped half way", 0, End::stopped_half_way},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const fs::path target = dir / "project.nvp";
    if (c.end != End::folder_since) put(target, "old content");
    int called = 0;
    std::expected<void, Error> written;
    {
      auto prepared = PreparedFile::prepare(target);
      ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
      EXPECT_EQ((*prepared)->named(), target);
      if (c.ahead > 0) (*prepared)->take_pages_ahead(c.ahead);
      if (c.end == End::folder_since) fs::create_directory(target);
      if (c.end == End::let_go) {
        // Let go here, unwritten.
      } else if (c.end == End::stopped_half_way) {
        const FileSizeLimit limit(100000);
        ASSERT_TRUE(limit.set());
        written = (*prepared)->write(parts, [&] { ++called; });
      } else {
        written = (*prepared)->write(parts, [&] { ++called; });
      }
    }
    switch (c.end) {
      case End::written:
        ASSERT_TRUE(written.has_value()) << written.error().message;
        EXPECT_EQ(called, 1);
        EXPECT_TRUE(read_bytes(target) == joined);
        break;
      case End::let_go:
        break;
      case End::folder_since:
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().message, target.string() + ": not a regular file");
        EXPECT_EQ(called, 0);
        EXPECT_TRUE(fs::is_directory(target));
        break;
      case End::stopped_half_way:
        ASSERT_FALSE(written.has_value());
        EXPECT_NE(written.error().message.find("File too large"), std::string::npos)
            << written.error().message;
        EXPECT_EQ(called, 0);
        break;
    }
    if (c.end == End::let_go || c.end == End::stopped_half_way) {
      EXPECT_EQ(read_bytes(target), "old content");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"project.nvp"});
  }
}

TEST(FileAccess, WritesRefuseFoldersAndFifosAndMakeParentsOnlyWhenAsked) {
  ScratchDir dir;
  fs::create_directory(dir / "folder");
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {dir / "folder", fifo}) {
    auto r = write_named_file(p, "x");
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().message, p.string() + ": not a regular file");
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  const fs::path deep = dir / "a" / "b" / "out.txt";
  auto refused = write_named_file(deep, "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, (dir / "a" / "b").string() + ": no such folder");
  EXPECT_FALSE(fs::exists(dir / "a"));
  ASSERT_TRUE(write_named_file(deep, "x", {}, WriteOptions{.create_parents = true}).has_value());
  EXPECT_EQ(read_bytes(deep), "x");
}

TEST(FileAccess, AConfinedCallerStaysInsideItsFoldersThroughLinks) {
  ScratchDir dir;
  ScratchDir outside;
  fs::create_directory(dir / "work");
  put(outside / "secret", "s");
  fs::create_symlink(outside.path(), dir / "work" / "escape");
  const FileAccess agent = FileAccess::confined_to({dir / "work"});
  put(dir / "work" / "notes.txt", "n");
  struct Case {
    fs::path path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {dir / "work" / "notes.txt", true},
      {dir / "work" / "new" / ".." / "notes.txt", true},
      {dir / "work" / "not-yet-written.wav", true},
      {dir / "work" / "escape" / "secret", false},
      {dir / "work" / ".." / "work2", false},
      {outside / "secret", false},
      {"/etc/passwd", false},
  };
  for (const Case& c : cases) {
    auto checked = check_file_access(agent, c.path);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.path;
    if (!c.allowed) {
      EXPECT_EQ(checked.error().message, c.path.string() + ": outside the allowed folders");
    }
  }
  EXPECT_FALSE(read_named_file(dir / "work" / "escape" / "secret", FileKind::text, agent));
  EXPECT_FALSE(write_named_file(outside / "planted", "x", agent));
  EXPECT_FALSE(fs::exists(outside / "planted"));
  EXPECT_FALSE(make_named_folders(dir / "work" / "escape" / "made", agent));
  EXPECT_FALSE(make_named_folders(outside / "made", agent));
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_TRUE(make_named_folders(dir / "work" / "a" / "b", agent));
  EXPECT_TRUE(fs::is_directory(dir / "work" / "a" / "b"));
  // The user's own hand is not confined.
  EXPECT_TRUE(read_named_file(outside / "secret", FileKind::text).has_value());
}

// A folder inside the allowed one is swapped for a link to an outside folder
// and back, as fast as a second thread can, while confined reads and writes
// run through it: none may read or write anything outside, and none may
// leave a temporary file there.
TEST(FileAccess, AConfinedCallerStaysInsideWhileItsFoldersAreSwappedForLinks) {
  ScratchDir dir;
  ScratchDir outside;
  const fs::path work = dir / "work";
  const fs::path sub = work / "sub";
  const fs::path parked = work / "parked";
  const fs::path link = work / "link";
  fs::create_directories(sub);
  put(sub / "in.txt", "inside");
  put(outside / "in.txt", "OUTSIDE");
  put(outside / "out.txt", "untouched");
  put(outside / "victim.txt", "kept");
  fs::create_symlink(outside.path(), link);
  const FileAccess agent = FileAccess::confined_to({work});

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // rename(2) swaps atomically: "sub" is the real folder or the link.
    while (!stop.load()) {
      ::rename(sub.c_str(), parked.c_str());
      ::rename(link.c_str(), sub.c_str());
      ::rename(sub.c_str(), link.c_str());
      ::rename(parked.c_str(), sub.c_str());
    }
  });
  constexpr int calls = 3000;  // each a few system calls; well under a second
  int outside_reads = 0;
  int writes = 0;
  for (int i = 0; i < calls; ++i) {
    if (auto r = read_named_file(sub / "in.txt", FileKind::text, agent); r && *r != "inside")
      ++outside_reads;
    if (write_named_file(sub / "out.txt", "agent " + std::to_string(i), agent)) ++writes;
    (void)make_named_folders(sub / "made", agent);
    (void)remove_named_file(sub / "victim.txt", agent);
    // Code that takes a path reads the held file, never the outside one.
    if (auto held = hold_named_path(agent, sub / "in.txt");
        held && read_bytes(held->path()) != "inside")
      ++outside_reads;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside_reads, 0);
  EXPECT_GT(writes, 0) << "the race left no write through at all";
  EXPECT_EQ(read_bytes(outside / "out.txt"), "untouched");
  EXPECT_EQ(names_in(outside.path()),
            (std::vector<std::string>{"in.txt", "out.txt", "victim.txt"}));
}

TEST(FileAccess, WritesGoThroughALinkAndKeepWriteProtectedFiles) {
  ScratchDir dir;
  const fs::path real = dir / "real.txt";
  const fs::path link = dir / "link.txt";
  put(real, "old");
  fs::create_symlink(real, link);
  put(link, "new");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_bytes(real), "new");

  ::chmod(real.c_str(), 0444);
  for (const fs::path& p : {real, link}) {
    auto refused = write_named_file(p, "newer");
    ASSERT_FALSE(refused.has_value()) << p;
    EXPECT_EQ(refused.error().message, p.string() + ": write-protected (read-only file)");
  }
  EXPECT_EQ(read_bytes(real), "new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.txt", "real.txt"}));
}

// A write that keeps existing files replaces none: not one there before
// it, not one another writer makes while it is filled (as happens between
// a free name's check and its use), not a link (dangling or not); it
// leaves no temporary behind and, for a confined caller too, writes a name
// that stays free.
TEST(FileAccess, AWriteKeepingExistingFilesReplacesNoneMadeBeforeOrMeanwhile) {
  ScratchDir dir;
  const WriteOptions keep{.keep_existing = true};
  const auto fill_with = [](const char* bytes, const fs::path& also) {
    return [bytes, also](const fs::path& temporary) -> std::expected<void, Error> {
      if (!also.empty()) put(also, "another writer's");
      std::FILE* f = std::fopen(temporary.c_str(), "wb");
      std::fputs(bytes, f);
      std::fclose(f);
      return {};
    };
  };
  struct Case {
    const char* name;
    bool made_before, made_meanwhile, confined;
  };
  for (const Case& c :
       {Case{"before", true, false, false}, Case{"meanwhile", false, true, false},
        Case{"meanwhile, confined", false, true, true}, Case{"free", false, false, false},
        Case{"free, confined", false, false, true}}) {
    SCOPED_TRACE(c.name);
    ScratchDir sub;
    const fs::path target = sub / "copy.wav";
    if (c.made_before) put(target, "another writer's");
    const FileAccess access =
        c.confined ? FileAccess::confined_to({sub.path()}) : FileAccess::unconfined();
    const auto w = write_named_file_with(
        target, fill_with("ours", c.made_meanwhile ? target : fs::path()), access, keep);
    if (c.made_before || c.made_meanwhile) {
      ASSERT_FALSE(w.has_value());
      EXPECT_EQ(w.error().message, target.string() + ": already exists");
      EXPECT_EQ(read_bytes(target), "another writer's");
    } else {
      ASSERT_TRUE(w.has_value()) << w.error().message;
      EXPECT_EQ(read_bytes(target), "ours");
    }
    EXPECT_EQ(names_in(sub.path()), std::vector<std::string>{"copy.wav"});
  }
  // A link under the name, dangling or to a file, is kept as it is.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  auto refused = write_named_file_with(dir / "dangling", fill_with("ours", {}), {}, keep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(FileAccess, MadeNamesAreNeverDevicesAndNeverCollide) {
  struct Case {
    std::string name;
    std::string safe;
  };
  const std::vector<Case> cases = {
      {"Lead Vocal", "Lead Vocal"},
      {"NUL", "NUL_"},
      {"con", "con_"},
      {"Com1.wav", "Com1_.wav"},
      {"COM10", "COM10"},
      {"LPT\xC2\xB9", "LPT\xC2\xB9_"},
      {"a/b\\c:d", "a_b_c_d"},
      {"trailing. . ", "trailing"},
      {"", "untitled"},
      {"..", "untitled"},
      {"tab\there", "tab_here"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.name), c.safe) << c.name;
  // 200 bytes at most, cut between characters: 100 two-byte letters and one more.
  std::string long_name;
  for (int i = 0; i < 101; ++i) long_name += "\xC3\xA9";
  EXPECT_EQ(safe_file_name(long_name).size(), 200u);
  std::string odd_cut = "x" + long_name;
  EXPECT_EQ(safe_file_name(odd_cut).size(), 199u);

  ScratchDir dir;
  put(dir / "Vox.wav", "");
  const std::vector<fs::path> taken = {dir / "vox (2).WAV"};
  EXPECT_EQ(free_file_path(dir.path(), "Bass", ".wav", taken), dir / "Bass.wav");
  EXPECT_EQ(free_file_path(dir.path(), "Vox", ".wav", taken), dir / "Vox (3).wav");
}

}  // namespace
}  // namespace nv
