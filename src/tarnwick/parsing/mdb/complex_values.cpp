#include "tarnwick/parsing/mdb/complex_values.hpp"

#include <zlib.h>

#include <cstdint>
#include <map>

#include "tarnwick/parsing/mdb/catalog.hpp"
#include "tarnwick/parsing/mdb/database.hpp"

namespace tarnwick::mdb {

namespace {

std::uint32_t u32(std::string_view b, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(b[at])) | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
         std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
         std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Attachments are at most 2 GB in Access (its file limit); a stated length
// above that is damage, never an allocation.
constexpr std::uint32_t MAX_CONTENT = 0x7fffffffu;

bool inflate_all(std::string_view in, std::uint32_t expected, std::string& out) {
  // Deflate shrinks at most about 1032 to 1: a larger stated length is damage.
  if (expected > 1032.0 * static_cast<double>(in.size()) + 64) return false;
  out.assign(expected, '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  const bool ok = r == Z_STREAM_END && z.total_out == expected;
  inflateEnd(&z);
  return ok;
}

}  // namespace

std::vector<ComplexColumn> complex_columns(const Database& db) {
  std::vector<ComplexColumn> out;
  if (!db.has_table("MSysComplexColumns")) return out;
  std::map<long long, std::string> names;
  for (const auto& o : read_objects(db)) names[o.id] = o.name;
  const TableData cc = db.read_table("MSysComplexColumns");
  for (size_t i = 0; i < cc.rows.size(); ++i) {
    ComplexColumn c;
    c.column = cc.at(i, "ColumnName").text;
    const auto parent = names.find(cc.at(i, "ConceptualTableID").as_int(-1));
    const auto flat = names.find(cc.at(i, "FlatTableID").as_int(-1));
    if (c.column.empty() || parent == names.end() || flat == names.end() || !db.has_table(flat->second)) continue;
    c.table = parent->second;
    c.flat_table = flat->second;
    c.key_column = "_" + c.column;
    out.push_back(std::move(c));
  }
  return out;
}

bool attachment_content(std::string_view stored, std::string& content, std::string& why) {
  content.clear();
  if (stored.size() < 8) {
    why = "piece jointe de " + std::to_string(stored.size()) + " octets, sans son en-tete";
    return false;
  }
  const std::uint32_t type = u32(stored, 0), length = u32(stored, 4);
  std::string inflated;
  std::string_view data = stored.substr(8);
  if (length > MAX_CONTENT) {
    why = "longueur de piece jointe impossible (" + std::to_string(length) + ")";
    return false;
  }
  if (type == 1) {
    if (!inflate_all(data, length, inflated)) {
      why = "piece jointe compressee illisible";
      return false;
    }
    data = inflated;
  } else if (type != 0) {
    why = "type de piece jointe inconnu (" + std::to_string(type) + ")";
    return false;
  } else if (length > data.size()) {
    why = "piece jointe tronquee (" + std::to_string(data.size()) + " octets sur " + std::to_string(length) + ")";
    return false;
  } else {
    data = data.substr(0, length);
  }
  // The header before the file: its own length (these 4 bytes included), a
  // flag, the extension's length in characters and the extension.
  if (data.size() < 4 || u32(data, 0) < 4 || u32(data, 0) > data.size()) {
    why = "en-tete de piece jointe illisible";
    return false;
  }
  content.assign(data.substr(u32(data, 0)));
  return true;
}

}  // namespace tarnwick::mdb
