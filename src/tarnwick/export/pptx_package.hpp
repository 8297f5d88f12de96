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

  void add_slide(const std::string& slide_part, const Slide& slide);
  int slide_count() const { return static_cast<int>(slides_.size()); }

  // Writes the package atomically (temporary file and rename).
  void save(const std::filesystem::path& path);

 private:
  ooxml::Package pkg_;
  std::vector<std::string> slides_;  // slide parts in order
  int charts_ = 0;
};

// The chart part's XML (exposed for tests of the chart's cached data).
std::string column_chart_xml(std::string_view series_name, const std::vector<std::pair<std::string, long long>>& points,
                             std::string_view workbook_rel_id);
// The embedded workbook: categories in A2.., values in B2.., the series name in B1.
std::string chart_workbook_bytes(std::string_view series_name,
                                 const std::vector<std::pair<std::string, long long>>& points);

}  // namespace tarnwick::reports::pptx
