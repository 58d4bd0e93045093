#pragma once
namespace tavrix {
inline constexpr const char kTavrixVersion[] = "0.1.0";
inline constexpr int kTavrixBuild = 1;
}  // namespace tavrix
