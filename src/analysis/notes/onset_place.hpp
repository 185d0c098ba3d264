#pragma once
// Onset placement: each note's analysed `onset` moves to where the pitched
// note really begins (after a consonant or breath, or once a glide from the
// previous note has mostly arrived) and its `offset` to where the voicing
// ends. The spans stay as they are.
//
// Runs on the calling thread; changes only the notes it is given.

#include <span>

#include "analysis/notes/note_settings.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "model/document/note.hpp"

namespace nv {

// Beyond the voiced-run and step rules, a note's onset moves on from its
// pitched start toward where its level comes within kLevelOnsetDb of the
// peak of its first kLevelOnsetWindowSeconds: a bowed or blown attack swells
// for 50-150 ms after its pitch is tracked, and is heard once it has. It
// moves halfway there, since in a reverberant room the room's own build-up
// lifts that peak and delays the level's arrival well past the attack; or
// to the sharpest rise on the way when that rise is an attack's own step
// (kLevelOnsetJumpDb within kLevelOnsetJumpSeconds: a consonant opening
// into its vowel, a tongued or re-bowed start).
inline constexpr float kLevelOnsetDb = 10.0f;
inline constexpr double kLevelOnsetWindowSeconds = 0.3;
inline constexpr float kLevelOnsetJumpDb = 6.0f;
inline constexpr double kLevelOnsetJumpSeconds = 0.01;
// The other way: a note already that loud where its pitch is first tracked
// (the voiced-run or step rule having moved its onset into the note) was
// heard before: its onset moves back over the frames of its span, at most
// kLoudStartSeconds, whose level stays within kLoudStartDb of that peak (to
// the span's start, the onset unset, when they reach it). The
// track's voicing lags a low note's attack by a few periods, and a legato
// step's new pitch settles after its attack is heard. A note with a sibilant
// keeps the voiced start (the consonant before it is no attack).
inline constexpr float kLoudStartDb = 6.0f;
inline constexpr double kLoudStartSeconds = 0.05;

// The step rule's new pitch is reached where the track holds it, or holds a
// subharmonic of it (1/2 to 1/6, within kStepSubharmonicCents) other than
// the old note's pitch: at a leap the track follows the new note's period at
// a multiple, or the common fundamental of the old note's release and the
// new note's attack, after the new note is heard. At the old note's own
// pitch (a leap up by an octave or a twelfth) the new pitch is reached only
// where the level already lies within kLoudStartDb of the peak of the new
// note's first kLevelOnsetWindowSeconds: there the track reads the new note
// an octave low, or holds the old note's ringing, while the new note is heard.
inline constexpr double kStepSubharmonicCents = 60.0;

// Last, a note at the pitch of the one before it (within `step_min_cents`)
// whose onset lies up to kRepeatDipSeconds after a dip kRepeatOnsetDipDb
// under the level of the kRepeatBeforeSeconds before the dip is a repeat
// struck out of a gap: it is heard once its level has come kRepeatOnsetShare
// of the way (in dB) from the dip to the peak of its first
// kLevelOnsetWindowSeconds, and its onset moves on there. The 10 dB point
// of the rule above cannot serve, as a repeat's dip is often shallower than
// that under its peak; a third of the way stays inside a room's build-up.
inline constexpr float kRepeatOnsetDipDb = 15.0f;
inline constexpr float kRepeatOnsetShare = 1.0f / 3.0f;
inline constexpr double kRepeatDipSeconds = 0.08;
inline constexpr double kRepeatBeforeSeconds = 0.15;

// And a note stepping in pitch straight out of the one before it, where the
// level at its onset is still the old note's release: the level falls into
// the onset and on, without rising by more than kReleaseBumpDb, by
// kReleaseDipDb or more within kReleaseDipSeconds, while the track holds the
// new pitch (within kReleaseTrackCents: a blown attack may come in a
// semitone sharp), and the new note then swells kReleaseSwellDb or more out
// of that low to a first peak no lower than the onset's level (its first
// kLevelOnsetWindowSeconds, short of its last kReleaseDipSeconds, where the
// next note's attack may sound). The new note is heard as the release
// fades under it: its onset moves on halfway to the low, as the level
// rule's does toward its 10 dB point.
inline constexpr float kReleaseDipDb = 3.0f;
inline constexpr float kReleaseSwellDb = 6.0f;
inline constexpr float kReleaseBumpDb = 1.0f;
inline constexpr double kReleaseTrackCents = 150.0;
inline constexpr double kReleaseDipSeconds = 0.1;

// A note stepping in pitch straight out of the one before it whose start
// lies inside an unvoiced stretch between the two notes' tracks (at most
// kUnvoicedOnsetSeconds, reaching back to the old note's last voiced frame)
// is heard before its track resumes when the level from its start to there
// is already the new note's: within kLevelOnsetDb of the peak of its first
// kLevelOnsetWindowSeconds from the resumed track and never above it, at
// least half of it within kLoudStartDb. A low bowed note sounds in its own
// bow noise well before its pitch is tracked, and the old note's release,
// which would lie above that peak, has faded. Its onset is then
// kUnvoicedOnsetLeadSeconds before the resumed track, or its start when that
// is later, and the voiced-run and loud-start rules leave it: the loud-start
// walk stops at the first frame of bow noise that dips under its 6 dB.
inline constexpr double kUnvoicedOnsetSeconds = 0.3;
inline constexpr double kUnvoicedOnsetLeadSeconds = 0.05;

// Notes in ascending time order; notes with a plausibility of 0 or less are
// left alone.
void place_note_onsets(std::span<Note> notes, const PitchTrack& track, double reference_hz,
                       const OnsetPlacementConfig& config);

}  // namespace nv
