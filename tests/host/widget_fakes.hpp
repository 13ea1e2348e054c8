// What the widget tests share: a widget window that records the requests it gets (and what the
// store file held at each), the screens of a test, and the store file's text.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "main/widget/widget_store.hpp"

namespace tq::testing {

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<missing>";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A widget window: queries answer the fields (nothing when unset), requests are recorded as text
// with the store file as it stood when the request came.
class FakeWidgetWindow final : public WidgetWindowPort {
 public:
  explicit FakeWidgetWindow(std::filesystem::path store) : store_(std::move(store)) {}

  std::optional<PixelSize> size;
  std::optional<fw::Point> position;
  double scale = 1.0;

  struct Request {
    std::string what;
    std::string store_then;
  };
  std::vector<Request> requests;

  std::optional<PixelSize> inner_size() const override { return size; }
  std::optional<fw::Point> inner_position() const override { return position; }
  double scale_factor() const override { return scale; }
  void set_resizable(bool on) override { record(on ? "resizable" : "not resizable"); }
  void set_min_inner_size(PixelSize s) override {
    record("min " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  void set_inner_size(PixelSize s) override {
    record("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
    if (size) size = s;
  }
  void set_position(fw::Point p) override {
    record("position " + std::to_string(p.x) + "," + std::to_string(p.y));
    position = p;
  }

  std::vector<std::string> what() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.what);
    return out;
  }

 private:
  void record(std::string what) { requests.push_back({std::move(what), file_bytes(store_)}); }
  std::filesystem::path store_;
};

// A screen of the given place, size and scale; its work area is the whole screen.
inline fw::Monitor screen(int x, int y, int w, int h, double scale = 1.0) {
  return fw::Monitor{"screen", {x, y, w, h}, {x, y, w, h}, scale};
}

}  // namespace tq::testing
