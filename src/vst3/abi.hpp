/*
 * Lets code act as a plug-in object, or call into a host's objects, with nothing but plain structs
 * and function pointers. A call starts from an interface pointer: `table_of` reads the table
 * address in its first word, and the chosen entry receives that same pointer as `self`. To move
 * between interfaces, `queryInterface` gets 16 identifier bytes, which `uid_equals` can check
 * against the `iid_` constants built by `make_uid`. Records cross the boundary by address, and
 * `copy_text` fills their fixed text fields. Slot order and field offsets are therefore the
 * contract: reordering, inserting or resizing an entry breaks binaries that are already built. No
 * mutable state lives here.
 */
#pragma once
// The binary interface a VST3 host speaks, as this module needs it: result
// codes, interface identifiers, the records hosts and plug-ins exchange and
// the method tables of every interface we offer or call.
//
// Every interface is a pointer to an object whose first word points at a
// table of functions; each function takes that object as its first argument
// (the Itanium C++ ABI of a class of pure virtual methods without a virtual
// destructor, which is what hosts compiled against the published interfaces
// call). Tables list the methods in declaration order, the three FUnknown
// methods first. Records use natural alignment (the interfaces set no packing
// on Linux). Identifiers are the four 32-bit words of the published UIDs laid
// out big-endian byte by byte, the order used everywhere but on Windows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nv::vst3 {

using tresult = std::int32_t;
using TBool = std::uint8_t;
using char16 = char16_t;
using FIDString = const char*;
using ParamID = std::uint32_t;
using ParamValue = double;
using SpeakerArrangement = std::uint64_t;

// Result codes (the non-COM values).
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
// Success and "yes" are both zero, so a result has to be compared with a code and never tested as
// a bool: `if (result)` is taken on `kResultFalse` and on the errors.
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;

// A 16-byte identifier in memory order.
using Uid = std::array<unsigned char, 16>;

// Shifts of 24, 16, 8 and 0 take each word's bytes from the top down, so the result doesn't depend
// on the machine's byte order. The word 0x22888DDB becomes 22 88 8D DB in memory. Being constexpr,
// it lets the identifiers below be compile-time constants.
constexpr Uid make_uid(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  Uid u{};
  const std::uint32_t words[4] = {a, b, c, d};
  for (int w = 0; w < 4; ++w)
    for (int k = 0; k < 4; ++k)
      u[static_cast<std::size_t>(w * 4 + k)] =
          static_cast<unsigned char>((words[w] >> (24 - 8 * k)) & 0xFFu);
  return u;
}

// Reads exactly 16 bytes at `iid`, so a shorter buffer must not be passed; null simply compares
// unequal. An identifier may hold zero bytes, as `iid_funknown` does from its first byte, which
// rules out string comparison.
inline bool uid_equals(const void* iid, const Uid& uid) {
  return iid != nullptr && std::memcmp(iid, uid.data(), uid.size()) == 0;
}

// The identity interface: its last two words give bytes C0 00 00 00 00 00 00 46 at positions 8 to
// 15.
inline constexpr Uid iid_funknown = make_uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid iid_plugin_base = make_uid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid iid_plugin_factory = make_uid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid iid_plugin_factory2 = make_uid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Uid iid_plugin_factory3 = make_uid(0x4555A2AB, 0xC1234E5F, 0x9A6B2D3E, 0x2C2A5B0A);
inline constexpr Uid iid_component = make_uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid iid_audio_processor = make_uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid iid_process_context_requirements =
    make_uid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
inline constexpr Uid iid_edit_controller = make_uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid iid_info_listener = make_uid(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0);
inline constexpr Uid iid_plug_view = make_uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr Uid iid_bstream = make_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Uid iid_attribute_list = make_uid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
// The host's run loop on Linux, reached through the view's frame, and the
// handlers a plug-in registers with it.
inline constexpr Uid iid_run_loop = make_uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
inline constexpr Uid iid_event_handler = make_uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr Uid iid_timer_handler = make_uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
// ARA's VST3 companion interfaces.
inline constexpr Uid iid_ara_main_factory =
    make_uid(0xDB2A1669, 0xFAFD42A5, 0xA82F864F, 0x7B6872EA);
inline constexpr Uid iid_ara_plugin_entry_point =
    make_uid(0x12814E54, 0xA1CE4076, 0x82B96813, 0x16950BD6);
inline constexpr Uid iid_ara_plugin_entry_point2 =
    make_uid(0xCD9A5913, 0xC9EB46D7, 0x96CA53AD, 0xD1DB89F5);

// --- records ------------------------------------------------------------------------

inline constexpr std::int32_t kManyInstances = 0x7FFFFFFF;
// A bit for `PFactoryInfo::flags`, with the value 16; combine it with other flags by OR.
inline constexpr std::int32_t kUnicode = 1 << 4;

// 64 + 256 + 128 + 4 = 452 bytes, with no padding because the text fields end on a multiple of
// four.
struct PFactoryInfo {
  char vendor[64];
  char url[256];
  char email[128];
  std::int32_t flags;
};
static_assert(sizeof(PFactoryInfo) == 452);

struct PClassInfo {
  unsigned char cid[16];
  std::int32_t cardinality;
  char category[32];
  char name[64];
};
static_assert(sizeof(PClassInfo) == 116);

// Repeats the fields of `PClassInfo` in the same order, so its first 116 bytes have the same
// layout and `classFlags` starts right after them.
struct PClassInfo2 {
  unsigned char cid[16];
  std::int32_t cardinality;
  char category[32];
  char name[64];
  std::uint32_t classFlags;
  char subCategories[128];
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};
static_assert(sizeof(PClassInfo2) == 440 && offsetof(PClassInfo2, classFlags) == 116);

// Media types, directions, bus types and flags.
inline constexpr std::int32_t kAudio = 0;
inline constexpr std::int32_t kEvent = 1;
// Directions reuse the numbers of the media types, and both travel as plain `std::int32_t`. In
// `getBusCount(self, type, dir)` the compiler can't notice swapped arguments: (kEvent, kInput) is
// 1, 0 while (kAudio, kOutput) is 0, 1.
inline constexpr std::int32_t kInput = 0;
inline constexpr std::int32_t kOutput = 1;
inline constexpr std::int32_t kMain = 0;
inline constexpr std::uint32_t kDefaultActive = 1;

struct BusInfo {
  std::int32_t mediaType;
  std::int32_t direction;
  std::int32_t channelCount;
  // Counts 128 two-byte units, 256 bytes, including the terminating zero; `copy_text` takes char
  // fields and doesn't fit here.
  char16 name[128];
  std::int32_t busType;
  std::uint32_t flags;
};
static_assert(sizeof(BusInfo) == 276);

struct RoutingInfo {
  std::int32_t mediaType;
  std::int32_t busIndex;
  std::int32_t channel;
};

// An arrangement has one bit per speaker, so its channel count is the number of set bits: one
// here, two for `kStereo` (binary 11).
inline constexpr SpeakerArrangement kSpeakerMono = SpeakerArrangement{1} << 19;
inline constexpr SpeakerArrangement kStereo = 3;

inline constexpr std::int32_t kSample32 = 0;
inline constexpr std::int32_t kSample64 = 1;
inline constexpr std::int32_t kRealtime = 0;
inline constexpr std::int32_t kPrefetch = 1;
inline constexpr std::int32_t kOffline = 2;

// Three 4-byte fields end at offset 12; natural alignment then puts the double at 16, which the
// assertion below pins.
struct ProcessSetup {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t maxSamplesPerBlock;
  double sampleRate;
};
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16);

struct AudioBusBuffers {
  std::int32_t numChannels;
  std::uint64_t silenceFlags;
  // Both members share the same pointer slot. `ProcessData::symbolicSampleSize` tells which one is
  // valid: `kSample32` for the float pointers, `kSample64` for the double ones.
  union {
    float** channelBuffers32;
    double** channelBuffers64;
  };
};
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, channelBuffers32) == 16);

// Transport state bits of ProcessContext::state.
inline constexpr std::uint32_t kPlaying = 1u << 1;
inline constexpr std::uint32_t kCycleActive = 1u << 2;
inline constexpr std::uint32_t kRecording = 1u << 3;
inline constexpr std::uint32_t kProjectTimeMusicValid = 1u << 9;
inline constexpr std::uint32_t kTempoValid = 1u << 10;
inline constexpr std::uint32_t kBarPositionValid = 1u << 11;
inline constexpr std::uint32_t kCycleValid = 1u << 12;
inline constexpr std::uint32_t kTimeSigValid = 1u << 13;

struct Chord {
  std::uint8_t keyNote;
  std::uint8_t rootNote;
  std::int16_t chordMask;
};

struct FrameRate {
  std::uint32_t framesPerSecond;
  std::uint32_t flags;
};

// Four bytes of padding follow `state`, and four more end the record: `samplesToNextClock`
// finishes at 108, rounded up to 112 for the 8-byte members.
struct ProcessContext {
  std::uint32_t state;
  double sampleRate;
  std::int64_t projectTimeSamples;
  std::int64_t systemTime;
  std::int64_t continousTimeSamples;
  double projectTimeMusic;
  double barPositionMusic;
  double cycleStartMusic;
  double cycleEndMusic;
  double tempo;
  std::int32_t timeSigNumerator;
  std::int32_t timeSigDenominator;
  Chord chord;
  std::int32_t smpteOffsetSubframes;
  FrameRate frameRate;
  std::int32_t samplesToNextClock;
};
static_assert(sizeof(ProcessContext) == 112 && offsetof(ProcessContext, tempo) == 72 &&
              offsetof(ProcessContext, samplesToNextClock) == 104);

// Five 4-byte fields take 20 bytes, padding brings `inputs` to 24, and seven pointers end at 80.
struct ProcessData {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t numSamples;
  std::int32_t numInputs;
  std::int32_t numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  void* inputParameterChanges;
  void* outputParameterChanges;
  void* inputEvents;
  void* outputEvents;
  // The host may leave this null, so check it before reading the transport.
  ProcessContext* processContext;
};
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, inputs) == 24 &&
              offsetof(ProcessData, processContext) == 72);

// Process-context requirement bits.
inline constexpr std::uint32_t kNeedProjectTimeMusic = 1u << 2;
inline constexpr std::uint32_t kNeedTempo = 1u << 6;
inline constexpr std::uint32_t kNeedTransportState = 1u << 10;

struct ViewRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

// With this type, the `parent` given to `attached` carries an X11 window id in the pointer's
// value; it isn't an address to dereference.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// --- method tables ---------------------------------------------------------------------
// `self` is the interface pointer the call was made through.

struct FUnknownTable {
  // `iid` is 16 raw bytes, not text. On success the object stored in `obj` carries a reference
  // that the caller must release.
  tresult (*queryInterface)(void* self, const char* iid, void** obj);
  std::uint32_t (*addRef)(void* self);
  std::uint32_t (*release)(void* self);
};

// Any interface object: its first word is its table.
struct Object {
  const void* table;
};

template <class Table>
const Table& table_of(void* object) {
  // Nothing is checked: `object` must be non-null and point at the very interface that `Table`
  // describes. Since the tables begin with the `FUnknownTable` entries, `table_of<FUnknownTable>`
  // fits any interface pointer.
  return *static_cast<const Table*>(static_cast<Object*>(object)->table);
}

struct PluginFactoryTable {
  FUnknownTable unknown;
  tresult (*getFactoryInfo)(void* self, PFactoryInfo* info);
  std::int32_t (*countClasses)(void* self);
  tresult (*getClassInfo)(void* self, std::int32_t index, PClassInfo* info);
  // Both identifiers are 16 raw bytes despite their string type, so compare them with
  // `uid_equals`; a zero byte doesn't end them.
  tresult (*createInstance)(void* self, FIDString cid, FIDString iid, void** obj);
  // IPluginFactory2
  tresult (*getClassInfo2)(void* self, std::int32_t index, PClassInfo2* info);
};

struct PluginBaseTable {
  FUnknownTable unknown;
  tresult (*initialize)(void* self, void* context);
  tresult (*terminate)(void* self);
};

struct ComponentTable {
  // Nesting the base table puts its five entries first, as inheritance does. `release` is reached
  // as `base.unknown.release`, and `getControllerClassId` is the sixth entry.
  PluginBaseTable base;
  tresult (*getControllerClassId)(void* self, unsigned char* cid);
  tresult (*setIoMode)(void* self, std::int32_t mode);
  std::int32_t (*getBusCount)(void* self, std::int32_t type, std::int32_t dir);
  tresult (*getBusInfo)(void* self, std::int32_t type, std::int32_t dir, std::int32_t index,
                        BusInfo* bus);
  tresult (*getRoutingInfo)(void* self, RoutingInfo* in, RoutingInfo* out);
  tresult (*activateBus)(void* self, std::int32_t type, std::int32_t dir, std::int32_t index,
                         TBool state);
  tresult (*setActive)(void* self, TBool state);
  tresult (*setState)(void* self, void* stream);
  tresult (*getState)(void* self, void* stream);
};

struct AudioProcessorTable {
  // Starts from `FUnknownTable` directly, so its fourth entry is `setBusArrangements` where a
  // component has `initialize`. An audio processor pointer must therefore not be read through
  // `ComponentTable`.
  FUnknownTable unknown;
  tresult (*setBusArrangements)(void* self, SpeakerArrangement* inputs, std::int32_t num_ins,
                                SpeakerArrangement* outputs, std::int32_t num_outs);
  tresult (*getBusArrangement)(void* self, std::int32_t dir, std::int32_t index,
                               SpeakerArrangement* arr);
  tresult (*canProcessSampleSize)(void* self, std::int32_t size);
  std::uint32_t (*getLatencySamples)(void* self);
  tresult (*setupProcessing)(void* self, ProcessSetup* setup);
  tresult (*setProcessing)(void* self, TBool state);
  tresult (*process)(void* self, ProcessData* data);
  std::uint32_t (*getTailSamples)(void* self);
};

struct ProcessContextRequirementsTable {
  FUnknownTable unknown;
  std::uint32_t (*getProcessContextRequirements)(void* self);
};

struct EditControllerTable {
  PluginBaseTable base;
  tresult (*setComponentState)(void* self, void* stream);
  // Sits one entry after `setComponentState`, at a different slot from the component's `setState`,
  // so the two interfaces need separate tables.
  tresult (*setState)(void* self, void* stream);
  tresult (*getState)(void* self, void* stream);
  std::int32_t (*getParameterCount)(void* self);
  tresult (*getParameterInfo)(void* self, std::int32_t index, void* info);
  tresult (*getParamStringByValue)(void* self, ParamID id, ParamValue value, char16* text);
  tresult (*getParamValueByString)(void* self, ParamID id, char16* text, ParamValue* value);
  // Both conversions return the value itself, not a result code; the normalized side runs from 0
  // to 1.
  ParamValue (*normalizedParamToPlain)(void* self, ParamID id, ParamValue value);
  ParamValue (*plainParamToNormalized)(void* self, ParamID id, ParamValue value);
  ParamValue (*getParamNormalized)(void* self, ParamID id);
  tresult (*setParamNormalized)(void* self, ParamID id, ParamValue value);
  tresult (*setComponentHandler)(void* self, void* handler);
  // Returns the view directly, with null meaning there is none. The caller owns the returned
  // reference.
  void* (*createView)(void* self, FIDString name);
};

struct InfoListenerTable {
  FUnknownTable unknown;
  tresult (*setChannelContextInfos)(void* self, void* list);
};

struct PlugViewTable {
  FUnknownTable unknown;
  tresult (*isPlatformTypeSupported)(void* self, FIDString type);
  tresult (*attached)(void* self, void* parent, FIDString type);
  tresult (*removed)(void* self);
  tresult (*onWheel)(void* self, float distance);
  tresult (*onKeyDown)(void* self, char16 key, std::int16_t code, std::int16_t modifiers);
  tresult (*onKeyUp)(void* self, char16 key, std::int16_t code, std::int16_t modifiers);
  tresult (*getSize)(void* self, ViewRect* size);
  tresult (*onSize)(void* self, ViewRect* size);
  tresult (*onFocus)(void* self, TBool state);
  tresult (*setFrame)(void* self, void* frame);
  // Answers through a result code, so "yes" is `kResultTrue`, which is zero.
  tresult (*canResize)(void* self);
  tresult (*checkSizeConstraint)(void* self, ViewRect* rect);
};

// Host side interfaces we call.
struct RunLoopTable {
  FUnknownTable unknown;
  // The same handler pointer identifies the registration when it is removed, so the object must
  // stay alive until `unregisterEventHandler`.
  tresult (*registerEventHandler)(void* self, void* handler, int fd);
  tresult (*unregisterEventHandler)(void* self, void* handler);
  tresult (*registerTimer)(void* self, void* handler, std::uint64_t milliseconds);
  tresult (*unregisterTimer)(void* self, void* handler);
};

// What we hand to the run loop.
struct TimerHandlerTable {
  FUnknownTable unknown;
  void (*onTimer)(void* self);
};

struct BStreamTable {
  FUnknownTable unknown;
  // The count actually read comes back through the last parameter and may be smaller than `bytes`,
  // for example at the end of the stream.
  tresult (*read)(void* self, void* buffer, std::int32_t bytes, std::int32_t* read);
  tresult (*write)(void* self, void* buffer, std::int32_t bytes, std::int32_t* written);
  tresult (*seek)(void* self, std::int64_t pos, std::int32_t mode, std::int64_t* result);
  tresult (*tell)(void* self, std::int64_t* pos);
};

struct AttributeListTable {
  FUnknownTable unknown;
  tresult (*setInt)(void* self, const char* id, std::int64_t value);
  tresult (*getInt)(void* self, const char* id, std::int64_t* value);
  tresult (*setFloat)(void* self, const char* id, double value);
  tresult (*getFloat)(void* self, const char* id, double* value);
  tresult (*setString)(void* self, const char* id, const char16* text);
  // The capacity is in bytes, not characters: a buffer of 128 `char16` is passed as 256.
  tresult (*getString)(void* self, const char* id, char16* text, std::uint32_t bytes);
  tresult (*setBinary)(void* self, const char* id, const void* data, std::uint32_t bytes);
  // Hands back a pointer to the list's data instead of filling a caller's buffer.
  tresult (*getBinary)(void* self, const char* id, const void** data, std::uint32_t* bytes);
};

// ARA's VST3 companion interfaces (ARA's calls use the platform's C convention).
struct AraMainFactoryTable {
  FUnknownTable unknown;
  const void* (*getFactory)(void* self);
};

struct AraPlugInEntryPointTable {
  FUnknownTable unknown;
  // Fourth entry here as in `AraMainFactoryTable`, but the tables part after it, so the pointer's
  // own interface decides which one to use.
  const void* (*getFactory)(void* self);
  const void* (*bindToDocumentController)(void* self, void* controller);
  // IPlugInEntryPoint2
  const void* (*bindToDocumentControllerWithRoles)(void* self, void* controller,
                                                   std::uint32_t known_roles,
                                                   std::uint32_t assigned_roles);
};

// Copies `text` into a fixed field with its terminating zero (cut to fit).
template <std::size_t N>
void copy_text(char (&field)[N], const char* text) {
  // `text` must be non-null and zero-terminated, and must not overlap `field`.
  std::size_t n = std::strlen(text);
  // Keeps one byte for the terminator: with N = 4, "abcd" has length 4, is cut to 3 and is stored
  // as "abc" plus zero. The cut counts bytes, not characters.
  if (n >= N) n = N - 1;
  std::memcpy(field, text, n);
  // Bytes after this zero keep their old contents, so clear the record first if its whole memory
  // matters.
  field[n] = '\0';
}

}  // namespace nv::vst3
