-- Makes an Ardour session on the dummy back end: one stereo track (two
-- inputs, so that the panner is the same with and without the plug-in) fed by the
-- bundled sine generator, with our VST3 plug-in after it when asked.
-- usage: ardour7-lua ardour_session.lua <dir> <name> <0|1>
local dir, name, with_plugin = arg[1], arg[2], arg[3] == "1"
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session(dir, name, 48000)
assert(s, "no session")
print("session created")
local tl = s:new_audio_track(2, 2, nil, 1, "t", ARDOUR.PresentationInfo.max_order,
                             ARDOUR.TrackMode.Normal, true)
local track = tl:front()
local gen = ARDOUR.LuaAPI.new_luaproc(s, "SinGen")
assert(not gen:isnil(), "no generator")
assert(track:add_processor_by_index(gen, 0, nil, true) == 0, "generator not added")
if with_plugin then
  local p = ARDOUR.LuaAPI.new_plugin(s, "Norvane - Vantone", ARDOUR.PluginType.VST3, "")
  assert(not p:isnil(), "plug-in not found")
  assert(track:add_processor_by_index(p, 1, nil, true) == 0, "plug-in not added")
  print("plug-in added: " .. p:display_name())
end
s:save_state("", false, false, false, false, false)
print("session saved")
close_session()
