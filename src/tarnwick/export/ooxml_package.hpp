#pragma once
// Office Open XML package writer (OPC), shared by the Word and PowerPoint
// reports.
//
// A package is a set of parts, each with an absolute name ("/word/document.xml"),
// bytes and a content type, plus relationships. Relationships start from a
// part or from the package itself ("" as the source); each source gets its own
// relationships part ("/word/_rels/document.xml.rels", "/_rels/.rels") and
// its own identifiers rId1, rId2, ... in the order they were added.
//
// The content types part is generated: one Default per registered extension
// (rels and xml always), one Override per part whose content type differs
// from its extension's default. Core and extended properties
// (/docProps/core.xml, /docProps/app.xml) are generated with their package
// relationships unless the caller added those parts itself.
//
// save() writes the zip with libzip under a temporary name in the target
// folder, then renames it over the final name: a failure never leaves a
// half-written file under the final name.
#include <pugixml.hpp>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ooxml {

// Namespaces used by the parts the reports write.
namespace ns {
inline constexpr const char* CONTENT_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr const char* PKG_RELS = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* CORE_PROPS = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
inline constexpr const char* DC = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* DCTERMS = "http://purl.org/dc/terms/";
inline constexpr const char* DCMITYPE = "http://purl.org/dc/dcmitype/";
inline constexpr const char* XSI = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* EXT_PROPS = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
inline constexpr const char* DOC_PROPS_VTYPES = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
inline constexpr const char* R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char* PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr const char* WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr const char* P = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr const char* C = "http://schemas.openxmlformats.org/drawingml/2006/chart";
}  // namespace ns

// Relationship types.
namespace rel {
inline constexpr const char* OFFICE_DOCUMENT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr const char* CORE_PROPERTIES =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr const char* EXTENDED_PROPERTIES =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
inline constexpr const char* STYLES = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr const char* NUMBERING =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
inline constexpr const char* SETTINGS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";
inline constexpr const char* FOOTER = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";
inline constexpr const char* HEADER = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
inline constexpr const char* IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr const char* HYPERLINK =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr const char* THEME = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";
inline constexpr const char* SLIDE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
inline constexpr const char* SLIDE_LAYOUT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout";
inline constexpr const char* SLIDE_MASTER =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideMaster";
inline constexpr const char* CHART = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";
inline constexpr const char* PACKAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/package";
}  // namespace rel

// Content types of the generic parts.
namespace ct {
inline constexpr const char* RELATIONSHIPS = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr const char* XML = "application/xml";
inline constexpr const char* CORE_PROPERTIES = "application/vnd.openxmlformats-package.core-properties+xml";
inline constexpr const char* EXTENDED_PROPERTIES =
    "application/vnd.openxmlformats-officedocument.extended-properties+xml";
inline constexpr const char* PNG = "image/png";
inline constexpr const char* JPEG = "image/jpeg";
inline constexpr const char* XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
}  // namespace ct

class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Relationship {
  std::string id;      // rId1, rId2, ...
  std::string type;    // one of rel::*
  std::string target;  // as written: relative to the source part's folder, or a URI when external
  bool external = false;
};

struct CoreProperties {
  std::string title;
  std::string subject;
  std::string creator = "Tarnwick AI";
  std::string keywords;
  std::string description;
  std::string last_modified_by = "Tarnwick AI";
  std::optional<std::time_t> created;   // now when absent
  std::optional<std::time_t> modified;  // = created when absent
};

struct AppProperties {
  std::string application = "Tarnwick AI";
  std::string company;
};

class Package {
 public:
  // Adds or replaces a part. The name is absolute ("/word/document.xml").
  // An empty content type means "the Default of the name's extension", which
  // must then be registered (add_default) before save().
  void add_part(const std::string& name, std::string bytes, const std::string& content_type = "");
  void add_part(const std::string& name, const pugi::xml_document& xml, const std::string& content_type);
  bool has_part(const std::string& name) const { return parts_.count(name) > 0; }
  const std::string* part_bytes(const std::string& name) const;

  // A content type for every part of this extension ("png" -> "image/png").
  void add_default(const std::string& extension, const std::string& content_type);

  // First free name of the form prefix + n + suffix, n from 1:
  // next_part_name("/word/media/image", ".png") gives /word/media/image1.png.
  std::string next_part_name(const std::string& prefix, const std::string& suffix) const;

  // Adds a relationship from `source_part` ("" for the package) and returns
  // its id. An internal target may be an absolute part name (made relative to
  // the source's folder) or already relative; an external target is kept as given.
  std::string add_relationship(const std::string& source_part, const std::string& type, const std::string& target,
                               bool external = false);
  std::string add_package_relationship(const std::string& type, const std::string& target) {
    return add_relationship("", type, target);
  }
  const std::vector<Relationship>& relationships(const std::string& source_part) const;

  CoreProperties& core_properties() { return core_; }
  AppProperties& app_properties() { return app_; }

  // The whole package as zip bytes; and written atomically to a file.
  // Both throw PackageError (a part without content type, a zip or file error).
  std::string to_bytes() const;
  void save(const std::filesystem::path& path) const;

  // Relationships part name of a source part: "" -> /_rels/.rels,
  // /word/document.xml -> /word/_rels/document.xml.rels.
  static std::string rels_part_name(const std::string& source_part);
  // `target_part` (absolute) as seen from the folder of `source_part`.
  static std::string relative_target(const std::string& source_part, const std::string& target_part);

 private:
  struct Part {
    std::string bytes;
    std::string content_type;
  };
  std::map<std::string, Part> parts_;
  std::vector<std::string> order_;  // parts in order of first addition
  std::map<std::string, std::string> defaults_{{"rels", ct::RELATIONSHIPS}, {"xml", ct::XML}};
  std::map<std::string, std::vector<Relationship>> rels_;
  CoreProperties core_;
  AppProperties app_;
};

// Serialises a pugixml document with the standalone UTF-8 declaration Office writes.
std::string xml_bytes(const pugi::xml_document& xml);

// Text made safe for an XML text node: malformed UTF-8 becomes U+FFFD and
// characters that XML 1.0 forbids (control characters other than tab,
// newline and carriage return, U+FFFE, U+FFFF) are dropped.
std::string xml_safe_text(std::string_view text);

// Kind and pixel size of a PNG or JPEG image read from its header.
struct ImageInfo {
  std::string extension;     // "png" or "jpeg"
  std::string content_type;  // image/png, image/jpeg
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
};
std::optional<ImageInfo> read_image_info(std::string_view bytes);

// Writes bytes to `path` through a temporary file in the same folder and a rename.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarnwick::ooxml
