// Column widths of Word tables: the columns given keep their widths, the
// others share what is left of the text width, in the grid and in every cell.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tarnwick/export/docx_document.hpp"

namespace {

using namespace tarnwick;

std::vector<int> grid(docx::Table& t) {
  std::vector<int> w;
  for (auto g = t.node().child("w:tblGrid").child("w:gridCol"); g; g = g.next_sibling("w:gridCol"))
    w.push_back(g.attribute("w:w").as_int());
  return w;
}

std::vector<int> first_row_cells(docx::Table& t) {
  std::vector<int> w;
  for (auto tc = t.node().child("w:tr").child("w:tc"); tc; tc = tc.next_sibling("w:tc"))
    w.push_back(tc.child("w:tcPr").child("w:tcW").attribute("w:w").as_int());
  return w;
}

TEST(DocxTable, ColumnsGivenKeepTheirWidthsAndTheOthersShareTheRest) {
  docx::Document doc;
  const int total = doc.text_width_twips();
  auto t = doc.add_table(2, 5);
  t.set_column_widths_cm({{0, 5.0}, {2, 4.0}});
  const int a = static_cast<int>(std::lround(5.0 * 1440.0 / 2.54)), b = static_cast<int>(std::lround(4.0 * 1440.0 / 2.54));
  const int rest = (total - a - b) / 3;
  EXPECT_EQ(grid(t), (std::vector<int>{a, rest, b, rest, rest}));
  EXPECT_EQ(first_row_cells(t), grid(t));
  // One column alone: the other four share the rest.
  auto u = doc.add_table(1, 5);
  u.set_column_width_cm(4, 6.5);
  const int c = static_cast<int>(std::lround(6.5 * 1440.0 / 2.54));
  EXPECT_EQ(grid(u), (std::vector<int>{(total - c) / 4, (total - c) / 4, (total - c) / 4, (total - c) / 4, c}));
  EXPECT_THROW(u.set_column_widths_cm({{5, 1.0}}), std::out_of_range);
}

}  // namespace
