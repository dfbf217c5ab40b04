#include "upgrade/modifyThread.h"

namespace modifyFrm {

std::string CurrentFileText;

}  // namespace modifyFrm
