#include "setupwork/ConfigPlan.h"

namespace setupwork {

namespace {

// Key names through the same 16384-character buffer that the profile
// functions' count has always used: names past it are not counted.
class ProfileReader final : public pack::ConfigReader {
 public:
  explicit ProfileReader(const win::Profile& config) : config_(config) {}
  std::vector<std::string> Keys(const std::string& section) const override { return config_.KeyNames(section); }
  std::string Get(const std::string& section, const std::string& key) const override {
    return config_.Read(section, key);
  }

 private:
  const win::Profile& config_;
};

}  // namespace

pack::SetupPlan ReadPlan(const win::Profile& config) { return pack::ReadSetupPlan(ProfileReader(config)); }

pack::SetupPlan PlanOrRead(const std::shared_ptr<const pack::SetupPlan>& plan, const std::string& configPath) {
  return plan ? *plan : ReadPlan(win::Profile(configPath));
}

}  // namespace setupwork
