#pragma once

// Whether the web view composites with GL. On a software GL renderer (llvmpipe and its kind, as on virtual machines
// and under Xvfb) GL compositing costs more than it gives: frames that re-run the window chrome's blurs take several
// times longer, and compiling shaders delays the first screen. A real GPU keeps it.

#include <optional>
#include <string>
#include <string_view>

namespace zelkor {

// Whether a GL renderer string (GL_RENDERER) names a software rasteriser.
bool is_software_renderer(std::string_view renderer);

struct CompositingChoice {
  bool gl_compositing = true;
  std::string reason;  // one line for the start-up diagnostics
};

// What is known of the display before any GL is loaded: why it plainly has no GPU to offer (no render device, an
// X server without direct rendering), or nothing, and then the renderer that a GL context gave (none: no context
// could be made).
struct DisplayGl {
  std::string_view no_gpu;
  std::optional<std::string_view> renderer;
};

// The choice for the display and an override ("on" or "off", from ZELKOR_GL_COMPOSITING, so either way can be
// measured on one machine); any other override is ignored.
CompositingChoice choose_compositing(const DisplayGl& display, std::optional<std::string_view> override_value);

}  // namespace zelkor
