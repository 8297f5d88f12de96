#pragma once
// Regular expressions over PCRE2, compiled once, Unicode-aware.
//
// Patterns are UTF-8 and compiled with PCRE2_UTF | PCRE2_UCP, so \w, \s, \b
// and case folding follow Unicode. Offsets are byte offsets into the subject;
// use char_offset() where a position must count characters.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class Regex {
 public:
  enum Flags : unsigned {
    NONE = 0,
    CASELESS = 1u << 0,
    DOTALL = 1u << 1,
    MULTILINE = 1u << 2,
  };

  class Match {
   public:
    // Group 0 is the whole match. An unset group gives nullopt.
    std::optional<std::string_view> group(size_t i) const;
    std::optional<std::string_view> group(const std::string& name) const;
    std::string str(size_t i = 0) const;  // "" when unset
    std::string str(const std::string& name) const;
    size_t begin(size_t i = 0) const;  // byte offsets; npos when unset
    size_t end(size_t i = 0) const;
    size_t groups() const { return spans_.size(); }

   private:
    friend class Regex;
    std::string_view subject_;
    std::vector<std::pair<size_t, size_t>> spans_;
    const Regex* re_ = nullptr;
  };

  // Throws std::runtime_error with PCRE2's message and the offset on a bad pattern.
  explicit Regex(std::string_view pattern, unsigned flags = NONE);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after byte offset `start`.
  std::optional<Match> search(std::string_view subject, size_t start = 0) const;
  bool test(std::string_view subject) const { return search(subject).has_value(); }
  // Every non-overlapping match, left to right (empty matches advance by one character).
  std::vector<Match> find_all(std::string_view subject) const;
  // Replaces every match by `replacement` taken literally.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // Splits at every match.
  std::vector<std::string> split(std::string_view subject) const;

  int group_number(const std::string& name) const;  // -1 when unknown

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Number of UTF-8 characters before byte offset `byte_offset`.
size_t char_offset(std::string_view text, size_t byte_offset);

}  // namespace tarnwick
