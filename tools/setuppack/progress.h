// Progress on stderr for long runs: a line rewritten in place on a
// terminal, a line every tenth of the way otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fsys.h"

namespace setuppack {

// Packing shows progress by itself only when it takes a while.
inline constexpr uint64_t kProgressThreshold = 256ull << 20;

class Progress {
 public:
  Progress(uint64_t total, bool enabled) : total_(total), enabled_(enabled), tty_(IsTerminal(2)) {}

  void Update(uint64_t done, const std::string& what) {
    if (!enabled_ || total_ == 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    const auto now = std::chrono::steady_clock::now();
    if (tty_) {
      if (percent == lastPercent_ && now - lastTime_ < std::chrono::milliseconds(200)) return;
    } else if (percent / 10 == lastPercent_ / 10) {
      return;
    }
    lastPercent_ = percent;
    lastTime_ = now;
    std::fprintf(stderr, "%s%3d%%  %s  %s%s", tty_ ? "\r\033[K" : "", percent, Figures(done, total_).c_str(),
                 what.c_str(), tty_ ? "" : "\n");
    std::fflush(stderr);
  }

  // "3/12 MiB", in the unit that shows the total as a figure of its own:
  // a small product is counted in KiB or bytes, not as "0/0 MiB".
  static std::string Figures(uint64_t done, uint64_t total) {
    const char* unit = total >= (10ull << 20) ? "MiB" : total >= (10ull << 10) ? "KiB" : "bytes";
    const int shift = total >= (10ull << 20) ? 20 : total >= (10ull << 10) ? 10 : 0;
    return std::to_string(done >> shift) + "/" + std::to_string(total >> shift) + " " + unit;
  }

  void Done() {
    if (enabled_ && tty_ && lastPercent_ >= 0) std::fprintf(stderr, "\n");
  }

 private:
  uint64_t total_;
  bool enabled_;
  bool tty_;
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point lastTime_{};
};

}  // namespace setuppack
