// Times an executable from exec to its UI on screen, as the X server shows it: the screen is read every few
// milliseconds from the moment the program starts until it settles, and the figure is the first moment the screen
// looks as it does at the end (at least 99% of sampled pixels equal). Used by bench/desktop.ts.
// It also prints what the program holds once settled: the resident memory of the program and of its web process.
//   first_screen <settle-ms> <program> [args...]   (prints "<ms or -1> <host KiB> <web process KiB>")
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int STEP = 8;  // every 8th pixel in each direction

std::vector<unsigned long> sample(Display* display, Window root, int width, int height) {
  std::vector<unsigned long> out;
  XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.reserve(static_cast<std::size_t>((width / STEP + 1) * (height / STEP + 1)));
  for (int y = 0; y < height; y += STEP)
    for (int x = 0; x < width; x += STEP) out.push_back(XGetPixel(image, x, y));
  XDestroyImage(image);
  return out;
}

double match(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  return double(same) / double(a.size());
}

// VmRSS of a process in KiB (0 when gone).
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The resident memory of the program's descendants named WebKitWebProcess.
long web_process_kib(pid_t root) {
  std::vector<pid_t> family{root};
  long total = 0;
  for (std::size_t i = 0; i < family.size(); ++i) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) break;
    while (dirent* entry = readdir(proc)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent != family[i]) continue;
      family.push_back(pid);
      if (text.find("(WebKitWebProces") != std::string::npos) total += rss_kib(pid);
    }
    closedir(proc);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: first_screen <settle-ms> <program> [args...]\n");
    return 2;
  }
  const auto settle = std::chrono::milliseconds(std::atoi(argv[1]));
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  const auto blank = sample(display, root, attributes.width, attributes.height);

  struct Shot {
    double ms;
    std::vector<unsigned long> pixels;
  };
  std::vector<Shot> shots;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  while (std::chrono::steady_clock::now() - start < settle) {
    auto pixels = sample(display, root, attributes.width, attributes.height);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (shots.empty() || match(pixels, shots.back().pixels) < 1.0) shots.push_back({ms, std::move(pixels)});
    usleep(5000);
  }
  const long host_kib = rss_kib(child);
  const long web_kib = web_process_kib(child);
  kill(child, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(50000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  XCloseDisplay(display);
  // The settled screen must differ from the empty one, or nothing was drawn.
  double first = -1;
  if (!shots.empty() && match(shots.back().pixels, blank) <= 0.99) {
    for (const auto& shot : shots) {
      if (match(shot.pixels, shots.back().pixels) >= 0.99) {
        first = shot.ms;
        break;
      }
    }
  }
  std::printf("%.0f %ld %ld\n", first, host_kib, web_kib);
  return first < 0 ? 1 : 0;
}
