#pragma once
// The presentation package of the management deck on the shared Office Open
// XML writer: presentation part, one slide master with one blank layout, a
// theme, the slides, pictures, and charts with their embedded workbooks.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/export/ooxml_package.hpp"
#include "tarnwick/export/pptx_drawing.hpp"

namespace tarnwick::reports::pptx {

// A native chart's data: categories, one or more series of values, and how
// the bars are drawn.
struct ChartSeries {
  std::string name;
  std::vector<long long> values;  // one per category
  std::string_view color;         // RGB hex, no '#'
  bool hidden = false;            // no fill: the offset of a timeline's bars
};
struct ChartData {
  std::vector<std::string> categories;
  std::vector<ChartSeries> series;
  bool horizontal = false;  // bars from the left, the first category on top
  bool stacked = false;     // the series one on another
  std::string value_title;  // the value axis's title (its unit), none when empty
  int font_hundredths = 1200;  // the size of the chart's texts, in hundredths of a point
};
// A timeline: one bar per step, each starting where the previous ones end
// (an unfilled offset series stacked under the step's own length).
ChartData timeline(std::string_view series_name, const std::vector<std::pair<std::string, long long>>& steps,
                   std::string value_title);
// One series of (category, value) points in cobalt.
ChartData single_series(std::string_view series_name, const std::vector<std::pair<std::string, long long>>& points,
                        std::string value_title = {});

class Deck {
 public:
  Deck();

  // Name of the part the next add_slide() will write; relationships of that
  // slide (pictures, charts) are added under this name first.
  std::string next_slide_part() const;

  // A PNG or JPEG picture for `slide_part`; returns the relationship id.
  // Throws ooxml::PackageError when the bytes are not such a picture.
  std::string add_picture(const std::string& slide_part, const std::string& bytes, const ooxml::ImageInfo& info);

  // A clustered column chart with one series, its cached values and an
  // embedded workbook holding the same data; returns the relationship id.
  std::string add_column_chart(const std::string& slide_part, std::string_view series_name,
                               const std::vector<std::pair<std::string, long long>>& points);
  // Any chart of `data`, the same way.
  std::string add_chart(const std::string& slide_part, const ChartData& data);

  void add_slide(const std::string& slide_part, const Slide& slide);
  int slide_count() const { return static_cast<int>(slides_.size()); }

  // Writes the package atomically (temporary file and rename).
  void save(const std::filesystem::path& path);

 private:
  ooxml::Package pkg_;
  std::vector<std::string> slides_;  // slide parts in order
  int charts_ = 0;
};

// The chart part's XML (exposed for tests of the chart's cached data): a bar
// chart whose series read the embedded workbook's columns B, C, ...
std::string chart_xml(const ChartData& data, std::string_view workbook_rel_id);
// The embedded workbook: categories in A2.., each series's name in row 1 and
// its values under it (B, C, ...).
std::string chart_workbook_bytes(const ChartData& data);
// The same for one series of points.
std::string column_chart_xml(std::string_view series_name, const std::vector<std::pair<std::string, long long>>& points,
                             std::string_view workbook_rel_id);
std::string chart_workbook_bytes(std::string_view series_name,
                                 const std::vector<std::pair<std::string, long long>>& points);

}  // namespace tarnwick::reports::pptx
