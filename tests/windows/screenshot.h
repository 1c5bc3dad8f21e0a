// What the display shows of a window, frame included, as a PNG file in Q8_SHOT_DIR: the Windows
// tests' screenshots, taken through the system's own drawing calls.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png_file.h"

inline void Screenshot(HWND window, const std::string& name) {
  // Everything the window has to paint, painted now.
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  SendMessageA(window, WM_NULL, 0, 0);
  SleepEx(200, FALSE);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(window, &r));
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  std::vector<std::uint8_t> rgb;
  const auto* bgra = static_cast<const std::uint8_t*>(bits);
  for (int i = 0; bits && i < width * height; ++i) {
    rgb.insert(rgb.end(), {bgra[4 * i + 2], bgra[4 * i + 1], bgra[4 * i]});
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  ASSERT_TRUE(copied);
  CreateDirectoryA(Q8_SHOT_DIR, nullptr);
  EXPECT_TRUE(png::Write(std::string(Q8_SHOT_DIR) + "/" + name, width, height, rgb));
}
