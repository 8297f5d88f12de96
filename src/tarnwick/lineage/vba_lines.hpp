#pragma once
// A walker over VBA code by logical line: physical lines joined at their
// " _" continuations, comments (' and Rem) left out, string literals set
// apart from the code around them. The migration rules read the code part
// (where a literal stands as "") and the literals separately, so that a word
// inside a comment or a string never counts as code; the orphan detector
// reads the literals.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::lineage {

struct VbaLine {
  size_t number = 0;           // 1-based number of the first physical line
  std::string text;            // the logical line as written (continuations joined), comment included
  std::string code;            // outside comments; each literal reduced to ""
  std::vector<std::string> literals;  // the literals' contents ("" unescaped), in order
};

// Calls fn(const VbaLine&) for every logical line that has code.
void walk_vba(std::string_view code, const std::function<void(const VbaLine&)>& fn);

// The words of a code part, lower-cased, with member access kept whole
// ("docmd.runsql", "currentdb.execute", "me.recordsource"): letters, digits,
// '_' and '.' between words; a leading '.' (With blocks) is kept.
std::vector<std::string> vba_words(std::string_view code);

}  // namespace tarnwick::lineage
