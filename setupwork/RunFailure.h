// How a failed run ends when its changes could not all be undone: the
// journal of the run stays in the state folder, and the next start
// finishes the rollback. Any other error that ends a run means the run was
// undone (or had changed nothing).
#pragma once
#include <stdexcept>
#include <string>

namespace setupwork {

class RollbackIncomplete : public std::runtime_error {
 public:
  // what: the path of the change that could not be undone, and why.
  explicit RollbackIncomplete(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace setupwork
