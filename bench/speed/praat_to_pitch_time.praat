# Times Praat's To Pitch (5 ms step, 60-1100 Hz) on one sound file: the
# fastest of `repeats` runs, the file read outside the timing.
# praat --run praat_to_pitch_time.praat <file> <repeats>
form Time To Pitch
  sentence file
  integer repeats 5
endform
sound = Read from file: file$
best = 1e9
for i to repeats
  selectObject: sound
  stopwatch
  pitch = To Pitch: 0.005, 60, 1100
  t = stopwatch
  removeObject: pitch
  if t < best
    best = t
  endif
endfor
writeInfoLine: "seconds ", fixed$(best, 4)
