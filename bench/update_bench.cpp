// Verifies and unpacks one signed update archive the way an install does, and prints the seconds of each step
// and the peak memory of the process: the hash streams, so memory stays flat whatever the archive's size.
//   update_bench <archive> <signature file> <public key file> <empty folder> <version>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "lib/minisign.h"
#include "lib/updater.h"

namespace {

std::string base64_of_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto bytes = text.str();
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(value >> 18) & 63];
    out += digits[(value >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(value >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[value & 63] : '=';
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <archive> <signature> <pubkey> <folder> <version>\n", argv[0]);
    return 2;
  }
  using namespace zelkor::updater;
  UpdaterSettings settings{"", base64_of_file(argv[3])};
  UpdaterEnvironment env;
  env.arch = machine_arch();
  Release release{argv[5], "", "", "", base64_of_file(argv[2])};

  auto start = std::chrono::steady_clock::now();
  auto verified = verify_release(argv[1], release, settings, env);
  double verify_s = seconds_since(start);
  if (!verified) {
    std::fprintf(stderr, "verify: %s\n", verified.error().c_str());
    return 1;
  }
  start = std::chrono::steady_clock::now();
  auto unpacked = unpack_archive(argv[1], argv[4]);
  double unpack_s = seconds_since(start);
  if (!unpacked) {
    std::fprintf(stderr, "unpack: %s\n", unpacked.error().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("verify: %.2f s\nunpack: %.2f s\npeak memory: %ld KiB\n", verify_s, unpack_s, usage.ru_maxrss);
  return 0;
}
