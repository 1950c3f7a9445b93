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

// The choice for the renderer found (none: no GL context could be made) and an override ("on" or "off", from
// ZELKOR_GL_COMPOSITING, so either way can be measured on one machine); any other override is ignored.
CompositingChoice choose_compositing(std::optional<std::string_view> renderer,
                                     std::optional<std::string_view> override_value);

}  // namespace zelkor
