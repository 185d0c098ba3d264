/*
 * Checks centre_from_curve and note_centre, which reduce a note's pitch curve to one value in
 * cents, against results worked out by hand. Each test builds its curves, picks a statistic
 * through with and compares the result. centre_from_curve takes bare pitch and energy; note_centre
 * takes a Curves view and the stable ranges, and its result can be empty. Where a statistic falls
 * back to tail_hann_median, both are run on the same input and must agree exactly.
 */
#include "analysis/pitch/centre.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace nv {
namespace {

// Stands for an unvoiced frame in the pitch curves.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

CentreConfig with(CentreStatistic s) {
  CentreConfig c;
  c.statistic = s;
  return c;
}

// add keeps the three curves equally long. A test that pushes to pitch and rms directly leaves
// confidence shorter, which note_centre must accept.
struct Curves {
  std::vector<float> pitch, rms, confidence;
  void add(std::size_t n, float cents, float level = 1.0f, float conf = 0.9f) {
    pitch.insert(pitch.end(), n, cents);
    rms.insert(rms.end(), n, level);
    confidence.insert(confidence.end(), n, conf);
  }
  NoteCurves view(double frame_seconds = 0.0025) const {
    return {pitch, rms, confidence, frame_seconds};
  }
};

TEST(CentreFromCurve, Statistics) {
  struct Case {
    const char* name;
    std::vector<float> pitch, energy;
    CentreStatistic statistic;
    float want;
  };
  // Worked values: the first case is (100 + 200 + 2 * 300) / 4 = 225. In the second the weights
  // are symmetric, so the median is the middle frame's 400. In the fourth, equal weights on 500,
  // 600 and 700 would give 600, so 500 means the last two frames carry none. In the last, the NaN
  // frame is skipped and (100 + 300) / 2 = 200.
  const Case cases[] = {
      {"fewer than 8 frames: energy weights only",
       {100, 200, 300},
       {1, 1, 2},
       CentreStatistic::raised_cosine_mean,
       225.0f},
      {"median under sin^2 weights",
       {0, 100, 200, 300, 400, 500, 600, 700, 800},
       std::vector<float>(9, 1.0f),
       CentreStatistic::tail_hann_median,
       400.0f},
      {"quiet tail frames are left out of the median",
       {100, 100, 100, 100, 100, 100, 100, 900, 900, 900},
       {1, 1, 1, 1, 1, 1, 1, 0.01f, 0.01f, 0.01f},
       CentreStatistic::tail_hann_median,
       100.0f},
      {"all frames excluded: the raised-cosine mean",
       {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 500, 600, 700},
       {1, 1, 1, 1, 1, 1, 1, 0.01f, 0.01f, 0.01f},
       CentreStatistic::tail_hann_median,
       500.0f},
      {"no energy: the plain mean",
       {100, 300, kNaN},
       {0, 0, 0},
       CentreStatistic::raised_cosine_mean,
       200.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(centre_from_curve(c.pitch, c.energy, with(c.statistic)), c.want, 1e-3f);
  }
  // With no voiced frame there is nothing to average, and the result is NaN. NaN compares unequal
  // to everything, so it is tested with isnan.
  const std::vector<float> unvoiced = {kNaN, kNaN};
  EXPECT_TRUE(std::isnan(centre_from_curve(unvoiced, unvoiced, CentreConfig{})));

  // The loudness reference is the loudest energy value, also one past the
  // last pitch frame: against it the whole tail (positions above 0.4) is
  // quiet and left out, so the median is that of the first four frames.
  CentreConfig long_tail = with(CentreStatistic::tail_hann_median);
  long_tail.tail_share = 0.6;
  // Six of the ten frames hold 50. With a reference taken from the first ten energies none would
  // be quiet, and the median would drop to 50.
  const std::vector<float> pitch = {100, 100, 100, 100, 50, 50, 50, 50, 50, 50};
  const std::vector<float> energy = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 100};
  EXPECT_EQ(centre_from_curve(pitch, energy, long_tail), 100.0f);
}

TEST(NoteCentre, SlideAwareUsesTheLoudestStableRange) {
  Curves c;
  for (int i = 0; i < 40; ++i) {
    c.pitch.push_back(5000.0f + 25.0f * i);  // a glide of 1000 cents into the note
    c.rms.push_back(0.5f);
  }
  c.add(30, 6000.0f, 1.0f);
  c.add(30, 6010.0f, 1.0f);
  // Ranges are half open: the first holds the 30 frames at 6000, the second the 30 at 6010. The
  // empty one comes last and must not win the tie.
  const std::vector<FrameSpan> stable = {{40, 70}, {70, 100}, {100, 100}};
  const auto slide = note_centre(c.view(), stable, with(CentreStatistic::slide_aware));
  ASSERT_TRUE(slide);
  // Equal rms sums: the later range wins.
  EXPECT_NEAR(*slide, 6010.0f, 1e-3f);
  // The glide's frames, 5000 to 5975, pull the plain weighted mean below both held values.
  EXPECT_LT(*note_centre(c.view(), stable, with(CentreStatistic::raised_cosine_mean)), 5990.0f);

  // Nine voiced frames: exactly tail_hann_median.
  Curves short_note;
  for (int i = 0; i < 9; ++i) {
    short_note.pitch.push_back(5000.0f + 100.0f * i);
    short_note.rms.push_back(1.0f);
  }
  EXPECT_EQ(*note_centre(short_note.view(), stable, with(CentreStatistic::slide_aware)),
            *note_centre(short_note.view(), stable, with(CentreStatistic::tail_hann_median)));
  // A note that does not slide falls back too.
  Curves flat;
  flat.add(50, 6000.0f);
  // One frame 100 cents off is an outlier, not a slide.
  flat.pitch[3] = 6100.0f;
  EXPECT_EQ(*note_centre(flat.view(), stable, with(CentreStatistic::slide_aware)),
            *note_centre(flat.view(), stable, with(CentreStatistic::tail_hann_median)));
}

TEST(NoteCentre, HistogramPeak) {
  {
    SCOPED_TRACE("a held value lands on the lower edge of its bin");
    Curves c;
    c.add(200, 6000.0f);
    EXPECT_FLOAT_EQ(*note_centre(c.view(), {}, with(CentreStatistic::histogram_peak)), 6000.5f);
  }
  {
    SCOPED_TRACE("weights: square root of the relative rms; low confidence does not count");
    Curves c;
    c.add(200, 6000.0f, 1.0f);
    c.add(450, 6100.0f, 0.25f);       // 450 * sqrt(0.25) = 225 outweighs 200
    // If these frames counted, their weight of 600 would beat 225 and move the peak to 6200.
    c.add(600, 6200.0f, 1.0f, 0.2f);  // below the periodicity floor
    const auto centre = note_centre(c.view(), {}, with(CentreStatistic::histogram_peak));
    EXPECT_NEAR(*centre, 6100.5f, 1.0f);
  }
  {
    SCOPED_TRACE("no confident frame: falls back to tail_hann_median");
    Curves c;
    c.add(20, 6000.0f, 1.0f, 0.1f);
    c.add(20, 6050.0f, 1.0f, 0.1f);
    EXPECT_EQ(*note_centre(c.view(), {}, with(CentreStatistic::histogram_peak)),
              *note_centre(c.view(), {}, with(CentreStatistic::tail_hann_median)));
  }
  {
    SCOPED_TRACE("a confidence curve shorter than the pitch counts the frames past it");
    Curves c;
    c.add(100, 6000.0f);
    // Ten zeros replace the 100 values: the first 10 frames are out, the other 90 have no
    // confidence and count. If they did not, no frame would be left and the fallback median would
    // give 6000.0 instead of 6000.5.
    c.confidence.assign(10, 0.0f);
    EXPECT_FLOAT_EQ(*note_centre(c.view(), {}, with(CentreStatistic::histogram_peak)), 6000.5f);
  }
}

TEST(NoteCentre, RefusedHistogramSettings) {
  Curves c;
  c.add(50, 6000.0f);
  struct Case {
    const char* name;
    double kernel, cutoff;
  };
  // Frames of 0.0025 s make 400 per second, so a cutoff of 200 Hz is exactly half the rate and
  // already refused.
  for (const Case k : {Case{"negative kernel", -1.0, 3.0}, Case{"huge kernel", 1e12, 3.0},
                       Case{"NaN kernel", std::numeric_limits<double>::quiet_NaN(), 3.0},
                       Case{"cutoff at half the frame rate", 16.0, 200.0}}) {
    SCOPED_TRACE(k.name);
    CentreConfig config = with(CentreStatistic::histogram_peak);
    config.histogram.kernel_cents = k.kernel;
    config.histogram.curve_cutoff_hz = k.cutoff;
    EXPECT_FALSE(note_centre(c.view(), {}, config).has_value());
    // The other statistics never read these settings.
    config.statistic = CentreStatistic::tail_hann_median;
    // The refused values are still in the config here, so a check made before the statistic is
    // chosen would fail this line.
    EXPECT_TRUE(note_centre(c.view(), {}, config).has_value());
  }
}

}  // namespace
}  // namespace nv
