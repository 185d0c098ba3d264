// The VST3 module driven by our own small host: factory, instance, buses,
// processing, state and the editor view.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ara/factory.hpp"
#include "ara/fake_host.hpp"
#include "plugin-gui/monitor_excerpt.hpp"
#include "test_host.hpp"
#include "vst3/component.hpp"

namespace nv::vst3 {
namespace {

// Usage statistics stay off in the tests.
const int quiet_usage = (::setenv("NORVANE_VANTONE_DEV_TREE", "1", 0), 0);
// No display: the screen's scale is 1, whatever the machine's desktop asks.
const int no_display = (::unsetenv("DISPLAY"), 0);

using test::MemoryStream;
using test::query;
using test::release;
using test::t;

// Gives a Uid's bytes in the char-pointer form that the binary interface takes. Nothing is copied,
// so the Uid must outlive the call that uses the pointer.
const char* id(const Uid& u) {
  return reinterpret_cast<const char*>(u.data());
}

// Owns the single reference that createInstance hands out and gives it back in the destructor. A
// test that releases the component itself must set `component` to null, or the destructor releases
// it a second time. `object` is a plain uncounted pointer into the same component and is valid
// only as long as a reference is held.
struct Instance {
  void* component = nullptr;
  PluginComponent* object = nullptr;
  Instance() {
    void* factory = new_plugin_factory();
    EXPECT_EQ(t<PluginFactoryTable>(factory).createInstance(factory, id(effect_class_id),
                                                            id(iid_component), &component),
              kResultOk);
    // The factory goes before the component is used, so each test built on this struct also shows
    // that an instance does not need its factory to stay alive.
    release(factory);
    // An interface pointer is the address of one slot in the object's `tables`, so knowing the
    // slot is enough to get from the pointer back to the object. Naming the wrong slot would give
    // a wrong address.
    object = component_of<slot_component>(component);
  }
  ~Instance() {
    if (component != nullptr) release(component);
  }
  PluginState& state() { return *object->state; }
  // Formed from the slot's address, without a query. No reference is added, so the caller must not
  // release the result; the same goes for `controller()`.
  void* processor() { return &object->tables[slot_audio_processor]; }
  void* controller() { return &object->tables[slot_edit_controller]; }
  // The setup names 32-bit samples in every test, including the one that later sends 64-bit
  // blocks: there the sample size comes from the block's own ProcessData.
  tresult setup(double rate, std::int32_t max_block) {
    ProcessSetup s{kRealtime, kSample32, max_block, rate};
    return t<AudioProcessorTable>(processor()).setupProcessing(processor(), &s);
  }
  tresult process(ProcessData& d) {
    return t<AudioProcessorTable>(processor()).process(processor(), &d);
  }
};

TEST(Vst3Factory, InformationAndClasses) {
  void* a = new_plugin_factory();
  void* b = new_plugin_factory();
  EXPECT_NE(a, b);
  // addRef and release return the count after the change: a new factory starts at 1, goes to 2
  // here and is back at 1 on the next line.
  EXPECT_EQ(t<FUnknownTable>(a).addRef(a), 2u);
  EXPECT_EQ(release(a), 1u);
  const auto& f = t<PluginFactoryTable>(a);
  PFactoryInfo info{};
  ASSERT_EQ(f.getFactoryInfo(a, &info), kResultOk);
  EXPECT_STREQ(info.vendor, "Umberlight");
  EXPECT_EQ(info.flags, kUnicode);
  EXPECT_EQ(f.countClasses(a), 2);
  PClassInfo ci{};
  // The index is zero-based, so with two classes 2 is the first one out of range.
  EXPECT_EQ(f.getClassInfo(a, 2, &ci), kInvalidArgument);
  struct Case {
    int index;
    const char* category;
    const char* sub;
    const Uid& cid;
  } cases[] = {{0, "Audio Module Class", "Fx|Pitch Shift", effect_class_id},
               {1, "ARA Main Factory Class", "", ara_class_id}};
  // The query adds a reference to the factory, which is why f2 is released separately from a at
  // the end.
  void* f2 = query(a, iid_plugin_factory2);
  ASSERT_NE(f2, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    ASSERT_EQ(f.getClassInfo(a, c.index, &ci), kResultOk);
    EXPECT_EQ(std::memcmp(ci.cid, c.cid.data(), 16), 0);
    EXPECT_STREQ(ci.category, c.category);
    EXPECT_STREQ(ci.name, "Norvane - Vantone");
    EXPECT_EQ(ci.cardinality, kManyInstances);
    PClassInfo2 c2;
    // The record is filled with 0xAB so that zeros already in memory cannot hide a string the
    // factory left unterminated or a field it did not set.
    std::memset(&c2, 0xAB, sizeof c2);
    ASSERT_EQ(t<PluginFactoryTable>(f2).getClassInfo2(f2, c.index, &c2), kResultOk);
    EXPECT_STREQ(c2.subCategories, c.sub);
    EXPECT_STREQ(c2.version, "0.6.3");
    EXPECT_STREQ(c2.sdkVersion, "VST 3.7.0");
    EXPECT_EQ(c2.classFlags, 0u);
    // The class name is far shorter than its field, so a zero in the last byte shows that the rest
    // of the field was written too and no 0xAB is left there.
    EXPECT_EQ(c2.name[63], '\0');
  }
  EXPECT_EQ(t<PluginFactoryTable>(f2).getClassInfo2(f2, -1, nullptr), kInvalidArgument);
  EXPECT_EQ(query(a, iid_plugin_factory3), nullptr);
  release(f2);
  release(a);
  release(b);
}

TEST(Vst3Factory, CreateInstanceChecksIdentifiers) {
  void* f = new_plugin_factory();
  const auto& table = t<PluginFactoryTable>(f);
  // Starts as a non-null dummy, so the null check after the refused call proves that
  // createInstance clears the output when it fails.
  void* obj = reinterpret_cast<void*>(1);
  Uid bad = effect_class_id;
  // One differing byte must be enough for a refusal. Byte 7 is changed here, then byte 6 on a
  // fresh copy, so each is tested alone.
  bad[7] = 1;
  EXPECT_EQ(table.createInstance(f, id(bad), id(iid_component), &obj), kInvalidArgument);
  EXPECT_EQ(obj, nullptr);
  bad = effect_class_id;
  bad[6] = 3;
  EXPECT_EQ(table.createInstance(f, id(bad), id(iid_component), &obj), kInvalidArgument);
  // An interface the component lacks: nothing stays alive.
  EXPECT_EQ(table.createInstance(f, id(effect_class_id), id(iid_plug_view), &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  // The ARA class: an IMainFactory.
  ASSERT_EQ(table.createInstance(f, id(ara_class_id), id(iid_ara_main_factory), &obj), kResultOk);
  // The pointers themselves are compared: the host must get the one factory record, not an equal
  // copy of it.
  EXPECT_EQ(t<AraMainFactoryTable>(obj).getFactory(obj), plugin::ara_factory());
  // A count of 0 shows that createInstance handed out exactly one reference and kept none.
  EXPECT_EQ(release(obj), 0u);
  release(f);
}

TEST(Vst3Instance, EveryInterfaceReachesOneObject) {
  Instance inst;
  const Uid* iids[] = {&iid_funknown,
                       &iid_plugin_base,
                       &iid_component,
                       &iid_audio_processor,
                       &iid_process_context_requirements,
                       &iid_edit_controller,
                       &iid_info_listener,
                       &iid_ara_plugin_entry_point,
                       &iid_ara_plugin_entry_point2};
  // Each round takes two references, one for p and one for the component pointer queried back from
  // p. Both are returned through p, which works because all interfaces share the object's one
  // count. The count of 1 checked after the loop shows that this balances, and that the failed
  // view query added nothing.
  for (const Uid* iid : iids) {
    void* p = query(inst.component, *iid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(component_of<slot_component>(query(p, iid_component)), inst.object);
    release(p);
    release(p);
  }
  EXPECT_EQ(query(inst.component, iid_plug_view), nullptr);
  EXPECT_EQ(inst.object->refs.load(), 1u);
  void* req = query(inst.component, iid_process_context_requirements);
  EXPECT_EQ(t<ProcessContextRequirementsTable>(req).getProcessContextRequirements(req), 1092u);
  release(req);
  // No binding without roles; the ARA entry point hands out the factory record.
  void* entry = query(inst.component, iid_ara_plugin_entry_point2);
  // The older call carries no roles at all, so it yields null. The call with roles is refused here
  // as well, because its document controller is null.
  EXPECT_EQ(t<AraPlugInEntryPointTable>(entry).bindToDocumentController(entry, nullptr), nullptr);
  EXPECT_EQ(
      t<AraPlugInEntryPointTable>(entry).bindToDocumentControllerWithRoles(entry, nullptr, 7, 7),
      nullptr);
  release(entry);
  // The controller starts the threads once; the component's initialize adds nothing.
  EXPECT_EQ(t<EditControllerTable>(inst.controller()).base.initialize(inst.controller(), nullptr),
            kResultOk);
  EXPECT_EQ(t<ComponentTable>(inst.component).base.initialize(inst.component, nullptr), kResultOk);
  EXPECT_TRUE(inst.state().worker.has_value());
  // Once the controller's initialize has run, `worker` is filled and `pending_worker` is empty,
  // and the second initialize through the component leaves it that way.
  EXPECT_FALSE(inst.state().pending_worker.has_value());
  EXPECT_EQ(t<EditControllerTable>(inst.controller()).getParameterCount(inst.controller()), 0);
}

TEST(Vst3Instance, BusesAndArrangements) {
  Instance inst;
  const auto& c = t<ComponentTable>(inst.component);
  EXPECT_EQ(c.getBusCount(inst.component, kAudio, kInput), 1);
  EXPECT_EQ(c.getBusCount(inst.component, kEvent, kOutput), 0);
  BusInfo bus{};
  ASSERT_EQ(c.getBusInfo(inst.component, kAudio, kOutput, 0, &bus), kResultOk);
  EXPECT_EQ(std::u16string(bus.name), u"Output");
  EXPECT_EQ(bus.channelCount, 2);
  EXPECT_EQ(bus.flags, kDefaultActive);
  ASSERT_EQ(c.getBusInfo(inst.component, kAudio, kInput, 0, &bus), kResultOk);
  EXPECT_EQ(std::u16string(bus.name), u"Input");
  EXPECT_EQ(c.getBusInfo(inst.component, kAudio, kInput, 1, &bus), kInvalidArgument);
  EXPECT_EQ(c.getBusInfo(inst.component, kEvent, kInput, 0, &bus), kInvalidArgument);
  const auto& p = t<AudioProcessorTable>(inst.processor());
  SpeakerArrangement mono = kSpeakerMono, stereo = kStereo, quad = 0x33;
  // The rows spell out the rule: at most one bus each way, each mono or stereo. No input bus at
  // all is accepted, with a null array and a count of 0, and so is a null output array with a
  // count of 1. Four speakers (0x33 has four bits set) are refused on either side, as is a second
  // bus.
  struct Case {
    SpeakerArrangement* in;
    std::int32_t n_in;
    SpeakerArrangement* out;
    std::int32_t n_out;
    tresult want;
  } cases[] = {{&stereo, 1, &stereo, 1, kResultTrue},  {&mono, 1, &stereo, 1, kResultTrue},
               {nullptr, 0, &mono, 1, kResultTrue},    {&quad, 1, &stereo, 1, kResultFalse},
               {&stereo, 1, &quad, 1, kResultFalse},   {&stereo, 2, &stereo, 1, kResultFalse},
               {&stereo, 1, &stereo, 2, kResultFalse}, {&stereo, 1, nullptr, 1, kResultTrue}};
  for (const Case& k : cases)
    EXPECT_EQ(p.setBusArrangements(inst.processor(), k.in, k.n_in, k.out, k.n_out), k.want);
  SpeakerArrangement arr = 0;
  // The mono output accepted in the third row does not show here: after the whole run of requests
  // the output bus reports stereo.
  EXPECT_EQ(p.getBusArrangement(inst.processor(), kOutput, 0, &arr), kResultOk);
  EXPECT_EQ(arr, kStereo);
  // The answer for 64-bit samples is no, yet process still handles such blocks correctly when a
  // host sends them; SixtyFourBitBuffersAndNonFiniteInput relies on that.
  EXPECT_EQ(p.canProcessSampleSize(inst.processor(), kSample64), kResultFalse);
  EXPECT_EQ(p.canProcessSampleSize(inst.processor(), kSample32), kResultTrue);
}

// One block of pass-through, in place or into separate buffers.
struct Block {
  // The vectors own the samples, while the pointer arrays, the buses and `data` point into this
  // same struct. A copied Block would therefore still refer to the original's buffers, so use it
  // where it was built. Tests redirect single channels by changing `in_ptrs` and `out_ptrs`, which
  // the buses see at once.
  std::vector<float> in[2], out[2];
  float* in_ptrs[2];
  float* out_ptrs[2];
  AudioBusBuffers in_bus{}, out_bus{};
  ProcessData data{};
  // `seed` shifts the start of the sine, and channel 1 runs at twice the rate of channel 0, so
  // swapped channels or a stale block show up as wrong values. With seed 7 the first samples are
  // sin(0.007) and sin(0.014).
  Block(std::size_t frames, bool in_place, std::uint64_t seed) {
    for (int c = 0; c < 2; ++c) {
      in[c].resize(frames);
      // 99 lies far outside the sine's range of -1 to 1, so a sample that process left alone is
      // easy to tell from one it wrote.
      out[c].assign(frames, 99.0f);
      for (std::size_t f = 0; f < frames; ++f)
        in[c][f] = std::sin(0.001f * static_cast<float>(f + seed) * static_cast<float>(c + 1));
      in_ptrs[c] = in[c].data();
      out_ptrs[c] = in_place ? in[c].data() : out[c].data();
    }
    in_bus.numChannels = 2;
    in_bus.channelBuffers32 = in_ptrs;
    out_bus.numChannels = 2;
    out_bus.channelBuffers32 = out_ptrs;
    data.symbolicSampleSize = kSample32;
    data.numSamples = static_cast<std::int32_t>(frames);
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in_bus;
    data.outputs = &out_bus;
  }
};

TEST(Vst3Process, PassesInputThroughForEveryBlockSize) {
  for (double rate : {44100.0, 48000.0}) {
    for (bool in_place : {false, true}) {
      Instance inst;
      ASSERT_EQ(inst.setup(rate, 4096), kResultOk);
      EXPECT_EQ(inst.state().shared->sample_rate.load(), static_cast<std::uint64_t>(rate));
      ProcessContext ctx{};
      ctx.state = kPlaying | kTempoValid;
      ctx.tempo = 100.0;
      ctx.sampleRate = rate;
      // One instance takes all 4096 sizes in turn without a new setup, so state carried from one
      // block to the next is exercised along with the odd lengths.
      for (std::size_t frames = 1; frames <= 4096; ++frames) {
        Block b(frames, in_place, frames);
        // Copied before the call, because in place the output overwrites the input it has to be
        // compared with.
        const std::vector<float> want[2] = {b.in[0], b.in[1]};
        // Blocks of even length carry a transport and odd ones carry none, so the context appears
        // and disappears from one block to the next. The samples must pass unchanged either way.
        b.data.processContext = frames % 2 == 0 ? &ctx : nullptr;
        ASSERT_EQ(inst.process(b.data), kResultOk);
        for (int c = 0; c < 2; ++c)
          for (std::size_t f = 0; f < frames; ++f)
            ASSERT_EQ(b.out_ptrs[c][f], want[c][f])
                << "rate " << rate << " in place " << in_place << " frames " << frames;
        // The position also advances over blocks sent without a context, so the transport stays
        // continuous: the block of 2 frames starts at 1, and the block of 4 starts at 1 + 2 + 3 =
        // 6.
        ctx.projectTimeSamples += static_cast<std::int64_t>(frames);
      }
    }
  }
}

TEST(Vst3Process, CrossedAndMissingBuffersAreReadBeforeWritten) {
  Instance inst;
  inst.setup(48000, 512);
  {
    // Input channel 0 is output 1's buffer and the other way round.
    Block b(256, false, 7);
    const std::vector<float> want[2] = {b.in[0], b.in[1]};
    // Writing output 0 destroys input 1, and writing output 1 destroys input 0. The result is
    // right only if both inputs are taken before either output is written; copying channel by
    // channel would leave the same signal in both.
    b.out_ptrs[0] = b.in[1].data();
    b.out_ptrs[1] = b.in[0].data();
    ASSERT_EQ(inst.process(b.data), kResultOk);
    for (std::size_t f = 0; f < 256; ++f) {
      ASSERT_EQ(b.out_ptrs[0][f], want[0][f]);
      ASSERT_EQ(b.out_ptrs[1][f], want[1][f]);
    }
  }
  {
    // Null channel pointers and null channel lists are never followed.
    Block b(256, false, 9);
    b.in_ptrs[1] = nullptr;
    b.out_ptrs[0] = nullptr;
    ASSERT_EQ(inst.process(b.data), kResultOk);
    // Output 1 has a buffer but its input pointer is null, so it must be filled with silence:
    // neither the 99 from before nor a copy of channel 0, since the bus still declares two
    // channels.
    for (float s : b.out[1]) ASSERT_EQ(s, 0.0f);
    // From here each call takes away one more level: the input channel list, the output channel
    // list, then both bus arrays. The bus and channel counts stay as they were, so a count alone
    // must not be taken as proof that the pointer behind it is set.
    b.in_bus.channelBuffers32 = nullptr;
    b.out_ptrs[0] = b.out[0].data();
    ASSERT_EQ(inst.process(b.data), kResultOk);
    b.out_bus.channelBuffers32 = nullptr;
    ASSERT_EQ(inst.process(b.data), kResultOk);
    b.data.inputs = nullptr;
    b.data.outputs = nullptr;
    ASSERT_EQ(inst.process(b.data), kResultOk);
  }
  {
    // Nothing to do: no samples, no outputs.
    Block b(64, false, 1);
    // The counts are cleared one at a time, samples first and then outputs. Both calls succeed,
    // and the 99 still in the buffer shows that nothing was written.
    b.data.numSamples = 0;
    ASSERT_EQ(inst.process(b.data), kResultOk);
    EXPECT_EQ(b.out[0][0], 99.0f);
    b.data.numSamples = 64;
    b.data.numOutputs = 0;
    ASSERT_EQ(inst.process(b.data), kResultOk);
    EXPECT_EQ(b.out[0][0], 99.0f);
    EXPECT_EQ(t<AudioProcessorTable>(inst.processor()).process(inst.processor(), nullptr),
              kInvalidArgument);
  }
}

TEST(Vst3Process, SixtyFourBitBuffersAndNonFiniteInput) {
  Instance inst;
  inst.setup(48000, 1024);
  std::vector<double> in[2], out[2];
  double* in_ptrs[2];
  double* out_ptrs[2];
  for (int c = 0; c < 2; ++c) {
    in[c].resize(300);
    out[c].assign(300, 5.0);
    for (std::size_t f = 0; f < 300; ++f) in[c][f] = 0.25 * std::sin(0.01 * double(f) + c);
    in_ptrs[c] = in[c].data();
    out_ptrs[c] = out[c].data();
  }
  // One bad sample per channel, at different places, so a repair that reached into the other
  // channel would be noticed at the finite samples there.
  in[0][10] = std::nan("");
  in[1][20] = INFINITY;
  AudioBusBuffers ib{}, ob{};
  ib.numChannels = 2;
  ib.channelBuffers64 = in_ptrs;
  ob.numChannels = 2;
  ob.channelBuffers64 = out_ptrs;
  ProcessData d{};
  d.symbolicSampleSize = kSample64;
  d.numSamples = 300;
  d.numInputs = 1;
  d.numOutputs = 1;
  d.inputs = &ib;
  d.outputs = &ob;
  ASSERT_EQ(inst.process(d), kResultOk);
  for (int c = 0; c < 2; ++c) {
    for (std::size_t f = 0; f < 300; ++f) {
      ASSERT_TRUE(std::isfinite(out[c][f]));
      // The bad samples only have to come out finite, with no set value. The finite ones around
      // them must keep their value, so one NaN may not spoil the rest of the block. The tolerance
      // leaves room for a pass through float, whose rounding at amplitudes up to 0.25 is well
      // below 1e-6.
      if (std::isfinite(in[c][f])) {
        ASSERT_NEAR(out[c][f], in[c][f], 1e-6);
      }
    }
  }
  // 32-bit blocks never hand a NaN or an infinity back either.
  Block b(128, true, 3);
  // The block works in place, so the bad values sit in the very buffer that is handed back, and
  // the loop below finds them if they are not replaced.
  b.in[0][5] = std::nanf("");
  b.in[1][6] = -INFINITY;
  ASSERT_EQ(inst.process(b.data), kResultOk);
  for (int c = 0; c < 2; ++c)
    for (float s : b.in[c]) ASSERT_TRUE(std::isfinite(s));
}

TEST(Vst3Process, TransportAndCycle) {
  Instance inst;
  inst.setup(48000, 512);
  Block b(512, false, 0);
  ProcessContext ctx{};
  // At 120 quarter notes a minute and 48000 Hz, a quarter lasts 24000 samples. Musical position 4
  // is then 96000 samples from the origin, which matches `projectTimeSamples`, so the origin is
  // sample 0. The cycle from 0 to 8 quarters becomes samples 0 to 192000.
  ctx.state = kPlaying | kCycleActive | kProjectTimeMusicValid | kTempoValid;
  ctx.projectTimeMusic = 4;
  ctx.cycleStartMusic = 0;
  ctx.cycleEndMusic = 8;
  ctx.tempo = 120;
  ctx.sampleRate = 48000;
  ctx.projectTimeSamples = 96000;
  b.data.processContext = &ctx;
  ASSERT_EQ(inst.process(b.data), kResultOk);
  const CycleSpan cycle = inst.state().shared->cycle.read();
  EXPECT_EQ(cycle.start, 0);
  EXPECT_EQ(cycle.end, 192000);
  EXPECT_EQ(inst.state().shared->host_tempo.load(), 120.0);
  EXPECT_TRUE(inst.state().shared->rolling.load());
  ctx.state = kPlaying | kCycleActive;  // no tempo: 120, no cycle
  // The value is set but its valid flag is not, so 90 must be ignored and the default of 120
  // published instead.
  ctx.tempo = 90;
  ASSERT_EQ(inst.process(b.data), kResultOk);
  EXPECT_EQ(inst.state().shared->host_tempo.load(), 120.0);
  // A start of -1 stands for no cycle; 0 could not, since it is a real start, as the first block
  // shows.
  EXPECT_EQ(inst.state().shared->cycle.read().start, -1);
  b.data.processContext = nullptr;  // no context: tempo 0, not playing
  ASSERT_EQ(inst.process(b.data), kResultOk);
  EXPECT_EQ(inst.state().shared->host_tempo.load(), 0.0);
  EXPECT_FALSE(inst.state().shared->rolling.load());
}

TEST(Vst3State, SaveAndRestoreThroughAStreamOfFewBytes) {
  Instance a;
  MemoryStream saved;
  // The small step makes the stream move only a few bytes per call, so saving has to go on until
  // everything is written. Loading below uses a different step, so the pieces do not line up with
  // the ones written.
  saved.step = 5;
  const auto& c = t<ComponentTable>(a.component);
  ASSERT_EQ(c.getState(a.component, &saved), kResultOk);
  ASSERT_GT(saved.bytes.size(), 100u);
  // The state is a zip archive, and "PK" is how such an archive begins.
  EXPECT_EQ(saved.bytes.substr(0, 2), "PK");
  EXPECT_EQ(c.getState(a.component, nullptr), kResultFalse);

  Instance b;
  MemoryStream in;
  in.bytes = saved.bytes;
  in.step = 3;
  EXPECT_EQ(t<ComponentTable>(b.component).setState(b.component, &in), kResultOk);
  // The read position at the very end shows that setState read the whole stream and did not stop
  // at the first short read.
  EXPECT_EQ(in.at, saved.bytes.size());
  MemoryStream again;
  ASSERT_EQ(t<ComponentTable>(b.component).getState(b.component, &again), kResultOk);
  // Only the sizes are compared, so this does not promise that two saves are equal byte for byte.
  EXPECT_EQ(again.bytes.size(), saved.bytes.size());

  MemoryStream empty;
  // A stream without any bytes is accepted, unlike one whose bytes are not an archive and unlike a
  // null stream, both of which are refused.
  EXPECT_EQ(c.setState(a.component, &empty), kResultOk);
  MemoryStream junk;
  junk.bytes = "not an archive";
  EXPECT_EQ(c.setState(a.component, &junk), kResultFalse);
  EXPECT_EQ(c.setState(a.component, nullptr), kResultFalse);
  MemoryStream refusing;
  // This stream stops taking data partway, and getState has to report that as a failure instead of
  // leaving the host with a cut-off state it believes complete.
  refusing.fail_after = 10;
  EXPECT_EQ(c.getState(a.component, &refusing), kResultFalse);
}

TEST(Vst3Instance, ChannelNameOfAFullBufferIsTakenWhole) {
  Instance inst;
  void* listener = &inst.object->tables[slot_info_listener];
  test::StringAttributes list;
  list.key = "channel name";
  // All 256 units are filled and none is a terminating zero, so reading must end at the buffer's
  // size.
  list.value.assign(256, u'a');
  list.value[255] = u'\xD800';  // an unpaired surrogate
  EXPECT_EQ(t<InfoListenerTable>(listener).setChannelContextInfos(listener, nullptr),
            kInvalidArgument);
  EXPECT_EQ(t<InfoListenerTable>(listener).setChannelContextInfos(listener, &list), kResultOk);
  // The name is shared between threads, so it is read under its mutex. The lock is declared after
  // `inst` and so is released before the instance is torn down.
  std::lock_guard lock(inst.state().shared->channel_name_mutex);
  // The lone surrogate in the last unit becomes U+FFFD, three bytes in UTF-8. The result is 255 +
  // 3 = 258 bytes, which also proves that the last unit was not dropped.
  EXPECT_EQ(inst.state().shared->channel_name, std::string(255, 'a') + "\xEF\xBF\xBD");
}

TEST(Vst3View, SizesNamesAndPlatform) {
  Instance inst;
  const auto& ctl = t<EditControllerTable>(inst.controller());
  // The view's name is matched with its case: "Editor" gives no view, "editor" does.
  EXPECT_EQ(ctl.createView(inst.controller(), "Editor"), nullptr);
  EXPECT_EQ(ctl.createView(inst.controller(), nullptr), nullptr);
  void* view = ctl.createView(inst.controller(), "editor");
  ASSERT_NE(view, nullptr);
  const auto& v = t<PlugViewTable>(view);
  EXPECT_EQ(v.isPlatformTypeSupported(view, "X11EmbedWindowID"), kResultTrue);
  for (const char* other : {"x11embedwindowid", "X11EmbedWindowIDs", "HWND", ""})
    EXPECT_EQ(v.isPlatformTypeSupported(view, other), kResultFalse) << other;
  EXPECT_EQ(v.isPlatformTypeSupported(view, nullptr), kResultFalse);
  ViewRect r{};
  ASSERT_EQ(v.getSize(view, &r), kResultOk);
  EXPECT_EQ(r.right, 1200);
  EXPECT_EQ(r.bottom, 760);
  // A size below the minimum is not refused but raised: 100 by 50 becomes 400 by 300, and getSize
  // reports the raised size.
  ViewRect small{0, 0, 100, 50};
  ASSERT_EQ(v.onSize(view, &small), kResultOk);
  ASSERT_EQ(v.getSize(view, &r), kResultOk);
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 300);
  // The rectangle does not start at 0, so the minimum must apply to width and height and not to
  // the right and bottom edges. Left 10 plus 400 gives 410, and top 20 plus 300 gives 320.
  ViewRect check{10, 20, 110, 120};
  ASSERT_EQ(v.checkSizeConstraint(view, &check), kResultOk);
  EXPECT_EQ(check.right, 410);
  EXPECT_EQ(check.bottom, 320);
  EXPECT_EQ(v.getSize(view, nullptr), kInvalidArgument);
  EXPECT_EQ(v.onSize(view, nullptr), kInvalidArgument);
  // The platform type is a supported one, so the null parent is the reason for the refusal. The
  // removed call that follows succeeds although nothing was attached.
  EXPECT_EQ(v.attached(view, nullptr, "X11EmbedWindowID"), kInvalidArgument);
  EXPECT_EQ(v.removed(view), kResultOk);
  EXPECT_EQ(v.canResize(view), kResultTrue);
  // The view outlives its instance: it still answers, and finds no binding.
  release(inst.component);
  // The reference was given back just above, so the destructor of `inst` must find null here.
  // `inst.object` may no longer be used either.
  inst.component = nullptr;
  EXPECT_EQ(v.getSize(view, &r), kResultOk);
  EXPECT_EQ(v.removed(view), kResultOk);
  EXPECT_EQ(release(view), 0u);
}

// The view has one interface: a host's content-scale interface is not
// answered (the editor takes the X screen's scale itself), no reference is
// handed out, and the view keeps its size. Keys go back to the host.
TEST(Vst3View, AnswersNoContentScaleInterface) {
  Instance inst;
  const auto& ctl = t<EditControllerTable>(inst.controller());
  void* view = ctl.createView(inst.controller(), "editor");
  ASSERT_NE(view, nullptr);
  const auto& v = t<PlugViewTable>(view);
  EXPECT_EQ(v.onKeyDown(view, u' ', 0, 0), kResultFalse);  // the host keeps its keys
  EXPECT_EQ(v.onKeyUp(view, u' ', 0, 0), kResultFalse);
  constexpr Uid content_scale = make_uid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
  // Starts as a valid pointer, so the null check below shows that a refused query clears its
  // output.
  void* out = view;
  EXPECT_EQ(
      v.unknown.queryInterface(view, reinterpret_cast<const char*>(content_scale.data()), &out),
      kNoInterface);
  EXPECT_EQ(out, nullptr);
  // The successful query returns the same pointer and adds a reference, which the next line gives
  // back.
  EXPECT_EQ(query(view, iid_plug_view), view);
  EXPECT_EQ(release(view), 1u);  // only the query above counted
  ViewRect r{};
  ASSERT_EQ(v.getSize(view, &r), kResultOk);
  EXPECT_EQ(r.right, 1200);
  EXPECT_EQ(r.bottom, 760);
  EXPECT_EQ(release(view), 0u);
}

// How many of this process's threads bear `name` as the system keeps it.
std::size_t thread_names_count(const std::string& name) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    if (std::getline(in, comm) && comm == name) ++count;
  }
  return count;
}

TEST(Vst3Instance, FinalReleaseOnTheAudioThreadDoesNotWaitThere) {
  Instance inst;
  t<ComponentTable>(inst.component).base.initialize(inst.component, nullptr);
  // Holding the shared state separately keeps it alive after the component is gone, so its stop
  // flag can still be read at the end.
  std::shared_ptr<EngineShared> shared = inst.state().shared;
  void* component = inst.component;
  // Ownership moves to the local pointer, because the final release has to happen on the other
  // thread and not in the destructor of `inst`.
  inst.component = nullptr;
  std::thread::id audio;
  std::thread([&] {
    audio = std::this_thread::get_id();
    Block b(64, true, 0);
    // A block is processed on this thread first, so the release that follows comes from the thread
    // that does the audio work.
    t<AudioProcessorTable>(&component_of<slot_component>(component)->tables[slot_audio_processor])
        .process(&component_of<slot_component>(component)->tables[slot_audio_processor], &b.data);
    EXPECT_EQ(release(component), 0u);
    // The worker is still running: its join was handed to the teardown thread.
  }).join();
  // The teardown runs on after the release returns, so the checks below have to wait until the
  // handed-over work is done.
  drain_teardowns();
  EXPECT_TRUE(shared->stop.load());
  EXPECT_NE(last_teardown_thread(), audio);
  EXPECT_NE(last_teardown_thread(), std::this_thread::get_id());
  // Named as the system's threads are (a name longer than the system keeps
  // would be refused whole).
  EXPECT_EQ(thread_names_count("nv-teardown"), 1u);
  // The module's exit joins the teardown thread; a later instance starts it again.
  exit_library(2.0);
  EXPECT_EQ(thread_names_count("nv-teardown"), 0u);
  Instance again;
  void* c2 = again.component;
  // Nulling the pointer does not release anything, so `again.state()` still works on the next
  // line. The copy of the shared state has to be taken there, before the thread drops the last
  // reference.
  again.component = nullptr;
  auto shared2 = again.state().shared;
  std::thread([&] {
    Block b(32, true, 0);
    void* proc = &component_of<slot_component>(c2)->tables[slot_audio_processor];
    t<AudioProcessorTable>(proc).process(proc, &b.data);
    release(c2);
  }).join();
  drain_teardowns();
  EXPECT_TRUE(shared2->stop.load());
}

// What matters is whether the variable is set, not what it holds: an empty value turns the trace
// on just as "1" does.
TEST(Vst3Instance, HostTraceLinesOfTheTeardown) {
  struct Case {
    const char* value;  // null: unset
    bool written;
  } cases[] = {{"", true}, {"1", true}, {nullptr, false}};
  for (const Case& c : cases) {
    if (c.value != nullptr)
      ::setenv("NORVANE_VANTONE_HOST_TRACE", c.value, 1);
    else
      ::unsetenv("NORVANE_VANTONE_HOST_TRACE");
    // The capture has to span the instance's whole life, since the lines come from its teardown;
    // the inner braces end that life before the captured text is fetched. No initialize is called,
    // yet all three lines are expected. Their order is not checked.
    testing::internal::CaptureStderr();
    { Instance inst; }
    const std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("NORVANE_VANTONE_HOST_TRACE");
    for (const char* line :
         {"plugin: drop start\n", "plugin: worker joined\n", "plugin: unbound\n"})
      EXPECT_EQ(err.find(line) != std::string::npos, c.written) << line << " in: " << err;
  }
}

}  // namespace
}  // namespace nv::vst3

namespace nv::vst3 {
namespace {

TEST(Vst3Ara, BindingChoosesThePathOfEveryBlock) {
  ara::testing::FakeHost host;
  ASSERT_TRUE(host.create());
  struct Case {
    const char* name;
    std::uint32_t roles;
    bool silent;  // the renderer's path (no regions: silence); else pass-through
  } cases[] = {
      {"playback renderer", 1, true}, {"editor renderer only", 2, false}, {"no roles", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new instance, because an instance can be bound only once, as the second
    // bind below shows by returning null.
    Instance inst;
    inst.setup(48000, 512);
    void* entry = query(inst.component, iid_ara_plugin_entry_point2);
    const auto& e = t<AraPlugInEntryPointTable>(entry);
    // The 7 says which role bits the host knows (1, 2 and 4), and `c.roles` says which of them it
    // assigns. An assignment of 0 is still a valid binding: it returns an extension, and the
    // instance passes its input through.
    const auto* ext = static_cast<const ara::ARAPlugInExtensionInstance*>(
        e.bindToDocumentControllerWithRoles(entry, host.ref(), 7, c.roles));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->structSize, 72u);
    EXPECT_EQ(e.bindToDocumentControllerWithRoles(entry, host.ref(), 7, c.roles), nullptr);
    EXPECT_EQ(e.getFactory(entry), &ara::ara_factory());
    release(entry);
    // Mono input, stereo output, separate buffers.
    Block b(256, false, 11);
    // With a single input channel, pass-through must copy it to both outputs, which is why both
    // are compared with `b.in[0]` below.
    b.in_bus.numChannels = 1;
    ProcessContext ctx{};
    ctx.state = kPlaying;
    b.data.processContext = &ctx;
    ASSERT_EQ(inst.process(b.data), kResultOk);
    for (std::size_t f = 0; f < 256; ++f) {
      ASSERT_EQ(b.out[0][f], c.silent ? 0.0f : b.in[0][f]);
      ASSERT_EQ(b.out[1][f], c.silent ? 0.0f : b.in[0][f]);
    }
    // The editor's note audition is heard on every path: once its gain ramp
    // is through, the block is the excerpt.
    plugin::fixture::publish_monitor_excerpt(inst.state().shared->monitor, 0.25f);
    // Four blocks of 256 frames give the ramp 1024 frames to finish, and only the last sample of
    // the last block is checked. The input is still present, at about 0.26 there, so a result of
    // 0.25 in the pass-through cases means that the excerpt replaces the input and is not added to
    // it.
    for (int k = 0; k < 4; ++k) ASSERT_EQ(inst.process(b.data), kResultOk);
    EXPECT_FLOAT_EQ(b.out[0][255], 0.25f);
    EXPECT_FLOAT_EQ(b.out[1][255], 0.25f);
  }
  // The instances of the loop are gone by now, so no bound component outlives the host's document.
  host.destroy();
}

}  // namespace
}  // namespace nv::vst3
