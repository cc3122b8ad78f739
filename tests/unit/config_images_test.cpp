/*
 * Checks the images the configuration decodes: their sizes and byte counts, that each is decoded
 * once and then kept, and coarse features of their pixels read through at(). Pixels are RGBA bytes
 * stored row by row. The colour tests red, white and transparent use loose thresholds, so small
 * changes of shading still pass. The busy frames are checked as kBusyFrameCount images that differ
 * only in where one red arc stands on a circle around the centre.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "config/configuration.hpp"
#include "support/configuration.hpp"

using namespace mirvo::config;

namespace {

struct Rgba {
  int r, g, b, a;
};

// Pixel (x, y) starts at byte (y × width + x) × 4; in the 32-pixel window icon, pixel (1, 2)
// starts at (2 × 32 + 1) × 4 = 260.
Rgba at(const Image& image, int x, int y) {
  const std::size_t i =
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

bool red(Rgba p) { return p.a > 200 && p.r > 180 && p.g < 90 && p.b < 90; }
bool white(Rgba p) { return p.a > 200 && p.r > 240 && p.g > 240 && p.b > 240; }
bool transparent(Rgba p) { return p.a == 0; }

class Images : public ::testing::Test {
 protected:
  // Each fixture points at the configuration held by the test support; the fixture does not own
  // it.
  const Configuration* config_ = &mirvo::test::configuration();
};

TEST_F(Images, SizesAndByteCounts) {
  struct Expect {
    const Image& image;
    int side;
  };
  std::vector<Expect> all{{config_->window_icon(), 32}, {config_->ready_icon(), 1254}, {config_->error_icon(), 1024}};
  for (std::size_t k = 0; k < kBusyFrameCount; ++k) all.push_back({config_->busy_frame(k), 1024});
  std::size_t total = 0;
  for (const Expect& e : all) {
    EXPECT_EQ(e.image.width, e.side);
    EXPECT_EQ(e.image.height, e.side);
    EXPECT_EQ(e.image.rgba.size(), static_cast<std::size_t>(e.side) * static_cast<std::size_t>(e.side) * 4);
    total += e.image.rgba.size();
  }
  EXPECT_EQ(config_->ready_icon().rgba.size(), 6'290'064u);
  EXPECT_EQ(config_->error_icon().rgba.size(), 4'194'304u);
  // The ready icon takes 1254 × 1254 × 4 = 6,290,064 bytes, the error icon 1024 × 1024 × 4 =
  // 4,194,304, and the window icon 32 × 32 × 4 = 4,096. A total of 44,042,896 therefore leaves
  // 33,554,432 bytes for the busy frames, which is eight frames of 4,194,304.
  EXPECT_EQ(total, 44'042'896u);
}

TEST_F(Images, ReadyIconIsOneImage) {
  const Image& first = config_->ready_icon();
  const Image& again = config_->ready_icon();
  // Equal addresses and equal buffer pointers show that repeated calls hand back the same decoded
  // image rather than decoding anew.
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(first.rgba.data(), again.rgba.data());
  // A second build decodes the same bytes.
  auto other = build_configuration();
  ASSERT_TRUE(other.has_value());
  ASSERT_EQ((*other)->ready_icon().rgba.size(), first.rgba.size());
  EXPECT_TRUE(std::ranges::equal((*other)->ready_icon().rgba, first.rgba));
}

TEST_F(Images, ReadyIconIsTheParrotOnTransparency) {
  const Image& icon = config_->ready_icon();
  for (const auto& [x, y] : {std::pair{0, 0}, {1253, 0}, {0, 1253}, {1253, 1253}})
    EXPECT_TRUE(transparent(at(icon, x, y)));
  int red_lower_left = 0, white_face = 0, dark = 0;
  // Sampling every fourth pixel each way visits 314 × 314 points of the 1254-pixel icon, so the
  // lower bounds below count samples, not pixels.
  for (int y = 0; y < icon.height; y += 4) {
    for (int x = 0; x < icon.width; x += 4) {
      const Rgba p = at(icon, x, y);
      if (red(p) && x < icon.width / 2 && y > icon.height / 2) ++red_lower_left;
      if (white(p)) ++white_face;
      if (p.a > 200 && p.r < 80 && p.g < 80 && p.b < 90) ++dark;
    }
  }
  EXPECT_GT(red_lower_left, 100);
  EXPECT_GT(white_face, 100);
  EXPECT_GT(dark, 1000);
}

TEST_F(Images, WindowIconIsOpaque) {
  const Image& icon = config_->window_icon();
  // Byte 3 of every four is alpha; the message prints i / 4, which is the pixel number.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
  EXPECT_TRUE(white(at(icon, 0, 0)));
}

TEST_F(Images, ErrorIconIsARedDiscWithAWhiteMark) {
  const Image& icon = config_->error_icon();
  EXPECT_TRUE(transparent(at(icon, 0, 0)));
  EXPECT_TRUE(transparent(at(icon, 1023, 1023)));
  EXPECT_TRUE(red(at(icon, 200, 512)));
  EXPECT_TRUE(white(at(icon, 512, 400)));  // the bar
  EXPECT_TRUE(white(at(icon, 512, 780)));  // the dot
  EXPECT_TRUE(red(at(icon, 512, 700)));    // the gap between them
}

// Frame k has its arc at 45° × (k + 1) clockwise from the top, outside the head.
class BusyFrame : public Images, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BusyFrame, ArcStandsAtItsEighthOfTheTurn) {
  const std::size_t k = GetParam();
  const Image& frame = config_->busy_frame(k);
  for (std::size_t slot = 0; slot < kBusyFrameCount; ++slot) {
    // Slot s sits at angle π/4 × (s + 1), clockwise from the top, on a circle of radius 460 around
    // (512, 512). Slot 0 gives x = 512 + 460·sin 45° ≈ 837 and y = 512 − 460·cos 45° ≈ 187; slot 7
    // gives (512, 52). Only slot k may be red; every other slot must be clear.
    const double angle = std::numbers::pi / 4 * static_cast<double>(slot + 1);
    const int x = static_cast<int>(std::lround(512 + 460 * std::sin(angle)));
    const int y = static_cast<int>(std::lround(512 - 460 * std::cos(angle)));
    if (slot == k) {
      EXPECT_TRUE(red(at(frame, x, y))) << "frame " << k << " slot " << slot;
    } else {
      EXPECT_TRUE(transparent(at(frame, x, y))) << "frame " << k << " slot " << slot;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, BusyFrame, ::testing::Range<std::size_t>(0, kBusyFrameCount));

TEST_F(Images, FrameZeroUpperRightAndFrameSevenTop) {
  EXPECT_TRUE(red(at(config_->busy_frame(0), 837, 187)));
  EXPECT_TRUE(transparent(at(config_->busy_frame(0), 512, 52)));
  EXPECT_TRUE(red(at(config_->busy_frame(7), 512, 52)));
  EXPECT_TRUE(transparent(at(config_->busy_frame(7), 837, 187)));
  // Frame 8 is the same object as frame 0, so the index wraps around the frame count.
  EXPECT_EQ(&config_->busy_frame(8), &config_->busy_frame(0));
}

TEST_F(Images, FramesShareTheHead) {
  // The parrot stays put; only the arc moves.
  const Image& a = config_->busy_frame(0);
  const Image& b = config_->busy_frame(4);
  // The sampled square runs from 300 to 723, at most about 300 pixels from the centre, so it lies
  // well inside the radius-460 circle where the arc sits. Frames 0 and 4 must agree there byte for
  // byte.
  for (int y = 300; y < 724; y += 8) {
    for (int x = 300; x < 724; x += 8) {
      const Rgba p = at(a, x, y), q = at(b, x, y);
      ASSERT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a) << x << "," << y;
    }
  }
}

}  // namespace
