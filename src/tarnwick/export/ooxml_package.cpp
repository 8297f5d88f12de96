#include "tarnwick/export/ooxml_package.hpp"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/common/staged_file.hpp"
#include "tarnwick/common/clock.hpp"
#include "tarnwick/common/unicode.hpp"

namespace tarnwick::ooxml {
namespace {

std::string extension_of(const std::string& name) {
  auto slash = name.rfind('/');
  auto dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

void check_part_name(const std::string& name) {
  if (name.size() < 2 || name[0] != '/' || name.back() == '/' || name.find("//") != std::string::npos)
    throw PackageError("nom de partie invalide : " + name);
}

std::string w3cdtf(std::time_t t) {
  // iso_utc gives 2026-03-01T14:05:09+00:00; W3CDTF in Office files ends with Z.
  std::string s = iso_utc(t);
  return s.substr(0, 19) + "Z";
}

std::string core_xml(const CoreProperties& core) {
  pugi::xml_document doc;
  auto root = doc.append_child("cp:coreProperties");
  root.append_attribute("xmlns:cp") = ns::CORE_PROPS;
  root.append_attribute("xmlns:dc") = ns::DC;
  root.append_attribute("xmlns:dcterms") = ns::DCTERMS;
  root.append_attribute("xmlns:dcmitype") = ns::DCMITYPE;
  root.append_attribute("xmlns:xsi") = ns::XSI;
  auto text = [&](const char* name, const std::string& value) {
    if (!value.empty()) root.append_child(name).text() = xml_safe_text(value).c_str();
  };
  text("dc:title", core.title);
  text("dc:subject", core.subject);
  text("dc:creator", core.creator);
  text("cp:keywords", core.keywords);
  text("dc:description", core.description);
  text("cp:lastModifiedBy", core.last_modified_by);
  std::time_t created = core.created ? *core.created : std::time(nullptr);
  std::time_t modified = core.modified ? *core.modified : created;
  for (auto [name, t] : {std::pair{"dcterms:created", created}, std::pair{"dcterms:modified", modified}}) {
    auto node = root.append_child(name);
    node.append_attribute("xsi:type") = "dcterms:W3CDTF";
    node.text() = w3cdtf(t).c_str();
  }
  return xml_bytes(doc);
}

std::string app_xml(const AppProperties& app) {
  pugi::xml_document doc;
  auto root = doc.append_child("Properties");
  root.append_attribute("xmlns") = ns::EXT_PROPS;
  root.append_attribute("xmlns:vt") = ns::DOC_PROPS_VTYPES;
  root.append_child("Application").text() = xml_safe_text(app.application).c_str();
  if (!app.company.empty()) root.append_child("Company").text() = xml_safe_text(app.company).c_str();
  return xml_bytes(doc);
}

struct ZipSourceDeleter {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

[[noreturn]] void zip_fail(const char* what, zip_error_t* err) {
  std::string msg = std::string("ecriture du paquet impossible (") + what + ") : " + zip_error_strerror(err);
  zip_error_fini(err);
  throw PackageError(msg);
}

}  // namespace

void Package::add_part(const std::string& name, std::string bytes, const std::string& content_type) {
  check_part_name(name);
  auto [it, inserted] = parts_.try_emplace(name);
  if (inserted) order_.push_back(name);
  it->second.bytes = std::move(bytes);
  it->second.content_type = content_type;
}

void Package::add_part(const std::string& name, const pugi::xml_document& xml, const std::string& content_type) {
  add_part(name, xml_bytes(xml), content_type);
}

const std::string* Package::part_bytes(const std::string& name) const {
  auto it = parts_.find(name);
  return it == parts_.end() ? nullptr : &it->second.bytes;
}

void Package::add_default(const std::string& extension, const std::string& content_type) {
  std::string ext = extension;
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  defaults_[ext] = content_type;
}

std::string Package::next_part_name(const std::string& prefix, const std::string& suffix) const {
  for (int n = 1;; ++n) {
    std::string name = prefix + std::to_string(n) + suffix;
    if (!parts_.count(name)) return name;
  }
}

std::string Package::rels_part_name(const std::string& source_part) {
  if (source_part.empty() || source_part == "/") return "/_rels/.rels";
  auto slash = source_part.rfind('/');
  return source_part.substr(0, slash + 1) + "_rels/" + source_part.substr(slash + 1) + ".rels";
}

std::string Package::relative_target(const std::string& source_part, const std::string& target_part) {
  // Folders of the source (its base) and of the target, as segment lists.
  auto split = [](const std::string& path) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : path) {
      if (c == '/') {
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
  };
  auto base = split(source_part);
  if (!base.empty()) base.pop_back();  // the source's own file name
  auto target = split(target_part);
  size_t common = 0;
  while (common < base.size() && common + 1 < target.size() && base[common] == target[common]) ++common;
  std::string out;
  for (size_t i = common; i < base.size(); ++i) out += "../";
  for (size_t i = common; i < target.size(); ++i) {
    out += target[i];
    if (i + 1 < target.size()) out += '/';
  }
  return out;
}

std::string Package::add_relationship(const std::string& source_part, const std::string& type,
                                      const std::string& target, bool external) {
  std::string source = source_part == "/" ? "" : source_part;
  if (!source.empty()) check_part_name(source);
  auto& list = rels_[source];
  Relationship r;
  r.id = "rId" + std::to_string(list.size() + 1);
  r.type = type;
  r.external = external;
  r.target = (!external && !target.empty() && target[0] == '/')
                 ? (source.empty() ? target.substr(1) : relative_target(source, target))
                 : target;
  list.push_back(r);
  return r.id;
}

const std::vector<Relationship>& Package::relationships(const std::string& source_part) const {
  static const std::vector<Relationship> none;
  auto it = rels_.find(source_part == "/" ? "" : source_part);
  return it == rels_.end() ? none : it->second;
}

std::string Package::to_bytes() const {
  // Everything that goes into the zip: generated parts first, then the caller's.
  std::vector<std::pair<std::string, std::string>> entries;  // name without '/', bytes
  auto rels = rels_;
  std::map<std::string, std::string> extra_types;            // generated part -> content type
  std::vector<std::pair<std::string, std::string>> generated;  // absolute name, bytes

  auto has_pkg_rel = [&](const char* type) {
    for (const auto& r : rels[""])
      if (r.type == type) return true;
    return false;
  };
  if (!parts_.count("/docProps/core.xml")) {
    generated.emplace_back("/docProps/core.xml", core_xml(core_));
    extra_types["/docProps/core.xml"] = ct::CORE_PROPERTIES;
  }
  if (!has_pkg_rel(rel::CORE_PROPERTIES)) {
    auto& list = rels[""];
    list.push_back({"rId" + std::to_string(list.size() + 1), rel::CORE_PROPERTIES, "docProps/core.xml", false});
  }
  if (!parts_.count("/docProps/app.xml")) {
    generated.emplace_back("/docProps/app.xml", app_xml(app_));
    extra_types["/docProps/app.xml"] = ct::EXTENDED_PROPERTIES;
  }
  if (!has_pkg_rel(rel::EXTENDED_PROPERTIES)) {
    auto& list = rels[""];
    list.push_back({"rId" + std::to_string(list.size() + 1), rel::EXTENDED_PROPERTIES, "docProps/app.xml", false});
  }

  // [Content_Types].xml
  pugi::xml_document types;
  auto troot = types.append_child("Types");
  troot.append_attribute("xmlns") = ns::CONTENT_TYPES;
  for (const auto& [ext, type] : defaults_) {
    auto d = troot.append_child("Default");
    d.append_attribute("Extension") = ext.c_str();
    d.append_attribute("ContentType") = type.c_str();
  }
  auto add_override = [&](const std::string& name, const std::string& type) {
    auto it = defaults_.find(extension_of(name));
    if (it != defaults_.end() && it->second == type) return;
    auto o = troot.append_child("Override");
    o.append_attribute("PartName") = name.c_str();
    o.append_attribute("ContentType") = type.c_str();
  };
  for (const auto& name : order_) {
    const auto& part = parts_.at(name);
    if (part.content_type.empty()) {
      if (!defaults_.count(extension_of(name)))
        throw PackageError("type de contenu inconnu pour la partie " + name);
      continue;
    }
    add_override(name, part.content_type);
  }
  for (const auto& [name, type] : extra_types) add_override(name, type);
  entries.emplace_back("[Content_Types].xml", xml_bytes(types));

  // Relationships parts, the package's first.
  auto rels_xml = [](const std::vector<Relationship>& list) {
    pugi::xml_document doc;
    auto root = doc.append_child("Relationships");
    root.append_attribute("xmlns") = ns::PKG_RELS;
    for (const auto& r : list) {
      auto node = root.append_child("Relationship");
      node.append_attribute("Id") = r.id.c_str();
      node.append_attribute("Type") = r.type.c_str();
      node.append_attribute("Target") = r.target.c_str();
      if (r.external) node.append_attribute("TargetMode") = "External";
    }
    return xml_bytes(doc);
  };
  entries.emplace_back("_rels/.rels", rels_xml(rels[""]));
  for (const auto& [source, list] : rels) {
    if (source.empty() || list.empty()) continue;
    if (!parts_.count(source)) throw PackageError("relation depuis une partie absente : " + source);
    entries.emplace_back(rels_part_name(source).substr(1), rels_xml(list));
  }
  for (const auto& [name, bytes] : generated) entries.emplace_back(name.substr(1), bytes);

  // The zip, built in memory.
  zip_error_t err;
  zip_error_init(&err);
  std::unique_ptr<zip_source_t, ZipSourceDeleter> src(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!src) zip_fail("tampon", &err);
  zip_source_keep(src.get());
  zip_t* za = zip_open_from_source(src.get(), ZIP_TRUNCATE, &err);
  if (!za) zip_fail("ouverture", &err);
  auto add_entry = [&](const std::string& name, const std::string& bytes) {
    zip_source_t* s = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    if (!s || zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      if (s) zip_source_free(s);
      std::string msg = std::string("ecriture du paquet impossible (") + name + ") : " + zip_strerror(za);
      zip_discard(za);
      throw PackageError(msg);
    }
  };
  for (const auto& [name, bytes] : entries) add_entry(name, bytes);
  for (const auto& name : order_) add_entry(name.substr(1), parts_.at(name).bytes);
  if (zip_close(za) < 0) {
    std::string msg = std::string("ecriture du paquet impossible : ") + zip_strerror(za);
    zip_discard(za);
    throw PackageError(msg);
  }

  zip_stat_t st;
  if (zip_source_stat(src.get(), &st) < 0 || zip_source_open(src.get()) < 0)
    throw PackageError(std::string("lecture du paquet impossible : ") + zip_error_strerror(zip_source_error(src.get())));
  std::string out(static_cast<size_t>(st.size), '\0');
  zip_int64_t n = zip_source_read(src.get(), out.data(), out.size());
  zip_source_close(src.get());
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) throw PackageError("lecture du paquet impossible");
  return out;
}

void Package::save(const std::filesystem::path& path) const { write_file_atomically(path, to_bytes()); }

std::string xml_bytes(const pugi::xml_document& xml) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  xml.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

std::string xml_safe_text(std::string_view text) {
  // Fast path: plain printable ASCII and well-formed UTF-8 without forbidden characters.
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t start = i;
    char32_t cp = utf8_next(text, i);
    bool bad_utf8 = cp == 0xFFFD && !(i - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD");
    if (bad_utf8) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') continue;
    if (cp == 0xFFFE || cp == 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    out.append(text.substr(start, i - start));
  }
  return out;
}

std::optional<ImageInfo> read_image_info(std::string_view b) {
  auto u8 = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
  auto be32 = [&](size_t i) { return (u8(i) << 24) | (u8(i + 1) << 16) | (u8(i + 2) << 8) | u8(i + 3); };
  auto be16 = [&](size_t i) { return (u8(i) << 8) | u8(i + 1); };
  static const char PNG_SIG[] = "\x89PNG\r\n\x1a\n";
  if (b.size() >= 24 && b.substr(0, 8) == std::string_view(PNG_SIG, 8) && b.substr(12, 4) == "IHDR") {
    ImageInfo info{"png", ct::PNG, be32(16), be32(20)};
    if (info.width_px == 0 || info.height_px == 0) return std::nullopt;
    return info;
  }
  if (b.size() >= 4 && u8(0) == 0xFF && u8(1) == 0xD8) {
    size_t i = 2;
    while (i + 4 <= b.size()) {
      if (u8(i) != 0xFF) return std::nullopt;
      std::uint32_t marker = u8(i + 1);
      if (marker == 0xFF) {  // fill byte
        ++i;
        continue;
      }
      if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
        i += 2;
        continue;
      }
      std::uint32_t len = be16(i + 2);
      if (len < 2) return std::nullopt;
      bool sof = (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (sof) {
        if (i + 9 > b.size()) return std::nullopt;
        ImageInfo info{"jpeg", ct::JPEG, be16(i + 7), be16(i + 5)};
        if (info.width_px == 0 || info.height_px == 0) return std::nullopt;
        return info;
      }
      if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan before any frame header
      i += 2 + len;
    }
  }
  return std::nullopt;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  try {
    StagedFile staged(path);
    try {
      platform::write_new_file_durably(staged.path(), bytes);
    } catch (const std::runtime_error& e) {
      throw PackageError("ecriture impossible de " + platform::utf8_path(path) + " : " + e.what());
    }
    staged.commit();
  } catch (const PackageError&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw PackageError(e.what());
  }
}

}  // namespace tarnwick::ooxml
