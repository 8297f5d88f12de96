/*
 * Splits SQL text into tokens that carry their kind, their text and their byte range in the
 * source. tokenize makes one pass, choosing a branch from the first character of each token, and
 * keeps comments as tokens while dropping white space. The first unclosed name, string or comment
 * stops the scan with an error and its offset, and the tokens read before it are kept. is_keyword
 * then lets a caller compare words without regard to ASCII case.
 */
#include "tarnwick/sql/lexer.hpp"

#include "tarnwick/common/unicode.hpp"

namespace tarnwick::access_sql {

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Bare words: ASCII letters and digits, '_', '$' (Left$, Format$) and every
// character beyond ASCII that is not white space (accented names).
bool word_cp(char32_t cp) {
  if (cp < 0x80) {
    const char c = static_cast<char>(cp);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ascii_digit(c) || c == '_' || c == '$';
  }
  return !is_space_cp(cp);
}

// A #date# literal holds digits, letters (month names, AM/PM), separators
// and time; anything else makes the '#' a character of its own.
bool date_char(char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '-' || c == ':' ||
         c == ' ' || c == '.' || c == ',';
}

}  // namespace

// The keyword must be given in upper case, since only the token's letters are folded. A bracketed
// name such as [Select] has kind Name and so does not match.
bool is_keyword(const Token& t, std::string_view keyword) {
  if (t.kind != TokenKind::Word || t.text.size() != keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    char c = t.text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}

LexResult tokenize(std::string_view s) {
  LexResult out;
  auto fail = [&](size_t at, const char* reason) {
    out.ok = false;
    out.error = {at, reason};
  };
  size_t i = 0;
  while (i < s.size() && out.ok) {
    size_t j = i;
    const char32_t cp = utf8_next(s, j);
    if (is_space_cp(cp)) {
      i = j;
      continue;
    }
    Token t;
    t.begin = i;
    // The tests below look at this first byte alone. Bytes of a character beyond ASCII match none
    // of them and reach the word_cp branch, which uses the decoded cp.
    const char c = s[i];
    if (c == '[' || c == '`') {
      const char close = c == '[' ? ']' : '`';
      const size_t k = s.find(close, i + 1);
      if (k == std::string_view::npos) {
        fail(i, c == '[' ? "nom entre crochets non ferme" : "nom entre apostrophes inverses non ferme");
        break;
      }
      t.kind = TokenKind::Name;
      t.quote = c;
      // The text drops the delimiters, while begin and end still span them. The first closing
      // character ends the name, as there is no escape for it.
      t.text = std::string(s.substr(i + 1, k - i - 1));
      t.end = k + 1;
    } else if (c == '\'' || c == '"') {
      size_t k = i + 1;
      bool closed = false;
      while (k < s.size()) {
        if (s[k] == c) {
          // A doubled quote stands for one quote: 'it''s' gives the text it's. The other kind of
          // quote needs no doubling.
          if (k + 1 < s.size() && s[k + 1] == c) {
            t.text += c;
            k += 2;
            continue;
          }
          closed = true;
          break;
        }
        t.text += s[k++];
      }
      if (!closed) {
        fail(i, "chaine de caracteres non fermee");
        break;
      }
      t.kind = TokenKind::String;
      t.quote = c;
      t.end = k + 1;
    } else if (c == '#') {
      size_t k = i + 1;
      while (k < s.size() && k - i <= 40 && date_char(s[k])) ++k;
      // It holds a digit and neither begins nor ends with a space, so that
      // "# #" between two dates is never read as one.
      const std::string_view inside = k < s.size() && s[k] == '#' ? s.substr(i + 1, k - i - 1) : std::string_view();
      // #2024-01-31# passes. The scan above accepts at most 40 characters, so a stray '#' cannot
      // search far ahead for a partner.
      if (!inside.empty() && inside.front() != ' ' && inside.back() != ' ' &&
          inside.find_first_of("0123456789") != std::string_view::npos) {
        t.kind = TokenKind::Date;
        t.text = std::string(s.substr(i + 1, k - i - 1));
        t.end = k + 1;
      } else {
        t.kind = TokenKind::Punct;
        t.text = "#";
        // Only the '#' is consumed; the characters scanned after it are read again as tokens of
        // their own.
        t.end = i + 1;
      }
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      size_t k = s.find('\n', i);
      if (k == std::string_view::npos) k = s.size();
      t.kind = TokenKind::Comment;
      t.text = std::string(s.substr(i, k - i));
      while (!t.text.empty() && (t.text.back() == '\r' || t.text.back() == ' ' || t.text.back() == '\t'))
        t.text.pop_back();
      // The end stays at the line break even though trailing blanks were trimmed, so the text can
      // be shorter than the range.
      t.end = k;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t k = s.find("*/", i + 2);
      if (k == std::string_view::npos) {
        fail(i, "commentaire non ferme");
        break;
      }
      t.kind = TokenKind::Comment;
      t.text = std::string(s.substr(i, k + 2 - i));
      t.end = k + 2;
    } else if (ascii_digit(c) || (c == '.' && i + 1 < s.size() && ascii_digit(s[i + 1]))) {
      size_t k = i;
      while (k < s.size() && ascii_digit(s[k])) ++k;
      // A point joins the number before a digit or where no word follows
      // (1.5, 1.), not before a name (Subform1.Form).
      size_t after = k + 1;
      if (k < s.size() && s[k] == '.' && (after >= s.size() || ascii_digit(s[after]) || !word_cp(utf8_next(s, after)))) {
        ++k;
        while (k < s.size() && ascii_digit(s[k])) ++k;
      }
      // An exponent counts only when a digit follows: 1e+5 is one number, whereas 3e+ becomes the
      // word 3e and then a '+'.
      if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        size_t e = k + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
        if (e < s.size() && ascii_digit(s[e])) {
          k = e;
          while (k < s.size() && ascii_digit(s[k])) ++k;
        }
      }
      // Digits run into letters (2ndQuarter) make one word, as Access reads them.
      size_t w = k;
      while (w < s.size()) {
        size_t n = w;
        if (!word_cp(utf8_next(s, n))) break;
        w = n;
      }
      t.kind = w == k ? TokenKind::Number : TokenKind::Word;
      t.text = std::string(s.substr(i, w - i));
      t.end = w;
    } else if (word_cp(cp)) {
      size_t k = j;
      while (k < s.size()) {
        size_t n = k;
        if (!word_cp(utf8_next(s, n))) break;
        k = n;
      }
      t.kind = TokenKind::Word;
      t.text = std::string(s.substr(i, k - i));
      t.end = k;
    } else {
      t.kind = TokenKind::Punct;
      t.end = j;
      // Joins <=, >= and <> into one token; "=<" stays two.
      if ((c == '<' || c == '>') && j < s.size() && (s[j] == '=' || (c == '<' && s[j] == '>'))) t.end = j + 1;
      t.text = std::string(s.substr(i, t.end - i));
    }
    // Each branch that gets here has set an end beyond i, which is what makes the loop advance.
    i = t.end;
    out.tokens.push_back(std::move(t));
  }
  // The list is closed by an End token even after a failure, when it sits at the error's offset,
  // so a reader can rely on finding one.
  Token end;
  end.kind = TokenKind::End;
  end.begin = end.end = out.ok ? s.size() : out.error.offset;
  out.tokens.push_back(std::move(end));
  return out;
}

}  // namespace tarnwick::access_sql
