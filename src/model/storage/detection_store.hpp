#pragma once
// "detection.bin", the stored form of a source's DetectionData inside project
// archives and analysis sidecars. Pure functions over byte buffers; they never
// touch files and may run on any thread.
//
// Layout (little-endian): the magic "QXDET" 00 00 01, u32 L, L bytes of the
// DetectionMeta as compact JSON, u32 hop, u32 sample_rate, u32 N, then the six
// stored curves of N f32 each (pitch, confidence, rms, flatness, high_ratio,
// flux). Curve values are raw f32, NaN included.
//
// JSON has no spelling for NaN or infinities. A non-finite number in the
// metadata is written as 0 in its place and listed under a trailing
// "non_finite" key: an object from the number's path ("events[3].strength",
// "params.synth_volume_db", "beats.confidence", "chords[0].start_beat") to
// "NaN", "inf" or "-inf". Readers that do not know the key skip it and see 0;
// read_detection puts the non-finite values back.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "model/document/detection_data.hpp"
#include "model/storage/storage_error.hpp"

namespace nv {

// The binary form. Fills a deferred beats cell first (may wait for the beat
// analysis). Fails with ProjectError::malformed "frame arrays differ in
// length" when a stored curve's length differs from pitch's, and with
// ProjectError::json when the metadata cannot be written (text not UTF-8).
std::expected<std::string, ProjectError> write_detection(const DetectionData& data);

// What the binary form holds at least, in bytes, known without writing it:
// its curves. A file that stores the form as it is (the project's and the
// sidecar's stored entries) holds at least as many.
std::size_t detection_bytes_at_least(const DetectionData& data);

// A new record from the binary form: ProjectError::malformed "truncated
// detection data", "bad detection magic" or "frame count exceeds data", or
// ProjectError::json for the metadata. The in-memory curves come back empty
// and the beats cell filled with the stored beats (or none). Bytes after the
// sixth curve are ignored. Nothing is allocated that the input cannot fill.
std::expected<DetectionData, ProjectError> read_detection(std::string_view bytes);

}  // namespace nv
