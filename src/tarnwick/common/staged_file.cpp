#include "tarnwick/common/staged_file.hpp"

#include <stdexcept>
#include <system_error>

#include "tarnwick/common/platform.hpp"

namespace tarnwick {

namespace fs = std::filesystem;

StagedFile::StagedFile(const fs::path& target) : target_(target) {
  const fs::path dir = target_.has_parent_path() ? target_.parent_path() : platform::path_from_utf8(".");
  try {
    // A short fixed prefix: the target's own name may already be near the
    // system's limit on one name.
    folder_ = platform::make_private_folder(dir, ".tarnwick-tmp-");
  } catch (const std::exception& e) {
    throw std::runtime_error("impossible de creer un fichier temporaire pour " + platform::utf8_path(target_) + " : " +
                             e.what());
  }
  temp_ = folder_ / target_.filename();
}

StagedFile::~StagedFile() {
  std::error_code ec;
  if (!committed_) fs::remove(temp_, ec);
  fs::remove(folder_, ec);
}

void StagedFile::commit() {
  std::error_code ec;
  fs::rename(temp_, target_, ec);
  if (ec) throw std::runtime_error("impossible d'ecrire " + platform::utf8_path(target_) + " : " + ec.message());
  committed_ = true;
  fs::remove(folder_, ec);
}

}  // namespace tarnwick
