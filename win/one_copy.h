// One copy of a program at a time on the machine, across users and
// sessions, in a way that no other account can take first. The lock is a
// mutex in a private namespace bound to the Administrators group, which
// only an administrator's process can make; the same name under Global\ is
// held as well, for the older copies that know only that one. Where the
// system has no private namespaces (Wine), the Global\ name alone decides,
// and an object of that name whose owner is neither SYSTEM nor
// Administrators (a user's, made to block the program) does not count.
#pragma once
#include "win/handles.h"

#include <string>

namespace win {

class OneCopyLock {
 public:
  // name: "Global\" and the program's own part. Held for the object's life.
  explicit OneCopyLock(const std::string& name);
  OneCopyLock(const OneCopyLock&) = delete;
  OneCopyLock& operator=(const OneCopyLock&) = delete;
  ~OneCopyLock();

  // Another copy holds the lock.
  bool running() const { return running_; }
  // The lock was taken in the private namespace (false: the Global\ name only).
  bool inPrivateNamespace() const { return static_cast<bool>(privateMutex_); }
  // The Global\ name was there with an owner that is neither SYSTEM nor
  // Administrators, and was not counted.
  bool foreignObjectIgnored() const { return foreignIgnored_; }

 private:
  HANDLE namespace_ = nullptr;
  UniqueKernelHandle privateMutex_;
  UniqueKernelHandle globalMutex_;
  bool running_ = false;
  bool foreignIgnored_ = false;
};

// Whether a kernel object's owner is SYSTEM or Administrators (read through
// its handle, which needs READ_CONTROL).
bool OwnedBySystemOrAdministrators(HANDLE object);

}  // namespace win
