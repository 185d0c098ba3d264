// The CLAP module driven by our own small host: entry, factories, the
// plug-in's extensions, state framing and processing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ara/binding.hpp"
#include "ara/factory.hpp"
#include "ara/fake_host.hpp"
#include "clap/plugin.hpp"
#include "plugin-gui/monitor_excerpt.hpp"

namespace nv::clap {
namespace {

// Usage statistics stay off in the tests.
const int quiet_usage = (::setenv("NORVANE_VANTONE_DEV_TREE", "1", 0), 0);
// No display: the screen's scale is 1, whatever the machine's desktop asks.
const int no_display = (::unsetenv("DISPLAY"), 0);

// Fetches the factory through the module's entry, the way a host does. The entry hands out an
// untyped pointer, so the id and the cast type have to match.
const clap_plugin_factory* plugin_factory() {
  return static_cast<const clap_plugin_factory*>(entry.get_factory("clap.plugin-factory"));
}

// A host with a track name, or without any extension.
struct Host {
  clap_host host{};
  bool with_track = false;
  static bool track_get(const clap_host* h, clap_track_info* info) {
    (void)h;
    info->flags = CLAP_TRACK_INFO_HAS_TRACK_NAME;
    // Byte 0xFF cannot occur in UTF-8, so this name shows how the plug-in treats malformed text
    // from a host.
    std::strcpy(info->name, "Lead \xFFvoice");
    return true;
  }
  static const void* ext(const clap_host* h, const char* id) {
    static const clap_host_track_info track = {&track_get};
    // The callback gets just the C struct; host_data leads back to the Host that owns it.
    const Host* self = static_cast<const Host*>(h->host_data);
    return self->with_track && std::strcmp(id, "clap.track-info/1") == 0 ? &track : nullptr;
  }
  // host_data keeps the address of this object, so a Host has to stay where it was built. Plugin
  // holds it as a member for that reason.
  Host() {
    host.version = {1, 2, 2};
    host.host_data = this;
    host.name = "test host";
    host.get_extension = &ext;
  }
};

// Owns one plug-in instance together with the host it was created for. The destructor body runs
// before the members go, so the plug-in is destroyed while its host still exists.
struct Plugin {
  Host host;
  const clap_plugin* p = nullptr;
  explicit Plugin(bool track = false) {
    // Set before create_plugin, so the answer about the track is the same at whatever moment the
    // plug-in asks.
    host.with_track = track;
    p = plugin_factory()->create_plugin(plugin_factory(), &host.host, plugin_id);
    // A constructor cannot use the ASSERT macros, which return from the function, so this is an
    // EXPECT.
    EXPECT_NE(p, nullptr);
  }
  ~Plugin() { p->destroy(p); }
  // Reaches the object behind the C interface, for values that the interface does not report.
  ClapPlugin& state() { return *plugin_of(p); }
  // The caller picks the struct that belongs to the id; the cast cannot detect a wrong pair.
  template <class Ext>
  const Ext* ext(const char* id) {
    return static_cast<const Ext*>(p->get_extension(p, id));
  }
};

TEST(ClapEntry, FactoriesAndDescriptor) {
  EXPECT_EQ(entry.version.major, 1u);
  EXPECT_EQ(entry.version.minor, 2u);
  EXPECT_TRUE(entry.init("/somewhere"));
  for (const char* id :
       {"clap.plugin-factory", "org.ara-audio.ara.factory/2", "org.ara-audio.ara.factory.draft/2"})
    EXPECT_NE(entry.get_factory(id), nullptr) << id;
  // Near misses: the right id with a suffix, nothing at all, and a mere prefix of it. The lookup
  // has to compare whole ids.
  for (const char* id : {"clap.plugin-factory/2", "", "clap.plugin"})
    EXPECT_EQ(entry.get_factory(id), nullptr) << id;
  const clap_plugin_factory* f = plugin_factory();
  EXPECT_EQ(f->get_plugin_count(f), 1u);
  // With a count of 1 the valid index is 0, so index 1 is the first one past the end and gives
  // null.
  EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
  const clap_plugin_descriptor* d = f->get_plugin_descriptor(f, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->id, "com.umberlight.norvane-vantone");
  EXPECT_STREQ(d->plugin_version, "0.1.0");
  EXPECT_STREQ(d->features[2], "ara:supported");
  // The feature list ends with a null pointer; a host walks it until it meets that entry.
  EXPECT_EQ(d->features[3], nullptr);
  Host host;
  // One character too many, one too few, and empty: none may create an instance.
  for (const char* id : {"com.umberlight.norvane-vantone2", "com.umberlight.norvane-vanton", ""})
    EXPECT_EQ(f->create_plugin(f, &host.host, id), nullptr) << id;
  const auto* ara =
      static_cast<const clap_ara_factory*>(entry.get_factory("org.ara-audio.ara.factory/2"));
  EXPECT_EQ(ara->get_factory_count(ara), 1u);
  EXPECT_EQ(ara->get_ara_factory(ara, 1), nullptr);
  // The ARA factory names the plug-in it belongs to by the same id that create_plugin accepts,
  // which lets a host pair the two.
  EXPECT_STREQ(ara->get_plugin_id(ara, 0), plugin_id);
  EXPECT_EQ(ara->get_plugin_id(ara, 1), nullptr);
}

TEST(ClapPlugin, ExtensionsAndPorts) {
  // Neither init nor activate has been called here, so the extensions must answer on a freshly
  // created instance.
  Plugin plug;
  for (const char* id :
       {"clap.gui", "clap.state", "clap.render", "clap.latency", "clap.audio-ports",
        "clap.audio-ports-config", "clap.track-info/1", "clap.track-info.draft/1",
        "org.ara-audio.ara.pluginextension/2", "org.ara-audio.ara.pluginextension.draft/2"})
    EXPECT_NE(plug.p->get_extension(plug.p, id), nullptr) << id;
  for (const char* id : {"clap.params", "clap.gui.x", "clap.note-ports"})
    EXPECT_EQ(plug.p->get_extension(plug.p, id), nullptr) << id;

  const auto* ports = plug.ext<clap_plugin_audio_ports>("clap.audio-ports");
  const auto* configs = plug.ext<clap_plugin_audio_ports_config>("clap.audio-ports-config");
  clap_audio_port_info info{};
  // The third argument of get is is_input. Before any select the port reports the stereo layout.
  ASSERT_TRUE(ports->get(plug.p, 0, true, &info));
  EXPECT_STREQ(info.name, "Input");
  EXPECT_EQ(info.channel_count, 2u);
  EXPECT_STREQ(info.port_type, "stereo");
  EXPECT_FALSE(ports->get(plug.p, 1, false, &info));
  EXPECT_EQ(configs->count(plug.p), 2u);
  clap_audio_ports_config c{};
  ASSERT_TRUE(configs->get(plug.p, 1, &c));
  EXPECT_STREQ(c.name, "Mono");
  EXPECT_EQ(c.main_output_channel_count, 1u);
  EXPECT_FALSE(configs->get(plug.p, 2, &c));
  // Index 2 equals the count and is refused; the valid select that follows still works.
  EXPECT_FALSE(configs->select(plug.p, 2));
  // Selecting configuration 1 changes what the audio-ports extension reports afterwards: the same
  // port 0 goes from two channels to one.
  ASSERT_TRUE(configs->select(plug.p, 1));
  ASSERT_TRUE(ports->get(plug.p, 0, false, &info));
  EXPECT_STREQ(info.name, "Output");
  EXPECT_EQ(info.channel_count, 1u);
  EXPECT_STREQ(info.port_type, "mono");

  const auto* gui = plug.ext<clap_plugin_gui>("clap.gui");
  EXPECT_TRUE(gui->is_api_supported(plug.p, "x11", false));
  // The last argument asks for a floating window; the plug-in offers X11 embedding alone.
  EXPECT_FALSE(gui->is_api_supported(plug.p, "x11", true));
  EXPECT_FALSE(gui->is_api_supported(plug.p, "win32", false));
  std::uint32_t w = 100, h = 100;
  // adjust_size raises a size below the minimum: 100 by 100 becomes 400 by 300.
  ASSERT_TRUE(gui->adjust_size(plug.p, &w, &h));
  EXPECT_EQ(w, 400u);
  EXPECT_EQ(h, 300u);
  // Each side is limited by itself. The width 10 is raised to 400, while the height 2000 is kept.
  ASSERT_TRUE(gui->set_size(plug.p, 10, 2000));
  ASSERT_TRUE(gui->get_size(plug.p, &w, &h));
  EXPECT_EQ(w, 400u);
  EXPECT_EQ(h, 2000u);
  // Names the right window system but carries a zero handle, which set_parent must refuse just
  // like a null window.
  clap_window none{"x11", {nullptr}};
  EXPECT_FALSE(gui->set_parent(plug.p, nullptr));
  EXPECT_FALSE(gui->set_parent(plug.p, &none));
  // show and hide succeed even though no parent was accepted.
  EXPECT_TRUE(gui->show(plug.p));
  EXPECT_TRUE(gui->hide(plug.p));
  // The host's scale is refused and changes nothing: the sizes stay the
  // host's own pixels.
  for (const double scale : {2.0, 1.5, 1.0, 0.0, std::nan("")})
    EXPECT_FALSE(gui->set_scale(plug.p, scale)) << scale;
  ASSERT_TRUE(gui->get_size(plug.p, &w, &h));
  EXPECT_EQ(w, 400u);
  EXPECT_EQ(h, 2000u);
  w = h = 100;
  ASSERT_TRUE(gui->adjust_size(plug.p, &w, &h));
  EXPECT_EQ(w, 400u);
  EXPECT_EQ(h, 300u);
  // An odd width above the minimum comes back unchanged, so sizes are neither rounded nor tied to
  // a fixed shape.
  ASSERT_TRUE(gui->set_size(plug.p, 1001, 700));
  ASSERT_TRUE(gui->get_size(plug.p, &w, &h));
  EXPECT_EQ(w, 1001u);
  EXPECT_EQ(h, 700u);
  EXPECT_EQ(plug.ext<clap_plugin_latency>("clap.latency")->get(plug.p), 0u);
  const auto* render = plug.ext<clap_plugin_render>("clap.render");
  EXPECT_FALSE(render->has_hard_realtime_requirement(plug.p));
  EXPECT_TRUE(render->set(plug.p, CLAP_RENDER_OFFLINE));
  EXPECT_TRUE(plug.state().offline.load());
  const auto* ara = plug.ext<clap_ara_plugin_extension>("org.ara-audio.ara.pluginextension/2");
  // Without a document controller there is nothing to bind to, and the answer is null whatever the
  // roles say.
  EXPECT_EQ(ara->bind_to_document_controller(plug.p, nullptr, 7, 7), nullptr);
}

TEST(ClapPlugin, InitStartsOnceAndReadsTheTrackName) {
  Plugin plug(true);
  EXPECT_FALSE(plug.state().usage);
  ASSERT_TRUE(plug.p->init(plug.p));
  // After init the worker sits in worker and pending_worker is empty. A second init must still
  // report success.
  EXPECT_TRUE(plug.state().worker.has_value());
  EXPECT_FALSE(plug.state().pending_worker.has_value());
  ASSERT_TRUE(plug.p->init(plug.p));
  // The channel name is shared state with its own mutex, which is held here even for reading.
  std::lock_guard lock(plug.state().shared->channel_name_mutex);
  // The single bad byte has become EF BF BD, the UTF-8 form of the replacement character U+FFFD;
  // the text around it is kept.
  EXPECT_EQ(plug.state().shared->channel_name, "Lead \xEF\xBF\xBDvoice");
}

// Streams that move a few bytes per call.
struct Stream {
  std::string bytes;
  std::size_t at = 0;
  // With a step of 3, a reader that wants the 8-byte length gets 3, 3 and then 2 bytes, so save
  // and load have to loop over partial transfers.
  std::size_t step = 3;
  // Both stream structs hold the address of this object, so a Stream must not be copied; the tests
  // copy its bytes instead.
  clap_ostream out{this, &write};
  clap_istream in{this, &read};
  static std::int64_t write(const clap_ostream* s, const void* b, std::uint64_t n) {
    Stream* self = static_cast<Stream*>(s->ctx);
    const std::size_t k = std::min<std::size_t>(n, self->step);
    self->bytes.append(static_cast<const char*>(b), k);
    return static_cast<std::int64_t>(k);
  }
  static std::int64_t read(const clap_istream* s, void* b, std::uint64_t n) {
    Stream* self = static_cast<Stream*>(s->ctx);
    // The third term keeps the read inside the data. At the end it is 0, and a return of 0 is how
    // CLAP signals the end of a stream.
    const std::size_t k = std::min<std::size_t>({n, self->step, self->bytes.size() - self->at});
    std::memcpy(b, self->bytes.data() + self->at, k);
    self->at += k;
    return static_cast<std::int64_t>(k);
  }
};

TEST(ClapPlugin, StateIsLengthFramed) {
  Plugin a;
  const auto* state = a.ext<clap_plugin_state>("clap.state");
  Stream s;
  ASSERT_TRUE(state->save(a.p, &s.out));
  ASSERT_GT(s.bytes.size(), 8u);
  std::uint64_t n = 0;
  // The length is little-endian, so the loop starts at the most significant byte. Bytes 2C 01
  // followed by zeros give 0x012C, which is 300.
  for (int k = 7; k >= 0; --k) n = (n << 8) | static_cast<unsigned char>(s.bytes[k]);
  EXPECT_EQ(n, s.bytes.size() - 8);
  // The body opens with the two letters that begin a ZIP archive.
  EXPECT_EQ(s.bytes.substr(8, 2), "PK");
  Plugin b;
  Stream in;
  in.bytes = s.bytes;
  EXPECT_TRUE(b.ext<clap_plugin_state>("clap.state")->load(b.p, &in.in));
  // Four refusals: 3 of the 8 length bytes; a length of 0xC0000000 with no body; 16 bytes
  // announced but 2 delivered; and a complete body that is no archive. The explicit sizes are
  // needed because the literals contain zero bytes.
  struct Case {
    const char* name;
    std::string bytes;
  } refused[] = {{"short length", std::string("\x05\x00\x00", 3)},
                 {"3 GiB", std::string("\x00\x00\x00\xC0\x00\x00\x00\x00", 8)},
                 {"short body", std::string("\x10\x00\x00\x00\x00\x00\x00\x00PK", 10)},
                 {"not an archive", std::string("\x04\x00\x00\x00\x00\x00\x00\x00junk", 12)}};
  for (const Case& c : refused) {
    Stream bad;
    bad.bytes = c.bytes;
    EXPECT_FALSE(state->load(a.p, &bad.in)) << c.name;
  }
  // A complete length of zero with no body is accepted, unlike a length that is cut short.
  Stream empty;
  empty.bytes = std::string(8, '\0');
  EXPECT_TRUE(state->load(a.p, &empty.in));
  // A stream without a write callback makes save return false.
  clap_ostream no_write{nullptr, nullptr};
  EXPECT_FALSE(state->save(a.p, &no_write));
}

// One stereo block with the CLAP structs wired to its own vectors. The structs point into this
// object, so it has to stay in place while process runs.
struct ClapBlock {
  std::vector<float> in[2], out[2];
  float* in_ptrs[2];
  float* out_ptrs[2];
  clap_audio_buffer ib{}, ob{};
  clap_process proc{};
  ClapBlock(std::size_t frames, bool in_place) {
    for (int c = 0; c < 2; ++c) {
      in[c].resize(frames);
      // The input stays within 0.5 of zero, so a 7 in the output marks a sample that nobody wrote.
      out[c].assign(frames, 7.0f);
      // The channels are one radian apart in phase, so swapped channels would not compare equal.
      for (std::size_t f = 0; f < frames; ++f)
        in[c][f] = 0.5f * std::cos(0.003f * static_cast<float>(f) + static_cast<float>(c));
      in_ptrs[c] = in[c].data();
      // In place, the outputs share the input's memory and the out vectors keep their 7s.
      out_ptrs[c] = in_place ? in[c].data() : out[c].data();
    }
    ib.data32 = in_ptrs;
    ib.channel_count = 2;
    ob.data32 = out_ptrs;
    ob.channel_count = 2;
    proc.frames_count = static_cast<std::uint32_t>(frames);
    proc.audio_inputs = &ib;
    proc.audio_outputs = &ob;
    proc.audio_inputs_count = 1;
    proc.audio_outputs_count = 1;
  }
};

TEST(ClapPlugin, ProcessesEveryBlockSizeInPlaceAndSeparate) {
  for (double rate : {44100.0, 48000.0}) {
    for (bool in_place : {false, true}) {
      Plugin plug;
      ASSERT_TRUE(plug.p->activate(plug.p, rate, 1, 4096));
      clap_event_transport t{};
      t.flags = CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_TEMPO;
      t.tempo = 96;
      // Covers each length up to the 4096 frames announced to activate.
      for (std::size_t frames = 1; frames <= 4096; ++frames) {
        ClapBlock b(frames, in_place);
        // Copied before process, because an in-place run writes over the input.
        const std::vector<float> want[2] = {b.in[0], b.in[1]};
        // Every third length carries a transport and the others pass null, so both paths see many
        // block sizes.
        b.proc.transport = frames % 3 == 0 ? &t : nullptr;
        ASSERT_EQ(plug.p->process(plug.p, &b.proc), CLAP_PROCESS_CONTINUE);
        // The comparison is exact: an unbound plug-in passes the samples through without any
        // rounding.
        for (int c = 0; c < 2; ++c)
          for (std::size_t f = 0; f < frames; ++f)
            ASSERT_EQ(b.out_ptrs[c][f], want[c][f])
                << "rate " << rate << " in place " << in_place << " frames " << frames;
      }
    }
  }
}

TEST(ClapPlugin, TransportAndCrossedBuffers) {
  Plugin plug;
  plug.p->activate(plug.p, 48000, 1, 256);
  ClapBlock b(256, false);
  clap_event_transport t{};
  t.flags = CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_LOOP_ACTIVE;
  t.tempo = 120;
  // The position is filled in, but its timeline flag is still missing, so it must not be used.
  t.song_pos_seconds = 2 * sectime_factor;
  b.proc.transport = &t;
  ASSERT_EQ(plug.p->process(plug.p, &b.proc), CLAP_PROCESS_CONTINUE);
  // Without the seconds timeline the position is 0, and a loop without the
  // beats timeline is no cycle.
  EXPECT_EQ(plug.state().shared->host_position.load(), 256);
  // A start of -1 stands for no cycle.
  EXPECT_EQ(plug.state().shared->cycle.read().start, -1);
  t.flags |= CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_BEATS_TIMELINE;
  t.song_pos_beats = 4 * beattime_factor;
  t.loop_start_beats = 0;
  t.loop_end_beats = 8 * beattime_factor;
  ASSERT_EQ(plug.p->process(plug.p, &b.proc), CLAP_PROCESS_CONTINUE);
  // 2 seconds at 48000 Hz are 96000 samples, and the stored position lies one block of 256 further
  // on.
  EXPECT_EQ(plug.state().shared->host_position.load(), 96000 + 256);
  EXPECT_EQ(plug.state().shared->cycle.read().start, 0);
  // 8 beats at 120 per minute last 4 seconds, which is 192000 samples at 48000 Hz.
  EXPECT_EQ(plug.state().shared->cycle.read().end, 192000);
  // Crossed in-place channels, and a block longer than the copies: read in place.
  ClapBlock x(256, false);
  const std::vector<float> want[2] = {x.in[0], x.in[1]};
  // Output 0 now lies in input 1's memory and the reverse. Copying channel by channel would
  // overwrite input 1 before it is read.
  x.out_ptrs[0] = x.in[1].data();
  x.out_ptrs[1] = x.in[0].data();
  ASSERT_EQ(plug.p->process(plug.p, &x.proc), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(x.in[1], want[0]);
  EXPECT_EQ(x.in[0], want[1]);
  // 9000 frames also exceed the maximum of 256 given to activate; the samples must still come
  // through unchanged.
  ClapBlock big(9000, true);
  const std::vector<float> big_want = big.in[0];
  ASSERT_EQ(plug.p->process(plug.p, &big.proc), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(big.in[0], big_want);
  // Nothing to do.
  ClapBlock none(16, false);
  // The buffers are valid and the frame count is 0, so the output has to keep its 7s.
  none.proc.frames_count = 0;
  ASSERT_EQ(plug.p->process(plug.p, &none.proc), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(none.out[0][0], 7.0f);
  // Non-finite input never leaves as such.
  ClapBlock nan(64, true);
  // One NaN and one infinity, in different channels, so both kinds and both channels are checked.
  nan.in[0][3] = std::nanf("");
  nan.in[1][4] = INFINITY;
  ASSERT_EQ(plug.p->process(plug.p, &nan.proc), CLAP_PROCESS_CONTINUE);
  for (int c = 0; c < 2; ++c)
    for (float s : nan.in[c]) ASSERT_TRUE(std::isfinite(s));
}

}  // namespace
}  // namespace nv::clap

namespace nv::clap {
namespace {

// Each plug-in lives in its own inner block and is gone before the document is destroyed at the
// end.
TEST(ClapAra, BindingThroughTheExtension) {
  ara::testing::FakeHost host;
  ASSERT_TRUE(host.create());
  {
    Plugin plug;
    // Activated before the bind, so the binding has to take over the rate that is already known;
    // host_rate is checked for it below.
    plug.p->activate(plug.p, 44100, 1, 512);
    const auto* ext = plug.ext<clap_ara_plugin_extension>("org.ara-audio.ara.pluginextension/2");
    // Compares addresses: the extension must hand out the very same factory object.
    EXPECT_EQ(ext->get_factory(plug.p), &ara::ara_factory());
    // The last two arguments are the known and the assigned roles. Assigning 2 yields an editor
    // renderer and no playback renderer, as the checks below show.
    const auto* inst = static_cast<const ara::ARAPlugInExtensionInstance*>(
        ext->bind_to_document_controller(plug.p, host.ref(), 7, 2));
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->playbackRendererInterface, nullptr);
    EXPECT_NE(inst->editorRendererInterface, nullptr);
    // An instance binds once; a second attempt returns null.
    EXPECT_EQ(ext->bind_to_document_controller(plug.p, host.ref(), 7, 2), nullptr);
    EXPECT_EQ(plug.state().binding.load()->host_rate.load(), 44100.0);
    // Bound without the playback role: a mono input reaches both outputs.
    ClapBlock b(128, false);
    b.ib.channel_count = 1;
    ASSERT_EQ(plug.p->process(plug.p, &b.proc), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(b.out[0], b.in[0]);
    EXPECT_EQ(b.out[1], b.in[0]);
    // The editor's note audition is heard (the block is the excerpt once its
    // gain ramp is through).
    plugin::fixture::publish_monitor_excerpt(plug.state().shared->monitor, 0.25f);
    // Four blocks of 128 frames give the gain ramp time to finish, and the last sample is then
    // compared.
    for (int k = 0; k < 4; ++k) ASSERT_EQ(plug.p->process(plug.p, &b.proc), CLAP_PROCESS_CONTINUE);
    EXPECT_FLOAT_EQ(b.out[1].back(), 0.25f);
  }
  {
    Plugin plug;
    const auto* ext = plug.ext<clap_ara_plugin_extension>("org.ara-audio.ara.pluginextension/2");
    // Role 1 makes the instance a playback renderer. Its output is then silence where the input
    // would otherwise pass through.
    ASSERT_NE(ext->bind_to_document_controller(plug.p, host.ref(), 7, 1), nullptr);
    ClapBlock b(128, false);
    clap_event_transport t{};
    t.flags = CLAP_TRANSPORT_IS_PLAYING;
    b.proc.transport = &t;
    ASSERT_EQ(plug.p->process(plug.p, &b.proc), CLAP_PROCESS_CONTINUE);
    for (float s : b.out[0]) ASSERT_EQ(s, 0.0f);  // the renderer: no regions yet
    plugin::fixture::publish_monitor_excerpt(plug.state().shared->monitor, 0.25f);
    // The audition is also heard on a playback renderer that has no regions to play.
    for (int k = 0; k < 4; ++k) ASSERT_EQ(plug.p->process(plug.p, &b.proc), CLAP_PROCESS_CONTINUE);
    EXPECT_FLOAT_EQ(b.out[0].back(), 0.25f);
  }
  host.destroy();
}

}  // namespace
}  // namespace nv::clap
