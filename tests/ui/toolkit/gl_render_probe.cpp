// The real drawing path: a frame of Painter shapes rendered by GlRenderer
// into an OpenGL 3.3 core window (run under a virtual display), read back
// and judged pixel by pixel. Exits 0 when every check holds, 1 naming the
// failures, 77 when no display or GL 3.3 context can be had.
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/gl_renderer.hpp"
#include "ui/toolkit/theme.hpp"

namespace {

using namespace nv::ui;

// Window, frame input and readback all use this size, and the sample points in main are fixed for
// it.
constexpr int width = 320;
constexpr int height = 200;

struct Pixel {
  int r, g, b;
};

struct Frame {
  std::vector<unsigned char> rgb;
  Pixel at(int x, int y) const {  // y from the top
    // OpenGL hands rows over bottom first, so y is flipped: the top row, y = 0, is row 199 of the
    // buffer. x and y must lie inside the window.
    const unsigned char* p = &rgb[(static_cast<std::size_t>(height - 1 - y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

int failures = 0;
// Counts a failure and carries on, so one run names them all. For the text checks the pixel
// carries texel counts instead of a colour.
void check(bool ok, const char* what, Pixel p) {
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "gl_render_probe: %s (pixel %d %d %d)\n", what, p.r, p.g, p.b);
  }
}
bool near(int a, int b, int tolerance) {
  return std::abs(a - b) <= tolerance;
}

// The places here are tied to the sample points in main; moving a shape means moving its check.
void draw(Ui& ui, const EditorPalette& pal) {
  const Painter& p = ui.painter();
  p.rect_filled(ui.max_rect(), 0, Color::hex(0x000000FF));
  // An opaque palette colour, exactly.
  p.rect_filled(Rect{{10, 10}, {60, 60}}, 0, pal[EditorPalette::accent]);
  // White at alpha 128, premultiplied, over black: a mid grey.
  p.rect_filled(Rect{{70, 10}, {120, 60}}, 0, Color::white(128));
  // Per-corner radii: round top-left, square top-right.
  p.rect(Rect{{130, 10}, {190, 70}}, CornerRadii{30, 0, 0, 0}, Color::hex(0xFFFFFFFF));
  // A feathered rectangle: solid inside, nothing past half the blur outside.
  p.rect(Rect{{210, 20}, {290, 60}}, CornerRadii{}, Color::hex(0xFFFFFFFF), {}, StrokeKind::Inside,
         12);
  // Text in each family.
  p.text({10, 90}, Align2::left_top(), "HHHH", FontId{24, FontFamily::Proportional},
         Color::white());
  p.text({10, 130}, Align2::left_top(), "HHHH", FontId{24, FontFamily::Monospace}, Color::white());
  p.text({10, 165}, Align2::left_top(), "HHHH", FontId{24, FontFamily::SemiBold}, Color::white());
  // A mesh with a colour per vertex.
  const MeshVertex v[3] = {{{200, 100}, Color::hex(0xFF0000FF)},
                           {{300, 100}, Color::hex(0xFF0000FF)},
                           {{250, 190}, Color::hex(0xFF0000FF)}};
  const std::uint32_t idx[3] = {0, 1, 2};
  p.mesh(v, idx);
}

// Counts bright pixels in a half-open box. Red alone is enough for white text on black, but the
// red mesh would count too, so callers stop at x = 200, where it begins.
int lit(const Frame& f, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      n += f.at(x, y).r > 128 ? 1 : 0;
    }
  }
  return n;
}

}  // namespace

int main() {
  if (glfwInit() == GLFW_FALSE) {
    std::fprintf(stderr, "gl_render_probe: no display\n");
    return 77;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(width, height, "gl_render_probe", nullptr, nullptr);
  if (window == nullptr) {
    glfwTerminate();
    std::fprintf(stderr, "gl_render_probe: no OpenGL 3.3 core context\n");
    return 77;
  }
  glfwMakeContextCurrent(window);
  const EditorPalette pal = dark_palette();
  Frame frame;
  {
    // The inner scope destroys the renderer, then the context it was built on, while the window's
    // GL context is still current.
    Context ctx;
    GlRenderer gl(ctx);
    if (!gl.ok()) {
      std::fprintf(stderr, "gl_render_probe: the renderer could not start\n");
      return 1;
    }
    int fw = 0;
    int fh = 0;
    glfwGetFramebufferSize(window, &fw, &fh);
    // On a scaled display the framebuffer can be larger than the window, and every sample point
    // would then miss its shape.
    if (fw != width || fh != height) {
      std::fprintf(stderr, "gl_render_probe: framebuffer %d x %d\n", fw, fh);
      return 1;
    }
    for (int i = 0; i < 3; ++i) {
      FrameInput in;
      in.time = i / 30.0;
      in.screen_size = {width, height};
      ctx.run_frame(in, [&](Ui& ui) { draw(ui, pal); });
      glViewport(0, 0, fw, fh);
      // Cleared to blue, so any spot the black root fill misses shows up in the blue channel.
      glClearColor(0, 0, 1, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      gl.render();
    }
    frame.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    // Rows must be packed without padding for the indexing in Frame. The default alignment of 4
    // happens to suit 960-byte rows, but a width of 321 would pad 963 bytes to 964.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
  }
  glfwDestroyWindow(window);
  glfwTerminate();

  const Color accent = pal[EditorPalette::accent];
  Pixel p = frame.at(35, 35);
  check(p.r == accent.r && p.g == accent.g && p.b == accent.b, "accent fill", p);
  p = frame.at(95, 35);
  // Multiplying by alpha twice would give about 64 instead of 128.
  check(near(p.r, 128, 3) && near(p.b, 128, 3), "premultiplied white at 128 over black", p);
  // The corner's arc is centred on (160, 40) with radius 30; this point is about 39 away, hence
  // outside the shape.
  p = frame.at(132, 12);
  check(p.r < 40, "rounded top-left corner left open", p);
  p = frame.at(188, 12);
  check(p.r > 240, "square top-right corner filled", p);
  p = frame.at(250, 40);
  check(p.r > 240, "feathered rect solid inside", p);
  // The blur is 12, so the feather ends 6 above the top edge at y = 20; this samples 7 above it.
  p = frame.at(250, 20 - 7);
  check(p.r < 8, "nothing past half the blur", p);
  p = frame.at(250, 20);
  check(p.r > 60 && p.r < 200, "the edge half covered", p);
  p = frame.at(250, 130);
  check(p.r > 240 && p.g < 20, "mesh vertex colours", p);
  p = frame.at(5, 195);
  check(p.b == 0, "the root fill covers the window", p);
  const int proportional = lit(frame, 10, 90, 200, 118);
  const int monospace = lit(frame, 10, 130, 200, 158);
  const int semibold = lit(frame, 10, 165, 200, 193);
  check(proportional > 100, "proportional text drawn", {proportional, 0, 0});
  check(monospace > 100, "monospace text drawn", {monospace, 0, 0});
  // Same text and size in both families, so the counts compare stroke weight directly.
  check(semibold > proportional, "semibold heavier than medium", {semibold, proportional, 0});
  if (const char* out = std::getenv("NV_GL_PROBE_PPM")) {
    if (FILE* f = std::fopen(out, "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", width, height);
      // PPM stores the top row first, so the buffer is written from its last row back.
      for (int y = height - 1; y >= 0; --y) {
        std::fwrite(&frame.rgb[static_cast<std::size_t>(y) * width * 3], 1, width * 3, f);
      }
      std::fclose(f);
    }
  }
  return failures == 0 ? 0 : 1;
}
