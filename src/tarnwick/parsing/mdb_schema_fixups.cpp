#include "tarnwick/parsing/mdb_schema_fixups.hpp"

// glib must come first: mdbtools.h opens an extern "C" block around it.
#include <glib.h>
#include <mdbtools.h>

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tarnwick/common/unicode.hpp"

namespace tarnwick {

namespace {

constexpr size_t HEADER_SIZE = 4096;
constexpr size_t MASK_START = 0x18;
constexpr std::array<unsigned char, 4> HEADER_RC4_KEY{0xC7, 0xDA, 0x39, 0x6B};
constexpr size_t PASSWORD_OFFSET = 0x42;
constexpr size_t CREATION_DATE_OFFSET = 0x72;
// Office encryption of an .accdb keeps its provider description here.
constexpr size_t CRYPT_INFO_START = 0x298;
constexpr size_t CRYPT_INFO_SIZE = 0x80;

void rc4_apply(const unsigned char* key, size_t key_len, unsigned char* data, size_t len) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % key_len]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  for (size_t n = 0, i = 0, j = 0; n < len; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    data[n] ^= s[(s[i] + s[j]) & 0xFF];
  }
}

}  // namespace

std::optional<std::string> mdb_password_reason(const std::string& db_path) {
  std::ifstream in(db_path, std::ios::binary);
  if (!in) return std::nullopt;
  std::array<unsigned char, HEADER_SIZE> page{};
  in.read(reinterpret_cast<char*>(page.data()), page.size());
  const size_t got = static_cast<size_t>(in.gcount());
  if (got < CRYPT_INFO_START + CRYPT_INFO_SIZE) return std::nullopt;
  static const char JET_MAGIC[] = "Standard Jet DB";
  static const char ACE_MAGIC[] = "Standard ACE DB";
  if (std::memcmp(page.data() + 4, JET_MAGIC, sizeof JET_MAGIC) != 0 &&
      std::memcmp(page.data() + 4, ACE_MAGIC, sizeof ACE_MAGIC) != 0) {
    return std::nullopt;
  }
  const unsigned version = page[0x14];
  const bool jet3 = version == 0;
  rc4_apply(HEADER_RC4_KEY.data(), HEADER_RC4_KEY.size(), page.data() + MASK_START, jet3 ? 126 : 128);

  if (jet3) {
    for (size_t i = 0; i < 20; ++i) {
      if (page[PASSWORD_OFFSET + i] != 0) return "Base protegee par un mot de passe (password) : mot de passe de base de donnees";
    }
    return std::nullopt;
  }
  if (version >= 2) {
    for (size_t i = 0; i < CRYPT_INFO_SIZE; ++i) {
      if (page[CRYPT_INFO_START + i] != 0) return "Base protegee par un mot de passe (password) : base chiffree par Office";
    }
  }
  // Jet 4 and later: 40 bytes of UTF-16 masked with the integer part of
  // the creation date.
  double created = 0.0;
  std::memcpy(&created, page.data() + CREATION_DATE_OFFSET, sizeof created);
  const auto day = static_cast<uint32_t>(static_cast<long long>(created));
  const unsigned char mask[4] = {static_cast<unsigned char>(day), static_cast<unsigned char>(day >> 8),
                                 static_cast<unsigned char>(day >> 16), static_cast<unsigned char>(day >> 24)};
  for (size_t i = 0; i < 40; ++i) {
    if ((page[PASSWORD_OFFSET + i] ^ mask[i % 4]) != 0) {
      return "Base protegee par un mot de passe (password) : mot de passe de base de donnees";
    }
  }
  return std::nullopt;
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
