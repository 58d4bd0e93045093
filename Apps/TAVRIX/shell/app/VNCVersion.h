#pragma once
namespace tavrix {
inline constexpr const char kTavrixVersion[] = "1.0.14";
inline constexpr int kTavrixBuild = 10014;
}  // namespace tavrix
