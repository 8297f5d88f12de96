#include "tarnwick/parsing/mdb_schema_fixups.hpp"

// glib must come first: mdbtools.h opens an extern "C" block around it.
#include <glib.h>
#include <mdbtools.h>

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/mdb/header.hpp"

namespace tarnwick {


std::optional<std::string> mdb_password_reason(const std::string& db_path) {
  switch (mdb::check_header(db_path).status) {
    case mdb::HeaderStatus::database_password:
      return "Base protegee par un mot de passe (password) : mot de passe de base de donnees";
    case mdb::HeaderStatus::office_encrypted:
      return "Base protegee par un mot de passe (password) : base chiffree par Office";
    default:
      return std::nullopt;
  }
}

MdbColumnFacts mdb_odbc_type(int mdb_type, int col_size, int col_prec, bool long_auto, int text_bytes_per_char) {
  constexpr long long LONG_SIZE = 1073741823;
  switch (mdb_type) {
    case MDB_BOOL: return {"BIT", 1};
    case MDB_BYTE: return {"BYTE", 3};
    case MDB_INT: return {"SMALLINT", 5};
    case MDB_LONGINT: return {long_auto ? "COUNTER" : "INTEGER", 10};
    case MDB_MONEY: return {"CURRENCY", 19};
    case MDB_FLOAT: return {"REAL", 24};
    case MDB_DOUBLE: return {"DOUBLE", 53};
    case MDB_DATETIME: return {"DATETIME", 19};
    case MDB_BINARY: return {"BINARY", col_size};
    case MDB_TEXT: return {"VARCHAR", text_bytes_per_char > 0 ? col_size / text_bytes_per_char : col_size};
    case MDB_OLE: return {"LONGBINARY", LONG_SIZE};
    case MDB_MEMO: return {"LONGCHAR", LONG_SIZE};
    case MDB_REPID: return {"GUID", 36};
    case MDB_NUMERIC: return {"DECIMAL", col_prec};
    default: return {"", 0};
  }
}

bool mdb_sane_index_name(const std::string& name) {
  if (name.empty() || !is_valid_utf8(name)) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

struct MdbSchemaReader::Impl {
  MdbHandle* mdb = nullptr;
};

MdbSchemaReader::MdbSchemaReader(const std::string& db_path) : impl_(std::make_unique<Impl>()) {
  impl_->mdb = mdb_open(db_path.c_str(), MDB_NOFLAGS);
  if (!impl_->mdb) throw std::runtime_error("impossible d'ouvrir le fichier comme base Access : " + db_path);
  if (!mdb_read_catalog(impl_->mdb, MDB_ANY) || impl_->mdb->num_catalog == 0) {
    mdb_close(impl_->mdb);
    impl_->mdb = nullptr;
    throw std::runtime_error("catalogue illisible (MSysObjects) : base endommagee ou format non reconnu");
  }
}

MdbSchemaReader::~MdbSchemaReader() {
  if (impl_ && impl_->mdb) mdb_close(impl_->mdb);
}

std::optional<MdbTableFacts> MdbSchemaReader::table(const std::string& name) {
  MdbHandle* mdb = impl_->mdb;
  MdbCatalogEntry* entry = nullptr;
  for (unsigned i = 0; i < mdb->num_catalog; ++i) {
    auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (e->object_type == MDB_TABLE && name == e->object_name) {
      entry = e;
      break;
    }
  }
  if (!entry) return std::nullopt;
  MdbTableDef* table = mdb_read_table(entry);
  if (!table) return std::nullopt;
  MdbTableFacts facts;
  const int bytes_per_char = mdb->f->jet_version == MDB_VER_JET3 ? 1 : 2;
  if (!mdb_read_columns(table)) {
    mdb_free_tabledef(table);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (unsigned c = 0; c < table->num_cols; ++c) {
    auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
    MdbColumnFacts f = mdb_odbc_type(col->col_type, col->col_size, col->col_prec, col->is_long_auto != 0, bytes_per_char);
    const char* required = mdb_col_get_prop(col, "Required");
    f.nullable = !(required && (std::strcmp(required, "yes") == 0 || std::strcmp(required, "1") == 0 ||
                                std::strcmp(required, "True") == 0 || std::strcmp(required, "true") == 0));
    names.emplace_back(col->name);
    facts.columns.emplace(col->name, std::move(f));
  }
  mdb_read_indices(table);
  if (table->indices) {
    for (unsigned x = 0; x < table->num_idxs && x < table->indices->len; ++x) {
      auto* idx = static_cast<MdbIndex*>(g_ptr_array_index(table->indices, x));
      const std::string idx_name(idx->name, strnlen(idx->name, sizeof idx->name));
      if (!mdb_sane_index_name(idx_name)) continue;
      if (idx->num_keys == 0 || idx->num_keys > MDB_MAX_IDX_COLS) continue;
      bool keys_ok = true;
      for (unsigned k = 0; k < idx->num_keys; ++k) {
        const int col_num = idx->key_col_num[k];
        if (col_num < 1 || static_cast<size_t>(col_num) > names.size()) keys_ok = false;
      }
      if (!keys_ok) continue;
      for (unsigned k = 0; k < idx->num_keys; ++k) {
        facts.indexes.push_back({idx_name, names[idx->key_col_num[k] - 1], (idx->flags & MDB_IDX_UNIQUE) != 0});
      }
    }
  }
  mdb_free_tabledef(table);
  return facts;
}

}  // namespace tarnwick
