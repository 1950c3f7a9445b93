// Build-time tool: turns the 32x32 application icon (a PNG) into the raw RGBA pixels that the application
// context carries as its default window icon, written as a C++ source file.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <32x32.png> <output.cpp>\n", argv[0]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[1], &error);
  if (loaded == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error ? error->message : "cannot be read");
    return 1;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  constexpr int SIZE = 32;
  if (gdk_pixbuf_get_width(pixbuf) != SIZE || gdk_pixbuf_get_height(pixbuf) != SIZE ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    std::fprintf(stderr, "%s: the icon must be 32 x 32 pixels, 8 bits a sample\n", argv[1]);
    return 1;
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::ofstream out(argv[2]);
  out << "// Generated from the 32x32 application icon; do not edit.\n#include <cstdint>\n\nnamespace zelkor {\n"
      << "extern const std::uint8_t DEFAULT_ICON_RGBA[" << SIZE * SIZE * 4 << "] = {";
  for (int y = 0; y < SIZE; ++y) {
    out << "\n   ";
    for (int x = 0; x < SIZE * 4; ++x) out << ' ' << static_cast<int>(pixels[y * stride + x]) << ',';
  }
  out << "\n};\n}  // namespace zelkor\n";
  g_object_unref(pixbuf);
  return out ? 0 : 1;
}
