// Any row bytes against any column layout (jet_input.hpp): split or
// refused, every field a part of the row; every field read as a calculated
// result gives a part of itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jet_input.hpp"
#include "tarnwick/parsing/jet/calculated.hpp"
#include "tarnwick/parsing/jet/rows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bool jet3 = false;
  const auto t = fuzz_jet::row_table(in, jet3);
  std::vector<tarnwick::jet::Field> fields;
  if (tarnwick::jet::crack_row(in, t, jet3, fields)) {
    if (fields.size() != t.columns.size()) std::abort();
    for (const auto& f : fields) {
      if (!f.data.empty() && (f.data.data() < in.data() || f.data.data() + f.data.size() > in.data() + in.size()))
        std::abort();
      const std::string_view p = tarnwick::jet::calculated_payload(f.data);
      if (!p.empty() && (p.data() < f.data.data() || p.data() + p.size() > f.data.data() + f.data.size())) std::abort();
      std::string stored;
      int scale = 0;
      if (tarnwick::jet::calculated_numeric(p, stored, scale) && stored.size() != 17) std::abort();
    }
  }
  return 0;
}
