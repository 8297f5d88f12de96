#include "tarnwick/analysis/like_index.hpp"

#include <algorithm>
#include <climits>
#include <deque>
#include <unordered_map>

#include "tarnwick/common/text.hpp"

namespace tarnwick::analysis {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the segment's match at text[i], or npos.
size_t match_segment_at(std::string_view text, size_t i, std::string_view seg) {
  size_t j = i;
  for (size_t k = 0; k < seg.size(); ++k) {
    if (j >= text.size()) return std::string_view::npos;
    if (seg[k] == '_') {
      ++j;
      while (j < text.size() && is_continuation(static_cast<unsigned char>(text[j]))) ++j;
    } else {
      if (text[j] != seg[k]) return std::string_view::npos;
      ++j;
    }
  }
  return j - i;
}

}  // namespace

bool like_contains(std::string_view text, std::string_view pattern) {
  size_t pos = 0;
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t stop = pattern.find('%', start);
    if (stop == std::string_view::npos) stop = pattern.size();
    std::string_view seg = pattern.substr(start, stop - start);
    start = stop + 1;
    if (seg.empty()) continue;
    bool matched = false;
    for (size_t i = pos; i < text.size(); ++i) {
      if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
      if (seg[0] != '_') {
        size_t at = text.find(seg[0], i);
        if (at == std::string_view::npos) return false;
        i = at;
      }
      size_t len = match_segment_at(text, i, seg);
      if (len != std::string_view::npos) {
        pos = i + len;
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

void LikeIndex::add_name(std::string_view name, std::int64_t self) {
  std::string pattern = tarnwick::ascii_lower(name);
  // Longest run free of wildcards: every match of the pattern contains it.
  std::string_view best;
  size_t i = 0;
  while (i < pattern.size()) {
    size_t j = i;
    while (j < pattern.size() && pattern[j] != '%' && pattern[j] != '_') ++j;
    if (j - i > best.size()) best = std::string_view(pattern).substr(i, j - i);
    i = j + 1;
  }
  size_t index = names_.size();
  if (best.empty())
    wildcard_only_.push_back(index);
  else
    pending_.emplace_back(std::string(best), index);
  names_.push_back(Name{std::move(pattern), self});
  built_ = false;
}

std::int32_t LikeIndex::child(std::int32_t node, unsigned char c) const {
  const auto& next = nodes_[node].next;
  auto it = std::lower_bound(next.begin(), next.end(), c, [](const auto& e, unsigned char v) { return e.first < v; });
  return (it != next.end() && it->first == c) ? it->second : -1;
}

void LikeIndex::build() {
  nodes_.assign(1, Node{});
  key_names_.clear();
  std::unordered_map<std::string, size_t> keys;
  for (const auto& [key, name] : pending_) {
    auto [it, fresh] = keys.emplace(key, key_names_.size());
    if (fresh) {
      key_names_.emplace_back();
      std::int32_t node = 0;
      for (unsigned char c : key) {
        std::int32_t nx = child(node, c);
        if (nx < 0) {
          nx = static_cast<std::int32_t>(nodes_.size());
          auto& next = nodes_[node].next;
          auto pos = std::lower_bound(next.begin(), next.end(), c,
                                      [](const auto& e, unsigned char v) { return e.first < v; });
          next.insert(pos, {c, nx});
          nodes_.emplace_back();
        }
        node = nx;
      }
      nodes_[node].out = static_cast<std::int32_t>(it->second);
    }
    key_names_[it->second].push_back(name);
  }
  // Breadth-first failure links.
  std::deque<std::int32_t> queue;
  for (const auto& [c, nx] : nodes_[0].next) {
    nodes_[nx].fail = 0;
    queue.push_back(nx);
  }
  while (!queue.empty()) {
    std::int32_t u = queue.front();
    queue.pop_front();
    for (const auto& [c, v] : nodes_[u].next) {
      std::int32_t f = nodes_[u].fail;
      std::int32_t target;
      while (true) {
        target = child(f, c);
        if (target >= 0 || f == 0) break;
        f = nodes_[f].fail;
      }
      nodes_[v].fail = (target >= 0 && target != v) ? target : 0;
      std::int32_t fl = nodes_[v].fail;
      nodes_[v].out_link = nodes_[fl].out >= 0 ? fl : nodes_[fl].out_link;
      queue.push_back(v);
    }
  }
  built_ = true;
}

void LikeIndex::check(size_t name, std::int64_t doc_id, std::string_view text) {
  Name& n = names_[name];
  if (n.found || n.self == doc_id || n.last_doc == doc_id) return;
  n.last_doc = doc_id;
  if (like_contains(text, n.pattern)) n.found = true;
}

void LikeIndex::scan(std::int64_t doc_id, std::string_view raw) {
  if (!built_) build();
  std::string text = tarnwick::ascii_lower(raw);
  for (size_t name : wildcard_only_) check(name, doc_id, text);
  if (key_names_.empty()) return;
  std::int32_t state = 0;
  for (unsigned char c : text) {
    std::int32_t nx;
    while ((nx = child(state, c)) < 0 && state != 0) state = nodes_[state].fail;
    state = nx < 0 ? 0 : nx;
    for (std::int32_t o = nodes_[state].out >= 0 ? state : nodes_[state].out_link; o >= 0; o = nodes_[o].out_link)
      for (size_t name : key_names_[nodes_[o].out]) check(name, doc_id, text);
  }
}

}  // namespace tarnwick::analysis
