// Office Open XML package writer: parts, content types, relationships,
// properties, atomic writing, image headers and XML-safe text.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/export/ooxml_package.hpp"

using namespace tarnwick::ooxml;
namespace fs = std::filesystem;

namespace {

// Every entry of a zip held in memory.
std::map<std::string, std::string> unzip(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(za, nullptr) << zip_error_strerror(&err);
  std::map<std::string, std::string> out;
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(za);
  return out;
}

pugi::xml_document parse(const std::string& text) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(text.c_str())) << text;
  return doc;
}

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("tw_ooxml_" + std::to_string(tarnwick::platform::process_id()) + "_" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

const std::string PNG_1x2 = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x02\x08\x06\0\0\0", 29);

}  // namespace

TEST(OoxmlPackage, WritesContentTypesRelationshipsAndProperties) {
  Package pkg;
  pugi::xml_document body;
  body.append_child("w:document").append_attribute("xmlns:w") = ns::W;
  pkg.add_part("/word/document.xml", body, "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  pkg.add_part("/word/styles.xml", "<w:styles/>", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml");
  pkg.add_default("png", ct::PNG);
  auto image = pkg.next_part_name("/word/media/image", ".png");
  EXPECT_EQ(image, "/word/media/image1.png");
  pkg.add_part(image, PNG_1x2);
  EXPECT_EQ(pkg.next_part_name("/word/media/image", ".png"), "/word/media/image2.png");
  pkg.add_part("/ppt/embeddings/data.xlsx", "PK", ct::XLSX);

  EXPECT_EQ(pkg.add_package_relationship(rel::OFFICE_DOCUMENT, "/word/document.xml"), "rId1");
  EXPECT_EQ(pkg.add_relationship("/word/document.xml", rel::STYLES, "/word/styles.xml"), "rId1");
  EXPECT_EQ(pkg.add_relationship("/word/document.xml", rel::IMAGE, image), "rId2");
  EXPECT_EQ(pkg.add_relationship("/word/document.xml", rel::HYPERLINK, "https://example.org/a?b", true), "rId3");
  pkg.core_properties().title = "Rapport <Ventes> & co";

  auto files = unzip(pkg.to_bytes());
  for (const char* name : {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/document.xml",
                           "word/styles.xml", "word/media/image1.png", "docProps/core.xml", "docProps/app.xml",
                           "ppt/embeddings/data.xlsx"})
    EXPECT_TRUE(files.count(name)) << name;
  EXPECT_EQ(files["word/media/image1.png"], PNG_1x2);
  EXPECT_EQ(files["word/document.xml"].rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u);

  auto types = parse(files["[Content_Types].xml"]);
  std::map<std::string, std::string> defaults, overrides;
  for (auto d : types.child("Types").children("Default"))
    defaults[d.attribute("Extension").value()] = d.attribute("ContentType").value();
  for (auto o : types.child("Types").children("Override"))
    overrides[o.attribute("PartName").value()] = o.attribute("ContentType").value();
  EXPECT_EQ(defaults["png"], "image/png");
  EXPECT_EQ(defaults["rels"], ct::RELATIONSHIPS);
  EXPECT_FALSE(overrides.count("/word/media/image1.png"));  // covered by its Default
  EXPECT_EQ(overrides["/ppt/embeddings/data.xlsx"], ct::XLSX);
  EXPECT_EQ(overrides["/docProps/core.xml"], ct::CORE_PROPERTIES);
  EXPECT_EQ(overrides["/docProps/app.xml"], ct::EXTENDED_PROPERTIES);
  EXPECT_TRUE(overrides.count("/word/document.xml"));

  auto pkg_rels = parse(files["_rels/.rels"]);
  std::map<std::string, std::string> by_type;
  for (auto r : pkg_rels.child("Relationships").children("Relationship"))
    by_type[r.attribute("Type").value()] = std::string(r.attribute("Id").value()) + " " + r.attribute("Target").value();
  EXPECT_EQ(by_type[rel::OFFICE_DOCUMENT], "rId1 word/document.xml");
  EXPECT_EQ(by_type[rel::CORE_PROPERTIES], "rId2 docProps/core.xml");
  EXPECT_EQ(by_type[rel::EXTENDED_PROPERTIES], "rId3 docProps/app.xml");

  auto doc_rels = parse(files["word/_rels/document.xml.rels"]);
  auto r2 = doc_rels.child("Relationships").find_child_by_attribute("Id", "rId2");
  EXPECT_STREQ(r2.attribute("Target").value(), "media/image1.png");
  auto r3 = doc_rels.child("Relationships").find_child_by_attribute("Id", "rId3");
  EXPECT_STREQ(r3.attribute("TargetMode").value(), "External");
  EXPECT_STREQ(r3.attribute("Target").value(), "https://example.org/a?b");

  auto core = parse(files["docProps/core.xml"]);
  EXPECT_STREQ(core.child("cp:coreProperties").child("dc:title").text().get(), "Rapport <Ventes> & co");
  EXPECT_STREQ(core.child("cp:coreProperties").child("dc:creator").text().get(), "Tarnwick AI");
  std::string created = core.child("cp:coreProperties").child("dcterms:created").text().get();
  EXPECT_EQ(created.size(), 20u);
  EXPECT_EQ(created.back(), 'Z');
}

TEST(OoxmlPackage, CallerPropertiesPartsAreKept) {
  Package pkg;
  pkg.add_part("/docProps/app.xml", "<Properties><Slides>3</Slides></Properties>", ct::EXTENDED_PROPERTIES);
  auto files = unzip(pkg.to_bytes());
  EXPECT_EQ(files["docProps/app.xml"], "<Properties><Slides>3</Slides></Properties>");
  auto rels = parse(files["_rels/.rels"]);
  int app_rels = 0;
  for (auto r : rels.child("Relationships").children("Relationship"))
    app_rels += std::string(r.attribute("Type").value()) == rel::EXTENDED_PROPERTIES;
  EXPECT_EQ(app_rels, 1);
}

TEST(OoxmlPackage, RefusesWhatWouldMakeABrokenPackage) {
  Package no_type;
  no_type.add_part("/media/file.bin", "x");  // no Default for .bin
  EXPECT_THROW(no_type.to_bytes(), PackageError);

  Package dangling;
  dangling.add_relationship("/word/document.xml", rel::STYLES, "/word/styles.xml");
  EXPECT_THROW(dangling.to_bytes(), PackageError);

  Package pkg;
  for (const char* bad : {"word/document.xml", "/", "/word//a.xml", "/word/"})
    EXPECT_THROW(pkg.add_part(bad, "x", ct::XML), PackageError) << bad;
}

TEST(OoxmlPackage, RelativeTargets) {
  struct Case {
    const char* source;
    const char* target;
    const char* expected;
  } cases[] = {
      {"/word/document.xml", "/word/media/image1.png", "media/image1.png"},
      {"/word/document.xml", "/word/styles.xml", "styles.xml"},
      {"/ppt/slides/slide1.xml", "/ppt/charts/chart1.xml", "../charts/chart1.xml"},
      {"/ppt/charts/chart1.xml", "/ppt/embeddings/Microsoft_Excel_Worksheet1.xlsx",
       "../embeddings/Microsoft_Excel_Worksheet1.xlsx"},
      {"/ppt/slides/slide1.xml", "/ppt/slideLayouts/slideLayout1.xml", "../slideLayouts/slideLayout1.xml"},
      {"/a/b/c/d.xml", "/x.xml", "../../../x.xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(Package::relative_target(c.source, c.target), c.expected) << c.source;
  EXPECT_EQ(Package::rels_part_name(""), "/_rels/.rels");
  EXPECT_EQ(Package::rels_part_name("/ppt/slides/slide3.xml"), "/ppt/slides/_rels/slide3.xml.rels");
}

TEST(OoxmlPackage, SavesAtomically) {
  TempDir dir;
  auto target = dir.path / "rapport.docx";
  {
    std::ofstream(target) << "old";
  }
  Package pkg;
  pkg.add_part("/a.xml", "<a/>", ct::XML);
  pkg.save(target);
  std::ifstream in(target, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.substr(0, 2), "PK");
  EXPECT_EQ(unzip(bytes)["a.xml"], "<a/>");

  // A failing save leaves neither a partial file nor a temporary one.
  Package broken;
  broken.add_part("/media/file.bin", "x");
  EXPECT_THROW(broken.save(dir.path / "broken.docx"), PackageError);
  EXPECT_THROW(pkg.save(dir.path / "missing" / "x.docx"), PackageError);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"rapport.docx"});
}

TEST(OoxmlPackage, ImageHeaders) {
  auto png = read_image_info(PNG_1x2);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->extension, "png");
  EXPECT_EQ(png->width_px, 1u);
  EXPECT_EQ(png->height_px, 2u);

  // SOI, an APP0 segment, then a baseline frame header 300 wide, 200 high.
  std::string jpeg("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x0B\x08\x00\xC8\x01\x2C\x01\x01\x11\x00", 21);
  auto j = read_image_info(jpeg);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->content_type, "image/jpeg");
  EXPECT_EQ(j->width_px, 300u);
  EXPECT_EQ(j->height_px, 200u);

  for (std::string bad : {std::string("not an image"), std::string(), PNG_1x2.substr(0, 20), jpeg.substr(0, 12),
                          std::string("\xFF\xD8\xFF\xDA\x00\x02", 6)})
    EXPECT_FALSE(read_image_info(bad));
}

TEST(OoxmlPackage, XmlSafeText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Etat <Ventes> & \"co\"", "Etat <Ventes> & \"co\""},  // escaping is the serialiser's job
      {"Étude\tclients\r\nfin", "Étude\tclients\r\nfin"},
      {std::string("a\x01\x0b\x1f" "b", 5), "ab"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},            // Latin-1 byte, not UTF-8
      {"\xEF\xBF\xBE|\xEF\xBF\xBD", "|\xEF\xBF\xBD"},  // U+FFFE dropped, U+FFFD kept
  };
  for (const auto& c : cases) EXPECT_EQ(xml_safe_text(c.in), c.out) << c.in;
}
