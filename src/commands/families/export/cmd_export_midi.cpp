// "export.midi" and "export.tempo_map", and the Standard MIDI File writer they
// share: type 1, 960 ticks per quarter note, a conductor track with the first
// time signature and the tempo map, then one note track per document track.

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "commands/families/export/cmd_export.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/note_naming.hpp"
#include "math/signal.hpp"
#include "model/music/tempo_map.hpp"

namespace nv::cmd_export {

namespace {

// Used both for placing events and for the header's division field; the two must agree or players
// would run at the wrong speed.
constexpr double kTicksPerBeat = 960.0;
// Divided by a tempo in beats per minute it gives the microseconds per quarter note that a tempo
// event stores.
constexpr double kMicrosecondsPerMinute = 60'000'000.0;
constexpr double kMaxTempoField = 16'777'215.0;  // the 24-bit tempo field's largest value
constexpr double kMinBpm = 1.0;                  // tempi are held at or above this
constexpr double kSameTempoBpm = 0.01;           // closer tempi make no new event
constexpr std::size_t kMaxTrackName = 127;       // bytes of a one-byte length
constexpr std::uint8_t kPercussionChannel = 9;   // channel 10 of General MIDI
constexpr std::size_t kChannels = 16;
// Keeps the divisor in note_velocity above zero when there are no notes or all are silent.
constexpr double kPeakFloor = 1e-9;
constexpr float kAmplitudeFloor = 1e-6f;
constexpr float kVelocityRangeDb = 48.0f;  // notes this far below the loudest get velocity 1

// Every note and tempo position goes through this one rounding, so equal beats land on equal
// ticks. Beat 1.5 gives tick 1440. The range is checked before the cast, because converting a
// double that does not fit is undefined.
std::uint32_t beat_to_tick(double beat) {
  const double t = std::round(beat * kTicksPerBeat);  // halves away from zero
  if (!(t > 0.0)) return 0;                           // negative and NaN
  if (t >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(t);
}

// MIDI files store numbers with the high byte first. Shifting does this on any host: 960 is
// written as 03 C0.
void put_u16(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v >> 16);
  put_u16(out, v & 0xFFFF);
}

// A variable-length quantity: groups of 7 bits, most significant first.
void put_delta(std::string& out, std::uint32_t v) {
  // Five groups of 7 bits hold the full 32 bits.
  char groups[5];
  int n = 0;
  // Splits off the lowest group first, and runs at least once so that 0 still yields one byte. For
  // 200 the groups are 48 and 01 in hex, written in reverse as 81 48.
  do {
    groups[n++] = static_cast<char>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out += static_cast<char>(groups[--n] | 0x80);
  // The last byte has its high bit clear, which tells a reader that the quantity ends here.
  out += groups[0];
}

// The body with its end of track, in its "MTrk" chunk.
std::string finish_midi_track(std::string body) {
  // The length is passed because the bytes start with a zero, at which a plain C string would end.
  // The same holds for the other literals starting with \x00.
  body += std::string("\x00\xFF\x2F\x00", 4);
  std::string chunk = "MTrk";
  // Taken after the end of track is appended, since the chunk length has to count those four
  // bytes.
  put_u32(chunk, static_cast<std::uint32_t>(body.size()));
  chunk += body;
  return chunk;
}

std::string write_midi_conductor_track(const std::vector<TempoEvent>& tempi,
                                       std::uint32_t numerator, std::uint32_t denominator) {
  std::string body = std::string("\x00\xFF\x58\x04", 4);
  body += static_cast<char>(numerator & 0xFF);
  // The file stores the denominator as a power of two: 8 is written as 3. Other values round down,
  // so 6 gives 2, and 0 is written as exponent 0.
  const double log2 = denominator == 0 ? 0.0 : std::trunc(std::log2(denominator));
  body += static_cast<char>(std::clamp(log2, 0.0, 255.0));
  body += std::string("\x18\x08", 2);  // 24 clocks per click, 8 32nds per quarter
  std::uint32_t last = 0;
  for (const TempoEvent& e : tempi) {
    const std::uint32_t tick = beat_to_tick(e.beat);
    // An event that lies before its predecessor is written at the predecessor's tick; the unsigned
    // subtraction would otherwise wrap to a huge delay.
    put_delta(body, tick > last ? tick - last : 0);
    last = std::max(last, tick);
    // Never 0 microseconds: a tempo of 0 would stop every player's clock.
    const double us = std::clamp(std::round(kMicrosecondsPerMinute / std::max(e.bpm, kMinBpm)), 1.0,
                                 kMaxTempoField);
    const auto v = static_cast<std::uint32_t>(us);
    body += std::string("\xFF\x51\x03", 3);
    // Three bytes, high byte first. At 120 BPM the value is 500000, written as 07 A1 20. Below
    // about 3.58 BPM the field's largest value is used.
    body += static_cast<char>((v >> 16) & 0xFF);
    body += static_cast<char>((v >> 8) & 0xFF);
    body += static_cast<char>(v & 0xFF);
  }
  return finish_midi_track(std::move(body));
}

// The first bytes of `text`, at most `limit`, ending on a UTF-8 character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[n] is the first byte to be cut. While it is a continuation byte the cut would split a
  // character, so it moves back. With a limit of 127 and a two-byte character at 126 and 127, 126
  // bytes remain.
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// One note-on or note-off at an absolute tick; differences between ticks are taken only when the
// track is written.
struct MidiEvent {
  std::uint32_t tick = 0;
  std::uint8_t kind = 0;  // 0 note-off, 1 note-on: offs first at one tick
  std::uint8_t status = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
  // Offs sort before ons so that a repeated key ends its old note before the new one starts.
  // Comparing all the fields leaves only identical events tied, so the unstable sort still gives
  // the same bytes each time.
  friend bool operator<(const MidiEvent& a, const MidiEvent& b) {
    return std::tie(a.tick, a.kind, a.status, a.key, a.velocity) <
           std::tie(b.tick, b.kind, b.status, b.key, b.velocity);
  }
};

std::string write_note_track(const MidiTrack& track) {
  std::vector<MidiEvent> events;
  events.reserve(track.notes.size() * 2);
  for (const MidiNote& n : track.notes) {
    const std::uint32_t on = beat_to_tick(n.start_beat);
    std::uint32_t off = beat_to_tick(n.end_beat);
    // A note lasts at least one tick: on and off both at 960 become 960 and 961. With equal ticks
    // the off would sort first and the note would never end. The largest tick is kept, as adding 1
    // would wrap to 0.
    if (off <= on) off = on == std::numeric_limits<std::uint32_t>::max() ? on : on + 1;
    const std::uint8_t channel = n.channel & 0x0F;
    const std::uint8_t key = n.key & 0x7F;
    // Velocity is held at 1 or more, because MIDI reads a note-on with velocity 0 as a note-off.
    events.push_back({on, 1, static_cast<std::uint8_t>(0x90 | channel), key,
                      static_cast<std::uint8_t>(std::clamp<int>(n.velocity, 1, 127))});
    events.push_back({off, 0, static_cast<std::uint8_t>(0x80 | channel), key, 0});
  }
  std::sort(events.begin(), events.end());
  const std::string_view name = utf8_prefix(track.name, kMaxTrackName);
  std::string body = std::string("\x00\xFF\x03", 3);
  // A single byte is enough for the length only because the name was cut to 127 bytes; from 128 on
  // the quantity needs two.
  body += static_cast<char>(name.size());
  body += name;
  std::uint32_t previous = 0;
  for (const MidiEvent& e : events) {
    // The events are sorted, so this subtraction cannot wrap.
    put_delta(body, e.tick - previous);
    previous = e.tick;
    body += static_cast<char>(e.status);
    body += static_cast<char>(e.key);
    body += static_cast<char>(e.velocity);
  }
  return finish_midi_track(std::move(body));
}

// Maps the edited peak, relative to the loudest analysed one, linearly in dB onto 1 to 127. A
// level of 0 gives 127, -24 gives 64, and -48 or less gives 1. Notes whose gain lifts them above
// the reference stay at 127.
std::uint8_t note_velocity(const Note& note, float reference_peak) {
  float a = note.analysed.peak * db_to_gain(note.edits.gain_db) / reference_peak;
  if (!(a >= kAmplitudeFloor)) a = kAmplitudeFloor;  // NaN included
  const float level = gain_to_db(a);
  const float x = std::min(std::max(level / kVelocityRangeDb + 1.0f, 0.0f), 1.0f) * 126.0f;
  return static_cast<std::uint8_t>(x + 1.0f);
}

// Uses the semitone the note is called when there is one, else its rounded edited pitch, and holds
// the result in MIDI's key range.
std::uint8_t note_key(const Note& note, const CalledSemitones& called) {
  const auto it = called.find(note.id);
  const std::int32_t k = it != called.end() ? it->second : rounded_edited_pitch(note);
  return static_cast<std::uint8_t>(std::clamp(k, 0, 127));
}

// The largest analysed peak of every note of every source, not below 1e-9.
float reference_peak(const Document& doc) {
  // Edit gains are left out on purpose of the comparison: the reference stays put when a note's
  // gain is changed, so the change shows in that note's velocity.
  double p = kPeakFloor;
  for (const Source& s : doc.sources)
    for (const Note& n : s.notes)
      if (n.analysed.peak > p) p = n.analysed.peak;  // NaN never compares above
  return static_cast<float>(p);
}

// Walks tracks, their clips, and the notes of each clip's source. A source placed by two clips
// contributes its notes twice, each time at that clip's position.
std::vector<MidiTrack> midi_note_tracks(const ProjectState& state) {
  const Document& doc = state.document;
  const CalledSemitones called = called_semitones(state);
  const float peak = reference_peak(doc);
  std::vector<MidiTrack> tracks;
  tracks.reserve(doc.tracks.size());
  for (std::size_t position = 0; position < doc.tracks.size(); ++position) {
    const Track& track = doc.tracks[position];
    MidiTrack out{track.name, {}};
    const std::uint8_t channel = midi_channel_of_track(position);
    for (const Clip& clip : track.clips) {
      const Source* source = find_source(doc, clip.source);
      if (!source) continue;
      // The project sample at which the source's sample 0 falls. Position 48000 with offset 12000
      // gives 36000, so a note at source sample 24000 starts at 60000. It is negative when the
      // offset exceeds the position, hence the doubles.
      const double origin = static_cast<double>(clip.position) - static_cast<double>(clip.offset);
      for (const Note& note : source->notes) {
        // Inactive notes are skipped, and so are those with a plausibility of zero, below zero or
        // NaN, which the negated test also catches.
        if (!note_is_active(note) || !(note.analysed.plausibility > 0.0f)) continue;
        out.notes.push_back(MidiNote{
            .start_beat = tempo_map_sample_to_beat(
                doc.tempo, origin + static_cast<double>(note_edited_onset(note))),
            .end_beat = tempo_map_sample_to_beat(
                doc.tempo, origin + static_cast<double>(note_edited_offset(note))),
            .key = note_key(note, called),
            .velocity = note_velocity(note, peak),
            .channel = channel,
        });
      }
    }
    // A track without notes is still added, so the file's tracks keep the document's order and
    // count.
    tracks.push_back(std::move(out));
  }
  return tracks;
}

std::expected<void, CommandError> write_midi(const ProjectState& state, const std::string& out,
                                             const std::vector<MidiTrack>& tracks) {
  // Only the first signature is exported; with none in the document the default one is used.
  const TimeSignature first = state.document.time_signatures.changes.empty()
                                  ? TimeSignature{}
                                  : state.document.time_signatures.changes.front();
  const std::string bytes = write_midi_file(midi_tempo_events(state.document), first.numerator,
                                            first.denominator, tracks);
  if (auto w = write_named_file(out, bytes, state.file_access); !w)
    return std::unexpected(command_error_from_io(w.error()));
  return {};
}

CommandOutcome<NotesResult> handle_export_midi(ProjectState& state, OutPath args) {
  const std::vector<MidiTrack> tracks = midi_note_tracks(state);
  std::uint64_t notes = 0;
  // Counts the notes written, so one placed by two clips counts as two.
  for (const MidiTrack& t : tracks) notes += t.notes.size();
  if (auto w = write_midi(state, args.out, tracks); !w)
    return std::unexpected(std::move(w.error()));
  return NotesResult{notes, std::move(args.out)};
}

CommandOutcome<OutResult> handle_export_tempo_map(ProjectState& state, OutPath args) {
  // With no note tracks the file holds the conductor track alone.
  if (auto w = write_midi(state, args.out, {}); !w) return std::unexpected(std::move(w.error()));
  return OutResult{std::move(args.out)};
}

}  // namespace

// Cycles through 15 channels and steps over the percussion one: positions 0 to 8 keep their
// number, 9 gives 10, 14 gives 15, and 15 starts again at 0.
std::uint8_t midi_channel_of_track(std::size_t position) {
  const auto c = static_cast<std::uint8_t>(position % (kChannels - 1));
  return c >= kPercussionChannel ? static_cast<std::uint8_t>(c + 1) : c;
}

std::vector<TempoEvent> midi_tempo_events(const Document& doc) {
  const TempoMap& map = doc.tempo;
  std::vector<TempoEvent> events;
  const auto add = [&](double beat, double bpm) {
    // A tempo that is not a number has no microseconds; leave the point out.
    if (!std::isfinite(beat) || !std::isfinite(bpm)) return;
    bpm = std::max(bpm, kMinBpm);
    // Compares with the last event kept, not the last point seen, so slow drift is not lost: of
    // 120, 120.006 and 120.012 the second is dropped and the third kept.
    if (!events.empty() && std::abs(bpm - events.back().bpm) < kSameTempoBpm) return;
    events.push_back({std::max(beat, 0.0), bpm});
  };
  // One point spans no segment, so the map's single tempo applies from the start.
  if (map.points.size() < 2) {
    add(0.0, map.bpm);
    return events;
  }
  // The last point is left out because no segment starts there; the tempo before it simply carries
  // on.
  for (std::size_t i = 0; i + 1 < map.points.size(); ++i)
    add(map.points[i].beat, tempo_map_bpm_at_sample(map, map.points[i].sample));
  return events;
}

std::string write_midi_file(const std::vector<TempoEvent>& tempi, std::uint32_t numerator,
                            std::uint32_t denominator, const std::vector<MidiTrack>& tracks) {
  std::string out = "MThd";
  // The header's length: the three 16-bit fields that follow.
  put_u32(out, 6);
  put_u16(out, 1);  // format 1
  // The extra one is the conductor track, which has to come first in the file.
  put_u16(out, static_cast<std::uint32_t>(std::min<std::size_t>(tracks.size() + 1, 0xFFFF)));
  // The value must stay below 32768, as a set high bit would mean SMPTE time instead of ticks per
  // quarter note.
  put_u16(out, static_cast<std::uint32_t>(kTicksPerBeat));
  out += write_midi_conductor_track(tempi, numerator, denominator);
  for (const MidiTrack& t : tracks) out += write_note_track(t);
  return out;
}

namespace detail {

CommandRows midi_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_export_midi>(
          "export.midi",
          "Audio to MIDI: notes with velocity from amplitude, breaths and muted notes excluded, "
          "one channel per track, with the tempo map.",
          Effect::view),
      make_command<&handle_export_tempo_map>("export.tempo_map",
                                             "Export the tempo map as a MIDI file.", Effect::view),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_export
