#include "tarnwick/lineage/vba_lines.hpp"

#include <cctype>

#include "tarnwick/common/text.hpp"

namespace tarnwick::lineage {

namespace {

bool is_rem(std::string_view s) {
  return s.size() >= 3 && istarts_with_ascii(s, "rem") &&
         (s.size() == 3 || s[3] == ' ' || s[3] == '\t');
}

// Ends with the continuation mark: a space and '_' (outside a comment).
bool continues(std::string_view code) {
  size_t end = code.find_last_not_of(" \t");
  return end != std::string_view::npos && end >= 1 && code[end] == '_' && (code[end - 1] == ' ' || code[end - 1] == '\t');
}

bool word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

}  // namespace

void walk_vba(std::string_view text, const std::function<void(const VbaLine&)>& fn) {
  VbaLine cur;
  bool open = false;  // the logical line goes on at the next physical line
  size_t number = 0, i = 0;
  while (i < text.size()) {
    size_t eol = text.find_first_of("\r\n", i);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = text.substr(i, eol - i);
    i = eol + ((eol + 1 < text.size() && text[eol] == '\r' && text[eol + 1] == '\n') ? 2 : 1);
    ++number;

    if (!open) {
      cur = VbaLine{};
      cur.number = number;
    } else {
      cur.text += ' ';
    }
    cur.text += line;
    const size_t first = line.find_first_not_of(" \t");
    std::string code;
    bool comment = first != std::string_view::npos && !open && is_rem(line.substr(first));
    for (size_t k = first == std::string_view::npos ? line.size() : first; k < line.size() && !comment; ++k) {
      const char c = line[k];
      if (c == '\'') {
        comment = true;
      } else if (c == ':') {  // a Rem statement after a colon
        code += c;
        size_t next = line.find_first_not_of(" \t", k + 1);
        if (next != std::string_view::npos && is_rem(line.substr(next))) comment = true;
      } else if (c != '"') {
        code += c;
      } else {
        std::string lit;
        size_t end = k + 1;
        while (end < line.size()) {
          if (line[end] == '"') {
            if (end + 1 < line.size() && line[end + 1] == '"') {
              lit += '"';
              end += 2;
              continue;
            }
            break;
          }
          lit += line[end++];
        }
        cur.literals.push_back(std::move(lit));
        code += "\"\"";
        k = end;
      }
    }
    open = !comment && continues(code);
    if (open) {
      code.erase(code.find_last_of('_'));
      cur.text.erase(cur.text.find_last_of('_'));  // the evidence shows the statement, not its line breaks
    }
    if (!cur.code.empty() && !code.empty()) cur.code += ' ';
    cur.code += code;
    if (!open && cur.code.find_first_not_of(" \t") != std::string::npos) fn(cur);
  }
  if (open && cur.code.find_first_not_of(" \t") != std::string::npos) fn(cur);
}

std::vector<std::string> vba_words(std::string_view code) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < code.size()) {
    unsigned char c = static_cast<unsigned char>(code[i]);
    if (c == '"') {  // an emptied literal: ""
      i += 2;
      continue;
    }
    bool dot_start = c == '.' && i + 1 < code.size() && word_char(static_cast<unsigned char>(code[i + 1])) &&
                     (i == 0 || !word_char(static_cast<unsigned char>(code[i - 1])));
    if (!word_char(c) && !dot_start) {
      ++i;
      continue;
    }
    size_t start = i;
    if (dot_start) ++i;
    while (i < code.size()) {
      unsigned char d = static_cast<unsigned char>(code[i]);
      if (word_char(d) || d == '!') {
        ++i;
      } else if (d == '.' && i + 1 < code.size() && word_char(static_cast<unsigned char>(code[i + 1]))) {
        ++i;
      } else {
        break;
      }
    }
    out.push_back(ascii_lower(code.substr(start, i - start)));
  }
  return out;
}

}  // namespace tarnwick::lineage
