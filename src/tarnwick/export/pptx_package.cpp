#include "tarnwick/export/pptx_package.hpp"

#include "tarnwick/common/platform.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnwick::reports::pptx {
namespace {

constexpr const char* XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* NS_APR =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

constexpr const char* CT_PRESENTATION =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
constexpr const char* CT_SLIDE = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml";
constexpr const char* CT_LAYOUT = "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml";
constexpr const char* CT_MASTER = "application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml";
constexpr const char* CT_THEME = "application/vnd.openxmlformats-officedocument.theme+xml";
constexpr const char* CT_PRES_PROPS = "application/vnd.openxmlformats-officedocument.presentationml.presProps+xml";
constexpr const char* CT_VIEW_PROPS = "application/vnd.openxmlformats-officedocument.presentationml.viewProps+xml";
constexpr const char* CT_TABLE_STYLES =
    "application/vnd.openxmlformats-officedocument.presentationml.tableStyles+xml";
constexpr const char* CT_CHART = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";

constexpr const char* REL_PRES_PROPS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/presProps";
constexpr const char* REL_VIEW_PROPS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/viewProps";
constexpr const char* REL_TABLE_STYLES =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/tableStyles";

constexpr const char* PRESENTATION = "/ppt/presentation.xml";
constexpr const char* MASTER = "/ppt/slideMasters/slideMaster1.xml";
constexpr const char* LAYOUT = "/ppt/slideLayouts/slideLayout1.xml";
constexpr const char* THEME = "/ppt/theme/theme1.xml";

const std::string EMPTY_TREE =
    "<p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm>"
    "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/></a:xfrm>"
    "</p:grpSpPr></p:spTree>";

std::string master_xml(const std::string& layout_rel) {
  return std::string(XML_HEAD) + "<p:sldMaster" + NS_APR +
         "><p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>" + EMPTY_TREE +
         "</p:cSld><p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\""
         " accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\""
         " folHlink=\"folHlink\"/><p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"" + layout_rel +
         "\"/></p:sldLayoutIdLst><p:txStyles><p:titleStyle><a:lvl1pPr><a:defRPr sz=\"2800\"><a:solidFill>"
         "<a:schemeClr val=\"tx1\"/></a:solidFill><a:latin typeface=\"+mj-lt\"/></a:defRPr></a:lvl1pPr></p:titleStyle>"
         "<p:bodyStyle><a:lvl1pPr><a:defRPr sz=\"1400\"><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill>"
         "<a:latin typeface=\"+mn-lt\"/></a:defRPr></a:lvl1pPr></p:bodyStyle><p:otherStyle><a:lvl1pPr>"
         "<a:defRPr sz=\"1400\"><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill><a:latin typeface=\"+mn-lt\"/>"
         "</a:defRPr></a:lvl1pPr></p:otherStyle></p:txStyles></p:sldMaster>";
}

std::string layout_xml() {
  return std::string(XML_HEAD) + "<p:sldLayout" + NS_APR + " type=\"blank\" preserve=\"1\"><p:cSld name=\"Blank\">" +
         EMPTY_TREE + "</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>";
}

std::string theme_xml() {
  auto fill = [](const char* c) { return std::string("<a:solidFill><a:schemeClr val=\"") + c + "\"/></a:solidFill>"; };
  auto line = [&](int w) {
    return "<a:ln w=\"" + std::to_string(w) + "\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">" + fill("phClr") +
           "<a:prstDash val=\"solid\"/><a:miter lim=\"800000\"/></a:ln>";
  };
  std::string fills = fill("phClr") + fill("phClr") + fill("phClr");
  return std::string(XML_HEAD) +
         "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Tarnwick\">"
         "<a:themeElements><a:clrScheme name=\"Tarnwick\">"
         "<a:dk1><a:srgbClr val=\"222222\"/></a:dk1><a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>"
         "<a:dk2><a:srgbClr val=\"0A2463\"/></a:dk2><a:lt2><a:srgbClr val=\"F0F2F5\"/></a:lt2>"
         "<a:accent1><a:srgbClr val=\"1E88E5\"/></a:accent1><a:accent2><a:srgbClr val=\"0A2463\"/></a:accent2>"
         "<a:accent3><a:srgbClr val=\"2E7D32\"/></a:accent3><a:accent4><a:srgbClr val=\"E65C00\"/></a:accent4>"
         "<a:accent5><a:srgbClr val=\"888888\"/></a:accent5><a:accent6><a:srgbClr val=\"CC0000\"/></a:accent6>"
         "<a:hlink><a:srgbClr val=\"1E88E5\"/></a:hlink><a:folHlink><a:srgbClr val=\"6C3483\"/></a:folHlink>"
         "</a:clrScheme><a:fontScheme name=\"Tarnwick\">"
         "<a:majorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont>"
         "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont>"
         "</a:fontScheme><a:fmtScheme name=\"Tarnwick\"><a:fillStyleLst>" + fills +
         "</a:fillStyleLst><a:lnStyleLst>" + line(6350) + line(12700) + line(19050) +
         "</a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/>"
         "</a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst>" + fills +
         "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
}

std::string temp_workbook_path() {
  static std::atomic<unsigned> counter{0};
  return (std::filesystem::temp_directory_path() /
          ("tarnwick_chart_" + std::to_string(platform::process_id()) + "_" + std::to_string(counter++) + ".xlsx"))
      .string();
}

// Column letters of the embedded sheet's data range.
std::string range(char col, size_t first_row, size_t last_row) {
  return std::string("Sheet1!$") + col + "$" + std::to_string(first_row) + ":$" + col + "$" + std::to_string(last_row);
}

}  // namespace

Deck::Deck() {
  pkg_.add_package_relationship(ooxml::rel::OFFICE_DOCUMENT, PRESENTATION);
  pkg_.add_default("png", ooxml::ct::PNG);
  pkg_.add_default("jpeg", ooxml::ct::JPEG);
  pkg_.add_default("xlsx", ooxml::ct::XLSX);
  pkg_.core_properties().title = "Synthèse Audit & Reprise Fonctionnelle";
  const std::string layout_rel = pkg_.add_relationship(MASTER, ooxml::rel::SLIDE_LAYOUT, LAYOUT);
  pkg_.add_relationship(MASTER, ooxml::rel::THEME, THEME);
  pkg_.add_part(MASTER, master_xml(layout_rel), CT_MASTER);
  pkg_.add_relationship(LAYOUT, ooxml::rel::SLIDE_MASTER, MASTER);
  pkg_.add_part(LAYOUT, layout_xml(), CT_LAYOUT);
  pkg_.add_part(THEME, theme_xml(), CT_THEME);
  pkg_.add_part("/ppt/presProps.xml", std::string(XML_HEAD) + "<p:presentationPr" + NS_APR + "/>", CT_PRES_PROPS);
  pkg_.add_part("/ppt/viewProps.xml", std::string(XML_HEAD) + "<p:viewPr" + NS_APR + "/>", CT_VIEW_PROPS);
  pkg_.add_part("/ppt/tableStyles.xml",
                std::string(XML_HEAD) +
                    "<a:tblStyleLst xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
                    " def=\"{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}\"/>",
                CT_TABLE_STYLES);
}

std::string Deck::next_slide_part() const { return "/ppt/slides/slide" + std::to_string(slides_.size() + 1) + ".xml"; }

std::string Deck::add_picture(const std::string& slide_part, const std::string& bytes, const ooxml::ImageInfo& info) {
  const std::string name = pkg_.next_part_name("/ppt/media/image", "." + info.extension);
  pkg_.add_part(name, bytes);
  return pkg_.add_relationship(slide_part, ooxml::rel::IMAGE, name);
}

std::string Deck::add_column_chart(const std::string& slide_part, std::string_view series_name,
                                   const std::vector<std::pair<std::string, long long>>& points) {
  return add_chart(slide_part, single_series(series_name, points));
}

std::string Deck::add_chart(const std::string& slide_part, const ChartData& data) {
  ++charts_;
  const std::string chart = "/ppt/charts/chart" + std::to_string(charts_) + ".xml";
  const std::string book = "/ppt/embeddings/Microsoft_Excel_Sheet" + std::to_string(charts_) + ".xlsx";
  pkg_.add_part(book, chart_workbook_bytes(data));
  const std::string book_rel = pkg_.add_relationship(chart, ooxml::rel::PACKAGE, book);
  pkg_.add_part(chart, chart_xml(data, book_rel), CT_CHART);
  return pkg_.add_relationship(slide_part, ooxml::rel::CHART, chart);
}

void Deck::add_slide(const std::string& slide_part, const Slide& slide) {
  pkg_.add_relationship(slide_part, ooxml::rel::SLIDE_LAYOUT, LAYOUT);
  pkg_.add_part(slide_part, slide.xml(), CT_SLIDE);
  slides_.push_back(slide_part);
}

void Deck::save(const std::filesystem::path& path) {
  std::string xml = std::string(XML_HEAD) + "<p:presentation" + NS_APR + " saveSubsetFonts=\"1\"><p:sldMasterIdLst>";
  const std::string master_rel = pkg_.add_relationship(PRESENTATION, ooxml::rel::SLIDE_MASTER, MASTER);
  xml += "<p:sldMasterId id=\"2147483648\" r:id=\"" + master_rel + "\"/></p:sldMasterIdLst><p:sldIdLst>";
  int id = 256;
  for (const auto& s : slides_)
    xml += "<p:sldId id=\"" + std::to_string(id++) + "\" r:id=\"" +
           pkg_.add_relationship(PRESENTATION, ooxml::rel::SLIDE, s) + "\"/>";
  xml += "</p:sldIdLst><p:sldSz cx=\"" + std::to_string(SLIDE_WIDTH) + "\" cy=\"" + std::to_string(SLIDE_HEIGHT) +
         "\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>";
  pkg_.add_relationship(PRESENTATION, ooxml::rel::THEME, THEME);
  pkg_.add_relationship(PRESENTATION, REL_PRES_PROPS, "/ppt/presProps.xml");
  pkg_.add_relationship(PRESENTATION, REL_VIEW_PROPS, "/ppt/viewProps.xml");
  pkg_.add_relationship(PRESENTATION, REL_TABLE_STYLES, "/ppt/tableStyles.xml");
  pkg_.add_part(PRESENTATION, xml, CT_PRESENTATION);
  pkg_.save(path);
}

ChartData single_series(std::string_view series_name, const std::vector<std::pair<std::string, long long>>& points,
                        std::string value_title) {
  ChartData d;
  ChartSeries s{std::string(series_name), {}, COBALT};
  for (const auto& [category, value] : points) {
    d.categories.push_back(category);
    s.values.push_back(value);
  }
  d.series.push_back(std::move(s));
  d.value_title = std::move(value_title);
  return d;
}

ChartData timeline(std::string_view series_name, const std::vector<std::pair<std::string, long long>>& steps,
                   std::string value_title) {
  ChartData d;
  d.horizontal = true;
  d.stacked = true;
  d.value_title = std::move(value_title);
  ChartSeries offset{"Début", {}, {}, true}, length{std::string(series_name), {}, COBALT, false};
  long long start = 0;
  for (const auto& [step, days] : steps) {
    d.categories.push_back(step);
    offset.values.push_back(start);
    length.values.push_back(days);
    start += days;
  }
  d.series = {std::move(offset), std::move(length)};
  return d;
}

namespace {

// A series's column letter in the embedded sheet: B, C, ... (at most 25 series).
char series_column(size_t index) { return static_cast<char>('B' + std::min<size_t>(index, 24)); }

std::string axis_title(const std::string& text, bool rotated) {
  return "<c:title><c:tx><c:rich><a:bodyPr" + std::string(rotated ? " rot=\"-5400000\" vert=\"horz\"" : "") +
         "/><a:lstStyle/><a:p><a:pPr><a:defRPr sz=\"1000\" b=\"0\"/></a:pPr><a:r><a:rPr lang=\"fr-FR\" sz=\"1000\""
         " b=\"0\"/><a:t>" + xml_escape(text) + "</a:t></a:r></a:p></c:rich></c:tx><c:overlay val=\"0\"/></c:title>";
}

}  // namespace

std::string chart_xml(const ChartData& data, std::string_view workbook_rel_id) {
  const size_t n = data.categories.size();
  const std::string count = "<c:ptCount val=\"" + std::to_string(n) + "\"/>";
  std::string cats;
  for (size_t i = 0; i < n; ++i)
    cats += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + xml_escape(data.categories[i]) + "</c:v></c:pt>";
  std::string series;
  for (size_t k = 0; k < data.series.size(); ++k) {
    const auto& s = data.series[k];
    const char col = series_column(k);
    std::string vals;
    for (size_t i = 0; i < n; ++i)
      vals += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + std::to_string(i < s.values.size() ? s.values[i] : 0) +
              "</c:v></c:pt>";
    series += "<c:ser><c:idx val=\"" + std::to_string(k) + "\"/><c:order val=\"" + std::to_string(k) +
              "\"/><c:tx><c:strRef><c:f>Sheet1!$" + col + "$1</c:f><c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>" +
              xml_escape(s.name) + "</c:v></c:pt></c:strCache></c:strRef></c:tx><c:spPr>" +
              (s.hidden ? std::string("<a:noFill/><a:ln><a:noFill/></a:ln>")
                        : "<a:solidFill><a:srgbClr val=\"" + std::string(s.color.empty() ? COBALT : s.color) +
                              "\"/></a:solidFill>") +
              "</c:spPr><c:invertIfNegative val=\"0\"/><c:cat><c:strRef><c:f>" + range('A', 2, n + 1) +
              "</c:f><c:strCache>" + count + cats + "</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:f>" +
              range(col, 2, n + 1) + "</c:f><c:numCache><c:formatCode>General</c:formatCode>" + count + vals +
              "</c:numCache></c:numRef></c:val></c:ser>";
  }
  // Counts up to 10: one graduation per unit (no "0.5" on an axis of whole numbers).
  long long top = 0;
  for (size_t i = 0; i < n; ++i) {
    long long bar = 0;
    for (const auto& x : data.series)
      if (i < x.values.size()) bar = data.stacked ? bar + x.values[i] : std::max(bar, x.values[i]);
    top = std::max(top, bar);
  }
  const bool small_counts = top <= 10;
  const bool legend =
      std::count_if(data.series.begin(), data.series.end(), [](const ChartSeries& x) { return !x.hidden; }) > 1;
  // Horizontal bars list the first category on top: the category axis runs
  // from the top, the value axis crosses it at its last category (the bottom).
  const std::string cat_pos = data.horizontal ? "l" : "b", val_pos = data.horizontal ? "b" : "l";
  return std::string(XML_HEAD) +
         "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\""
         " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
         " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<c:date1904 val=\"0\"/><c:roundedCorners val=\"0\"/><c:chart><c:autoTitleDeleted val=\"1\"/>"
         "<c:plotArea><c:layout/><c:barChart><c:barDir val=\"" + (data.horizontal ? "bar" : "col") +
         "\"/><c:grouping val=\"" + (data.stacked ? "stacked" : "clustered") + "\"/><c:varyColors val=\"0\"/>" + series +
         "<c:gapWidth val=\"80\"/>" + (data.stacked ? "<c:overlap val=\"100\"/>" : "") +
         "<c:axId val=\"100001\"/><c:axId val=\"100002\"/></c:barChart>"
         "<c:catAx><c:axId val=\"100001\"/><c:scaling><c:orientation val=\"" + (data.horizontal ? "maxMin" : "minMax") +
         "\"/></c:scaling><c:delete val=\"0\"/><c:axPos val=\"" + cat_pos +
         "\"/><c:numFmt formatCode=\"General\" sourceLinked=\"1\"/><c:majorTickMark val=\"out\"/>"
         "<c:minorTickMark val=\"none\"/><c:tickLblPos val=\"nextTo\"/><c:crossAx val=\"100002\"/>"
         "<c:crosses val=\"autoZero\"/><c:auto val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/>"
         "<c:tickLblSkip val=\"1\"/><c:noMultiLvlLbl val=\"0\"/></c:catAx>"
         "<c:valAx><c:axId val=\"100002\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/>"
         "<c:axPos val=\"" + val_pos + "\"/><c:majorGridlines><c:spPr><a:ln><a:solidFill><a:srgbClr val=\"DDDDDD\"/></a:solidFill>"
         "</a:ln></c:spPr></c:majorGridlines>" + (data.value_title.empty() ? "" : axis_title(data.value_title, !data.horizontal)) +
         "<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/>"
         "<c:majorTickMark val=\"out\"/><c:minorTickMark val=\"none\"/><c:tickLblPos val=\"nextTo\"/>"
         "<c:crossAx val=\"100001\"/><c:crosses val=\"" + (data.horizontal ? "max" : "autoZero") +
         "\"/><c:crossBetween val=\"between\"/>" + (small_counts ? "<c:majorUnit val=\"1\"/>" : "") + "</c:valAx>"
         "</c:plotArea>" + (legend ? "<c:legend><c:legendPos val=\"b\"/><c:overlay val=\"0\"/></c:legend>" : "") +
         "<c:plotVisOnly val=\"1\"/><c:dispBlanksAs val=\"gap\"/></c:chart>"
         "<c:txPr><a:bodyPr/><a:lstStyle/><a:p><a:pPr><a:defRPr sz=\"" + std::to_string(data.font_hundredths) +
         "\"><a:solidFill><a:srgbClr val=\"" + std::string(DARK_TEXT) +
         "\"/></a:solidFill><a:latin typeface=\"Calibri\"/></a:defRPr></a:pPr>"
         "<a:endParaRPr lang=\"fr-FR\"/></a:p></c:txPr><c:externalData r:id=\"" + std::string(workbook_rel_id) +
         "\"><c:autoUpdate val=\"0\"/></c:externalData></c:chartSpace>";
}

std::string chart_workbook_bytes(const ChartData& data) {
  const std::string path = temp_workbook_path();
  struct Remove {
    const std::string& p;
    ~Remove() { std::remove(p.c_str()); }
  } remove{path};
  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) throw std::runtime_error("creation du classeur du graphique impossible");
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  for (size_t k = 0; k < data.series.size(); ++k)
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(series_column(k) - 'A'), data.series[k].name.c_str(), nullptr);
  for (size_t i = 0; i < data.categories.size(); ++i) {
    const auto row = static_cast<lxw_row_t>(i + 1);
    worksheet_write_string(ws, row, 0, data.categories[i].c_str(), nullptr);
    for (size_t k = 0; k < data.series.size(); ++k) {
      const auto& v = data.series[k].values;
      worksheet_write_number(ws, row, static_cast<lxw_col_t>(series_column(k) - 'A'),
                             static_cast<double>(i < v.size() ? v[i] : 0), nullptr);
    }
  }
  lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR)
    throw std::runtime_error(std::string("ecriture du classeur du graphique impossible : ") + lxw_strerror(err));
  std::ifstream in(platform::path_from_utf8(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string column_chart_xml(std::string_view series_name, const std::vector<std::pair<std::string, long long>>& points,
                             std::string_view workbook_rel_id) {
  return chart_xml(single_series(series_name, points), workbook_rel_id);
}

std::string chart_workbook_bytes(std::string_view series_name,
                                 const std::vector<std::pair<std::string, long long>>& points) {
  return chart_workbook_bytes(single_series(series_name, points));
}

}  // namespace tarnwick::reports::pptx
