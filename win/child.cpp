#include "win/child.h"
#include "win/handles.h"
#include "win/text.h"

#include <vector>

namespace win {

bool CopyToNew(const std::string& from, const std::string& to) {
  return CopyFileExW(ToWide(from).c_str(), ToWide(to).c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS);
}

std::optional<DWORD> RunAndWait(const std::string& program, const std::string& arguments,
                                const std::string& currentDir) {
  std::wstring line = L"\"" + ToWide(program) + L"\"";
  if (!arguments.empty()) line += L" " + ToWide(arguments);
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(ToWide(program).c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      currentDir.empty() ? nullptr : ToWide(currentDir).c_str(), &si, &pi))
    return std::nullopt;
  CloseHandle(pi.hThread);
  UniqueKernelHandle process(pi.hProcess);
  DWORD code = 0;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code))
    return std::nullopt;
  return code;
}

}  // namespace win
