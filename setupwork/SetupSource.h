// Where the setup's members come from (the packed configuration, the
// packages, the loose files, the program kept as the uninstaller): the
// files of the setup folder, or the payload of the program itself, one file
// that holds the whole setup. A program that carries a table (that single
// file, or the signed program of a setup folder) has every member checked
// against the table's SHA-256, all of them at the start and each again as
// it is read for use; a folder whose program has no table is read as it is.
// Built once at the start and shared, read-only, with every worker.
#pragma once
#include "pack/payload.h"
#include "setupwork/SetupFolderFault.h"

#include <memory>
#include <optional>
#include <string>

namespace setupwork {

// Shown when a member does not match its hash; the run ends with exit code 3.
inline constexpr const char* kSetupDamagedText = "安装文件已损坏，请重新获取安装程序。";

// A member that does not match the table, that the table does not list, or
// a table that does not hold together.
class SetupDamaged : public SetupFolderFault {
 public:
  explicit SetupDamaged(const std::string& what) : SetupFolderFault(what, ERROR_FILE_CORRUPT) {}
};

// A member being read; Verify() once it has been used: it reads what is
// left and raises SetupDamaged when the bytes do not match the table.
class MemberReader : public pack::ByteSource {
 public:
  virtual void Verify() = 0;
};

class SetupSource {
 public:
  // A folder read as it is (no table).
  explicit SetupSource(std::string folder) : folder_(std::move(folder)) {}
  // The running program's: its payload when it has one. Raises SetupDamaged
  // for a payload that does not hold together.
  static SetupSource OfProgram(const std::string& program, const std::string& folder);

  // The members are inside the program.
  bool SingleFile() const { return single_; }
  // The members are checked against a table.
  bool Checked() const { return payload_.has_value(); }
  const std::string& folder() const { return folder_; }
  const std::string& program() const { return program_; }
  // For the log and the pass's "where": the file in the folder, or the
  // program and the member's name.
  std::string Where(const std::string& name) const;

  // The member `name`, as the configuration names it (UTF-8, relative to
  // the folder). A folder's missing file raises what opening it raises
  // (pack::FormatError, CannotRead); a member a table does not list raises
  // SetupDamaged.
  std::unique_ptr<MemberReader> Open(const std::string& name) const;
  // The same member for a look at its structure only (a package's entry
  // names): not hashed on the way, since CheckAll checked every member at
  // the start and the member is read again, checked, where it is used.
  std::unique_ptr<pack::ByteSource> OpenToList(const std::string& name) const;
  // Every member of the table read and checked; raises SetupDamaged naming
  // the first that does not match. Nothing without a table; a file beside
  // the program that is not there is left to fail where it is used.
  void CheckAll() const;
  // The member written whole into a new file at path, checked before it
  // takes that name; raises SetupDamaged or win::Error.
  void CopyTo(const std::string& name, const std::string& path) const;

 private:
  const pack::PayloadMember* Listed(const std::string& name) const;
  std::unique_ptr<MemberReader> Open(const std::string& name, bool hashed) const;

  std::string folder_;
  std::string program_;
  bool single_ = false;
  std::optional<pack::Payload> payload_;
};

}  // namespace setupwork
