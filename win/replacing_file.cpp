#include "win/replacing_file.h"
#include "win/files.h"
#include "win/text.h"

#include <atomic>
#include <utility>

namespace win {

namespace {
// Where the last "\\", "/" or ":" of a path ends (0 when there is none);
// no byte of a UTF-8 character is one of them.
size_t FolderEnd(const std::string& path) {
  const size_t last = path.find_last_of("\\/:");
  return last == std::string::npos ? 0 : last + 1;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  if (folder.empty() || FolderEnd(folder) == folder.size()) return folder + name;
  return folder + "\\" + name;
}
}  // namespace

ReplacingFile::ReplacingFile(std::string target, std::string tempFolder)
    : target_(std::move(target)), folder_(std::move(tempFolder)) {}

ReplacingFile::ReplacingFile(std::string target) : target_(std::move(target)) {
  folder_ = target_.substr(0, FolderEnd(target_));
}

ReplacingFile::~ReplacingFile() {
  if (temp_.empty()) return;
  file_.reset();
  DeleteFileW(ToWide(temp_).c_str());
}

bool ReplacingFile::Create() {
  // A counter of the process makes a taken name rare, so one look usually
  // settles it (each look searches the folder under Wine).
  static std::atomic<unsigned> counter{0};
  if (!temp_.empty()) {  // one temporary file per object
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  const std::string base = "~rpl" + std::to_string(GetCurrentProcessId()) + "-";
  for (int tries = 0; tries < 100; ++tries) {
    const std::string path = InFolder(folder_, base + std::to_string(++counter) + ".tmp");
    // Shared for deletion only: an open file may then be moved into place
    // (see open()), and nobody else reads a half-written one.
    file_.reset(CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file_) {
      temp_ = path;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool ReplacingFile::Write(const void* data, size_t n) {
  if (!file_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(file_.get(), data, static_cast<DWORD>(n), &written, nullptr)) return false;
  if (written != n) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

bool ReplacingFile::Close() {
  if (file_) return CloseHandle(file_.release());
  if (!temp_.empty()) return true;  // closed before
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

bool ReplacingFile::Commit() {
  if (!Close()) return false;
  if (!MoveReplacing(temp_, target_)) return false;
  temp_.clear();
  return true;
}

}  // namespace win
