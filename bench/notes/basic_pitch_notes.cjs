// Peer of the note evaluation: the neural note transcriber that ships on npm
// with its model, run on Node's WebAssembly backend. Reads 22050 Hz mono
// 32-bit float samples (raw, little endian) and prints one line per note,
// "<onset seconds> <offset seconds> <midi pitch>", like notes_eval_tool.
//
//   node basic_pitch_notes.cjs <node_modules folder> <samples.f32>
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const [modules, rawPath] = process.argv.slice(2);
  const tf = require(path.join(modules, '@tensorflow/tfjs'));
  require(path.join(modules, '@tensorflow/tfjs-backend-wasm'));
  await tf.setBackend('wasm');
  const bp = require(path.join(modules, '@spotify/basic-pitch'));
  const modelDir = path.join(modules, '@spotify/basic-pitch/model');
  // The model files are read from the package folder, never fetched.
  const handler = {
    load: async () => {
      const json = JSON.parse(fs.readFileSync(path.join(modelDir, 'model.json'), 'utf8'));
      const buffers = json.weightsManifest.flatMap((g) =>
        g.paths.map((p) => fs.readFileSync(path.join(modelDir, p))));
      const all = Buffer.concat(buffers);
      return {
        modelTopology: json.modelTopology,
        format: json.format,
        generatedBy: json.generatedBy,
        convertedBy: json.convertedBy,
        weightSpecs: json.weightsManifest.flatMap((g) => g.weights),
        weightData: all.buffer.slice(all.byteOffset, all.byteOffset + all.byteLength),
      };
    },
  };
  const model = tf.loadGraphModel(handler);
  const raw = fs.readFileSync(rawPath);
  const samples = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
  const frames = [];
  const onsets = [];
  const contours = [];
  const basicPitch = new bp.BasicPitch(model);
  await basicPitch.evaluateModel(samples, (f, o, c) => {
    frames.push(...f);
    onsets.push(...o);
    contours.push(...c);
  }, () => {});
  // The transcriber's own defaults: onset 0.5, frame 0.3, shortest note 11
  // frames (about 128 ms), with its melody post-processing.
  const notes = bp.noteFramesToTime(
      bp.addPitchBendsToNoteEvents(contours, bp.outputToNotesPoly(frames, onsets, 0.5, 0.3, 11)));
  notes.sort((a, b) => a.startTimeSeconds - b.startTimeSeconds);
  for (const n of notes) {
    const end = n.startTimeSeconds + n.durationSeconds;
    process.stdout.write(`${n.startTimeSeconds.toFixed(6)} ${end.toFixed(6)} ${n.pitchMidi}\n`);
  }
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
