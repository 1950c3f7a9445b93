/*
 * Runs choose_compositing over a table of displays and overrides and compares both the decision
 * and the exact reason, so a change of wording fails here too. The software renderer names are
 * tested only through that call.
 */
#include "lib/render_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace zelkor {
namespace {

TEST(RenderPolicy, SoftwareRenderersTurnGlCompositingOff) {
  struct Case {
    const char* label;
    // An empty first member means nothing has ruled out a GPU, so the choice falls to the
    // renderer.
    DisplayGl display;
    // std::nullopt means no override was given; "maybe" must end in the same branch as that.
    std::optional<std::string_view> override_value;
    bool gl_compositing;
    std::string_view reason;
  };
  // The AMD row guards against too loose a match: its name holds "LLVM 15.0.6" but not "llvmpipe",
  // so compositing stays on. The rows with a no_gpu text have no renderer, and the reason must
  // then quote that text, even when forced on.
  const std::vector<Case> cases{
      {"llvmpipe",
       {{}, "llvmpipe (LLVM 15.0.6, 256 bits)"},
       std::nullopt,
       false,
       "GL compositing off (software renderer: llvmpipe (LLVM 15.0.6, 256 bits))"},
      {"softpipe", {{}, "softpipe"}, std::nullopt, false, "GL compositing off (software renderer: softpipe)"},
      {"an old software rasteriser, any case",
       {{}, "Mesa DRI Software Rasterizer"},
       std::nullopt,
       false,
       "GL compositing off (software renderer: Mesa DRI Software Rasterizer)"},
      {"SwiftShader",
       {{}, "Google SwiftShader"},
       std::nullopt,
       false,
       "GL compositing off (software renderer: Google SwiftShader)"},
      {"a real GPU",
       {{}, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
       std::nullopt,
       true,
       "GL compositing on (renderer: Mesa Intel(R) UHD Graphics 620 (KBL GT2))"},
      {"another GPU",
       {{}, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)"},
       std::nullopt,
       true,
       "GL compositing on (renderer: AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49))"},
      {"no GL at all", {{}, std::nullopt}, std::nullopt, false, "GL compositing off (no GL context could be made)"},
      {"forced on over a software renderer",
       {{}, "llvmpipe"},
       "on",
       true,
       "GL compositing on (ZELKOR_GL_COMPOSITING=on; renderer: llvmpipe)"},
      {"forced off over a GPU",
       {{}, "NVIDIA GeForce GTX 1080/PCIe/SSE2"},
       "off",
       false,
       "GL compositing off (ZELKOR_GL_COMPOSITING=off; renderer: NVIDIA GeForce GTX 1080/PCIe/SSE2)"},
      {"an X server without direct rendering, before any GL is loaded",
       {"X server without DRI", std::nullopt},
       std::nullopt,
       false,
       "GL compositing off (software rendering: X server without DRI)"},
      {"no GPU, forced on",
       {"no GPU render device", std::nullopt},
       "on",
       true,
       "GL compositing on (ZELKOR_GL_COMPOSITING=on; renderer: no GPU render device)"},
      {"an unknown override is ignored",
       {{}, "llvmpipe"},
       "maybe",
       false,
       "GL compositing off (software renderer: llvmpipe)"},
  };
  for (const auto& c : cases) {
    auto choice = choose_compositing(c.display, c.override_value);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label tells
    // which row failed.
    EXPECT_EQ(choice.gl_compositing, c.gl_compositing) << c.label;
    EXPECT_EQ(choice.reason, c.reason) << c.label;
  }
}

}  // namespace
}  // namespace zelkor
