#include "tarnwick/export/docx_document.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "tarnwick/export/docx_styles.hpp"

namespace tarnwick::docx {
namespace {

constexpr const char* CT_DOCUMENT = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
constexpr const char* CT_STYLES = "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";
constexpr const char* CT_NUMBERING = "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml";
constexpr const char* CT_SETTINGS = "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml";
constexpr const char* CT_FOOTER = "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";
constexpr const char* DOCUMENT_PART = "/word/document.xml";

constexpr long EMU_PER_CM = 360000;
constexpr double TWIPS_PER_CM = 1440.0 / 2.54;

using Order = std::initializer_list<const char*>;

const Order PPR_ORDER = {"w:pStyle", "w:keepNext", "w:keepLines", "w:pageBreakBefore", "w:framePr", "w:widowControl",
                         "w:numPr", "w:suppressLineNumbers", "w:pBdr", "w:shd", "w:tabs", "w:suppressAutoHyphens",
                         "w:spacing", "w:ind", "w:contextualSpacing", "w:jc", "w:outlineLvl", "w:rPr"};
const Order TCPR_ORDER = {"w:cnfStyle", "w:tcW", "w:gridSpan", "w:hMerge", "w:vMerge", "w:tcBorders", "w:shd",
                          "w:noWrap", "w:tcMar", "w:textDirection", "w:tcFitText", "w:vAlign", "w:hideMark"};
const Order TBLPR_ORDER = {"w:tblStyle", "w:tblpPr", "w:tblOverlap", "w:bidiVisual", "w:tblStyleRowBandSize",
                           "w:tblStyleColBandSize", "w:tblW", "w:jc", "w:tblCellSpacing", "w:tblInd",
                           "w:tblBorders", "w:shd", "w:tblLayout", "w:tblCellMar", "w:tblLook"};

size_t rank(Order order, const char* name) {
  size_t i = 0;
  for (const char* n : order) {
    if (std::string_view(n) == name) return i;
    ++i;
  }
  return order.size();
}

// The child `name` of `parent`, created at its place in the schema's order.
pugi::xml_node ordered_child(pugi::xml_node parent, const char* name, Order order) {
  if (auto existing = parent.child(name)) return existing;
  size_t r = rank(order, name);
  for (auto c = parent.first_child(); c; c = c.next_sibling())
    if (rank(order, c.name()) > r) return parent.insert_child_before(name, c);
  return parent.append_child(name);
}

// The properties element that must be the first child of `node`.
pugi::xml_node first_props(pugi::xml_node node, const char* name) {
  if (auto existing = node.child(name)) return existing;
  return node.prepend_child(name);
}

void set_val(pugi::xml_node node, const char* attr, const std::string& value) {
  auto a = node.attribute(attr);
  if (!a) a = node.append_attribute(attr);
  a = value.c_str();
}

void append_text(pugi::xml_node run, std::string_view text) {
  std::string safe = ooxml::xml_safe_text(text);
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    auto t = run.append_child("w:t");
    if (piece.front() == ' ' || piece.back() == ' ' || piece.find("  ") != std::string::npos)
      t.append_attribute("xml:space") = "preserve";
    t.text() = piece.c_str();
    piece.clear();
  };
  for (size_t i = 0; i < safe.size(); ++i) {
    char c = safe[i];
    if (c == '\n' || c == '\r') {
      flush();
      run.append_child("w:br");
      if (c == '\r' && i + 1 < safe.size() && safe[i + 1] == '\n') ++i;
    } else if (c == '\t') {
      flush();
      run.append_child("w:tab");
    } else {
      piece += c;
    }
  }
  flush();
}

std::string half_points(double pt) { return std::to_string(static_cast<long>(std::lround(pt * 2))); }

pugi::xml_node new_cell(pugi::xml_node tr, int width) {
  auto tc = tr.append_child("w:tc");
  auto w = tc.append_child("w:tcPr").append_child("w:tcW");
  w.append_attribute("w:w") = width;
  w.append_attribute("w:type") = "dxa";
  tc.append_child("w:p");
  return tc;
}

int grid_span(pugi::xml_node tc) {
  auto span = tc.child("w:tcPr").child("w:gridSpan");
  return span ? std::max(1, span.attribute("w:val").as_int(1)) : 1;
}

}  // namespace

std::string Rgb::hex() const {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", r, g, b);
  return buf;
}

// ---- Paragraph ----

pugi::xml_node Paragraph::ppr() { return first_props(p_, "w:pPr"); }

Paragraph& Paragraph::add_run(std::string_view text, const RunStyle& style) {
  auto r = p_.append_child("w:r");
  if (style.bold || style.italic || style.size_pt > 0 || style.color || !style.font.empty()) {
    auto rpr = r.append_child("w:rPr");
    if (!style.font.empty()) {
      auto f = rpr.append_child("w:rFonts");
      f.append_attribute("w:ascii") = style.font.c_str();
      f.append_attribute("w:hAnsi") = style.font.c_str();
    }
    if (style.bold) rpr.append_child("w:b");
    if (style.italic) rpr.append_child("w:i");
    if (style.color) rpr.append_child("w:color").append_attribute("w:val") = style.color->hex().c_str();
    if (style.size_pt > 0) {
      std::string hp = half_points(style.size_pt);
      rpr.append_child("w:sz").append_attribute("w:val") = hp.c_str();
      rpr.append_child("w:szCs").append_attribute("w:val") = hp.c_str();
    }
  }
  append_text(r, text);
  return *this;
}

Paragraph& Paragraph::add_field(std::string_view instruction, std::string_view shown, const RunStyle& style) {
  auto field = p_.append_child("w:fldSimple");
  field.append_attribute("w:instr") = (" " + std::string(instruction) + " ").c_str();
  Paragraph inner(field, doc_);
  inner.add_run(shown, style);
  return *this;
}

Paragraph& Paragraph::add_chart(const std::function<std::string(std::string_view)>& chart_xml,
                                std::string workbook_bytes, double width_cm, double height_cm) {
  auto& pkg = doc_->pkg_;
  const std::string chart = pkg.next_part_name("/word/charts/chart", ".xml");
  const std::string book = pkg.next_part_name("/word/embeddings/Microsoft_Excel_Sheet", ".xlsx");
  pkg.add_default("xlsx", ooxml::ct::XLSX);
  pkg.add_part(book, std::move(workbook_bytes));
  const std::string book_rel = pkg.add_relationship(chart, ooxml::rel::PACKAGE, book);
  pkg.add_part(chart, chart_xml(book_rel), "application/vnd.openxmlformats-officedocument.drawingml.chart+xml");
  const std::string rid = pkg.add_relationship(DOCUMENT_PART, ooxml::rel::CHART, chart);
  const int id = doc_->next_drawing_id_++;
  auto inline_ = p_.append_child("w:r").append_child("w:drawing").append_child("wp:inline");
  for (const char* d : {"distT", "distB", "distL", "distR"}) inline_.append_attribute(d) = 0;
  auto extent = inline_.append_child("wp:extent");
  extent.append_attribute("cx") = std::lround(width_cm * EMU_PER_CM);
  extent.append_attribute("cy") = std::lround(height_cm * EMU_PER_CM);
  auto docpr = inline_.append_child("wp:docPr");
  docpr.append_attribute("id") = id;
  docpr.append_attribute("name") = ("Chart " + std::to_string(id)).c_str();
  inline_.append_child("wp:cNvGraphicFramePr");
  auto data = inline_.append_child("a:graphic").append_child("a:graphicData");
  data.append_attribute("uri") = ooxml::ns::C;
  auto c = data.append_child("c:chart");
  c.append_attribute("xmlns:c") = ooxml::ns::C;
  c.append_attribute("r:id") = rid.c_str();
  return *this;
}

Paragraph& Paragraph::center() {
  set_val(ordered_child(ppr(), "w:jc", PPR_ORDER), "w:val", "center");
  return *this;
}

Paragraph& Paragraph::keep_with_next() {
  ordered_child(ppr(), "w:keepNext", PPR_ORDER);
  return *this;
}

Paragraph& Paragraph::set_style(const std::string& style_name) {
  set_val(ordered_child(ppr(), "w:pStyle", PPR_ORDER), "w:val", Document::style_id(style_name));
  return *this;
}

Paragraph& Paragraph::set_numbering(int num_id) {
  auto num = ordered_child(ppr(), "w:numPr", PPR_ORDER);
  num.remove_children();
  num.append_child("w:ilvl").append_attribute("w:val") = 0;
  num.append_child("w:numId").append_attribute("w:val") = num_id;
  return *this;
}

Paragraph& Paragraph::add_page_break() {
  p_.append_child("w:r").append_child("w:br").append_attribute("w:type") = "page";
  return *this;
}

Paragraph& Paragraph::add_picture(std::string_view bytes, double width_cm) {
  auto info = ooxml::read_image_info(bytes);
  if (!info) throw std::runtime_error("image non reconnue (PNG ou JPEG attendu)");
  auto& pkg = doc_->pkg_;
  std::string part = pkg.next_part_name("/word/media/image", "." + info->extension);
  pkg.add_part(part, std::string(bytes));
  std::string rid = pkg.add_relationship(DOCUMENT_PART, ooxml::rel::IMAGE, part);
  long cx = std::lround(width_cm * EMU_PER_CM);
  long cy = std::lround(static_cast<double>(cx) * info->height_px / info->width_px);
  int id = doc_->next_drawing_id_++;
  std::string file_name = part.substr(part.rfind('/') + 1);

  auto inline_ = p_.append_child("w:r").append_child("w:drawing").append_child("wp:inline");
  for (const char* d : {"distT", "distB", "distL", "distR"}) inline_.append_attribute(d) = 0;
  auto extent = inline_.append_child("wp:extent");
  extent.append_attribute("cx") = cx;
  extent.append_attribute("cy") = cy;
  auto docpr = inline_.append_child("wp:docPr");
  docpr.append_attribute("id") = id;
  docpr.append_attribute("name") = ("Picture " + std::to_string(id)).c_str();
  inline_.append_child("wp:cNvGraphicFramePr").append_child("a:graphicFrameLocks").append_attribute("noChangeAspect") = 1;
  auto data = inline_.append_child("a:graphic").append_child("a:graphicData");
  data.append_attribute("uri") = "http://schemas.openxmlformats.org/drawingml/2006/picture";
  auto pic = data.append_child("pic:pic");
  auto nv = pic.append_child("pic:nvPicPr");
  auto cnv = nv.append_child("pic:cNvPr");
  cnv.append_attribute("id") = 0;
  cnv.append_attribute("name") = file_name.c_str();
  nv.append_child("pic:cNvPicPr");
  auto fill = pic.append_child("pic:blipFill");
  fill.append_child("a:blip").append_attribute("r:embed") = rid.c_str();
  fill.append_child("a:stretch").append_child("a:fillRect");
  auto sppr = pic.append_child("pic:spPr");
  auto xfrm = sppr.append_child("a:xfrm");
  auto off = xfrm.append_child("a:off");
  off.append_attribute("x") = 0;
  off.append_attribute("y") = 0;
  auto ext = xfrm.append_child("a:ext");
  ext.append_attribute("cx") = cx;
  ext.append_attribute("cy") = cy;
  auto geom = sppr.append_child("a:prstGeom");
  geom.append_attribute("prst") = "rect";
  geom.append_child("a:avLst");
  return *this;
}

// ---- Cell ----

pugi::xml_node Cell::tcpr() { return first_props(tc_, "w:tcPr"); }

Paragraph Cell::paragraph() {
  auto p = tc_.child("w:p");
  if (!p) p = tc_.append_child("w:p");
  return Paragraph(p, doc_);
}

Paragraph Cell::add_paragraph() { return Paragraph(tc_.append_child("w:p"), doc_); }

Cell& Cell::shade(std::string_view hex) {
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  auto shd = ordered_child(tcpr(), "w:shd", TCPR_ORDER);
  set_val(shd, "w:val", "clear");
  set_val(shd, "w:color", "auto");
  set_val(shd, "w:fill", std::string(hex));
  return *this;
}

Cell& Cell::set_width_twips(int twips) {
  auto w = ordered_child(tcpr(), "w:tcW", TCPR_ORDER);
  set_val(w, "w:w", std::to_string(twips));
  set_val(w, "w:type", "dxa");
  return *this;
}

Cell& Cell::set_side_margins_twips(int twips) {
  auto mar = ordered_child(tcpr(), "w:tcMar", TCPR_ORDER);
  mar.remove_children();
  for (const char* side : {"w:left", "w:right"}) {
    auto m = mar.append_child(side);
    m.append_attribute("w:w") = twips;
    m.append_attribute("w:type") = "dxa";
  }
  return *this;
}

// ---- Table ----

pugi::xml_node Table::tblpr() { return first_props(tbl_, "w:tblPr"); }

int Table::rows() const {
  int n = 0;
  for (auto tr = tbl_.child("w:tr"); tr; tr = tr.next_sibling("w:tr")) ++n;
  return n;
}

int Table::columns() const {
  int n = 0;
  for (auto g = tbl_.child("w:tblGrid").child("w:gridCol"); g; g = g.next_sibling("w:gridCol")) ++n;
  return n;
}

pugi::xml_node Table::row_node(int row) {
  int i = 0;
  for (auto tr = tbl_.child("w:tr"); tr; tr = tr.next_sibling("w:tr"), ++i)
    if (i == row) return tr;
  throw std::out_of_range("ligne de tableau hors limites");
}

Cell Table::cell(int row, int col) {
  auto tr = row_node(row);
  int pos = 0;
  for (auto tc = tr.child("w:tc"); tc; tc = tc.next_sibling("w:tc")) {
    int span = grid_span(tc);
    if (col < pos + span) return Cell(tc, doc_);
    pos += span;
  }
  throw std::out_of_range("cellule de tableau hors limites");
}

std::vector<Cell> Table::add_row_cells() {
  auto tr = tbl_.append_child("w:tr");
  std::vector<Cell> cells;
  for (auto g = tbl_.child("w:tblGrid").child("w:gridCol"); g; g = g.next_sibling("w:gridCol"))
    cells.emplace_back(new_cell(tr, g.attribute("w:w").as_int()), doc_);
  return cells;
}

Table& Table::repeat_header_row() {
  auto tr = tbl_.child("w:tr");
  if (!tr) return *this;
  auto trpr = tr.child("w:trPr");
  if (!trpr) trpr = tr.first_child() ? tr.insert_child_before("w:trPr", tr.first_child()) : tr.append_child("w:trPr");
  if (!trpr.child("w:tblHeader")) trpr.append_child("w:tblHeader");
  return *this;
}

int Table::add_row() {
  add_row_cells();
  return rows() - 1;
}

Table& Table::set_style(const std::string& style_name) {
  auto s = ordered_child(tblpr(), "w:tblStyle", TBLPR_ORDER);
  if (style_name.empty()) {
    tblpr().remove_child(s);
  } else {
    set_val(s, "w:val", Document::style_id(style_name));
  }
  return *this;
}

Table& Table::set_autofit(bool autofit) {
  set_val(ordered_child(tblpr(), "w:tblLayout", TBLPR_ORDER), "w:type", autofit ? "autofit" : "fixed");
  return *this;
}

Table& Table::set_column_width_cm(int col, double cm) { return set_column_widths_cm({{col, cm}}); }

Table& Table::set_column_widths_cm(const std::vector<std::pair<int, double>>& fixed) {
  const int n = columns();
  std::vector<int> set(static_cast<size_t>(n), -1);
  int taken = 0, free_columns = n;
  for (const auto& [col, cm] : fixed) {
    if (col < 0 || col >= n) throw std::out_of_range("colonne de tableau hors limites");
    const int width = static_cast<int>(std::lround(cm * TWIPS_PER_CM));
    if (set[col] < 0) --free_columns;
    taken += width - std::max(0, set[col]);
    set[col] = width;
  }
  const int rest = free_columns > 0 ? std::max(0, doc_->text_width_twips() - taken) / free_columns : 0;
  std::vector<int> widths;
  int i = 0;
  for (auto g = tbl_.child("w:tblGrid").child("w:gridCol"); g; g = g.next_sibling("w:gridCol"), ++i) {
    widths.push_back(set[i] >= 0 ? set[i] : rest);
    g.attribute("w:w") = widths.back();
  }
  for (auto tr = tbl_.child("w:tr"); tr; tr = tr.next_sibling("w:tr")) {
    int pos = 0;
    for (auto tc = tr.child("w:tc"); tc; tc = tc.next_sibling("w:tc")) {
      int span = grid_span(tc), sum = 0;
      for (int k = pos; k < pos + span && k < n; ++k) sum += widths[k];
      Cell(tc, doc_).set_width_twips(sum);
      pos += span;
    }
  }
  return *this;
}

Table& Table::merge(int row, int first_col, int last_col) {
  if (last_col <= first_col) return *this;
  Cell first = cell(row, first_col);
  int span = grid_span(first.node());
  int width = first.node().child("w:tcPr").child("w:tcW").attribute("w:w").as_int();
  while (first_col + span <= last_col) {
    auto next = first.node().next_sibling("w:tc");
    if (!next) break;
    span += grid_span(next);
    width += next.child("w:tcPr").child("w:tcW").attribute("w:w").as_int();
    // Paragraphs with content move into the merged cell.
    for (auto p = next.child("w:p"); p; p = p.next_sibling("w:p"))
      if (p.first_child()) first.node().append_copy(p);
    first.node().parent().remove_child(next);
  }
  set_val(ordered_child(first.tcpr(), "w:gridSpan", TCPR_ORDER), "w:val", std::to_string(span));
  first.set_width_twips(width);
  return *this;
}

// ---- Document ----

Document::Document() {
  auto root = xml_.append_child("w:document");
  root.append_attribute("xmlns:w") = ooxml::ns::W;
  root.append_attribute("xmlns:r") = ooxml::ns::R;
  root.append_attribute("xmlns:wp") = ooxml::ns::WP;
  root.append_attribute("xmlns:a") = ooxml::ns::A;
  root.append_attribute("xmlns:pic") = ooxml::ns::PIC;
  body_ = root.append_child("w:body");
  pkg_.add_default("png", ooxml::ct::PNG);
  pkg_.add_default("jpeg", ooxml::ct::JPEG);
  pkg_.add_package_relationship(ooxml::rel::OFFICE_DOCUMENT, DOCUMENT_PART);
  pkg_.add_relationship(DOCUMENT_PART, ooxml::rel::STYLES, "/word/styles.xml");
  pkg_.add_relationship(DOCUMENT_PART, ooxml::rel::NUMBERING, "/word/numbering.xml");
  pkg_.add_relationship(DOCUMENT_PART, ooxml::rel::SETTINGS, "/word/settings.xml");
}

std::string Document::style_id(const std::string& style_name) {
  static const std::pair<const char*, const char*> STYLES[] = {
      {"Normal", "Normal"},           {"Heading 1", "Heading1"},
      {"Heading 2", "Heading2"},      {"Heading 3", "Heading3"},
      {"List Bullet", "ListBullet"},  {"List Number", "ListNumber"},
      {"Normal Table", "TableNormal"}, {"Light List Accent 1", "LightList-Accent1"},
      {"Light Grid Accent 1", "LightGrid-Accent1"}, {"TOC 1", "TOC1"},
  };
  for (const auto& [name, id] : STYLES)
    if (style_name == name) return id;
  throw std::invalid_argument("style inconnu : " + style_name);
}

Paragraph Document::add_paragraph(std::string_view text, const std::string& style_name) {
  Paragraph p(body_.append_child("w:p"), this);
  if (!style_name.empty()) p.set_style(style_name);
  if (!text.empty()) p.add_run(text);
  return p;
}

Paragraph Document::add_heading(std::string_view text, int level) {
  if (level < 1 || level > 3) throw std::invalid_argument("niveau de titre non pris en charge");
  return add_paragraph(text, "Heading " + std::to_string(level));
}

Paragraph Document::add_page_break() { return add_paragraph().add_page_break(); }

namespace {

void field_char(pugi::xml_node p, const char* type) {
  p.append_child("w:r").append_child("w:fldChar").append_attribute("w:fldCharType") = type;
}

void toc_entry_run(pugi::xml_node p, const std::string& text) {
  if (!p.child("w:pPr")) p.prepend_child("w:pPr").append_child("w:pStyle").append_attribute("w:val") = "TOC1";
  auto t = p.append_child("w:r").append_child("w:t");
  t.append_attribute("xml:space") = "preserve";
  t.text().set(text.c_str());
}

std::string paragraph_text(pugi::xml_node p) {
  std::string text;
  for (auto t : p.select_nodes(".//w:t")) text += t.node().text().get();
  return text;
}

}  // namespace

void Document::add_table_of_contents() {
  if (toc_) throw std::logic_error("une seule table des matieres par document");
  toc_ = body_.append_child("w:p");
  toc_.append_child("w:pPr").append_child("w:pStyle").append_attribute("w:val") = "TOC1";
  field_char(toc_, "begin");
  auto instr = toc_.append_child("w:r").append_child("w:instrText");
  instr.append_attribute("xml:space") = "preserve";
  instr.text().set(R"( TOC \o "1-1" \h \z \u )");
  field_char(toc_, "separate");
}

Table Document::add_table(int rows, int cols, const std::string& style_name) {
  auto tbl = body_.append_child("w:tbl");
  auto tblpr = tbl.append_child("w:tblPr");
  auto w = tblpr.append_child("w:tblW");
  w.append_attribute("w:w") = 0;
  w.append_attribute("w:type") = "auto";
  auto look = tblpr.append_child("w:tblLook");
  look.append_attribute("w:val") = "04A0";
  look.append_attribute("w:firstRow") = 1;
  look.append_attribute("w:lastRow") = 0;
  look.append_attribute("w:firstColumn") = 1;
  look.append_attribute("w:lastColumn") = 0;
  look.append_attribute("w:noHBand") = 0;
  look.append_attribute("w:noVBand") = 1;
  auto grid = tbl.append_child("w:tblGrid");
  int width = cols > 0 ? text_width_twips() / cols : 0;
  for (int c = 0; c < cols; ++c) grid.append_child("w:gridCol").append_attribute("w:w") = width;
  Table table(tbl, this);
  for (int r = 0; r < rows; ++r) table.add_row_cells();
  if (!style_name.empty()) table.set_style(style_name);
  return table;
}

void Document::set_margins_cm(double cm) { margin_ = static_cast<int>(std::lround(cm * TWIPS_PER_CM)); }

Paragraph Document::add_footer_paragraph() {
  footer();
  return Paragraph(footer_xml_.child("w:ftr").append_child("w:p"), this);
}

Paragraph Document::footer() {
  if (!has_footer_) {
    auto root = footer_xml_.append_child("w:ftr");
    root.append_attribute("xmlns:w") = ooxml::ns::W;
    root.append_attribute("xmlns:r") = ooxml::ns::R;
    root.append_child("w:p");
    has_footer_ = true;
  }
  return Paragraph(footer_xml_.child("w:ftr").child("w:p"), this);
}

int Document::restart_numbering() { return next_num_id_++; }

void Document::finish() {
  if (toc_ && !toc_filled_) {
    // The shown entries: every Heading 1 after the field, in order.
    const std::string heading_id = style_id("Heading 1");
    std::vector<std::string> entries;
    for (auto p = toc_.next_sibling(); p; p = p.next_sibling()) {
      if (std::string_view(p.name()) != "w:p") continue;
      auto style = p.child("w:pPr").child("w:pStyle");
      if (style && heading_id == style.attribute("w:val").value()) entries.push_back(paragraph_text(p));
    }
    if (entries.empty()) entries.push_back(" ");
    toc_entry_run(toc_, entries[0]);
    pugi::xml_node last = toc_;
    for (size_t i = 1; i < entries.size(); ++i) {
      last = body_.insert_child_after("w:p", last);
      toc_entry_run(last, entries[i]);
    }
    field_char(last, "end");
    toc_filled_ = true;
  }
  std::string footer_rid;
  if (has_footer_) {
    pkg_.add_part("/word/footer1.xml", footer_xml_, CT_FOOTER);
    for (const auto& r : pkg_.relationships(DOCUMENT_PART))
      if (r.type == ooxml::rel::FOOTER) footer_rid = r.id;
    if (footer_rid.empty()) footer_rid = pkg_.add_relationship(DOCUMENT_PART, ooxml::rel::FOOTER, "/word/footer1.xml");
  }
  auto sect = body_.append_child("w:sectPr");
  if (!footer_rid.empty()) {
    auto ref = sect.append_child("w:footerReference");
    ref.append_attribute("w:type") = "default";
    ref.append_attribute("r:id") = footer_rid.c_str();
  }
  auto size = sect.append_child("w:pgSz");
  size.append_attribute("w:w") = page_width_;
  size.append_attribute("w:h") = page_height_;
  auto mar = sect.append_child("w:pgMar");
  for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"}) mar.append_attribute(side) = margin_;
  mar.append_attribute("w:header") = 708;
  mar.append_attribute("w:footer") = 567;
  mar.append_attribute("w:gutter") = 0;
  sect.append_child("w:cols").append_attribute("w:space") = 708;
  pkg_.add_part(DOCUMENT_PART, xml_, CT_DOCUMENT);
  body_.remove_child(sect);
  pkg_.add_part("/word/styles.xml", styles_xml(), CT_STYLES);
  pkg_.add_part("/word/numbering.xml", numbering_xml(next_num_id_ - 3), CT_NUMBERING);
  pkg_.add_part("/word/settings.xml", settings_xml(), CT_SETTINGS);
}

std::string Document::to_bytes() {
  finish();
  return pkg_.to_bytes();
}

void Document::save(const std::filesystem::path& path) {
  finish();
  pkg_.save(path);
}

}  // namespace tarnwick::docx
