#pragma once
// Fixed parts of every Word document the reports write: styles, numbering
// definitions and settings.
#include <string>

namespace tarnwick::docx {

std::string styles_xml();
// Numbering definitions: numId 1 bullets (List Bullet), numId 2 decimal
// (List Number), then `restarts` further decimal instances numbered 3, 4, ...
// that start again at 1.
std::string numbering_xml(int restarts);
std::string settings_xml();

}  // namespace tarnwick::docx
