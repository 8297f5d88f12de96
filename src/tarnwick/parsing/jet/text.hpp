#pragma once
// Stored text to UTF-8: Jet 3 in the database's code page, Jet 4 and ACE in
// UTF-16LE or its compressed form (FF FE, then runs of one-byte characters,
// each zero byte switching between one-byte and two-byte runs).
#include <string>
#include <string_view>

namespace tarnwick::jet {

std::string decode_text(std::string_view raw, bool jet3, int code_page);

// UTF-16LE to UTF-8; unpaired surrogates give U+FFFD, an odd last byte is dropped.
std::string utf16le_to_utf8(std::string_view raw);

// The compressed form expanded to UTF-16LE (`raw` starts with FF FE).
std::string uncompress_unicode(std::string_view raw);

}  // namespace tarnwick::jet
