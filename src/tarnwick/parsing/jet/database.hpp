#pragma once
// An Access file opened read-only: its header, its pages and its catalogue
// (the rows of MSysObjects, the table definition at page 2).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/jet/error.hpp"
#include "tarnwick/parsing/jet/pages.hpp"
#include "tarnwick/parsing/jet/properties.hpp"
#include "tarnwick/parsing/jet/rows.hpp"
#include "tarnwick/parsing/jet/tabledef.hpp"

namespace tarnwick::jet {

inline constexpr uint32_t CATALOG_PAGE = 2;

// One MSysObjects row.
struct CatalogRow {
  long long id = 0;
  long long parent_id = 0;
  std::string name;
  int type = 0;  // stored Type (signed)
  long long flags = 0;
  std::string lvprop;  // property stream bytes
  // DateCreate and DateUpdate (days from 1899-12-30, local time); absent
  // when not stored.
  std::optional<double> date_create;
  std::optional<double> date_update;

  uint32_t table_page() const { return uint32_t(id) & 0x00FFFFFF; }
};

class Database {
 public:
  // Opens the file and reads its catalogue; `password` opens a file with a
  // database password or Office encryption (PageFile). Throws JetError.
  explicit Database(const std::string& path, std::string_view password = {});

  const std::string& path() const { return path_; }
  const Header& header() const { return file_->header(); }
  const PageFile& file() const { return *file_; }
  const std::vector<CatalogRow>& catalog() const { return catalog_; }

  // The catalogue row of the local table (type 1) of that name (ASCII
  // case-insensitive); null when none.
  const CatalogRow* find_table(std::string_view name) const;
  // The table definition at `page`. Throws JetError.
  TableDef table_def(uint32_t page) const;
  // Text in the database's encoding, to UTF-8.
  std::string text(std::string_view raw) const;
  // The long value whose header starts `field`.
  std::string long_value(std::string_view field) const;
  // Property blocks of a catalogue row.
  std::vector<PropertyBlock> properties(const CatalogRow& row) const;

 private:
  std::string path_;
  std::unique_ptr<PageFile> file_;
  std::vector<CatalogRow> catalog_;
};

}  // namespace tarnwick::jet
