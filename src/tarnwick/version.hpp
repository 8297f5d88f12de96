#pragma once
// The program version: shown by the banner and version line, sent by the
// update check, written into every new project file.
namespace tarnwick {
inline constexpr const char* VERSION = "0.0.2";
}
