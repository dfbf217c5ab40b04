#include "install/SetThread.h"

namespace SetFrm {

std::string CurrentFileText;

}  // namespace SetFrm
