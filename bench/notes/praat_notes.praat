# Peer of the note evaluation: Praat's pitch track (autocorrelation, 10 ms
# steps, 75 to 1000 Hz) rounded to semitones, each run of one semitone of at
# least 50 ms a note. Prints "<onset seconds> <offset seconds> <midi pitch>".
#
#   praat --run praat_notes.praat <audio file>
form Notes
  sentence file
endform
sound = Read from file: file$
pitch = To Pitch: 0.01, 75, 1000
frames = Get number of frames
step = Get time step
previous = -1
start = 0
for i from 1 to frames + 1
  if i <= frames
    t = Get time from frame number: i
    f = Get value in frame: i, "Hertz"
  else
    t = t + step
    f = undefined
  endif
  if f = undefined
    m = -1
  else
    m = round (69 + 12 * log2 (f / 440))
  endif
  if m <> previous
    if previous >= 0 and t - start >= 0.05
      appendInfoLine: fixed$ (start - step / 2, 6), " ", fixed$ (t - step / 2, 6), " ", previous
    endif
    start = t
    previous = m
  endif
endfor
