#include "tarnwick/export/report_common.hpp"

#include <unistd.h>

#include <atomic>
#include <system_error>

#include "tarnwick/common/unicode.hpp"

namespace tarnwick::reports {

std::string_view kind_label(std::string_view kind) {
  for (const auto& [k, label] : KIND_LABELS)
    if (k == kind) return label;
  return kind;
}

std::string file_name_part(std::string_view project_name) {
  std::string name(project_name);
  for (char& c : name)
    if (c == ' ') c = '_';
  name = to_lower_utf8(name);
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return name;
}

int severity_rank(std::string_view severity) {
  if (severity == "error") return 1;
  if (severity == "warning") return 2;
  return 3;
}

std::string severity_rank_sql(std::string_view column) {
  std::string c(column);
  return "CASE " + c + " WHEN 'error' THEN 1 WHEN 'warning' THEN 2 ELSE 3 END";
}

ProjectFileNotFound::ProjectFileNotFound(const std::filesystem::path& path)
    : std::runtime_error(".twproj introuvable : " + path.string()) {}

void require_project_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw ProjectFileNotFound(path);
}

std::filesystem::path settle_output_dir(const std::optional<std::filesystem::path>& out_dir,
                                        const std::filesystem::path& fallback) {
  std::filesystem::path dir = out_dir ? *out_dir : fallback;
  if (dir.empty()) dir = ".";
  std::filesystem::create_directories(dir);
  return dir;
}

namespace {
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool xml_allowed(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  return cp != 0xFFFE && cp != 0xFFFF;
}
}  // namespace

std::string xml_safe_text(std::string_view text, size_t max_chars) {
  std::string out;
  out.reserve(std::min(text.size(), max_chars == std::string::npos ? text.size() : max_chars * 2));
  size_t i = 0, n = 0;
  while (i < text.size() && n < max_chars) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80) {  // the common case, copied as is
      out += static_cast<char>(c);
      ++i;
    } else {
      char32_t cp = utf8_next(text, i);
      append_utf8(out, xml_allowed(cp) ? cp : U'\uFFFD');
    }
    ++n;
  }
  return out;
}

std::string utf8_prefix(std::string_view text, size_t max_chars) {
  size_t i = 0, n = 0;
  while (i < text.size() && n < max_chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return std::string(text.substr(0, i));
}

void replace_file(const std::filesystem::path& written, const std::filesystem::path& target) {
  std::filesystem::rename(written, target);
}

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
          std::to_string(counter++) + ".tmp");
}

}  // namespace tarnwick::reports
