#pragma once
// Note segmentation of the pitched algorithms: the per-frame pitch track of
// one source becomes notes. Three layers in one call:
//   1. candidate pieces per voiced run by the boundary method (`lanes`,
//      `events` or `scored`), split further at level dips and onsets;
//   2. the clean-up rules over the whole piece list (merging, fragments,
//      absorption, joining, onset re-separation, edge extension) with the
//      sibilant mask, attachment, orphans and splitting woven in;
//   3. one note per piece with its first analysis (anatomy, centre, curve,
//      drift, energy, start point, sibilants), then the joint lead-in drift.
// Everything is measured in analysis frames until the notes are built.
//
// Runs on the calling thread, which cuts the voiced runs into pieces and
// builds the notes a group at a time on the analysis pool (the results do not
// depend on its thread count); keeps no state. The only side effect is the
// advanced note-id counter.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/notes/note_settings.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "model/document/detection_records.hpp"
#include "model/document/note.hpp"
#include "model/music/sample_span.hpp"

namespace nv {

// One candidate note while segmenting.
struct SegmentPiece {
  std::uint64_t start = 0;  // first frame
  std::uint64_t end = 0;    // one past the last frame
  SeparationType separation = SeparationType::none;
  bool pitched = true;  // false for an orphan sibilant piece
  // Where the note is heard when that is after its first frame: a repeat
  // swelling slowly out of its dip (0: at its first frame).
  std::uint64_t heard = 0;
  friend bool operator==(const SegmentPiece&, const SegmentPiece&) = default;
};

struct SegmentOutput {
  std::vector<Note> notes;            // in frame order
  std::vector<SampleSpan> sibilants;  // every kept sibilant range, in samples
};

// The per-frame inputs of segmentation beside the track: the boundary curve
// of the `scored` method (empty: no boundaries inside a run) and the learned
// sibilant probabilities (empty: the rule mask stands in).
struct SegmentAids {
  std::span<const float> boundary_curve;
  std::span<const float> sibilant_probabilities;
};

// Never fails; bad or empty data gives fewer notes. `onsets` ascending.
SegmentOutput segment_notes(const PitchTrack& frames, double reference_hz,
                            std::span<const Event> onsets, std::uint64_t& next_id,
                            const SegmentConfig& config, const SegmentAids& aids = {});
// The same, reading the stop answer after runs and notes of at least
// kStopCheckFrames frames together and between its passes; absent when told
// to stop (ids taken so far stay taken).
std::optional<SegmentOutput> segment_notes(const PitchTrack& frames, double reference_hz,
                                           std::span<const Event> onsets, std::uint64_t& next_id,
                                           const SegmentConfig& config, const SegmentAids& aids,
                                           DetectProgress& progress);

struct SegmentMemo;

// Steps of segmentation, exposed for their tests. `cents` is the track's
// pitch in cents; each step reshapes `pieces` in place.
struct SegmentContext {
  std::span<const float> cents;
  std::span<const float> rms;
  std::span<const float> flux;
  std::span<const float> high_ratio;
  std::uint32_t hop = 1;
  double frame_rate = 1.0;
  const SegmentConfig* config = nullptr;
  // The `scored` method's boundary curve, one value per frame; empty
  // otherwise.
  std::span<const float> boundary_curve = {};
  // Where set, values the steps read again and again are kept there once
  // made (see SegmentMemo); null: each step works out its own. Used from one
  // thread at a time.
  SegmentMemo* memo = nullptr;
};

std::vector<SegmentPiece> lanes_pieces(const SegmentContext& ctx, std::uint64_t s, std::uint64_t e);
std::vector<SegmentPiece> events_pieces(const SegmentContext& ctx, std::uint64_t s,
                                        std::uint64_t e);
std::vector<SegmentPiece> scored_pieces(const SegmentContext& ctx, std::span<const float> curve,
                                        std::uint64_t s, std::uint64_t e);
void dip_split(const SegmentContext& ctx, const SegmentPiece& piece,
               std::vector<SegmentPiece>& out);
// The `scored` method's dip splitting: boundaries between notes of different
// pitch are the boundary curve's, so a dip splits a piece only where one pitch
// is repeated across it, and only a dip kRepeatDipFactor times as deep (in
// dB) as `dip_split_db`: a sampled or sung note repeated after a short gap
// keeps sounding (its release or the room) through the gap, so the track
// stays voiced and only the level says a new note began. A bowed or blown
// repeat swells slowly, so the level after the dip is looked for over
// kRepeatRiseWindowFactor times `dip_window_seconds`. A dip on an unvoiced
// frame is left to the voiced runs' bridging.
// A repeat whose level comes back less far than that is split too where it
// rises at least kRepeatHoldDb out of the dip and holds that over the
// `dip_window_seconds` after its peak: a new bow stroke swells out of a
// 120 ms gap more slowly and less far than the gap is deep, but holds what
// it reached, where a release's bump falls back. Such a note is heard once
// its level has come kRepeatHeardShare of the way (in dB) from the dip to
// that peak (its piece's `heard`), not where the swell begins.
inline constexpr float kRepeatDipFactor = 2.0f;
inline constexpr float kRepeatHoldDb = 8.0f;
inline constexpr float kRepeatHeardShare = 1.0f / 3.0f;
inline constexpr double kRepeatRiseWindowFactor = 2.0;
void repeat_dip_split(const SegmentContext& ctx, const SegmentPiece& piece,
                      std::vector<SegmentPiece>& out);
void onset_split(const SegmentContext& ctx, std::span<const Event> onsets,
                 const SegmentPiece& piece, std::vector<SegmentPiece>& out);

void merge_pitch(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
void join_edge_fragments(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// A piece shorter than `absorb_seconds` between two pieces it touches (gaps
// up to `absorb_gap_seconds`) whose voiced frames all lie within
// `merge_cents` of a neighbour's pitch (the median of its voiced frames) or
// of a subharmonic of one (1/2 to 1/6: an octave, a twelfth, two octaves
// below, and the common fundamentals of thirds), at least one at a
// subharmonic of the next piece: the common fundamental the pitch track
// follows while an old note's release overlaps a new note's attack at a leap
// or a step of a third. The previous
// piece keeps its frames up to the first at the next piece's subharmonic,
// the next piece begins there.
void join_subharmonic_stubs(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// After that, a piece shorter than `absorb_seconds` between two touching
// pieces at different pitches (gaps up to `absorb_gap_seconds`, voiced
// medians at least `merge_cents` apart) whose voiced frames lie at the
// previous piece's pitch or a subharmonic of it (1/2 to 1/6, none at a
// subharmonic of the next piece), at least one at a subharmonic, and then
// perhaps at the next piece's pitch to its end, joins the previous piece up
// to its first frame at the next pitch; the next piece begins there. The
// pitch track follows the common fundamental of the old note's release and
// the new note's attack before the new note is heard (at a leap of a ninth
// or of 14 semitones it is a subharmonic of the old note alone).
void join_release_subharmonic_stubs(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// After those, a piece shorter than `kDeepStubSeconds` between two touching
// pieces (gaps up to `absorb_gap_seconds`) whose pitch (its voiced median)
// lies an octave or more under both neighbours' and at a subharmonic of the
// next piece's (within `merge_cents`), with no attack of its own: its
// voiced frames, after a glide out of the old note (anywhere from the
// stub's pitch up to the higher neighbour's), all at a subharmonic of the
// next piece or at its pitch, at least half of them at the subharmonic; its
// level never `kDeepStubRiseDb` over its first frame, nor over its median
// in the next piece's first `kDeepStubNextSeconds` (over the peak of its own
// last `kDeepStubNextSeconds` where that is higher and its lowest frame lies
// in its first half: the old note's ring fading under the new note's swell,
// in a room); and no attack where it
// ends: the flux within kRestrikeNearSeconds of its end under
// `kDeepStubEndFluxRatio` times its median over the stub, and no onset
// within kAttackDipSeconds (a short note of its own is followed by the next
// note's attack; a stub is the next note's own start). The previous piece
// keeps its frames up to the first at the subharmonic, the next piece
// begins there. At a step the track can hold the new note's subharmonic
// for longer than `absorb_seconds`, and the old note's glide keeps the stub
// rule above from reading it.
inline constexpr double kDeepStubSeconds = 0.2;
inline constexpr float kDeepStubRiseDb = 3.0f;
inline constexpr float kDeepStubEndFluxRatio = 2.0f;
inline constexpr double kDeepStubNextSeconds = 0.05;
void join_deep_subharmonic_stubs(const SegmentContext& ctx, std::span<const Event> onsets,
                                 std::vector<SegmentPiece>& pieces);
void absorb_short(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
void join_fragments(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
void join_gaps(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
void reseparate_onsets(const SegmentContext& ctx, std::span<const Event> onsets,
                       std::vector<SegmentPiece>& pieces);
void extend_edges(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// Two touching pitched pieces of one pitch (their voiced medians within
// `merge_cents`) are one note unless the level shows a new attack where they
// meet: its lowest value within kAttackDipSeconds of the boundary lies
// kAttackDipDb below the peaks on both sides (within `dip_window_seconds`) or
// kAttackRiseDb below the peak after it, or an onset lies that near. In noise
// the boundary curve fires on the noise's own level changes and cuts a held
// note into pieces of its pitch; a repeated note is struck again.
inline constexpr float kAttackDipDb = 4.5f;
inline constexpr float kAttackRiseDb = 7.0f;
inline constexpr double kAttackDipSeconds = 0.03;
void join_unattacked_pieces(const SegmentContext& ctx, std::span<const Event> onsets,
                            std::vector<SegmentPiece>& pieces);
// A pitched piece that touches the one before it, at its pitch (voiced
// medians within `merge_cents`), where the level does not rise: within
// kAttackDipSeconds before its first frame it lies nowhere more than
// kReleaseRiseDb under that frame's, and over the piece nowhere more than
// kReleaseRiseDb above it, nor rising out of a dip: the level comes back
// kAttackRiseDb over the lowest frame of its first `dip_window_seconds`
// within `dip_window_seconds` after that frame and stays there for
// `dip_window_seconds` from its peak, inside the piece (the next note's
// attack rising into the piece's end is no rise of its own). Such a piece
// is that note's release, not a note, and is joined to the piece before: a
// release cut off by the boundary curve where the level falls, and its tail
// through a short gap, otherwise become notes of their own. A legato step
// to a note about as loud falls into a dip and rises out of it: where the
// boundary curve cuts before the dip's bottom the new note's first frame is
// the old note's falling level, and the rise out of the dip, held, is the
// new note's attack.
inline constexpr float kReleaseRiseDb = 1.0f;
void join_release_tails(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// After that, a pitched piece touching the one before it at its pitch
// (voiced medians within `merge_cents`) whose peak stays kFaintTailDb or more
// under that piece's peak is that note's release too, and joins it: a
// sampled flute's release rings on 20-25 dB under the note with a bump of
// its own, which the boundary curve cuts off as a note.
inline constexpr float kFaintTailDb = 20.0f;
void join_faint_tails(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// After the joins above, a pitched piece is split where its note is struck
// again without a gap: at a frame where the flux peaks (the strongest within
// kRestrikeNearSeconds) at least kRestrikeFluxRatio times its median over
// the kRestrikeBackSeconds before, the boundary curve reaches
// kRestrikeCurveShare of its threshold within kRestrikeNearSeconds, the
// level stays within kRestrikeSteadyDb of its peak over the
// `dip_window_seconds` before, the pitch wavers there by at least
// kRestrikeWaverCents from its median before but keeps its mean (within
// `merge_cents` over `dip_window_seconds` on both sides), and the piece
// sounds on for kRestrikeHoldSeconds. A wind or brass note repeated without
// a gap keeps its level: only the new attack's noise and its pitch's start
// show it. Without a boundary curve nothing is split.
inline constexpr float kRestrikeFluxRatio = 3.0f;
inline constexpr float kRestrikeSteadyDb = 3.0f;
inline constexpr double kRestrikeNearSeconds = 0.02;
inline constexpr double kRestrikeBackSeconds = 0.2;
inline constexpr float kRestrikeCurveShare = 0.75f;
inline constexpr float kRestrikeWaverCents = 12.0f;
inline constexpr double kRestrikeHoldSeconds = 0.3;
// The boundary curve's bar is looked for from kRestrikeCurveBackSeconds
// before the flux peak (the curve can fire at the attack's first noise),
// and where the flux reaches kRestrikeStrongFluxRatio times its median the
// bar is kRestrikeStrongCurveShare of the threshold: a clear attack noise
// decides while the curve lies just under its bar.
inline constexpr double kRestrikeCurveBackSeconds = 0.05;
inline constexpr float kRestrikeStrongFluxRatio = 6.0f;
inline constexpr float kRestrikeStrongCurveShare = 0.5f;
void split_restruck_notes(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// After that, a pitched piece is split where its track stops for a few
// frames (unvoiced frames the voiced runs bridged) and comes back at another
// pitch: the medians of the voiced runs before the stop and after it (to
// the piece's next stop or edge) lie kGapLeapCents or more apart, each run
// lasts at least kGapKeepSeconds, and the track's mean over the
// kGapPitchSeconds on each side of the stop lies within `merge_cents` of its
// side's median (no slip of the track into the stop), neither side's
// kGapKeepSeconds nearest the stop visits the other side's pitch (within
// `merge_cents`: a track flipping between a note and one of its harmonics),
// and the level rises kGapRiseDb out of the stop's lowest frame within the
// kGapKeepSeconds after it (a release tail heard on at a harmonic falls). The
// new note begins where its pitch is first tracked. A bowed note leaping across a short
// break of the bow leaves the boundary curve quiet there, and the two notes
// would sound as one at the median pitch of both.
inline constexpr double kGapPitchSeconds = 0.05;
inline constexpr double kGapKeepSeconds = 0.2;
inline constexpr float kGapRiseDb = 1.5f;
inline constexpr double kGapLeapCents = 150.0;
void split_at_pitch_gaps(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// After the split at pitch gaps, a pitched piece splits where the track holds
// one pitch and then, after at most kHeldStepBetweenSeconds of other frames
// (unvoiced, or read at another pitch), holds another: two stretches of
// voiced frames without a jump of kHeldStepJumpCents from frame to frame
// (across dropouts of at most kHeldStepDropoutSeconds), each at least
// kHeldStepSeconds long with every voiced frame within `merge_cents` of its
// median, the medians kGapLeapCents or more apart, neither at a subharmonic
// of the other nor of the pitch of the piece before or after (1/2 to 1/6: a
// track flipping to a harmonic, or reading a note at a multiple of its
// period). The new note begins where the second stretch begins. The
// boundary curve can stay quiet at a step a room blurs or a soft note
// leaves faint, and the two notes would sound as one at the pitch of the
// longer. A glide holds no pitch on its way and is left whole.
inline constexpr double kHeldStepSeconds = 0.1;
inline constexpr double kHeldStepBetweenSeconds = 0.04;
inline constexpr double kHeldStepJumpCents = 50.0;
inline constexpr double kHeldStepDropoutSeconds = 0.01;
void split_at_held_steps(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// After the restruck split, touching pitched pieces of one pitch (voiced
// medians within `merge_cents` of the first's) whose boundaries lie at level
// dips at a steady rate are one held note whose level swells and falls (a
// tremolo, or a vibrato the level follows), and are joined: kTremoloDips or
// more boundaries in a row, the lowest level within kAttackDipSeconds of
// each, spaced kTremoloShortestSeconds to kTremoloLongestSeconds apart, each
// spacing within kTremoloSpacingShare of the first, and each dip's depth
// (under the higher of the peaks within one spacing on either side) within
// kTremoloDepthSpreadDb of the first's. A sampled flute's held note dips
// 11-12 dB every 0.23 s; the boundary curve cuts it at every dip, and each
// dip is deep enough to count as a new attack. Repeated notes come at the
// rate of the music, whose dips the rule leaves alone below 3 a second.
inline constexpr std::size_t kTremoloDips = 3;
inline constexpr double kTremoloShortestSeconds = 0.125;
inline constexpr double kTremoloLongestSeconds = 0.34;
inline constexpr double kTremoloSpacingShare = 0.2;
inline constexpr float kTremoloDepthSpreadDb = 3.0f;
void join_tremolo_pieces(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// After that, a pitched piece is split at level dips that come at the rate of
// repeated notes: kTremoloDips or more dips in a row inside it (each a voiced
// frame kRepeatTrainDipDb or more under the peaks within
// `dip_window_seconds` before it and twice that after, the deepest within
// kRepeatTrainNearSeconds, the pitch's mean over kRepeatTrainPitchSeconds on
// each side within `merge_cents`, `min_note_seconds` inside the piece), no
// other such dip between them, spaced kTremoloLongestSeconds to
// kRepeatTrainLongestSeconds apart, each spacing within
// kRepeatTrainSpacingShare of the first and each depth (the lower side's)
// within kTremoloDepthSpreadDb of the first's. Each such dip begins a note.
// Bowed repeats after a 60 ms gap dip only 5-7 dB, as a bowed note's own
// level does; only the steady rate of the dips tells them apart.
inline constexpr float kRepeatTrainDipDb = 4.0f;
inline constexpr double kRepeatTrainNearSeconds = 0.06;
inline constexpr double kRepeatTrainPitchSeconds = 0.1;
inline constexpr double kRepeatTrainLongestSeconds = 1.2;
inline constexpr double kRepeatTrainSpacingShare = 0.15;
void split_repeat_trains(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// Where a pitched piece meets the next a leap above it, the old pitch at a
// subharmonic of the new (1/2 to 1/6: an octave, a twelfth, ...; the voiced
// medians within `merge_cents` of that), the boundary moves back over the
// first piece's last frames (at most kLeapReleaseSeconds, the piece keeping
// kStepKeepSeconds) that the track holds at the old pitch to the first of them whose level lies
// within kLeapFloorDb of their lowest, when the level before that frame (within
// `dip_window_seconds`) lies kLeapFallDb or more above that lowest and the
// level after it up to the leap stays within kLeapHoldDb of it. At a legato
// leap up the old note's release falls to a floor that the new note's
// attack holds up, and the track reads the new note at the old pitch (an
// octave or a twelfth low) for 60-150 ms after it is heard.
inline constexpr double kLeapReleaseSeconds = 0.2;
inline constexpr float kLeapFloorDb = 1.0f;
inline constexpr float kLeapFallDb = 6.0f;
inline constexpr float kLeapHoldDb = 4.5f;
void move_leaps_to_release_floor(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// Where a pitched piece meets the next at another pitch (voiced medians at
// least `merge_cents` apart), the boundary moves back over the first piece's
// last frames that already lie within kStepSettleCents of the next piece's
// median, at most kStepSettleSeconds and leaving the first piece at least
// kStepKeepSeconds. In noise the boundary curve fires late on a legato step,
// after the track has already reached the new note.
inline constexpr double kStepSettleCents = 10.0;
inline constexpr double kStepSettleSeconds = 0.15;
inline constexpr double kStepKeepSeconds = 0.05;
void settle_pitch_steps(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// Where a pitched piece meets the next at another pitch (voiced medians at
// least `merge_cents` apart) inside a stretch of unvoiced frames (at least
// two, at most kUnvoicedStepSeconds, the first piece keeping
// kStepKeepSeconds before it), or where such a stretch ends in the first
// piece's last frames that already hold the new pitch (within
// `merge_cents` of the next piece's median), the track resuming at the new
// pitch after it, and the level over the stretch dips no more than
// kUnvoicedStepDipDb below the lower of the peaks on either side (within
// `dip_window_seconds`) and stays above the recording's background floor
// (that of edge extension): the boundary moves back to the middle of the
// stretch when it lies later. Frames just before the stretch that the track
// reads at a subharmonic of the first piece's pitch (1/2 to 1/6, within
// `merge_cents`), and dropouts between them, count with it: the old note's
// ring read under as it fades, where in a room the new note is heard
// already. In noise the track loses the pitch while a legato step changes
// note, and edge extension gives the whole stretch to the old note; a
// detached step's gap is a dip in the level, or the noise alone.
inline constexpr double kUnvoicedStepSeconds = 0.3;
inline constexpr float kUnvoicedStepDipDb = 7.0f;
void split_unvoiced_steps(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// Beyond the clean-up rules, the last step before the notes are built: a
// pitched piece whose level never rises above the recording's background
// level (`edge_floor_margin_db` above the level at `edge_floor_percentile`,
// the floor of edge extension), and stays that margin below the loudest
// frame, is no note but pitched noise between the notes (voices of a babble,
// mains hum harmonics the track follows in a gap), and is dropped. Orphan
// pieces keep their own rule. In noise the floor rises further, to
// kNoiseFloorShare of the headroom between the background level and the
// median peak of the pitched pieces (at most kNoiseHeadroomDb counted): the
// loud moments of a babble's voices rise above the background too, but stay
// nearer it than the notes.
inline constexpr float kNoiseFloorShare = 0.6f;
inline constexpr float kNoiseHeadroomDb = 24.0f;
void drop_background_pieces(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
// After that, a pitched piece voiced in fewer than kFaintVoicedShare of its
// frames whose peak stays `edge_floor_margin_db` or more under the median
// peak of the pitched pieces is dropped too (off with a margin of 0): in a
// babble the pitch track holds a voice only in its loud vowels, so the
// pieces it leaves between and after the notes are mostly unvoiced, and
// fainter than the notes.
inline constexpr double kFaintVoicedShare = 0.4;
// In noise (the recording's headroom, the median peak of the pitched pieces
// over its background level, under kNoiseHeadroomDb), a pitched piece that
// begins with unvoiced frames (edge extension's), the first, one after a
// gap or one after a piece that ends unvoiced, begins at the first of them
// at or above the noise floor of the background drop (kNoiseFloorShare of
// the headroom over the background), or at its first voiced frame: there
// edge extension runs back over the noise before a detached note, to its
// start 50-170 ms before the note is heard.
void trim_noise_lead_ins(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);
void drop_faint_unvoiced_pieces(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces);

// Shared by the steps. The largest value of `curve` over frames [from, to)
// inside it; 0 when none is positive.
float curve_peak(std::span<const float> curve, std::uint64_t from, std::uint64_t to);

// The steps' own helpers, for the segmentation's sources alone.
namespace notes_detail {
// `seconds` in frames of the track.
std::uint64_t frames(const SegmentContext& ctx, double seconds);
// The median of a piece's voiced cents; NaN without a voiced frame. `scratch`
// is the caller's storage for the values.
double voiced_median(const SegmentContext& ctx, const SegmentPiece& p, std::vector<float>& scratch);
// The recording's background level `edge_floor_margin_db` above the frame
// level at `edge_floor_percentile`; absent when the margin is off or there
// are no frames.
std::optional<float> background_floor_of(const SegmentContext& ctx);
}  // namespace notes_detail

// What one segmentation keeps for its steps: the recording's background
// floor once it is made, and the voiced median of every frame range measured
// so far (a piece's median depends on its frames alone, and the clean-up
// rules ask for the same pieces' medians pass after pass). Each value is the
// one the step would compute itself.
struct SegmentMemo {
  std::optional<std::optional<float>> background_floor;
  std::unordered_map<std::uint64_t, double> medians;  // by start << 32 | end
};

// Where a note begins after the level dip at frame `dip`, looked for in
// [dip, hi): the frame of the strongest flux there when it is positive and at
// least `flux_floor`, otherwise the first frame whose level reaches `rise`
// times the dip's; `dip` itself when neither is found. The level test is
// made in the type of `rise`.
template <class Rise>
std::uint64_t onset_after_dip(std::span<const float> rms, std::span<const float> flux,
                              std::uint64_t dip, std::uint64_t hi, float flux_floor, Rise rise) {
  if (hi <= dip) return dip;
  std::uint64_t x = dip;
  for (std::uint64_t y = dip + 1; y < hi; ++y)
    if (flux[y] > flux[x]) x = y;
  if (flux[x] > 0.0f && flux[x] >= flux_floor) return x;
  for (std::uint64_t y = dip; y < hi; ++y)
    if (rms[y] >= rms[dip] * rise) return y;
  return dip;
}

// The sibilant steps: the mask (bridged), attachment and orphans with the
// ordering repair, then splitting (and orphan clipping in the learned mode).
// Kept ranges are frame ranges.
std::vector<bool> sibilant_mask(const SegmentContext& ctx, float silence_floor,
                                std::span<const float> probabilities);
void attach_sibilants(const SegmentContext& ctx, const std::vector<bool>& mask, float silence_floor,
                      std::vector<SegmentPiece>& pieces, std::vector<FrameSpan>& kept);
void split_at_sibilants(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces,
                        std::vector<FrameSpan>& kept);

}  // namespace nv
