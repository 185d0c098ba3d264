#pragma once
// Where the final block of a raw deflate stream lies, found by walking its
// blocks: each block's header and codes are read and its symbols decoded
// to its end-of-block code, without making what they stand for. The
// archive writer turns a piece that a whole-buffer compressor ended into
// one that goes on, which takes the final block's header; an inflater
// finds it only by making all the piece's bytes once more.
//
// Thread safety: a pure function. Not real-time safe.

#include <cstdint>
#include <optional>
#include <string_view>

namespace nv::detail {

struct DeflateFinalBlock {
  std::uint64_t header_bit = 0;  // the final block's first header bit
  std::uint64_t end_bit = 0;     // just past its last bit
};

// The final block of `packed`, a whole raw deflate stream whose last bit is
// in its last byte; none where it is not one: it runs out first or leaves
// bytes after its final block, a code is over-full or incomplete (as an
// inflater refuses them: only a code of one length-1 symbol may be
// incomplete, and never the code lengths' code), a code-lengths repeat has
// nothing to repeat or runs past the lengths, a literal/length or distance
// symbol has no code or lies past the alphabet, a distance reaches back
// before the stream's first byte, or a stored block's length and its
// complement disagree.
std::optional<DeflateFinalBlock> deflate_final_block(std::string_view packed);

}  // namespace nv::detail
