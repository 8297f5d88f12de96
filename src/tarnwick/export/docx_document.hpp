#pragma once
// A WordprocessingML document builder over the shared package writer.
//
// One section (A4), paragraphs and runs, tables, inline pictures, a footer.
// The styles part defines, under their Word names, every style the reports
// use: Normal, Heading 1-3, List Bullet and List Number (with a numbering
// part, so bullets and numbers show), Table Normal, Light List Accent 1 and
// Light Grid Accent 1. Text is filtered to what XML allows; "\n" in a run
// becomes a line break and "\t" a tab, as Word users expect.
#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/export/ooxml_package.hpp"

namespace tarnwick::docx {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  std::string hex() const;  // "0A2463"
  bool operator==(const Rgb&) const = default;
};

struct RunStyle {
  bool bold = false;
  bool italic = false;
  double size_pt = 0;  // 0: the paragraph style's size
  std::optional<Rgb> color;
  std::string font;  // empty: the style's font
};

// Shorthands for the common run styles.
inline RunStyle bold(double size_pt = 0) { return RunStyle{true, false, size_pt, std::nullopt, {}}; }
inline RunStyle italic(double size_pt = 0) { return RunStyle{false, true, size_pt, std::nullopt, {}}; }
inline RunStyle sized(double size_pt, std::optional<Rgb> color = std::nullopt) {
  return RunStyle{false, false, size_pt, color, {}};
}

class Document;

class Paragraph {
 public:
  Paragraph(pugi::xml_node p, Document* doc) : p_(p), doc_(doc) {}
  Paragraph& add_run(std::string_view text, const RunStyle& style = {});
  // A field Word computes when it lays the document out ("PAGE", "NUMPAGES"),
  // showing `shown` until then.
  Paragraph& add_field(std::string_view instruction, std::string_view shown, const RunStyle& style = {});
  Paragraph& center();
  // Keeps the paragraph on the same page as the next one (labels above tables).
  Paragraph& keep_with_next();
  Paragraph& set_style(const std::string& style_name);
  // Numbering instance of a list paragraph (see Document::restart_numbering).
  Paragraph& set_numbering(int num_id);
  Paragraph& add_page_break();
  // Inline picture `width_cm` wide, height in proportion. Throws
  // std::runtime_error when the bytes are not a PNG or JPEG image.
  Paragraph& add_picture(std::string_view bytes, double width_cm);
  // A native chart `width_cm` x `height_cm`: the chart part made by
  // `chart_xml` from the relationship id of its embedded workbook
  // `workbook_bytes` (the data Word opens to edit the chart).
  Paragraph& add_chart(const std::function<std::string(std::string_view)>& chart_xml, std::string workbook_bytes,
                       double width_cm, double height_cm);
  pugi::xml_node node() const { return p_; }

 private:
  pugi::xml_node ppr();
  pugi::xml_node p_;
  Document* doc_;
};

class Cell {
 public:
  Cell(pugi::xml_node tc, Document* doc) : tc_(tc), doc_(doc) {}
  // The cell's first paragraph (every cell has one).
  Paragraph paragraph();
  Paragraph add_paragraph();
  // Appends a shading element (pattern clear, colour auto, fill) to the
  // cell's properties; `hex` may start with '#'.
  Cell& shade(std::string_view hex);
  Cell& set_width_twips(int twips);
  // Left and right inner margins of this cell.
  Cell& set_side_margins_twips(int twips);
  pugi::xml_node node() const { return tc_; }

 private:
  friend class Table;
  pugi::xml_node tcpr();
  pugi::xml_node tc_;
  Document* doc_;
};

class Table {
 public:
  Table(pugi::xml_node tbl, Document* doc) : tbl_(tbl), doc_(doc) {}
  int rows() const;
  int columns() const;
  // Cell by grid position of an unmerged row; by position among the row's cells otherwise.
  Cell cell(int row, int col);
  // Appends a row of empty cells; returns its index.
  int add_row();
  // Appends a row of empty cells and returns them (no walk over earlier rows).
  std::vector<Cell> add_row_cells();
  Table& set_style(const std::string& style_name);
  // Fixed layout: Word keeps the column widths instead of fitting the contents.
  Table& set_autofit(bool autofit);
  // Sets one column's width; the other columns share the rest of the text width.
  Table& set_column_width_cm(int col, double cm);
  // Sets several columns' widths at once; the other columns share the rest.
  Table& set_column_widths_cm(const std::vector<std::pair<int, double>>& widths);
  // The first row is a header row, repeated at the top of every page the
  // table runs onto.
  Table& repeat_header_row();
  // Merges cells first_col..last_col of a row into one cell (grid span).
  Table& merge(int row, int first_col, int last_col);
  pugi::xml_node node() const { return tbl_; }

 private:
  pugi::xml_node tblpr();
  pugi::xml_node row_node(int row);
  pugi::xml_node tbl_;
  Document* doc_;
};

class Document {
 public:
  Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Paragraph add_paragraph(std::string_view text = "", const std::string& style_name = "");
  Paragraph add_heading(std::string_view text, int level);  // styles Heading 1..3
  // A table of contents field over the Heading 1 paragraphs. Its shown
  // entries are the document's Heading 1 texts at save time (no page
  // numbers); Word recomputes the field, page numbers included, on opening.
  void add_table_of_contents();
  // A paragraph holding only a page break.
  Paragraph add_page_break();
  Table add_table(int rows, int cols, const std::string& style_name = "");

  void set_margins_cm(double cm);
  // The footer's first paragraph (one footer, repeated on every page).
  Paragraph footer();
  // A further paragraph at the end of the footer.
  Paragraph add_footer_paragraph();
  // A numbering instance of List Number that starts again at 1.
  int restart_numbering();

  ooxml::Package& package() { return pkg_; }
  // Serialises every part; throws ooxml::PackageError on a write failure.
  std::string to_bytes();
  void save(const std::filesystem::path& path);

  // Style id of a style name; throws std::invalid_argument for a style the styles part lacks.
  static std::string style_id(const std::string& style_name);
  int text_width_twips() const { return page_width_ - 2 * margin_; }

 private:
  friend class Paragraph;
  void finish();
  pugi::xml_document xml_;
  pugi::xml_node body_;
  pugi::xml_document footer_xml_;
  bool has_footer_ = false;
  int margin_ = 1440;  // twips
  int page_width_ = 11906, page_height_ = 16838;
  int next_num_id_ = 3;
  int next_drawing_id_ = 1;
  pugi::xml_node toc_;  // the first paragraph of the table of contents, if any
  bool toc_filled_ = false;
  ooxml::Package pkg_;
};

}  // namespace tarnwick::docx
