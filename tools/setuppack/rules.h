// The rules of a product description's configuration: what the setup
// program would fail on or do other than the vendor meant is an error, what
// is only suspicious a warning. Both are found before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "names.h"
#include "pack/setup_plan.h"

namespace setuppack {

// Problems of one description, in the order found; each is one line.
struct Findings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// Every rule of the configuration on its own (sections, keys, values,
// placeholders, names, folders); what needs the description's files is
// checked by `folder` itself. `where` starts each line ("DESC/setup.ini");
// plan is the one read from profile.
void CheckConfiguration(const std::string& where, const pack::ConfigText& profile, const pack::SetupPlan& plan,
                        const NameCodec& names, Findings& found);

// The product's identity as the setup program takes it from [System]:
// maker= and key= (defaults Talvenor and ZKPV, the names products have
// always used), and whether uninstall=1 turns on the uninstaller copy and
// the Programs-and-Features entry.
struct ProductIdentity {
  std::string maker;
  std::string key;
  bool uninstall = false;
  std::string ProductKey() const { return "SOFTWARE\\" + maker + "\\" + key; }
  std::string UninstallEntryKey() const {
    return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + maker + "_" + key;
  }
};
ProductIdentity IdentityOf(const pack::PlanSystem& system);

// The longest maker or key the setup program takes, in characters: the two
// are joined into the names of the Programs-and-Features entry and of the
// one-copy mutex.
inline constexpr size_t kMaxIdentityName = 64;

// The names a mistyped one most likely meant, for "did you mean ...?";
// empty when none is close.
std::string NearestName(const std::string& name, const std::vector<std::string>& known);

// "1 entry", "2 entries".
std::string Count(uint64_t n, const char* one, const char* many);

}  // namespace setuppack
