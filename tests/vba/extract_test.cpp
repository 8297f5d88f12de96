// The object extraction over the file backend on the real applications:
// modules, forms, reports and macros arrive whole, with no failed item.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tarnwick/common/console.hpp"
#include "tarnwick/parsing/access/file_backend.hpp"
#include "tarnwick/parsing/com_layer.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;
using ::testing::HasSubstr;

namespace {

// `file` under apps/, or a path from the fixtures' root ("wild/...").
ComExtractResult extract(const std::string& file) {
  access::FileBackend backend;
  ExtractOptions options;
  options.backend = &backend;
  options.pause = [](double) {};
  NullConsole console;
  const fs::path root(TARNWICK_FIXTURES);
  const fs::path path = file.find('/') == std::string::npos ? root / "apps" / file : root / file;
  return extract_com(path.string(), 30.0, console, options);
}

TEST(VbaExtract, FileBackendGivesEveryModuleFormReportAndMacro) {
  struct Case {
    const char* file;
    size_t modules, forms, reports, macros;
  };
  // Modules: standard and class modules plus the code modules of forms and reports.
  const Case cases[] = {
      {"Northwind_ProblemsAndFixes.accdb", 3 + 13, 31, 14, 6},
      {"FormExamples.accdb", 5 + 23, 24, 1, 0},
      {"VBAExamples.accdb", 19 + 1, 1, 0, 0},
      {"ExcelAnalysis.accdb", 2 + 4, 5, 0, 1},
      // Access 97: objects in rows of MSysObjects and MSysModules2.
      {"wild/Nwind97.mdb", 3 + 12, 21, 13, 7},
      {"wild/afr97.mdb", 4 + 5, 6, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ComExtractResult r = extract(c.file);
    for (const ExtractError& e : r.errors)
      ADD_FAILURE() << e.kind << " " << e.name.value_or("") << ": " << e.message;
    EXPECT_EQ(r.modules.size(), c.modules);
    EXPECT_EQ(r.forms.size(), c.forms);
    EXPECT_EQ(r.reports.size(), c.reports);
    EXPECT_EQ(r.macros.size(), c.macros);
    for (const ModuleEntry& m : r.modules) {
      EXPECT_EQ(m.lines == 0, m.code.empty()) << m.name;
      if (m.code.find_first_not_of(" \r\n") != std::string::npos) EXPECT_THAT(m.code, HasSubstr("Option ")) << m.name;
    }
    for (const FormEntry& f : r.forms) EXPECT_FALSE(f.error) << f.name;
    for (const ReportEntry& rep : r.reports) EXPECT_TRUE(rep.design) << rep.name;
    for (const MacroEntry& m : r.macros) EXPECT_THAT(m.content, HasSubstr("Version =196611")) << m.name;
  }
}

TEST(VbaExtract, FormAndMacroContent) {
  ComExtractResult r = extract("Northwind_ProblemsAndFixes.accdb");
  auto form = std::find_if(r.forms.begin(), r.forms.end(), [](auto& f) { return f.name == "Orders"; });
  ASSERT_NE(form, r.forms.end());
  EXPECT_EQ(form->record_source, "Orders Qry");
  auto sub = std::find_if(form->controls.begin(), form->controls.end(), [](auto& c) { return c.type == 112; });
  ASSERT_NE(sub, form->controls.end());
  EXPECT_EQ(sub->name, "Orders Subform");
  EXPECT_EQ(sub->source, "");
  auto macro = std::find_if(r.macros.begin(), r.macros.end(), [](auto& m) { return m.name == "Suppliers"; });
  ASSERT_NE(macro, r.macros.end());
  EXPECT_THAT(macro->content, HasSubstr("    Action =\"OpenForm\"\r\n    Argument =\"Product List\"\r\n"));
}

TEST(VbaExtract, ReportsReadLikeForms) {
  ComExtractResult r = extract("Northwind_ProblemsAndFixes.accdb");
  auto report = std::find_if(r.reports.begin(), r.reports.end(), [](auto& rep) { return rep.name == "Invoice"; });
  ASSERT_NE(report, r.reports.end());
  ASSERT_TRUE(report->design);
  EXPECT_EQ(report->record_source, "Invoices");
  auto bound = std::find_if(report->controls.begin(), report->controls.end(),
                            [](auto& c) { return c.type == 109 && c.source == "ShipName"; });
  EXPECT_NE(bound, report->controls.end());
  auto sub = std::find_if(report->controls.begin(), report->controls.end(), [](auto& c) { return c.type == 112; });
  if (sub != report->controls.end()) EXPECT_EQ(sub->source, "");
}

}  // namespace
