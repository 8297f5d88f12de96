// Form designs and macro rows built byte by byte: what is read, and damaged
// input that makes the object fail rather than be guessed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tarnwick/parsing/mdb/form_design.hpp"
#include "tarnwick/parsing/mdb/macro_actions.hpp"
#include "tarnwick/parsing/mdb/macro_text.hpp"
#include "vba_test_util.hpp"

using namespace tarnwick::mdb;
using namespace vba_test;
using ::testing::HasSubstr;

namespace {

std::string text_prop(uint16_t id, std::string_view value) {
  const std::string v = utf16(value);
  return le(0x40, 4) + le(id, 2) + le(10, 4) + le(static_cast<uint32_t>(v.size()), 4) + le(static_cast<uint32_t>(v.size()), 4) + v;
}
std::string int_prop(uint16_t id, int16_t value) { return le(0x50, 4) + le(id, 2) + le(3, 4) + le(4, 4) + le(2, 4) + le(static_cast<uint16_t>(value), 2); }
const std::string END = le(0xFD, 4);
const std::string CHILD = le(0xFE, 4);
std::string list(uint16_t n) { return le(0xFF, 4) + le(n, 2); }

// A form: a default text box template, a header section with a label, a
// detail section with a bound text box carrying its label and a subform.
std::string sample_form() {
  return std::string("\x14\x00\x14\x00\x00\x00\x00\x00", 8) + le(150, 2) + int_prop(0x2A, 10) + text_prop(0x9C, "Clients") +
         list(3) +
         le(109, 2) + int_prop(0x23, 11) + END +  // template, no name
         le(153, 2) + text_prop(0x14, "FormHeader") + list(1) + le(100, 2) + text_prop(0x14, "Titre") + text_prop(0x11, "Clients") + END +
         le(152, 2) + text_prop(0x14, "Detail") + list(2) +
         le(109, 2) + text_prop(0x14, "Nom") + text_prop(0x1B, "Nom") + CHILD + le(100, 2) + text_prop(0x14, "Nom_Label") + END +
         le(112, 2) + text_prop(0x14, "Commandes") + text_prop(0x84, "Form.Commandes") + END;
}

TEST(FormDesign, ReadsRecordSourceAndControlsInDesignOrder) {
  FormDesign d = parse_form_design(sample_form());
  EXPECT_EQ(d.kind, DESIGN_FORM);
  EXPECT_EQ(d.record_source, "Clients");
  ASSERT_EQ(d.controls.size(), 4u);
  EXPECT_EQ(d.controls[0].name, "Titre");
  EXPECT_EQ(d.controls[1].name, "Nom");
  EXPECT_EQ(d.controls[1].type, 109);
  EXPECT_EQ(d.controls[1].source, "Nom");
  EXPECT_EQ(d.controls[2].name, "Nom_Label");
  EXPECT_EQ(d.controls[2].source, "");
  EXPECT_EQ(d.controls[3].type, 112);
  EXPECT_EQ(d.controls[3].source_object, "Form.Commandes");
}

TEST(FormDesign, DamagedDesignsFail) {
  const std::string good = sample_form();
  struct Case {
    const char* what;
    std::string blob;
  };
  const Case cases[] = {
      {"empty", ""},
      {"unknown grammar version", std::string("\x16\x00\x16", 3) + good.substr(3)},
      {"saved by a version older than it needs", std::string("\x13", 1) + good.substr(1)},
      {"reserved header bytes set", good.substr(0, 4) + "\x01" + good.substr(5)},
      {"cut in a property", good.substr(0, 30)},
      {"cut before the last end mark", good.substr(0, good.size() - 2)},
      {"bytes after the design", good + std::string(2, '\0')},
      {"property longer than the blob", good.substr(0, 10) + le(1, 4) + le(0x14, 2) + le(10, 4) + le(4, 4) + le(0x7FFFFFFF, 4)},
      {"list announcing more items than present", good.substr(0, good.size() - 4) + list(5)},
      {"root that is neither form nor report", std::string("\x14\x00\x14\x00\x00\x00\x00\x00", 8) + le(152, 2) + END},
  };
  for (const Case& c : cases) EXPECT_THROW(parse_form_design(c.blob), StorageFormatError) << c.what;
  // Nesting deep enough to exhaust the stack is refused.
  std::string deep = std::string("\x14\x00\x14\x00\x00\x00\x00\x00", 8) + le(150, 2);
  for (int i = 0; i < 100000; ++i) deep += CHILD + le(100, 2);
  EXPECT_THROW(parse_form_design(deep), StorageFormatError);
}

// Macro rows: header, then per row u16 0, action, row number, offsets of
// (?, comment, condition, macro name), ten argument offsets, string area.
struct Row {
  int action;
  std::optional<std::string> comment, condition, name;
  std::vector<std::optional<std::string>> args;
};
std::string macro_blob(unsigned columns, const std::vector<Row>& rows) {
  std::string b = le(columns, 4) + std::string(8, '\xFF') + le(0, 2) + le(2, 2) + std::string(16, '\xFF') + le(4, 2) +
                  utf16("33");
  int n = 1;
  for (const Row& r : rows) {
    std::string area;
    auto put = [&](const std::optional<std::string>& s) -> uint32_t {
      if (!s) return 0xFFFF;
      const uint32_t off = static_cast<uint32_t>(area.size());
      area += utf16(*s) + std::string(2, '\0');
      return off;
    };
    std::string offs = le(0xFFFF, 2) + le(put(r.comment), 2) + le(put(r.condition), 2) + le(put(r.name), 2);
    for (size_t i = 0; i < 10; ++i) offs += le(i < r.args.size() ? put(r.args[i]) : 0xFFFF, 2);
    b += le(0, 2) + le(static_cast<uint32_t>(r.action), 2) + le(static_cast<uint32_t>(n++), 2) + offs +
         le(static_cast<uint32_t>(area.size()), 2) + area;
  }
  return b + le(0, 2);
}

TEST(MacroText, WritesAccessTextFormWithActionNamesFromTheTable) {
  const std::string blob = macro_blob(3, {
      {0, "Ouvre les requetes", {}, {}, {}},
      {24, {}, "[Forms]![F]![X]=1", "Lancer", {"qryMensuel", "0", "1"}},
      {35, {}, {}, {}, {"UPDATE T SET a=\"b\\c\"", {}}},
      {999, "code inconnu", {}, {}, {{}, "x"}},
      {0, {}, {}, {}, {}},
  });
  EXPECT_EQ(macro_save_as_text(parse_macro_rows(blob)),
            "Version =196611\r\nColumnsShown =3\r\n"
            "Begin\r\n    Comment =\"Ouvre les requetes\"\r\nEnd\r\n"
            "Begin\r\n    MacroName =\"Lancer\"\r\n    Condition =\"[Forms]![F]![X]=1\"\r\n    Action =\"OpenQuery\"\r\n"
            "    Argument =\"qryMensuel\"\r\n    Argument =\"0\"\r\n    Argument =\"1\"\r\nEnd\r\n"
            "Begin\r\n    Action =\"RunSQL\"\r\n    Argument =\"UPDATE T SET a=\\\"b\\\\c\\\"\"\r\n    Argument =\"\"\r\nEnd\r\n"
            "Begin\r\n    Action =\"999\"\r\n    Argument =\"\"\r\n    Argument =\"x\"\r\n    Comment =\"code inconnu\"\r\nEnd\r\n");
}

TEST(MacroText, CodesOutsideTheTableAreNamedByTheMacroXml) {
  const std::string xml =
      "<UserInterfaceMacro><Statements><Action Name=\"ImportExportText\"><Argument Name=\"TransferType\">0</Argument>"
      "</Action><Action Name=\"OpenForm\"/></Statements></UserInterfaceMacro>";
  const std::string blob = macro_blob(0, {
      {901, {}, {}, {}, {"0", "", "Clients", "C:\\import\\clients.csv"}},
      {23, {}, {}, {}, {"F"}},
      {0, "_AXL:" + xml.substr(0, 60), {}, {}, {}},
      {0, "_AXL:" + xml.substr(60), {}, {}, {}},
  });
  const std::string t = macro_save_as_text(parse_macro_rows(blob));
  EXPECT_THAT(t, HasSubstr("    Action =\"TransferText\"\r\n    Argument =\"0\"\r\n    Argument =\"\"\r\n    Argument =\"Clients\"\r\n"
                           "    Argument =\"C:\\\\import\\\\clients.csv\"\r\n    Argument =\"\"\r\n    Argument =\"\"\r\n    Argument =\"\"\r\nEnd"));
  EXPECT_THAT(t, HasSubstr("    Action =\"OpenForm\"\r\n"));
  // The same rows without XML: the unknown code is written as its number.
  EXPECT_THAT(macro_save_as_text(parse_macro_rows(macro_blob(0, {{901, {}, {}, {}, {"0"}}}))), HasSubstr("Action =\"901\""));
}

TEST(MacroText, ActionTableCoversTheLineageActions) {
  for (const char* name : {"OpenQuery", "RunSQL", "TransferText", "TransferSpreadsheet", "OutputTo", "SendObject"})
    EXPECT_TRUE(macro_action_by_name(name)) << name;
  EXPECT_EQ(macro_action_by_name("ImportExportSpreadsheet")->name, std::string("TransferSpreadsheet"));
  EXPECT_EQ(macro_action_by_code(58)->name, std::string("RunCommand"));
  EXPECT_EQ(macro_action_by_code(14)->name, std::string("GoToPage"));
  EXPECT_FALSE(macro_action_by_code(-1));
  EXPECT_EQ(macro_quote("a\tb\r\n"), "\"a\\011b\\015\\012\"");
}

TEST(MacroText, DamagedRowsFail) {
  const std::string good = macro_blob(0, {{23, "c", {}, {}, {"F"}}});
  struct Case {
    const char* what;
    std::string blob;
  };
  const Case cases[] = {
      {"empty", ""},
      {"unknown header", good.substr(0, 0x20) + le(7, 2) + good.substr(0x22)},
      {"no end mark", good.substr(0, good.size() - 2)},
      {"row cut in its fixed part", good.substr(0, 0x26 + 10)},
      {"string area longer than the blob", good.substr(0, 0x26 + 34) + le(0x7000, 2) + good.substr(0x26 + 36)},
      {"offset outside the area", good.substr(0, 0x26 + 8) + le(0x100, 2) + good.substr(0x26 + 10)},
      {"odd offset", good.substr(0, 0x26 + 8) + le(1, 2) + good.substr(0x26 + 10)},
  };
  for (const Case& c : cases) EXPECT_THROW(parse_macro_rows(c.blob), StorageFormatError) << c.what;
  // A string without its terminator.
  std::string cut = macro_blob(0, {{23, {}, {}, {}, {"F"}}});
  cut[cut.size() - 4] = 'x';
  cut[cut.size() - 3] = 0;
  EXPECT_THROW(parse_macro_rows(cut), StorageFormatError);
}

}  // namespace
