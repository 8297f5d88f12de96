#include "tarnwick/lineage/bulk_rows.hpp"

#include <utility>

namespace tarnwick::lineage {

BatchInsert::BatchInsert(sql::Db& db, std::string head, int columns, size_t batch, std::vector<std::string> shared)
    : db_(db), head_(std::move(head)), columns_(columns), batch_(batch == 0 ? 1 : batch), shared_(std::move(shared)) {
  pending_.reserve(batch_);
}

// Parameters numbered: the shared values first (?1..?k), then each row's own.
sql::Stmt BatchInsert::statement(size_t rows) const {
  const int k = static_cast<int>(shared_.size());
  std::string text = head_;
  for (size_t i = 0; i < rows; ++i) {
    text += i ? ", (" : "(";
    for (int c = 0; c < columns_; ++c)
      text += (c ? ", ?" : "?") + std::to_string(k + static_cast<int>(i) * columns_ + c + 1);
    for (int s = 0; s < k; ++s) text += ", ?" + std::to_string(s + 1);
    text += ")";
  }
  return db_.prepare(text);
}

void BatchInsert::write(sql::Stmt& st) {
  st.reset();
  const int k = static_cast<int>(shared_.size());
  for (int s = 0; s < k; ++s) st.bind_static(s + 1, shared_[static_cast<size_t>(s)]);
  for (size_t i = 0; i < pending_.size(); ++i) pending_[i](st, k + static_cast<int>(i) * columns_ + 1);
  st.run();
  pending_.clear();
}

void BatchInsert::add(std::function<void(sql::Stmt&, int)> bind) {
  pending_.push_back(std::move(bind));
  if (pending_.size() < batch_) return;
  if (!full_) full_.emplace(statement(batch_));
  write(*full_);
}

void BatchInsert::finish() {
  if (pending_.empty()) return;
  sql::Stmt last = statement(pending_.size());
  write(last);
}

std::string detected_at(sql::Db& db) {
  auto st = db.prepare("SELECT datetime('now')");
  return st.step() ? st.text(0) : std::string();
}

std::vector<std::string> drop_indexes(sql::Db& db, const std::string& table) {
  std::vector<std::string> names, definitions;
  {
    auto st = db.prepare(
        "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL ORDER BY name");
    st.bind(1, table);
    while (st.step()) names.push_back(st.text(0)), definitions.push_back(st.text(1));
  }
  for (const auto& n : names) {
    std::string quoted;
    for (char c : n) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    db.exec("DROP INDEX \"" + quoted + "\"");
  }
  return definitions;
}

void restore_indexes(sql::Db& db, const std::vector<std::string>& definitions) {
  for (const auto& sql : definitions) db.exec(sql);
}

}  // namespace tarnwick::lineage
