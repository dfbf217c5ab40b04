// The configuration's plan (pack/setup_plan.h) as the setup program reads
// it: through the system's profile functions (win::Profile), so that names,
// blanks, quotes, repeated keys and long values read as they always have.
#pragma once
#include "pack/setup_plan.h"
#include "win/profile.h"

#include <memory>
#include <string>

namespace setupwork {

// Every value the plan holds, read from the plain configuration. Raises
// win::Error where the profile functions' copy cannot be made.
pack::SetupPlan ReadPlan(const win::Profile& config);

// The plan the session read once, or, for a caller that has none, the one
// of the plain configuration at configPath, read now.
pack::SetupPlan PlanOrRead(const std::shared_ptr<const pack::SetupPlan>& plan, const std::string& configPath);

}  // namespace setupwork
