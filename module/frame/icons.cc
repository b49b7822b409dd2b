// The two icons, drawn at compile time: the maker's mark and a pressure gauge.
#include <array>
#include <cstdint>

#include "module/frame/identity.h"

namespace gnx::module {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

template <int N>
struct Image {
  std::array<Rgb, N * N> px{};
};

constexpr int Sq(int v) { return v * v; }

// A navy disc with a white "T" over an "A" bar: the manufacturer's mark.
constexpr Image<32> DrawMaker() {
  Image<32> img;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      Rgb c{255, 255, 255};
      int d2 = Sq(2 * x - 31) + Sq(2 * y - 31);
      if (d2 <= Sq(31)) c = {18, 42, 96};
      bool bar = (y >= 7 && y <= 10 && x >= 8 && x <= 23);
      bool stem = (x >= 14 && x <= 17 && y >= 7 && y <= 24);
      bool base = (y >= 21 && y <= 23 && x >= 10 && x <= 21);
      if (d2 <= Sq(31) && (bar || stem || base)) c = {240, 240, 240};
      img.px[static_cast<std::size_t>(y * 32 + x)] = c;
    }
  }
  return img;
}

// A gauge: grey ring, light face, a red needle pointing up and right, a green diaphragm line.
constexpr Image<48> DrawGauge() {
  Image<48> img;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      Rgb c{255, 255, 255};
      int dx = 2 * x - 47;
      int dy = 2 * y - 47;
      int d2 = Sq(dx) + Sq(dy);
      if (d2 <= Sq(46)) c = {96, 96, 104};
      if (d2 <= Sq(40)) c = {236, 240, 244};
      // Needle from the centre towards the upper right: on the line dy = -dx within the face.
      if (d2 <= Sq(36) && dx >= 0 && dy <= 0 && (dx + dy) * (dx + dy) <= 9) c = {200, 30, 30};
      if (d2 <= Sq(5)) c = {40, 40, 40};
      if (y >= 40 && y <= 41 && x >= 12 && x <= 35) c = {20, 140, 60};
      img.px[static_cast<std::size_t>(y * 48 + x)] = c;
    }
  }
  return img;
}

constexpr Image<32> kMaker = DrawMaker();
constexpr Image<48> kGauge = DrawGauge();

template <int N>
Picture ToPicture(const Image<N>& img) {
  Picture p;
  p.width = N;
  p.height = N;
  p.bits_per_pixel = 24;
  p.pixels.reserve(static_cast<std::size_t>(N * N * 3));
  for (const Rgb& c : img.px) {
    p.pixels.push_back(static_cast<char>(c.b));
    p.pixels.push_back(static_cast<char>(c.g));
    p.pixels.push_back(static_cast<char>(c.r));
  }
  return p;
}

}  // namespace

Picture ManufacturerIconImage() { return ToPicture(kMaker); }
Picture DeviceIconImage() { return ToPicture(kGauge); }

}  // namespace gnx::module
