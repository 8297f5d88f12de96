#pragma once
// Answers "does any document contain this name?" with the semantics of
// SQLite's  LOWER(doc) LIKE '%' || LOWER(name) || '%'  (ASCII case folding,
// '%' any run, '_' any one character, no escape) for many names at once:
// an Aho-Corasick pass over all documents finds candidate pairs through the
// longest literal run of each name, and only those pairs are matched.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::analysis {

// True when `text` contains a match of LIKE pattern `pattern` (both already
// ASCII lower-cased); the '%' around the pattern are implied.
bool like_contains(std::string_view text, std::string_view pattern);

class LikeIndex {
 public:
  // Adds a name to look for; `self` is a document id the name never matches
  // (the object itself), or -1.
  void add_name(std::string_view name, std::int64_t self = -1);
  // Feeds one document; may be called any number of times after the names.
  void scan(std::int64_t doc_id, std::string_view text);
  // Whether name number i (in add order) was found in some document.
  bool found(size_t i) const { return names_[i].found; }

 private:
  struct Name {
    std::string pattern;
    std::int64_t self;
    std::int64_t last_doc = INT64_MIN;
    bool found = false;
  };
  struct Node {
    std::vector<std::pair<unsigned char, std::int32_t>> next;  // sorted by byte
    std::int32_t fail = 0;
    std::int32_t out = -1;       // first key ending here
    std::int32_t out_link = -1;  // nearest node on the fail chain with keys
  };
  void build();
  std::int32_t child(std::int32_t node, unsigned char c) const;
  void check(size_t name, std::int64_t doc_id, std::string_view text);

  std::vector<Name> names_;
  std::vector<Node> nodes_;
  std::vector<std::vector<size_t>> key_names_;  // key number -> names using it
  std::vector<size_t> wildcard_only_;           // names without a literal run
  bool built_ = false;
  std::vector<std::pair<std::string, size_t>> pending_;  // key text, name
};

}  // namespace tarnwick::analysis
