#include "win/error.h"

namespace win {

void ThrowLastError(const std::string& what) { throw Error(what, GetLastError()); }

}  // namespace win
