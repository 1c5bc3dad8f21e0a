// What a simulated device's files say of an update, judged from the device and not from the
// program: its flash (as --sim-flash writes it) against the images, and its message log (as
// --sim-log writes it); and a wait for what such a file comes to say.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "update/images.h"

// A file's bytes; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until `ready` holds, looking every 20 ms; false once `limit` has passed without it.
template <typename Ready>
bool WaitFor(Ready ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Empty when every region that the plan writes holds its image; else the first difference.
inline std::string DifferenceFromImages(const std::string& flash) {
  for (const FlashPlanRow& row : g_flashPlan) {
    if (row.kind != kFlashWrite) continue;
    const ImageBytes image = FindImage(row.imageId);
    const std::size_t size = row.size ? row.size : image.size;
    char where[64];
    std::snprintf(where, sizeof where, "the image at 0x%06X", row.address);
    if (image.data == nullptr || row.address + size > flash.size())
      return std::string(where) + " lies outside a flash of " + std::to_string(flash.size()) +
             " bytes";
    for (std::size_t i = 0; i < size; ++i)
      if (static_cast<unsigned char>(flash[row.address + i]) != image.data[i])
        return std::string(where) + " differs at byte " + std::to_string(i);
  }
  return {};
}

// How many lines of the log say that the device received `hex` ("F0 52 00 6E 04 F7"). Lines end
// in LF, or CR LF on Windows.
inline int TimesReceived(const std::string& log, const std::string& hex) {
  int count = 0;
  const std::string line = " rx " + hex;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    const std::size_t end = at + line.size();
    if (log.compare(end, 1, "\n") == 0 || log.compare(end, 2, "\r\n") == 0) ++count;
  }
  return count;
}
