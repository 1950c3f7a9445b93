/*
 * Decides whether the page is composited with GL and words the reason: a recognised override wins,
 * then a display known to have no GPU, then a missing context, and last the renderer's name.
 */
#include "lib/render_policy.h"

#include <array>

#include "lib/text.h"

namespace zelkor {

bool is_software_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 7> SOFTWARE = {
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "lavapipe", "microsoft basic render"};
  // The names above are in lower case, so the input is lowered to match: "Google SwiftShader" is
  // found by "swiftshader".
  const std::string lower = text::ascii_lower(renderer);
  for (auto name : SOFTWARE) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

CompositingChoice choose_compositing(const DisplayGl& display, std::optional<std::string_view> override_value) {
  const std::string found = !display.no_gpu.empty() ? std::string(display.no_gpu)
                            : display.renderer      ? std::string(*display.renderer)
                                                    : std::string("no GL context");
  if (override_value == "on") return {true, "GL compositing on (ZELKOR_GL_COMPOSITING=on; renderer: " + found + ")"};
  if (override_value == "off")
    return {false, "GL compositing off (ZELKOR_GL_COMPOSITING=off; renderer: " + found + ")"};
  if (!display.no_gpu.empty()) return {false, "GL compositing off (software rendering: " + found + ")"};
  if (!display.renderer) return {false, "GL compositing off (no GL context could be made)"};
  // The check above has already returned for an empty renderer, so it can be dereferenced here.
  if (is_software_renderer(*display.renderer)) return {false, "GL compositing off (software renderer: " + found + ")"};
  return {true, "GL compositing on (renderer: " + found + ")"};
}

}  // namespace zelkor
