#define PCRE2_CODE_UNIT_WIDTH 8
#include "tarnwick/common/regex.hpp"

#include <pcre2.h>

#include <stdexcept>

namespace tarnwick {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~Impl() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags & CASELESS) options |= PCRE2_CASELESS;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  int errcode = 0;
  PCRE2_SIZE erroffset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &errcode,
                              &erroffset, nullptr);
  if (!impl_->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(errcode, buf, sizeof buf);
    throw std::runtime_error("expression reguliere invalide (" + std::string(reinterpret_cast<char*>(buf)) +
                             ") a la position " + std::to_string(erroffset));
  }
  impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Regex::Match> Regex::search(std::string_view subject, size_t start) const {
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  // Subjects may hold invalid UTF-8 (texts decoded elsewhere); PCRE2 then
  // refuses them, so validity is checked by the caller's data, not here.
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, md,
                       nullptr);
  if (rc < 0) {
    pcre2_match_data_free(md);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    throw std::runtime_error("recherche d'expression reguliere impossible : " +
                             std::string(reinterpret_cast<char*>(buf)));
  }
  uint32_t count = pcre2_get_ovector_count(md);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  Match m;
  m.subject_ = subject;
  m.re_ = this;
  for (uint32_t i = 0; i < count; ++i) {
    if (i >= static_cast<uint32_t>(rc) || ov[2 * i] == PCRE2_UNSET)
      m.spans_.emplace_back(std::string_view::npos, std::string_view::npos);
    else
      m.spans_.emplace_back(ov[2 * i], ov[2 * i + 1]);
  }
  pcre2_match_data_free(md);
  return m;
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = search(subject, pos);
    if (!m) break;
    size_t b = m->begin(), e = m->end();
    out.push_back(std::move(*m));
    if (e == b) {
      // Empty match: step over one whole UTF-8 character.
      pos = e + 1;
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
    } else {
      pos = e;
    }
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  size_t last = 0;
  for (const auto& m : find_all(subject)) {
    out.append(subject.substr(last, m.begin() - last));
    out.append(replacement);
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

std::vector<std::string> Regex::split(std::string_view subject) const {
  std::vector<std::string> out;
  size_t last = 0;
  for (const auto& m : find_all(subject)) {
    if (m.end() == m.begin() && m.begin() == last && last != 0) continue;
    out.emplace_back(subject.substr(last, m.begin() - last));
    last = m.end();
  }
  out.emplace_back(subject.substr(last));
  return out;
}

int Regex::group_number(const std::string& name) const {
  int n = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
  return n < 0 ? -1 : n;
}

std::optional<std::string_view> Regex::Match::group(size_t i) const {
  if (i >= spans_.size() || spans_[i].first == std::string_view::npos) return std::nullopt;
  return subject_.substr(spans_[i].first, spans_[i].second - spans_[i].first);
}

std::optional<std::string_view> Regex::Match::group(const std::string& name) const {
  int n = re_->group_number(name);
  if (n < 0) return std::nullopt;
  return group(static_cast<size_t>(n));
}

std::string Regex::Match::str(size_t i) const {
  auto g = group(i);
  return g ? std::string(*g) : std::string();
}

std::string Regex::Match::str(const std::string& name) const {
  auto g = group(name);
  return g ? std::string(*g) : std::string();
}

size_t Regex::Match::begin(size_t i) const { return i < spans_.size() ? spans_[i].first : std::string_view::npos; }
size_t Regex::Match::end(size_t i) const { return i < spans_.size() ? spans_[i].second : std::string_view::npos; }

size_t char_offset(std::string_view text, size_t byte_offset) {
  size_t n = 0;
  for (size_t i = 0; i < byte_offset && i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace tarnwick
