// Access rights: which descriptors count as "only administrators can write
// here", the folders the program makes for itself, and the removal of a run's
// private folder.
#include "test_util.h"
#include "win/security.h"
#include "win/text.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

namespace {

using testutil::TempDir;
using testutil::Wide;

// Checks the access-right rules of win/security on descriptors built in memory, on folders made on
// disk and on private temporary folders that are filled and removed again. A table of descriptor
// strings, each with its expected verdict, drives the first test, and the later ones build their
// own objects. The folder tests work inside a TempDir, so whatever they leave goes with it. The
// last test also redirects the process's TEMP and TMP, shared by the whole test program, and
// restores both before its first assertion.
struct Descriptor {
  const char* sddl;
  bool administratorsOnly;
  const char* what;
};

// Crafted in SDDL: SY SYSTEM, BA Administrators, BU Users, AU Authenticated
// Users, WD Everyone, CO Creator Owner.
const Descriptor kDescriptors[] = {
    {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, "what the program makes"},
    {"O:SYD:(A;;FA;;;SY)", true, "SYSTEM alone"},
    {"O:BAD:", true, "an empty DACL: nobody may do anything"},
    {"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)", true, "a denying entry takes rights away"},
    {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)", false, "a user's folder with the right entries"},
    {"D:P(A;;FA;;;SY)(A;;FA;;;BA)", false, "no owner"},
    {"O:BAD:(A;;FR;;;BU)(A;;FA;;;BA)", false, "Users may read"},
    {"O:BAD:(A;OICI;0x1301bf;;;AU)(A;;FA;;;BA)", false, "Authenticated Users may modify (a folder under C:\\)"},
    {"O:BAD:(A;OICIIO;FA;;;CO)(A;;FA;;;BA)", false, "an inherit-only entry reaches what is made inside"},
    {"O:BAD:(A;;FA;;;S-1-5-21-1-2-3-1001)", false, "a user's entry"},
};

TEST(Security, DescriptorsThatOnlyAdministratorsCanChange) {
  for (const Descriptor& d : kDescriptors) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The conversion allocates sd, so each round frees it with LocalFree. The verdict below uses
    // EXPECT, which lets a wrong row still reach that call and the rows after it.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(d.sddl).c_str(), SDDL_REVISION_1, &sd,
                                                                     nullptr))
        << d.sddl;
    EXPECT_EQ(win::IsAdministratorsOnly(sd), d.administratorsOnly) << d.what << ": " << d.sddl;
    LocalFree(sd);
  }
  EXPECT_FALSE(win::IsAdministratorsOnly(nullptr));

  // A null DACL grants everyone everything.
  SECURITY_DESCRIPTOR open{};
  // This builds an absolute descriptor, which stores pointers and copies nothing: admins has to
  // stay alive as long as open is used.
  ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  BYTE admins[SECURITY_MAX_SID_SIZE];
  // In and out: the buffer's capacity before the call, the SID's real length after it.
  DWORD size = sizeof(admins);
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  // With Administrators as owner, a refusal can't come from a missing owner, only from the DACL.
  ASSERT_TRUE(SetSecurityDescriptorOwner(&open, admins, FALSE));
  // Present but null, unlike the table's empty DACL, which is there with no entries and grants
  // nothing.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  EXPECT_FALSE(win::IsAdministratorsOnly(&open));
}

TEST(Security, TheProtectedDescriptorGrantsTheRunningUserOnlyWhenAsked) {
  win::ProtectedSecurity forAdministrators(false);
  ASSERT_TRUE(forAdministrators.ok());
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorDacl(forAdministrators.descriptor(), &present, &dacl, &defaulted));
  // The call above also succeeds for a descriptor without a DACL, so both the flag and the pointer
  // are checked before AceCount is read.
  ASSERT_TRUE(present && dacl);
  EXPECT_EQ(dacl->AceCount, 2);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(forAdministrators.descriptor(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherited entries would come in";

  win::ProtectedSecurity withUser(true);
  ASSERT_TRUE(withUser.ok());
  // dacl now points into withUser's descriptor, which owns the memory; nothing is freed here.
  ASSERT_TRUE(GetSecurityDescriptorDacl(withUser.descriptor(), &present, &dacl, &defaulted));
  // Wine's user is not SYSTEM, so it gets an entry of its own.
  EXPECT_EQ(dacl->AceCount, 3);
}

TEST(Security, AFolderMadeHereIsReusedAndNoFileOrMissingFolderIs) {
  TempDir dir;
  const std::string ours = dir / "ours";
  ASSERT_EQ(win::CreateProtectedFolder(ours, false), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(win::FolderIsAdministratorsOnly(ours));
  EXPECT_EQ(win::CreateProtectedFolder(ours, false), static_cast<DWORD>(ERROR_ALREADY_EXISTS))
      << "an existing name is never taken over";
  testutil::WriteFileBytes(dir / "file", "x");
  EXPECT_FALSE(win::FolderIsAdministratorsOnly(dir / "file"));
  EXPECT_FALSE(win::FolderIsAdministratorsOnly(dir / "missing"));
  // Where the system keeps descriptors, a folder with a user's rights fails
  // (under Wine every folder reads alike; the table above covers the rule).
  if (win::SystemKeepsFileSecurity()) {
    const std::string plain = dir / "plain";
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Owner and first entry are acceptable by the table's rules, so only the modify right of
    // Authenticated Users can cause the refusal.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)",
                                                                     SDDL_REVISION_1, &sd, nullptr));
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
    ASSERT_TRUE(CreateDirectoryW(Wide(plain).c_str(), &sa));
    LocalFree(sd);
    EXPECT_FALSE(win::FolderIsAdministratorsOnly(plain));
  }
}

TEST(Security, APrivateFolderIsNewEachTimeAndGoesWhole) {
  TempDir shared;
  // SYSTEM's TEMP is a folder every user may write; the run's own folder
  // is made inside whatever the system gives.
  const std::wstring savedTemp = _wgetenv(L"TEMP") ? _wgetenv(L"TEMP") : L"";
  // Both variables matter because Windows looks at TMP before TEMP when it picks the temporary
  // folder. An unset one is saved as empty, and the restore then passes null, which deletes it
  // again.
  const std::wstring savedTmp = _wgetenv(L"TMP") ? _wgetenv(L"TMP") : L"";
  SetEnvironmentVariableW(L"TEMP", Wide(shared.path()).c_str());
  SetEnvironmentVariableW(L"TMP", Wide(shared.path()).c_str());
  const std::string first = win::CreatePrivateTempFolder("Setup-");
  const std::string second = win::CreatePrivateTempFolder("Setup-");
  SetEnvironmentVariableW(L"TEMP", savedTemp.empty() ? nullptr : savedTemp.c_str());
  SetEnvironmentVariableW(L"TMP", savedTmp.empty() ? nullptr : savedTmp.c_str());
  // A failed ASSERT leaves the test at once, so these checks wait until the environment is
  // restored; otherwise later tests would inherit a temporary folder that no longer exists.
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(first.back(), '\\');
  EXPECT_EQ(win::Lower(first.substr(0, shared.path().size())), win::Lower(shared.path()));
  // shared.path() ends without a backslash. If it has 20 characters, the separator is at index 20
  // and the name must start at 21; a folder made deeper down would give a larger index.
  EXPECT_EQ(first.find("Setup-", shared.path().size()), shared.path().size() + 1);

  testutil::WriteFileBytes(first + "a.tmp", "a");
  ASSERT_TRUE(CreateDirectoryW(Wide(first + "sub").c_str(), nullptr));
  testutil::WriteFileBytes(first + "sub\\b.tmp", "b");
  // Windows refuses to delete a read-only file, so the removal succeeds only if it deals with the
  // attribute, here one level down.
  SetFileAttributesW(Wide(first + "sub\\b.tmp").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(win::RemoveTree(first));
  EXPECT_EQ(GetFileAttributesW(Wide(first).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(win::RemoveTree(first)) << "a folder already gone is no failure";
  EXPECT_TRUE(win::RemoveTree(second));
}

}  // namespace
