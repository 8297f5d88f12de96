#include "tarnwick/parsing/jet/properties.hpp"

#include "tarnwick/parsing/jet/bytes.hpp"
#include "tarnwick/parsing/jet/text.hpp"

namespace tarnwick::jet {

std::vector<PropertyBlock> parse_properties(std::string_view b, bool jet3, int code_page) {
  std::vector<PropertyBlock> out;
  if (b.size() < 4 || (b.substr(0, 4) != std::string_view("MR2\0", 4) && b.substr(0, 4) != std::string_view("KKD\0", 4)))
    return out;
  std::vector<std::string> names;
  bool have_names = false;
  size_t pos = 4;
  while (fits(b, pos, 6)) {
    const uint32_t len = u32(b, pos);
    const unsigned type = u16(b, pos + 4);
    if (len < 6 || !fits(b, pos, len)) break;
    const std::string_view rec = b.substr(pos + 6, len - 6);
    pos += len;
    if (type == 0x80) {
      names.clear();
      have_names = true;
      for (size_t p = 0; fits(rec, p, 2);) {
        const size_t n = u16(rec, p);
        p += 2;
        if (!fits(rec, p, n)) break;
        names.push_back(decode_text(rec.substr(p, n), jet3, code_page));
        p += n;
      }
    } else if (type <= 2 && have_names) {
      if (!fits(rec, 0, 6)) continue;
      PropertyBlock block;
      const size_t name_len = u16(rec, 4);
      if (!fits(rec, 6, name_len)) continue;
      block.name = decode_text(rec.substr(6, name_len), jet3, code_page);
      for (size_t p = 6 + name_len; fits(rec, p, 8);) {
        const size_t rlen = u16(rec, p);
        const int dtype = u8(rec, p + 3);
        const size_t elem = u16(rec, p + 4);
        const size_t dsize = u16(rec, p + 6);
        if (elem >= names.size() || !fits(rec, p + 8, dsize) || rlen == 0) break;
        block.values[names[elem]] = PropertyValue{dtype, std::string(rec.substr(p + 8, dsize))};
        p += rlen;
      }
      out.push_back(std::move(block));
    }
  }
  return out;
}

bool property_true(const PropertyBlock& block, const std::string& name) {
  auto it = block.values.find(name);
  return it != block.values.end() && !it->second.bytes.empty() && it->second.bytes[0] != 0;
}

}  // namespace tarnwick::jet
