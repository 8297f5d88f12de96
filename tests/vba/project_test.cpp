// The VBA project as the editor shows it, on a small built project: types
// from the PROJECT stream, hidden Attribute lines, a damaged module that
// fails alone.
#include <gtest/gtest.h>

#include "tarnwick/parsing/mdb/vba_project.hpp"
#include "vba_test_util.hpp"

using namespace tarnwick::mdb;
using namespace vba_test;

namespace {

StorageNode stream(std::string name, std::string data) {
  StorageNode n;
  n.name = std::move(name);
  n.is_stream = true;
  n.data = std::move(data);
  return n;
}
StorageNode storage(std::string name, std::vector<StorageNode> children) {
  StorageNode n;
  n.name = std::move(name);
  n.children = std::move(children);
  return n;
}

// A project whose module streams hold `cache` bytes of compiled code
// before the compressed source.
StorageNode project(const std::vector<std::pair<std::string, std::string>>& modules, const std::string& project_text,
                    std::string dir = "") {
  const std::string cache(37, '\xCC');
  std::vector<StorageNode> vba;
  std::string records;
  for (const auto& [name, source] : modules) {
    records += dir_module(name, static_cast<uint32_t>(cache.size()), name.rfind("Form_", 0) != 0 && name != "Classe");
    vba.push_back(stream(name, cache + literal_container(source)));
  }
  if (dir.empty()) dir = dir_head(static_cast<uint16_t>(modules.size())) + records + dir_end();
  vba.push_back(stream("dir", literal_container(dir)));
  return storage("ROOT", {storage("VBA", {storage("VBAProject", {stream("PROJECT", project_text), storage("VBA", vba)})})});
}

TEST(VbaProject, ComponentsAsTheEditorShowsThem) {
  const std::string standard =
      "Attribute VB_Name = \"Outils\"\r\nOption Compare Database\r\n\r\nPublic Function Total(a, b)\r\n"
      "Attribute Total.VB_Description = \"somme\"\r\n    Total = a + b ' Attribute X = 1 stays\r\nEnd Function\r\n";
  const std::string form =
      "Attribute VB_Name = \"Form_Clients\"\r\nAttribute VB_GlobalNameSpace = False\r\nAttribute VB_Creatable = True\r\n"
      "Option Compare Database\r\nPrivate Sub Form_Load()\r\n    Me.Caption = \"D\xE9j\xE0 vu\"\r\nEnd Sub";
  const std::string klass = "Attribute VB_Name = \"Classe\"\r\nOption Explicit\r\n";
  const std::string project_text =
      "ID=\"{00000000-0000-0000-0000-000000000000}\"\r\nModule=Outils\r\nDocClass=form_clients/&H00000000\r\n"
      "Class=Classe\r\nName=\"Projet\"\r\n\r\n[Host Extender Info]\r\nModule=Ignored\r\n";
  VbaProject p = read_vba_project(project({{"Outils", standard}, {"Form_Clients", form}, {"Classe", klass}}, project_text));
  ASSERT_EQ(p.components.size(), 3u);

  const VbaComponent& m = p.components[0];
  EXPECT_EQ(m.name, "Outils");
  EXPECT_EQ(m.type, VBA_STANDARD);
  EXPECT_FALSE(m.error);
  EXPECT_EQ(m.lines, (std::vector<std::string>{"Option Compare Database", "", "Public Function Total(a, b)",
                                               "    Total = a + b ' Attribute X = 1 stays", "End Function"}));
  EXPECT_EQ(vba_join_lines(m.lines, 1, m.lines.size()),
            "Option Compare Database\r\n\r\nPublic Function Total(a, b)\r\n    Total = a + b ' Attribute X = 1 stays\r\nEnd Function");
  EXPECT_EQ(vba_join_lines(m.lines, 3, 2), "Public Function Total(a, b)\r\n    Total = a + b ' Attribute X = 1 stays");

  // Document module matched case-insensitively; code page 1252 decoded; no
  // line after a source without a final break.
  EXPECT_EQ(p.components[1].type, VBA_DOCUMENT);
  EXPECT_EQ(p.components[1].lines.size(), 4u);
  EXPECT_EQ(p.components[1].lines[2], "    Me.Caption = \"D\xC3\xA9j\xC3\xA0 vu\"");
  EXPECT_EQ(p.components[2].type, VBA_CLASS);
  EXPECT_EQ(p.components[2].lines, std::vector<std::string>{"Option Explicit"});
}

TEST(VbaProject, KindFallsBackOnTheDirWhenPROJECTIsSilent) {
  VbaProject p = read_vba_project(project({{"M", "Sub A()\r\nEnd Sub\r\n"}, {"Form_F", ""}, {"Classe", ""}}, ""));
  EXPECT_EQ(p.components[0].type, VBA_STANDARD);
  EXPECT_EQ(p.components[1].type, VBA_DOCUMENT);
  EXPECT_EQ(p.components[2].type, VBA_CLASS);
  EXPECT_TRUE(p.components[1].lines.empty());
}

TEST(VbaProject, DamagedModuleFailsAloneDamagedDirFailsTheProject) {
  StorageNode root = project({{"Bon", "Sub A()\r\nEnd Sub\r\n"}, {"Casse", "Sub B()\r\nEnd Sub\r\n"}}, "");
  StorageNode* vba = &root.children[0].children[0].children[1];
  vba->children[1].data = vba->children[1].data.substr(0, 37) + "\x02garbage";
  VbaProject p = read_vba_project(root);
  ASSERT_EQ(p.components.size(), 2u);
  EXPECT_FALSE(p.components[0].error);
  EXPECT_EQ(p.components[0].lines.size(), 2u);
  ASSERT_TRUE(p.components[1].error);
  EXPECT_TRUE(p.components[1].lines.empty());

  vba->children[1].data = "short";  // source offset beyond the stream
  EXPECT_TRUE(read_vba_project(root).components[1].error);

  vba->children.back().data = "\x01\x05";  // dir itself
  EXPECT_THROW(read_vba_project(root), StorageFormatError);

  EXPECT_TRUE(read_vba_project(storage("ROOT", {})).components.empty());  // no project at all
}

}  // namespace
