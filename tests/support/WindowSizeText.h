// A window's sizes as "WxH" text, for tests that compare sizes in one
// expectation and print both sides when they differ.
#pragma once
#include <string>

#include "VUIWindow.h"

namespace testsupport {

inline std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

inline std::string ClientSizeText(const velmo::VUIWindow& w) {
  int width = 0, height = 0;
  w.GetClientSize(&width, &height);
  return SizeText(width, height);
}

// "none" when the window reports no restored size.
inline std::string RestoredSizeText(const velmo::VUIWindow& w) {
  int width = 0, height = 0;
  if (!w.GetRestoredClientSize(&width, &height)) return "none";
  return SizeText(width, height);
}

}  // namespace testsupport
