// The automation members over a real database's storage tree, as the
// extraction walks call them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tarnwick/common/unicode.hpp"
#include "tarnwick/parsing/access/storage_automation.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/storage_mdb.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;
using namespace tarnwick::mdb;
using tarnwick::access::StorageObjects;
using ::testing::HasSubstr;

namespace {

StorageNode load_app(const std::string& file) {
  const tarnwick::mdb::Database db((fs::path(TARNWICK_FIXTURES) / "apps" / file).string());
  return read_access_storage(db);
}

TEST(StorageAutomation, WalksModulesFormsReportsAndMacros) {
  StorageObjects objects([] { return load_app("Northwind_ProblemsAndFixes.accdb"); });

  auto comps = objects.vbe()->ActiveVBProject()->VBComponents();
  ASSERT_EQ(comps->Count(), 16);
  int documents = 0;
  for (long long i = 0; i < comps->Count(); ++i) {
    auto c = comps->Item(i);
    documents += c->Type() == 100;
    auto code = c->CodeModule();
    const long long n = code->CountOfLines();
    if (n > 0) EXPECT_THAT(code->Lines(1, n), HasSubstr("Option Compare Database")) << c->Name();
  }
  EXPECT_EQ(documents, 13);
  EXPECT_THROW(comps->Item(16), access::AutomationError);

  auto project = objects.current_project();
  EXPECT_EQ(project->AllForms()->Count(), 31);
  EXPECT_EQ(project->AllReports()->Count(), 14);
  EXPECT_EQ(project->AllMacros()->Count(), 6);

  // Design view, then Forms(name), then close: the form is no longer open.
  objects.docmd()->OpenForm("customer orders", access::AC_DESIGN);
  auto form = objects.form("Customer Orders");
  EXPECT_EQ(form->RecordSource(), "Customers");
  auto controls = form->Controls();
  bool bound = false, subform = false;
  for (long long i = 0; i < controls->Count(); ++i) {
    auto c = controls->Item(i);
    if (c->ControlType() == 112) {
      subform = true;
      EXPECT_THROW(c->ControlSource(), access::AutomationError);  // subforms have no ControlSource
    }
    if (c->ControlType() == 109 && !c->ControlSource().empty()) bound = true;
  }
  EXPECT_TRUE(bound);
  EXPECT_TRUE(subform);
  objects.docmd()->Close(access::ACOBJECT_TYPE_FORM, "Customer Orders");
  EXPECT_THROW(objects.form("Customer Orders"), access::AutomationError);
  EXPECT_THROW(objects.docmd()->OpenForm("Pas de formulaire", access::AC_DESIGN), access::AutomationError);

  // SaveAsText of a macro: UTF-16LE with a byte-order mark, as Access writes it.
  const fs::path out = fs::temp_directory_path() / "twproj_vba_test_macro.txt";
  objects.save_macro_as_text("sample autokeys", out.string());
  std::string bytes;
  {
    std::ifstream f(out, std::ios::binary);  // closed before the removal (Windows)
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  fs::remove(out);
  ASSERT_GT(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_THAT(decode_to_utf8(std::string_view(bytes).substr(2), "UTF-16LE"), HasSubstr("Action =\"RunMacro\"\r\n"));
  EXPECT_THROW(objects.save_macro_as_text("inconnue", out.string()), access::AutomationError);
  EXPECT_THROW(objects.save_macro_as_text("Sample Autokeys", "/nonexistent-dir/x.txt"), access::OsError);
}

TEST(StorageAutomation, DamagedObjectsFailOneByOne) {
  // A form whose design is damaged fails to open; its neighbours still open.
  StorageNode root = load_app("FormExamples.accdb");
  StorageNode* forms = nullptr;
  for (auto& c : root.children)
    if (c.name == "Forms") forms = &c;
  ASSERT_NE(forms, nullptr);
  std::string damaged;
  for (const auto& e : storage_container_entries(root, "Forms")) {
    if (e.name != "frmCustomers") continue;
    for (auto& s : forms->children)
      if (s.name == e.storage)
        for (auto& b : s.children)
          if (b.name == "Blob") b.data.resize(b.data.size() / 2);
    damaged = e.name;
  }
  ASSERT_FALSE(damaged.empty());
  StorageObjects objects([root] { return root; });
  EXPECT_THROW(objects.docmd()->OpenForm("frmCustomers", access::AC_DESIGN), StorageFormatError);
  EXPECT_NO_THROW(objects.docmd()->OpenForm("frmCustomersAndOrders", access::AC_DESIGN));

  // A tree that cannot be read fails every collection, each time.
  StorageObjects broken([]() -> StorageNode { throw StorageFormatError("stockage illisible"); });
  EXPECT_THROW(broken.vbe()->ActiveVBProject(), StorageFormatError);
  EXPECT_THROW(broken.current_project(), StorageFormatError);
  EXPECT_THROW(broken.docmd()->OpenForm("x", 1), StorageFormatError);
}

}  // namespace
