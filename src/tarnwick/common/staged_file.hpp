#pragma once
// A file written under a temporary name beside its final path, then renamed
// over it. The temporary file lives in a new folder only this user can enter,
// made under a random name that did not exist (platform::make_private_folder),
// so nothing another user planted in a shared output folder (a link, a file
// under a name the program would pick) is ever opened or followed. The final
// rename replaces a link at the target, never follows it.
#include <filesystem>

namespace tarnwick {

class StagedFile {
 public:
  // Throws std::runtime_error (French) when the folder cannot be made.
  explicit StagedFile(const std::filesystem::path& target);
  // Uncommitted: the temporary file and its folder are removed.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Where to write: a name inside the private folder, nothing there yet.
  const std::filesystem::path& path() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }
  // Renames the written file over the target and removes the folder; throws
  // std::runtime_error (French) when the rename fails.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path folder_;
  std::filesystem::path temp_;
  bool committed_ = false;
};

}  // namespace tarnwick
