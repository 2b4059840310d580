// Shared by the video presentation tests: a window with a child to draw in, YUV pictures built
// by hand, the converter and renderer linked as a player links them, and an independent
// reference of the YUV to RGB conversion. The window layer itself is started by the test
// (testsupport::HeadlessWindows).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"
#include "testsupport/window_pictures.h"
#include "video/VideoConverter.h"
#include "video/VideoRenderer.h"

namespace present {

// A child window at (kChildX, kChildY) of its own top-level window, or of a given one that
// outlives it; pixels are read in the child's client coordinates.
class ChildWindow {
 public:
  static constexpr int kChildX = 20;
  static constexpr int kChildY = 30;

  ChildWindow(int width, int height, HWND top = nullptr) : width_(width), height_(height), ownTop_(top == nullptr) {
    top_ = ownTop_ ? plat::win::CreateTopLevel("video test", width + 2 * kChildX, height + 2 * kChildY) : top;
    child_ = plat::win::CreateChild(top_, kChildX, kChildY, width, height);
    dc_ = GetDC(child_);
  }
  ~ChildWindow() {
    if (dc_ != nullptr) ReleaseDC(child_, dc_);
    plat::win::DestroyWindow(ownTop_ ? top_ : child_);
  }
  ChildWindow(const ChildWindow&) = delete;
  ChildWindow& operator=(const ChildWindow&) = delete;

  HWND Top() const { return top_; }
  HWND Child() const { return child_; }
  HDC Dc() const { return dc_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Paints the whole child one colour (0x00RRGGBB), so that what is drawn later shows.
  void Paint(uint32_t rgb) { testsupport::PaintWindow(child_, rgb); }

  // The child's pixels as the screen would show them (0x00RRGGBB).
  std::vector<uint32_t> Pixels() const {
    const testsupport::WindowPixels all = testsupport::ReadWindow(top_);
    std::vector<uint32_t> mine(static_cast<size_t>(width_) * height_);
    EXPECT_TRUE(all.width >= width_ + kChildX && all.height >= height_ + kChildY);
    if (all.width < width_ + kChildX || all.height < height_ + kChildY) return mine;
    for (int y = 0; y < height_; ++y)
      std::copy_n(all.pixels.begin() + static_cast<size_t>(y + kChildY) * all.width + kChildX, width_,
                  mine.begin() + static_cast<size_t>(y) * width_);
    return mine;
  }

 private:
  int width_;
  int height_;
  bool ownTop_;
  HWND top_ = nullptr;
  HWND child_ = nullptr;
  HDC dc_ = nullptr;
};

inline uint32_t Rgb(int r, int g, int b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Rows [top, bottom) and columns [left, right) of a picture width pixels wide all within
// tolerance of one colour in each channel.
inline ::testing::AssertionResult AreaIs(const std::vector<uint32_t>& pixels, int width, int left, int top, int right,
                                         int bottom, uint32_t colour, int tolerance = 0) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const uint32_t got = pixels[static_cast<size_t>(y) * width + x];
      if (!testsupport::NearColour(got, colour, tolerance))
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << testsupport::HexColour(got)
                                             << ", not " << testsupport::HexColour(colour);
    }
  return ::testing::AssertionSuccess();
}

// A YUV 4:2:0 picture laid out as the decoder lays it out: Y, then U and V of width / 2 by
// height / 2, in one block.
struct YuvImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;

  YuvImage(int w, int h) : width(w), height(h), bytes(LumaBytes() + 2 * ChromaBytes(), 0) {}
  size_t LumaBytes() const { return static_cast<size_t>(width) * height; }
  size_t ChromaBytes() const { return static_cast<size_t>(width / 2) * (height / 2); }
  uint8_t* Y() { return bytes.data(); }
  uint8_t* U() { return bytes.data() + LumaBytes(); }
  uint8_t* V() { return bytes.data() + LumaBytes() + ChromaBytes(); }
  uint8_t& YAt(int x, int y) { return Y()[static_cast<size_t>(y) * width + x]; }
  uint8_t& UAt(int cx, int cy) { return U()[static_cast<size_t>(cy) * (width / 2) + cx]; }
  uint8_t& VAt(int cx, int cy) { return V()[static_cast<size_t>(cy) * (width / 2) + cx]; }

  static YuvImage Flat(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    YuvImage img(w, h);
    std::fill_n(img.Y(), img.LumaBytes(), y);
    std::fill_n(img.U(), img.ChromaBytes(), u);
    std::fill_n(img.V(), img.ChromaBytes(), v);
    return img;
  }
  static YuvImage Flat(int w, int h, const testsupport::YuvColour& c) { return Flat(w, h, c.y, c.u, c.v); }
};

// Written from the conversion rule, pixel by pixel, without the converter's tables:
// 16.16 fixed point, BT.601, the chroma sample of the pixel's 2 x 2 block.
inline uint32_t ReferenceRgb(YuvImage& img, int x, int y) {
  const int cx = std::min(x / 2, img.width / 2 - 1);
  const int cy = std::min(y / 2, img.height / 2 - 1);
  const int c = img.YAt(x, y) - 16;
  const int d = img.UAt(cx, cy) - 128;
  const int e = img.VAt(cx, cy) - 128;
  auto clamp = [](int v) { return std::clamp(v >> 16, 0, 255); };
  return Rgb(clamp(76309 * c + 104597 * e), clamp(76309 * c - 53279 * e - 25675 * d), clamp(76309 * c + 132201 * d));
}

// The converter and the renderer as Load makes them: not threaded, linked, loaded.
class Chain {
 public:
  struct Options {
    HDC dc = nullptr;
    HWND wnd = nullptr;
    bool ddraw = false;
    bool autoScale = true;
    int rangeX = 0;
    int rangeY = 0;
    int rangeWidth = 352;
    int rangeHeight = 288;
  };

  explicit Chain(const Options& o) {
    uint8_t notThreaded = 0;
    uint8_t ddraw = o.ddraw ? 1 : 0;
    converter.SetParameter(kParamThreaded, &notThreaded);
    converter.SetParameter(kParamDDraw, &ddraw);
    renderer.SetParameter(kParamThreaded, &notThreaded);
    SetRange(o.rangeX, o.rangeY, o.rangeWidth, o.rangeHeight);
    renderer.SetParameter(kParamDc, o.dc);
    renderer.SetParameter(kParamWnd, o.wnd);
    renderer.SetParameter(kParamDDraw, &ddraw);
    renderer.SetAutoScale(o.autoScale);
    renderer.MarkLayoutDirty();
    CMediaComponent::Link(&converter, &renderer);
    EXPECT_EQ(converter.SendCommand(kCmdLoad, 0), kMediaOk);
    EXPECT_EQ(renderer.SendCommand(kCmdLoad, 0), kMediaOk);
  }

  void SetRange(int x, int y, int w, int h) {
    renderer.SetParameter(kParamRangeX, &x);
    renderer.SetParameter(kParamRangeY, &y);
    renderer.SetParameter(kParamWidth, &w);
    renderer.SetParameter(kParamHeight, &h);
  }

  // What the decoder does after each picture: size and planes, picture time, run.
  int Show(YuvImage& img, const char* pictureTime = nullptr) {
    converter.SetParameter(kParamWidth, &img.width);
    converter.SetParameter(kParamHeight, &img.height);
    converter.SetParameter(kParamPlaneY, img.Y());
    converter.SetParameter(kParamPlaneU, img.U());
    converter.SetParameter(kParamPlaneV, img.V());
    converter.SetPictureTime(pictureTime);
    return converter.SendCommand(kCmdStart, 0);
  }

  // Declared in this order so the renderer, which reads the converter's buffer, goes first.
  CVideoConverter converter;
  CVideoRenderer renderer;
};

// A child window and a chain whose display range is the whole window.
struct WindowChain {
  WindowChain(int width, int height, bool ddraw = false, HWND top = nullptr)
      : window(width, height, top), chain(OptionsFor(window, ddraw)) {}
  static Chain::Options OptionsFor(const ChildWindow& w, bool ddraw) {
    Chain::Options o;
    o.dc = w.Dc();
    o.wnd = w.Child();
    o.ddraw = ddraw;
    o.rangeWidth = w.Width();
    o.rangeHeight = w.Height();
    return o;
  }

  ChildWindow window;
  Chain chain;
};

}  // namespace present
