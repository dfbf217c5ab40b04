// The one-copy lock and the owner check behind it, on kernel objects made
// here with crafted security descriptors: another account's object of the
// lock's name never counts as a running copy, an administrator's does.
#include "test_util.h"
#include "win/one_copy.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A name no other test uses.
std::string UniqueName(const char* what) {
  return std::string("Global\\SetupLockTest.") + what + "." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(GetTickCount64());
}

std::wstring UserSidText() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE buffer[512];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
  CloseHandle(token);
  LPWSTR text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::wstring sid = text ? text : L"";
  LocalFree(text);
  return sid;
}

// A mutex with the descriptor of this SDDL text.
win::UniqueKernelHandle MutexWith(const std::wstring& sddl, const std::string& name) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) return {};
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  win::UniqueKernelHandle m(CreateMutexW(&sa, FALSE, testutil::Wide(name).c_str()));
  LocalFree(sd);
  return m;
}

TEST(OneCopyLock, OnlyAnAdministratorsObjectCountsAsARunningCopy) {
  struct Case {
    const char* name;
    std::wstring squatter;  // SDDL of the object made first
    bool running;
  };
  const Case cases[] = {
      {"administrators", L"O:BAD:(A;;GA;;;WD)", true},
      {"system", L"O:SYD:(A;;GA;;;WD)", true},
      {"a user", L"O:" + UserSidText() + L"D:(A;;GA;;;WD)", false},
      {"a user who lets no one in", L"O:" + UserSidText() + L"D:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = UniqueName("squat");
    win::UniqueKernelHandle first = MutexWith(c.squatter, name);
    ASSERT_TRUE(first) << GetLastError();
    EXPECT_EQ(win::OwnedBySystemOrAdministrators(first.get()), c.running);
    const win::OneCopyLock lock(name);
    EXPECT_EQ(lock.running(), c.running);
    EXPECT_EQ(lock.foreignObjectIgnored(), !c.running);
  }
}

TEST(OneCopyLock, TheSecondLockOfANameSeesTheFirst) {
  const std::string name = UniqueName("pair");
  {
    const win::OneCopyLock first(name);
    EXPECT_FALSE(first.running());
    EXPECT_FALSE(first.foreignObjectIgnored());
    const win::OneCopyLock second(name);
    EXPECT_TRUE(second.running());
    const win::OneCopyLock other(name + ".other");
    EXPECT_FALSE(other.running()) << "another product's lock";
  }
  // Released with its owner.
  const win::OneCopyLock again(name);
  EXPECT_FALSE(again.running());
}

// An event of the lock's name is no copy of the program either.
TEST(OneCopyLock, AnotherKindOfObjectOfTheNameIsNotACopy) {
  const std::string name = UniqueName("event");
  win::UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, testutil::Wide(name).c_str()));
  ASSERT_TRUE(event);
  const win::OneCopyLock lock(name);
  EXPECT_FALSE(lock.running());
  EXPECT_TRUE(lock.foreignObjectIgnored());
}

}  // namespace
