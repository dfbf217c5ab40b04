#include "setupwork/Arguments.h"
#include "setupwork/UnInstall.h"
#include "win/drives.h"
#include "win/text.h"

#include <cctype>
#include <string_view>

namespace setupwork {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

using win::StartsWithNoCase;
bool EqualsNoCase(const std::string& s, const char* word) {
  return s.size() == std::char_traits<char>::length(word) && StartsWithNoCase(s, word);
}

// An install directory from the command line: a whole path on a drive
// ("X:\..."), no relative part ("." or ".."), no empty part, no character
// that a file name cannot hold. '/' counts as '\'. With its final backslash,
// or nothing when it is refused.
std::optional<std::string> CheckInstallDir(std::string dir) {
  if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
  if (dir.size() < 3 || !isalpha(static_cast<unsigned char>(dir[0])) || dir[1] != ':') return std::nullopt;
  if (dir[2] != '\\' && dir[2] != '/') return std::nullopt;
  std::string out = dir.substr(0, 2);
  std::string part;
  auto endPart = [&]() -> bool {
    if (part.empty() || part == "." || part == ".." || part.back() == ' ' || part.back() == '.') return false;
    out += "\\" + part;
    part.clear();
    return true;
  };
  for (size_t i = 3; i < dir.size(); ++i) {
    const auto c = static_cast<unsigned char>(dir[i]);
    if (c == '\\' || c == '/') {
      if (!endPart()) return std::nullopt;
      continue;
    }
    if (c < 0x20 || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return std::nullopt;
    part += static_cast<char>(c);
  }
  if (!part.empty() && !endPart()) return std::nullopt;
  out += "\\";
  // Room for the product's own names below it (CreateDirectory's limit, in
  // the system's characters).
  if (win::ToWide(out).size() > MAX_PATH - 12) return std::nullopt;
  return out;
}

}  // namespace

Arguments ParseArguments(const std::string& line) {
  Arguments a;
  bool installSeen = false, uninstallSeen = false, logSeen = false, dirSeen = false;
  size_t i = 0;
  auto refuse = [&](const std::string& why) {
    if (a.error.empty()) a.error = why;
  };
  auto once = [&](bool& seen, const std::string& word) {
    if (seen) refuse("参数重复：" + word);
    seen = true;
  };
  while (a.error.empty()) {
    while (i < line.size() && Blank(line[i])) ++i;
    if (i >= line.size()) break;
    // Callers that quote an argument holding blanks (PowerShell, .NET,
    // deployment tools) quote it whole ("/D=C:\x y") or its value
    // (/D="C:\x y"); a path holds no quote, so the next one ends it and
    // switches may follow.
    const bool quotedWhole = line[i] == '"' && StartsWithNoCase(line.substr(i + 1, 3), "/D=");
    if (quotedWhole || StartsWithNoCase(line.substr(i, 3), "/D=")) {
      once(dirSeen, "/D=");
      size_t from = i + (quotedWhole ? 4 : 3);
      std::string value;
      if (quotedWhole || (from < line.size() && line[from] == '"')) {
        if (!quotedWhole) ++from;
        const size_t close = line.find('"', from);
        value = line.substr(from, close == std::string::npos ? std::string::npos : close - from);
        i = close == std::string::npos ? line.size() : close + 1;
        if (close == std::string::npos || (i < line.size() && !Blank(line[i])))
          refuse("安装目录无效：" + line.substr(from));
      } else {
        // The rest of the line, blanks and all: a directory such as
        // C:\Program Files\Product needs no quotes.
        value = line.substr(from);
        while (!value.empty() && Blank(value.back())) value.pop_back();
        i = line.size();
      }
      if (a.error.empty() && !(a.installDir = CheckInstallDir(value))) refuse("安装目录无效：" + value);
      else if (a.error.empty() && !RecordCanHold(*a.installDir)) refuse(std::string(kDirOutsideGbkText) + "\n" + value);
      continue;
    }
    // One switch; double quotes group blanks into it and are dropped.
    std::string word;
    bool quoted = false;
    for (; i < line.size() && (quoted || !Blank(line[i])); ++i) {
      if (line[i] == '"') quoted = !quoted;
      else word += line[i];
    }
    if (EqualsNoCase(word, "/install")) {
      once(installSeen, word);
      a.mode = StartMode::Install;
    } else if (EqualsNoCase(word, "/uninstall")) {
      once(uninstallSeen, word);
      a.mode = StartMode::Uninstall;
    } else if (EqualsNoCase(word, "/S")) {
      once(a.silent, word);
    } else if (EqualsNoCase(word, "/ALLOWDOWNGRADE")) {
      once(a.allowDowngrade, word);
    } else if (EqualsNoCase(word, "/?")) {
      once(a.help, word);
    } else if (EqualsNoCase(word, "/LOG")) {
      once(logSeen, word);
      a.logPath = std::string();
    } else if (StartsWithNoCase(word, "/LOG=") && word.size() > 5) {
      once(logSeen, word);
      a.logPath = word.substr(5);
    } else {
      refuse("无法识别的参数：" + word);
    }
  }
  if (a.error.empty() && installSeen && uninstallSeen) refuse("/install 与 /uninstall 不能同用。");
  if (a.error.empty() && a.installDir && a.mode != StartMode::Install) refuse("/D= 只用于 /install。");
  return a;
}

std::string UsageText() {
  return "不带参数运行：升级已安装的产品。\n"
         "/install：安装本产品。\n"
         "/uninstall：卸载本产品（产品提供卸载时）。\n"
         "/D=目录：与 /install 同用，安装到该目录（本机硬盘上的完整路径，可含空格；不加引号时放在最后）。\n"
         "/S：静默运行，不显示窗口，结果见退出码。\n"
         "/LOG=文件：记录运行日志；只写 /LOG 时，日志放在临时目录中。\n"
         "/ALLOWDOWNGRADE：已安装的版本较新时，仍安装本程序的旧版本。\n"
         "/?：显示本说明。\n\n"
         "退出码：0 完成；1 命令行有误；2 产品未安装；3 安装文件损坏或不全；"
         "4 失败，已还原；5 安装程序已在运行；6 用户退出；7 失败，未能完全还原；8 已安装较新的版本。";
}

bool OnFixedDrive(const std::string& dir) { return dir.size() >= 3 && win::DriveType(dir.substr(0, 3)) == DRIVE_FIXED; }

}  // namespace setupwork
