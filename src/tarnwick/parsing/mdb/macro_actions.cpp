#include "tarnwick/parsing/mdb/macro_actions.hpp"

#include "tarnwick/parsing/mdb/names.hpp"

#include <array>

namespace tarnwick::mdb {

namespace {

// Codes marked "seen" were read on real macros (rows beside their XML, or
// rows whose arguments leave no doubt). Codes marked "inferred" were not
// met: they sit between seen neighbours in Access's original alphabetical
// action list (OpenForm 23 .. PrintOut 26, RunMacro 34 .. SetValue 40).
// Actions with code -1 are known by name only: their rows are named from
// the macro's XML when it carries one, otherwise written as their number.
constexpr std::array<MacroActionInfo, 30> ACTIONS{{
    {3, "ApplyFilter", 2, "ApplyFilter"},              // seen
    {5, "CancelEvent", 0, "CancelEvent"},              // seen
    {6, "Close", 3, "CloseWindow"},                    // seen
    {9, "Echo", 2, "Echo"},                            // seen
    {13, "GoToControl", 1, "GoToControl"},             // seen
    {14, "GoToPage", 3, "GoToPage"},                   // seen (Access 97: a page number, "Displays second page of form")
    {21, "MoveSize", 4, "MoveAndSizeWindow"},          // seen
    {22, "MsgBox", 4, "MessageBox"},                   // seen
    {23, "OpenForm", 6, "OpenForm"},                   // seen
    {24, "OpenQuery", 3, "OpenQuery"},                 // inferred
    {26, "PrintOut", 6, "PrintOut"},                   // seen
    {28, "Requery", 1, "Requery"},                     // seen
    {33, "RunCode", 1, "RunCode"},                     // seen
    {34, "RunMacro", 3, "RunMacro"},                   // seen
    {35, "RunSQL", 2, "RunSQL"},                       // inferred
    {40, "SetValue", 2, "SetValue"},                   // seen
    {43, "ShowAllRecords", 0, "ShowAllRecords"},       // seen
    {45, "StopMacro", 0, "StopMacro"},                 // seen
    {46, "OpenReport", 5, "OpenReport"},               // seen
    {58, "RunCommand", 1, "RunMenuCommand"},           // seen
    {67, "CloseDatabase", 0, "CloseDatabase"},         // seen
    {70, "SetProperty", 3, "SetProperty"},             // seen
    {73, "OnError", 2, "OnError"},                     // seen
    {76, "SetTempVar", 2, "SetTempVar"},               // seen
    {83, "BrowseTo", 6, "BrowseTo"},                   // seen
    {-1, "TransferText", 7, "ImportExportText"},
    {-1, "TransferSpreadsheet", 6, "ImportExportSpreadsheet"},
    {-1, "TransferDatabase", 6, "ImportExportData"},
    {-1, "OutputTo", 8, "ExportWithFormatting"},
    {-1, "SendObject", 10, "EMailDatabaseObject"},
}};

}  // namespace

std::optional<MacroActionInfo> macro_action_by_code(int code) {
  if (code < 0) return std::nullopt;
  for (const auto& a : ACTIONS)
    if (a.code == code) return a;
  return std::nullopt;
}

std::optional<MacroActionInfo> macro_action_by_name(std::string_view name) {
  for (const auto& a : ACTIONS)
    if (iequals(a.xml_name, name) || iequals(a.name, name)) return a;
  return std::nullopt;
}

}  // namespace tarnwick::mdb
