#pragma once
// Failures of the project archive, the analysis sidecar and the audio files.
//
// Both are plain values returned through std::expected. Their display text is
// the kind's prefix, a colon, a blank and the payload's text, lower case with
// no final full stop; the unsupported-schema-version kind carries a number and
// has no colon. Callers prepend paths themselves ("{path}: {text}").

#include <cstdint>
#include <expected>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "model/json/error.hpp"

namespace nv {

enum class ProjectErrorKind : std::uint8_t {
  io = 0,                          // the platform's I/O error text
  zip = 1,                         // the ZIP facility's error text
  json = 2,                        // the JSON reader's or writer's message
  malformed = 3,                   // our own text, e.g. "no project.json"
  unsupported_schema_version = 4,  // `version` holds the stored number
};

struct ProjectError {
  ProjectErrorKind kind = ProjectErrorKind::malformed;
  std::string message;        // payload text of kinds io, zip, json, malformed
  std::uint32_t version = 0;  // payload of unsupported_schema_version

  static ProjectError io(std::string text) { return {ProjectErrorKind::io, std::move(text), 0}; }
  static ProjectError zip(std::string text) { return {ProjectErrorKind::zip, std::move(text), 0}; }
  static ProjectError json(std::string text) {
    return {ProjectErrorKind::json, std::move(text), 0};
  }
  // A JSON reader's or writer's failure, with its line and column when known.
  static ProjectError json(const nv::json::JsonError& e) { return json(e.text()); }
  static ProjectError malformed(std::string text) {
    return {ProjectErrorKind::malformed, std::move(text), 0};
  }
  static ProjectError unsupported_schema_version(std::uint32_t v) {
    return {ProjectErrorKind::unsupported_schema_version, {}, v};
  }
};

enum class AudioErrorKind : std::uint8_t {
  io = 0,           // the platform's I/O error text
  wav = 1,          // the WAV reading/writing facility's text
  decode = 2,       // our own text about a stream that does not decode
  unsupported = 3,  // our own text about a format or layout we do not take
};

struct AudioError {
  AudioErrorKind kind = AudioErrorKind::decode;
  std::string message;

  static AudioError io(std::string text) { return {AudioErrorKind::io, std::move(text)}; }
  static AudioError wav(std::string text) { return {AudioErrorKind::wav, std::move(text)}; }
  static AudioError decode(std::string text) { return {AudioErrorKind::decode, std::move(text)}; }
  static AudioError unsupported(std::string text) {
    return {AudioErrorKind::unsupported, std::move(text)};
  }
};

// The display texts, e.g. "malformed: no project.json", "unsupported schema version 3".
std::string to_string(const ProjectError& e);
std::string to_string(const AudioError& e);

// Appends the display text to a text sink; it cannot fail by itself.
void display(const ProjectError& e, std::string& out);
void display(const AudioError& e, std::string& out);

// The text of an allocation that failed: the platform's text for ENOMEM.
std::string out_of_memory_text();

// The io failure of an allocation that failed, with out_of_memory_text().
ProjectError project_out_of_memory();

// f(), with running out of memory inside it (std::bad_alloc, or
// std::length_error for a size past a container's limit) returned as
// `failure()` instead of thrown.
template <class F, class Failure>
auto catch_out_of_memory(F&& f, Failure&& failure) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return std::unexpected(failure());
  } catch (const std::length_error&) {
    return std::unexpected(failure());
  }
}

// The same, returning `project_out_of_memory()`.
template <class F>
auto catch_out_of_memory(F&& f) -> decltype(f()) {
  return catch_out_of_memory(std::forward<F>(f), project_out_of_memory);
}

}  // namespace nv
