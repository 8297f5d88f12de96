#pragma once
// The VBA project of an Access database, read from its storage tree: the
// components as the VBA editor lists them, with their code as the editor
// shows it (without the hidden Attribute lines).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/parsing/mdb/storage_tree.hpp"
#include "tarnwick/parsing/mdb/vba_dir.hpp"

namespace tarnwick::mdb {

// VBComponent.Type values.
constexpr int VBA_STANDARD = 1;
constexpr int VBA_CLASS = 2;
constexpr int VBA_DESIGNER = 3;
constexpr int VBA_DOCUMENT = 100;

struct VbaComponent {
  std::string name;
  int type = VBA_STANDARD;
  std::vector<std::string> lines;    // code lines as the editor shows them
  size_t source_bytes = 0;           // decompressed source size
  std::optional<std::string> error;  // the module's source could not be read
};

struct VbaProject {
  std::string name;
  unsigned code_page = 1252;
  std::vector<VbaDirReference> references;  // in the References dialog's order
  std::vector<VbaComponent> components;  // in the project's module order
};

// Reads the project under the storage root (VBA/VBAProject...). A database
// without VBA project gives an empty project; a project whose dir stream is
// unreadable throws StorageFormatError; a module whose own stream is damaged
// gets its `error` set and no lines. In a tree put together from an Access 97
// file the module streams are under VBA/VBAProject/Jet3Modules, by module
// name (every module there has the stream name _VBA_MODULE), and a
// Jet3Error stream beside them says why the project cannot be read.
VbaProject read_vba_project(const StorageNode& root);

// Component types by name from the PROJECT stream (Module=, Class=,
// DocClass=, BaseClass=); names compared without regard to case.
std::vector<std::pair<std::string, int>> parse_vba_project_stream(std::string_view text);

// Splits decoded module source into the lines the editor shows: CRLF, CR or
// LF breaks, the Attribute lines dropped, no line after a final break.
std::vector<std::string> vba_editor_lines(std::string_view source);

// CodeModule.Lines(start, count): lines joined with CRLF.
std::string vba_join_lines(const std::vector<std::string>& lines, size_t start, size_t count);

}  // namespace tarnwick::mdb
