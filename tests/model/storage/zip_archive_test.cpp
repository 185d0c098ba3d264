// The in-memory ZIP layer, judged by unzip, zipinfo and Python's zipfile, and
// fed crafted bad archives made by Python and the zip tool at run time.

#include "model/storage/zip_archive.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/storage/storage_test_support.hpp"

namespace nv {
namespace {

using test::have_tool;
using test::read_bytes;
using test::run;
using test::ScratchDir;
using test::sh_quote;
using test::write_bytes;

// Builds an archive with the default method, keeping the given order of entries. The checks are
// EXPECT and not ASSERT because gtest's ASSERT macros return without a value, which a function
// returning a string cannot do. If finish fails, the caller gets an empty string and the test is
// already marked as failed.
std::string make_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto w = ZipWriter::create();
  EXPECT_TRUE(w.has_value());
  for (const auto& [name, content] : entries) EXPECT_TRUE(w->add(name, content).has_value());
  auto bytes = w->finish();
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : to_string(bytes.error()));
  return bytes ? *bytes : std::string();
}

TEST(ZipArchive, WrittenArchivesPassOutsideTools) {
  if (!have_tool("unzip") || !have_tool("zipinfo")) GTEST_SKIP() << "unzip and zipinfo are needed";
  ScratchDir dir;
  // A six-byte pattern repeated over 300000 bytes: large enough to need real compression, yet
  // below one piece of 1 MiB, so this entry gets no piece map and its extra field stays empty in
  // the Python check below.
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>("abcab\n"[i % 6]);
  const std::string bytes = make_archive(
      {{"project.json", "{\n  \"a\": 1\n}"}, {"notes/3.json", ""}, {"detection/3.bin", big}});
  const auto path = dir / "p.zip";
  write_bytes(path, bytes);

  EXPECT_EQ(run("unzip -tq " + sh_quote(path)).status, 0);
  // zipinfo: order, mode, deflate, the 1980-01-01 00:00 time.
  const auto info = run("zipinfo -T " + sh_quote(path));
  ASSERT_EQ(info.status, 0);
  // Splits the listing at newlines. For a last line without one, find gives npos, substr stops at
  // the end of the text, and setting the position to the full size ends the loop.
  const auto lines = [&] {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < info.out.size()) {
      const std::size_t end = info.out.find('\n', at);
      out.push_back(info.out.substr(at, end - at));
      at = end == std::string::npos ? info.out.size() : end + 1;
    }
    return out;
  }();
  ASSERT_GE(lines.size(), 5u);
  const char* names[] = {"project.json", "notes/3.json", "detection/3.bin"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    const std::string& l = lines[static_cast<std::size_t>(i) + 2];
    // A match at position 0 means the line starts with the mode string; rfind with a start of 0
    // looks nowhere else.
    EXPECT_EQ(l.rfind("-rw-r--r--", 0), 0u) << l;
    EXPECT_NE(l.find(" unx "), std::string::npos) << l;
    // zipinfo marks deflate as defN or defX depending on the level recorded in the entry's flags.
    // Either is accepted, so the test fixes the method but not the level.
    EXPECT_NE(l.find(" defN ") == std::string::npos ? l.find(" defX ") : l.find(" defN "),
              std::string::npos)
        << l;
    EXPECT_NE(l.find("19800101.000000"), std::string::npos) << l;
    EXPECT_EQ(l.substr(l.size() - std::string(names[i]).size()), names[i]);
  }

  // Python's zipfile: names in order, contents, deflate, no extra fields.
  const auto py =
      run("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
          "print([(i.filename,i.compress_type,i.date_time,oct(i.external_attr>>16),len(i.extra),"
          "i.create_system) for i in z.infolist()]); print(z.testzip())\" " +
          sh_quote(path));
  // In each tuple 8 is the deflate method, 0o100644 a regular file with mode rw-r--r--, 0 the
  // length of the extra field and 3 the Unix system. The empty entry is marked as deflated too.
  // None from testzip means that every entry matched its CRC.
  EXPECT_EQ(py.out,
            "[('project.json', 8, (1980, 1, 1, 0, 0, 0), '0o100644', 0, 3), "
            "('notes/3.json', 8, (1980, 1, 1, 0, 0, 0), '0o100644', 0, 3), "
            "('detection/3.bin', 8, (1980, 1, 1, 0, 0, 0), '0o100644', 0, 3)]\nNone\n");

  // And read back by our own reader.
  auto z = ZipArchive::open(bytes);
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z->entry_count(), 3u);
  auto got = read_zip_entry(*z, "detection/3.bin");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value(), big);
  auto empty = read_zip_entry(*z, "notes/3.json");
  // read_zip_entry has two layers: the outer one tells whether reading worked, the inner one
  // whether the name exists. An entry with no content is therefore a present, empty string, while
  // a missing name, as in the lookup below, is a success holding nothing.
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_EQ(**empty, "");
  auto none = read_zip_entry(*z, "Project.json");  // exact, case-sensitive
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// Entries are deflated in pieces of 1 MiB, each on its own; sizes at and
// around the piece boundaries, deflated and stored, must come back whole
// through unzip, Python's zipfile and our own reader, and an entry of more
// than one piece carries the piece map (id "vn", a version byte and 8 bytes
// a piece) in its central directory header only.
TEST(ZipArchive, EntriesLongerThanOnePieceReadBackWhole) {
  if (!have_tool("unzip") || !have_tool("/usr/bin/python3")) {
    GTEST_SKIP() << "unzip and python3 are needed";
  }
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::size_t size;
    ZipWriter::Method method;
  };
  // The sizes sit one byte below, at and one byte above a piece, then at several pieces with a
  // short tail. 3 * kPiece + 5 makes four pieces, the last of 5 bytes, and 2 * kPiece + 7 makes
  // three.
  const Case cases[] = {
      {"a", kPiece - 1, ZipWriter::Method::deflate},
      {"b", kPiece, ZipWriter::Method::deflate},
      {"c", kPiece + 1, ZipWriter::Method::deflate},
      {"d", 3 * kPiece + 5, ZipWriter::Method::deflate},
      {"e", 2 * kPiece + 7, ZipWriter::Method::store},
      {"f", 0, ZipWriter::Method::store},
  };
  auto w = ZipWriter::create();
  ASSERT_TRUE(w.has_value());
  std::vector<std::string> contents;
  // A fixed seed gives the same contents on each run. The unsigned arithmetic wraps at 32 bits by
  // definition, and x carries on from case to case, so the noise differs between entries.
  std::uint32_t x = 12345;
  for (const Case& c : cases) {
    std::string content(c.size, '\0');
    // Text with repeats reaching across the piece boundaries, and noise.
    for (std::size_t i = 0; i < c.size; ++i) {
      x = x * 1664525u + 1013904223u;
      // Runs of 4000 bytes alternate between text and noise. The piece cuts fall inside text:
      // 1048576 / 4000 is 262, an even run, and so are 524 and 786 for the second and third cuts.
      // A writer that let matches reach over a cut would thus have matches to find there.
      content[i] = (i / 4000) % 2 == 0 ? static_cast<char>("note: 1.25,\n"[i % 12])
                                       : static_cast<char>(x >> 24);
    }
    ASSERT_TRUE(w->add(c.name, content, c.method).has_value());
    contents.push_back(std::move(content));
  }
  auto bytes = w->finish();
  ASSERT_TRUE(bytes.has_value()) << to_string(bytes.error());
  ScratchDir dir;
  const auto path = dir / "pieces.zip";
  write_bytes(path, *bytes);
  EXPECT_EQ(run("unzip -tq " + sh_quote(path)).status, 0);
  const auto py =
      run("/usr/bin/python3 -c \"import zipfile,sys,zlib; z=zipfile.ZipFile(sys.argv[1]); "
          "print([(i.filename,i.compress_type,i.file_size,i.extra[:2],len(i.extra)) "
          "for i in z.infolist()], z.testzip())\" " +
          sh_quote(path));
  // The last number is the length of the whole extra field: 2 bytes of id, 2 of length, 1 of
  // version and 8 a piece. Two pieces give 4 + 1 + 16 = 21, four give 37 and three give 29.
  // Entries of at most one piece have none. The stored entries e and f still show method 8,
  // because storing here means deflate's uncompressed blocks and not ZIP method 0.
  EXPECT_EQ(py.out,
            "[('a', 8, 1048575, b'', 0), ('b', 8, 1048576, b'', 0), "
            "('c', 8, 1048577, b'vn', 21), ('d', 8, 3145733, b'vn', 37), "
            "('e', 8, 2097159, b'vn', 29), ('f', 8, 0, b'', 0)] None\n");
  // zipfile reports the extra field of the central directory, so the local headers are read by
  // hand: offset 28 of a local header holds the length of its extra field as two little-endian
  // bytes.
  const auto local =
      run("/usr/bin/python3 -c \"import zipfile,sys,struct; f=sys.argv[1]; b=open(f,'rb').read(); "
          "print([struct.unpack_from('<H', b, i.header_offset + 28)[0] "
          "for i in zipfile.ZipFile(f).infolist()])\" " +
          sh_quote(path));
  EXPECT_EQ(local.out, "[0, 0, 0, 0, 0, 0]\n");  // the local headers' extra fields
  auto z = ZipArchive::open(*bytes);
  ASSERT_TRUE(z.has_value());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto got = read_zip_entry(*z, cases[i].name);
    ASSERT_TRUE(got.has_value() && got->has_value());
    // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of content, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(**got == contents[i]);
  }
}

// The piece map of an entry, as its central directory header holds it.
std::size_t piece_map_at(const std::string& bytes, const std::string& name) {
  // The search starts at the first central directory signature because the name also stands in the
  // local header. In a central header the extra field follows the name directly, so the name with
  // "vn" right behind it finds a map that is the first extra field. The result is the offset of
  // the id, or npos when there is no such map.
  const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
  const std::size_t at = bytes.find(name + "vn", central);
  return at == std::string::npos ? at : at + name.size();
}

// An entry read through its piece map comes out as one pass over its stream
// makes it, whatever the map says: a map that does not fit the stream is
// passed over, and a fault in the data is the one a single pass finds.
TEST(ZipArchive, APieceMapNeverChangesWhatIsRead) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string content(3 * kPiece + 999, '\0');
  std::uint32_t x = 7;
  for (std::size_t i = 0; i < content.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    content[i] = (i / 3000) % 3 == 0 ? static_cast<char>(x >> 24)
                                     : static_cast<char>("  \"curve\": [1.5,\n"[i % 17]);
  }
  auto w = ZipWriter::create();
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(w->add("notes/1.json", content).has_value());
  const std::string written = w->finish().value();
  const std::size_t map = piece_map_at(written, "notes/1.json");
  ASSERT_NE(map, std::string::npos);
  // ZIP numbers are little-endian whatever the host, so both helpers go byte by byte: put32 writes
  // the lowest byte first, and get32 starts at the highest one and shifts down to the lowest.
  const auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  const auto get32 = [](const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
  };
  // Skips the id (2 bytes), the field length (2) and the version (1). The first piece's sizes are
  // then at sizes and sizes + 4, the second's at sizes + 8 and sizes + 12.
  const std::size_t sizes = map + 5;  // piece k: size at sizes + 8k, packed size 4 bytes on
  // The first match of the name is in the local header. The name is 12 bytes long and no local
  // extra field follows it, so the packed data starts right behind. Adding the first piece's
  // packed size reaches the second piece, and 100 more bytes land inside it.
  const std::size_t second_piece_data =
      written.find("notes/1.json") + 12 + get32(written, sizes + 4) + 100;

  struct Case {
    const char* name;
    std::function<void(std::string&)> alter;
    bool corrupt;  // a fault in the data: read fails as without the map
  };
  // The CRC covers only the content, so a changed map alone does not make the entry corrupt. The
  // two cases that move a byte keep the totals right: sizes of 1048575 and 1048577 add up as
  // before, so a check of the sum alone would accept them. Raising one size makes the total one
  // byte more than the entry holds.
  const Case cases[] = {
      {"as written", [](std::string&) {}, false},
      {"under another id", [&](std::string& b) { b[map] = 'x'; }, false},
      {"another version", [&](std::string& b) { b[map + 4] = 2; }, false},
      {"a byte moved between two pieces' sizes",
       [&](std::string& b) {
         put32(b, sizes, get32(b, sizes) - 1);
         put32(b, sizes + 8, get32(b, sizes + 8) + 1);
       },
       false},
      {"compressed sizes moved by a byte",
       [&](std::string& b) {
         put32(b, sizes + 4, get32(b, sizes + 4) + 1);
         put32(b, sizes + 12, get32(b, sizes + 12) - 1);
       },
       false},
      {"sizes past the entry", [&](std::string& b) { put32(b, sizes, get32(b, sizes) + 1); },
       false},
      {"a corrupt second piece",
       [&](std::string& b) {
         // The bytes are flipped in place, so lengths, offsets and the map all still fit and the
         // fault lies in the packed data alone.
         for (std::size_t i = 0; i < 16; ++i) b[second_piece_data + i] ^= 0x5A;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = written;
    c.alter(bytes);
    std::string unmapped = bytes;
    // Changing the first byte of the id hides the map from the reader, which then has to read the
    // entry in one pass. That reading is the yardstick for the corrupt case.
    unmapped[map] = 'x';
    auto z = ZipArchive::open(bytes);
    ASSERT_TRUE(z.has_value()) << to_string(z.error());
    auto got = read_zip_entry(*z, "notes/1.json");
    if (!c.corrupt) {
      ASSERT_TRUE(got.has_value() && got->has_value()) << to_string(got.error());
      EXPECT_TRUE(**got == content);
      continue;
    }
    auto one_pass = ZipArchive::open(unmapped);
    ASSERT_TRUE(one_pass.has_value());
    auto expected = read_zip_entry(*one_pass, "notes/1.json");
    ASSERT_FALSE(expected.has_value());
    ASSERT_FALSE(got.has_value());
    // Comparing the full texts, and not just the kinds, shows that reading by pieces reports the
    // same fault as the single pass.
    EXPECT_EQ(to_string(got.error()), to_string(expected.error()));
  }
}

// A stream whose pieces reach back across the cuts, as a writer keeping its
// window over sync flushes makes it (Python's zlib here), read through a map
// that claims they do not: the map is passed over and the content is whole.
TEST(ZipArchive, APieceMapOverAStreamThatReachesBackIsPassedOver) {
  if (!have_tool("unzip") || !have_tool("/usr/bin/python3")) {
    GTEST_SKIP() << "unzip and python3 are needed";
  }
  // The script repeats 20000 random bytes. Random data has next to no matches of its own, but each
  // repeat lies 20000 bytes back, within deflate's 32 KiB window. Z_SYNC_FLUSH ends a piece on a
  // byte boundary and keeps that window, so the next piece refers to data before the cut. The
  // map's sizes are true and its id 0x6E76 is "vn" in little-endian order. Replacing zipfile's
  // compressor makes it write the prepared stream while it still computes size and CRC from the
  // plain data.
  constexpr const char* kWrite = R"PY(
import struct, sys, zipfile, zlib, random
random.seed(5)
block = bytes(random.getrandbits(8) for _ in range(20000))
data = (block * 160)[:3 * 1048576 + 10]
c = zlib.compressobj(6, zlib.DEFLATED, -15)
P = 1048576
pieces = []
for at in range(0, len(data), P):
    last = at + P >= len(data)
    pieces.append(c.compress(data[at:at + P]) + c.flush(zlib.Z_FINISH if last else zlib.Z_SYNC_FLUSH))
packed = b''.join(pieces)
field = bytes([1]) + b''.join(struct.pack('<II', min(P, len(data) - k * P), len(p)) for k, p in enumerate(pieces))
info = zipfile.ZipInfo('entry', (1980, 1, 1, 0, 0, 0))
info.compress_type = zipfile.ZIP_DEFLATED
info.extra = struct.pack('<HH', 0x6E76, len(field)) + field
class Packed:
    def compress(self, _): return b''
    def flush(self): return packed
zipfile._get_compressor = lambda *a, **k: Packed()
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(info, data)
open(sys.argv[2], 'wb').write(data)
)PY";
  ScratchDir dir;
  write_bytes(dir / "write.py", kWrite);
  ASSERT_EQ(run("/usr/bin/python3 " + sh_quote(dir / "write.py") + " " +
                sh_quote(dir / "back.zip") + " " + sh_quote(dir / "entry"))
                .status,
            0);
  // An outside reader must accept the archive first: the stream is valid deflate, and only the
  // map's promise of independent pieces is wrong.
  ASSERT_EQ(run("unzip -tq " + sh_quote(dir / "back.zip")).status, 0);
  const std::string bytes = read_bytes(dir / "back.zip");
  // Without a map in the place where it is looked for, the reader would take the single pass
  // anyway and the test would prove nothing.
  ASSERT_NE(piece_map_at(bytes, "entry"), std::string::npos);
  auto z = ZipArchive::open(bytes);
  ASSERT_TRUE(z.has_value()) << to_string(z.error());
  auto got = read_zip_entry(*z, "entry");
  ASSERT_TRUE(got.has_value() && got->has_value()) << to_string(got.error());
  EXPECT_TRUE(**got == read_bytes(dir / "entry"));
}

// An entry made of pieces deflated apart (an empty one among them) holds
// their contents joined, for unzip, Python's zipfile and our own reader.
TEST(ZipArchive, PiecesDeflatedApartJoinIntoOneEntry) {
  if (!have_tool("unzip") || !have_tool("/usr/bin/python3")) {
    GTEST_SKIP() << "unzip and python3 are needed";
  }
  // The pieces are of uneven length: one is empty and one is 3 bytes longer than 1 MiB, so entries
  // joined this way are not bound to the cuts the writer makes itself.
  const std::string parts[] = {"{\n  \"notes\": [", "", std::string((1 << 20) + 3, 'x'),
                               ",\n    1.5,\n    2.25", "\n  ]\n}"};
  std::vector<ZipPiece> pieces;
  std::string joined;
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    // The second argument marks the last piece. Only that one may end the deflate stream, since a
    // reader stops at the final block and would lose whatever follows it.
    auto piece = deflate_zip_piece(parts[i], i + 1 == std::size(parts));
    ASSERT_TRUE(piece.has_value()) << to_string(piece.error());
    EXPECT_EQ(piece->size, parts[i].size());
    pieces.push_back(std::move(*piece));
    joined += parts[i];
  }
  auto w = ZipWriter::create();
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(w->add("whole", joined).has_value());
  ASSERT_TRUE(w->add_deflated("joined", std::move(pieces)).has_value());
  // An entry needs at least one piece. The refusal leaves the writer usable: finish succeeds
  // afterwards with the two entries added before.
  EXPECT_FALSE(w->add_deflated("none", {}).has_value());
  const std::string bytes = w->finish().value();
  ScratchDir dir;
  write_bytes(dir / "joined.zip", bytes);
  EXPECT_EQ(run("unzip -tq " + sh_quote(dir / "joined.zip")).status, 0);
  const auto py =
      run("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
          "print(z.read('joined') == z.read('whole'), z.testzip())\" " +
          sh_quote(dir / "joined.zip"));
  EXPECT_EQ(py.out, "True None\n");
  auto z = ZipArchive::open(bytes);
  ASSERT_TRUE(z.has_value());
  auto got = read_zip_entry(*z, "joined");
  ASSERT_TRUE(got.has_value() && got->has_value()) << to_string(got.error());
  EXPECT_TRUE(**got == joined);
}

// An entry deflated (or stored) ahead of time must come out as the writer's
// own deflate (or store) of the same content: the project and sidecar
// writers rely on it to keep their files the same bytes whichever road made
// them.
TEST(ZipArchive, PiecesDeflatedAheadGiveTheWritersOwnBytes) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::size_t sizes[] = {0, 1, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece + 5};
  // Pairs a method with the function that prepares pieces for it, so that both ways run through
  // the same loop. The method is also handed to add_deflated, which receives the pieces already
  // packed.
  struct Road {
    ZipWriter::Method method;
    std::expected<std::vector<ZipPiece>, ProjectError> (*pieces)(std::string_view);
  };
  const Road roads[] = {{ZipWriter::Method::deflate, &deflate_zip_pieces},
                        {ZipWriter::Method::store, &store_zip_pieces}};
  std::uint32_t x = 777;
  for (const Road& road : roads) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(road.method == ZipWriter::Method::store ? "stored" : "deflated");
      std::string content(size, '\0');
      for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        content[i] = (i / 3000) % 2 == 0 ? static_cast<char>("pitch 61.5,\n"[i % 12])
                                         : static_cast<char>(x >> 24);
      }
      auto pieces = road.pieces(content);
      ASSERT_TRUE(pieces.has_value()) << to_string(pieces.error());
      auto ahead = ZipWriter::create();
      ASSERT_TRUE(ahead.has_value());
      ASSERT_TRUE(ahead->add_deflated("entry", std::move(*pieces), road.method).has_value())
          << size;
      auto own = ZipWriter::create();
      ASSERT_TRUE(own.has_value());
      ASSERT_TRUE(own->add("entry", content, road.method).has_value());
      const auto ahead_bytes = ahead->finish();
      const auto own_bytes = own->finish();
      ASSERT_TRUE(ahead_bytes.has_value() && own_bytes.has_value());
      // Whole archives are compared, not contents: headers, piece maps and packed bytes must
      // agree. Both writers use the same entry name, so the way the entry was made is the only
      // difference left between them.
      EXPECT_TRUE(*ahead_bytes == *own_bytes) << "content of " << size << " bytes";
    }
  }
}

// An archive's parts, joined, are the bytes the writer returns whole,
// whichever way its entries came: given whole, deflated or stored ahead,
// or held elsewhere (not copied: the parts point into those pieces, which
// they keep alive and leave as they were).
TEST(ZipArchive, AnArchiveInPartsIsItsBytesJoined) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string text;
  for (std::size_t i = 0; text.size() < 2 * kPiece + 7; ++i)
    text += "pitch " + std::to_string(i) + ",\n";
  const std::string floats(kPiece + 3, '\x5a');
  auto shared = std::make_shared<const std::vector<ZipPiece>>(store_zip_pieces(floats).value());
  const std::vector<ZipPiece> shared_before = *shared;
  // Builds the same archive twice over, differing only in whether the detection entry is shared or
  // given whole. It captures by reference, so `shared` must hold the pieces whenever it is called
  // with true.
  const auto make = [&](bool held) {
    auto w = ZipWriter::create();
    EXPECT_TRUE(w.has_value());
    EXPECT_TRUE(w->add("project.json", "{}").has_value());
    EXPECT_TRUE(w->add_deflated("notes/1.json", deflate_zip_pieces(text).value()).has_value());
    EXPECT_TRUE((held ? w->add_shared("detection/1.bin", shared, ZipWriter::Method::store)
                      : w->add("detection/1.bin", floats, ZipWriter::Method::store))
                    .has_value());
    EXPECT_TRUE(w->add("empty", "").has_value());
    // Moves the writer out of the expected that is local to the lambda.
    return std::move(*w);
  };
  const std::string whole = make(false).finish().value();
  auto parts = make(true).finish_parts();
  ASSERT_TRUE(parts.has_value()) << to_string(parts.error());
  const std::weak_ptr<const std::vector<ZipPiece>> held = shared;
  // Drops the test's own reference, so from here on only the finished parts can keep the pieces
  // alive. The weak pointer observes them without adding an owner.
  shared.reset();
  EXPECT_FALSE(held.expired()) << "the parts keep the pieces they point into";
  // The parts are read only after a move, which shows that their views stay valid when the object
  // holding them changes place.
  const ZipBytes moved = std::move(*parts);
  std::string joined;
  bool points_into_the_pieces = false;
  for (std::string_view part : moved.parts()) {
    joined += part;
    // Equal addresses, not equal bytes, prove that a part was not copied. The pieces outlive the
    // temporary from lock() because `moved` still owns them.
    for (const ZipPiece& piece : *held.lock())
      points_into_the_pieces = points_into_the_pieces || part.data() == piece.packed.data();
  }
  EXPECT_TRUE(points_into_the_pieces);
  EXPECT_EQ(moved.size(), whole.size());
  EXPECT_TRUE(joined == whole);
  EXPECT_TRUE(moved.join().value() == whole);
  for (std::size_t i = 0; i < shared_before.size(); ++i)
    EXPECT_TRUE((*held.lock())[i].packed == shared_before[i].packed);

  // make(true) needs the pieces again after the reset above, and they can be taken back because
  // `moved` has kept them alive.
  shared = held.lock();
  auto spent = make(true);
  // Finishing spends the writer: a second finish in either form, or a late entry, gives an error
  // and not a second archive.
  ASSERT_TRUE(spent.finish_parts().has_value());
  EXPECT_FALSE(spent.finish_parts().has_value());
  EXPECT_FALSE(spent.finish().has_value());
  EXPECT_FALSE(
      spent.add_shared("late", std::make_shared<const std::vector<ZipPiece>>()).has_value());
  // A new writer, so that the refusal comes from the null pointer and not from a writer already
  // spent.
  auto fresh = ZipWriter::create();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->add_shared("none", nullptr).has_value());
}

// The writer reports a repeated name as a zip error at the second add. The reader, given an
// archive with such names, reports malformed when opening it, as the dup.zip case below shows.
TEST(ZipArchive, WriterRefusesARepeatedName) {
  auto w = ZipWriter::create();
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(w->add("a", "1").has_value());
  auto again = w->add("a", "2");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, ProjectErrorKind::zip);
}

// Python script that writes crafted archives into the folder given as argv[1].
constexpr const char* kCraft = R"PY(
import struct, sys, zipfile, zlib, warnings, os
d = sys.argv[1]
data = b'{"x": 1}' * 200

def plain(path, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, 'w', method) as z:
        z.writestr('entry', data)

def patch(path, field_local, field_central, value):
    b = bytearray(open(path, 'rb').read())
    lo = b.find(b'PK\x03\x04'); ce = b.find(b'PK\x01\x02')
    struct.pack_into('<I', b, lo + field_local, value)
    struct.pack_into('<I', b, ce + field_central, value)
    open(path, 'wb').write(bytes(b))

plain(d + '/ok.zip')
plain(d + '/small.zip'); patch(d + '/small.zip', 22, 24, 10)
plain(d + '/large.zip'); patch(d + '/large.zip', 22, 24, 0x90000000)
plain(d + '/crc.zip'); patch(d + '/crc.zip', 14, 16, zlib.crc32(data) ^ 1)
plain(d + '/bzip2.zip', zipfile.ZIP_BZIP2)
plain(d + '/corrupt.zip')
b = bytearray(open(d + '/corrupt.zip', 'rb').read())
lo = b.find(b'PK\x03\x04'); start = lo + 30 + len('entry')
for i in range(start, start + 8): b[i] ^= 0xFF
open(d + '/corrupt.zip', 'wb').write(bytes(b))
with warnings.catch_warnings():
    warnings.simplefilter('ignore')
    with zipfile.ZipFile(d + '/dup.zip', 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('entry', data); z.writestr('entry', b'other')
open(d + '/garbage.zip', 'wb').write(os.urandom(3000))
plain(d + '/local.zip')
b = bytearray(open(d + '/local.zip', 'rb').read())
b[b.find(b'PK\x03\x04') + 3] = 0x05
open(d + '/local.zip', 'wb').write(bytes(b))
open(d + '/entry', 'wb').write(data)
if len(sys.argv) > 2:
    # Info-ZIP's streaming layout (made by the caller), once with the local
    # header's name altered.
    b = bytearray(open(sys.argv[2], 'rb').read())
    b[b.find(b'PK\x03\x04') + 30] ^= 0x20
    open(d + '/descriptor-bad.zip', 'wb').write(bytes(b))
)PY";

// Header fields are patched in both the local and the central header, so the two agree and the
// wrong value itself is what gets tested. The content is 1600 bytes: small.zip claims 10 of them,
// and large.zip claims 0x90000000, or 2415919104, which is above 2^31.
TEST(ZipArchive, CraftedBadArchivesEachGetTheirError) {
  if (!have_tool("zip")) GTEST_SKIP() << "zip is needed";
  ScratchDir dir;
  write_bytes(dir / "craft.py", kCraft);
  // The order matters: this first run writes the plain file `entry`, which the zip commands below
  // pack. They run inside the folder so that the stored name is just "entry".
  ASSERT_EQ(
      run("/usr/bin/python3 " + sh_quote(dir / "craft.py") + " " + sh_quote(dir.path())).status, 0);
  ASSERT_EQ(run("cd " + sh_quote(dir.path()) + " && zip -q -P secret encrypted.zip entry").status,
            0);
  // Info-ZIP with data descriptors: the local header holds the uncompressed
  // size but neither the CRC nor the compressed size.
  ASSERT_EQ(run("cd " + sh_quote(dir.path()) + " && zip -q -fd descriptor.zip entry").status, 0);
  // The second run has descriptor.zip as its extra argument and derives descriptor-bad.zip from
  // it. Flipping bit 0x20 turns the local name into "Entry" while the central directory keeps
  // "entry".
  ASSERT_EQ(run("/usr/bin/python3 " + sh_quote(dir / "craft.py") + " " + sh_quote(dir.path()) +
                " " + sh_quote(dir / "descriptor.zip"))
                .status,
            0);

  struct Case {
    const char* name;
    const char* file;
    bool opens;  // the archive opens; the failure comes reading "entry"
    ProjectErrorKind kind;
    // A null pointer means that the entry must read back whole, and `kind` is then not looked at.
    // With an empty text only the kind is checked.
    const char* text;  // exact display text, or empty
  };
  // Damage to the archive's structure shows when opening: a bad signature, names that disagree or
  // names that repeat. Faults of a single entry, such as its method, encryption, size, CRC or
  // data, let the archive open and appear on reading. No step creates none.zip, so read_bytes
  // returns no bytes for it. In "duplicate entry entry" the last word is the entry's name.
  const Case cases[] = {
      {"sound archive", "ok.zip", true, ProjectErrorKind::io, nullptr},
      {"size recorded too small", "small.zip", true, ProjectErrorKind::io, ""},
      {"size recorded beyond 2^31", "large.zip", true, ProjectErrorKind::malformed,
       "malformed: entry too large"},
      {"crc mismatch", "crc.zip", true, ProjectErrorKind::io, ""},
      {"corrupt deflate data", "corrupt.zip", true, ProjectErrorKind::io, ""},
      {"bzip2", "bzip2.zip", true, ProjectErrorKind::zip,
       "zip: entry: unsupported compression method"},
      {"encrypted", "encrypted.zip", true, ProjectErrorKind::zip, "zip: entry is encrypted"},
      {"bad local header signature", "local.zip", false, ProjectErrorKind::zip, ""},
      {"data descriptors (Info-ZIP)", "descriptor.zip", true, ProjectErrorKind::io, nullptr},
      {"data descriptors, local name altered", "descriptor-bad.zip", false, ProjectErrorKind::zip,
       ""},
      {"duplicate names", "dup.zip", false, ProjectErrorKind::malformed,
       "malformed: duplicate entry entry"},
      {"garbage", "garbage.zip", false, ProjectErrorKind::zip, ""},
      {"empty", "none.zip", false, ProjectErrorKind::zip, ""},
  };
  const std::string expected = read_bytes(dir / "entry");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = read_bytes(dir / c.file);
    auto z = ZipArchive::open(bytes);
    if (!c.opens) {
      ASSERT_FALSE(z.has_value());
      EXPECT_EQ(z.error().kind, c.kind) << to_string(z.error());
      if (*c.text != '\0') {
        EXPECT_EQ(to_string(z.error()), c.text);
      }
      continue;
    }
    ASSERT_TRUE(z.has_value()) << to_string(z.error());
    auto got = read_zip_entry(*z, "entry");
    if (c.text == nullptr) {
      ASSERT_TRUE(got.has_value()) << to_string(got.error());
      EXPECT_EQ(got->value(), expected);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.kind) << to_string(got.error());
    if (*c.text != '\0') {
      EXPECT_EQ(to_string(got.error()), c.text);
    }
  }
}

}  // namespace
}  // namespace nv
