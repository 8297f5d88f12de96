#include "tarnwick/parsing/mdb/vba_dir.hpp"

#include <optional>

#include "tarnwick/common/unicode.hpp"

namespace tarnwick::mdb {

namespace {

// Record ids of the dir stream.
enum : unsigned {
  REC_CODEPAGE = 0x0003,
  REC_PROJECT_NAME = 0x0004,
  REC_PROJECT_VERSION = 0x0009,  // its size field says 4 but 6 bytes follow
  REC_REFERENCE_REGISTERED = 0x000D,
  REC_REFERENCE_PROJECT = 0x000E,
  REC_REFERENCE_NAME = 0x0016,
  REC_REFERENCE_CONTROL = 0x002F,
  REC_REFERENCE_CONTROL_EXTENDED = 0x0030,  // the second half of a control reference
  REC_REFERENCE_ORIGINAL = 0x0033,
  REC_REFERENCE_NAME_UNICODE = 0x003E,
  REC_MODULE_COUNT = 0x000F,
  REC_END = 0x0010,
  REC_MODULE_NAME = 0x0019,
  REC_MODULE_STREAM = 0x001A,
  REC_MODULE_PROCEDURAL = 0x0021,
  REC_MODULE_NONPROCEDURAL = 0x0022,
  REC_MODULE_END = 0x002B,
  REC_MODULE_OFFSET = 0x0031,
  REC_MODULE_STREAM_UNICODE = 0x0032,
  REC_MODULE_NAME_UNICODE = 0x0047,
};

unsigned le(std::string_view d, size_t n) {
  unsigned v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(d[i]);
  return v;
}

std::string decode_mbcs(std::string_view bytes, unsigned code_page) {
  try {
    return decode_to_utf8(bytes, vba_charset(code_page).c_str());
  } catch (const std::exception&) {
    return decode_to_utf8(bytes, "windows-1252");
  }
}

std::string decode_utf16(std::string_view bytes) {
  return decode_to_utf8(bytes.substr(0, bytes.size() & ~size_t{1}), "UTF-16LE");
}

// A size-prefixed field inside a record: its 4-byte size, then that many
// bytes; nothing (and `at` past the end) when the size overruns the record.
std::optional<std::string_view> sized_field(std::string_view data, size_t& at) {
  if (at > data.size() || data.size() - at < 4) {
    at = data.size() + 1;
    return std::nullopt;
  }
  const size_t n = le(data.substr(at, 4), 4);
  at += 4;
  if (n > data.size() - at) {
    at = data.size() + 1;
    return std::nullopt;
  }
  const std::string_view out = data.substr(at, n);
  at += n;
  return out;
}

// The records whose size field a reader must ignore (the format says so of
// REFERENCEPROJECT's Size and of a control reference's SizeTwiddled and
// SizeExtended): their size from their own fields, when those fit in `rest`.
std::optional<size_t> own_size(unsigned id, std::string_view rest) {
  auto u32 = [&](size_t at) -> std::optional<size_t> {
    if (at > rest.size() || rest.size() - at < 4) return std::nullopt;
    return static_cast<size_t>(le(rest.substr(at, 4), 4));
  };
  switch (id) {
    case REC_REFERENCE_PROJECT: {  // libid absolute, libid relative, major (4), minor (2)
      const auto absolute = u32(0);
      if (!absolute || *absolute > rest.size()) return std::nullopt;
      const auto relative = u32(4 + *absolute);
      if (!relative) return std::nullopt;
      return 4 + *absolute + 4 + *relative + 6;
    }
    case REC_REFERENCE_CONTROL: {  // libid twiddled, reserved (4), reserved (2)
      const auto twiddled = u32(0);
      if (!twiddled) return std::nullopt;
      return 4 + *twiddled + 6;
    }
    case REC_REFERENCE_CONTROL_EXTENDED: {  // libid extended, reserved (4 and 2), type library GUID (16), cookie (4)
      const auto extended = u32(0);
      if (!extended) return std::nullopt;
      return 4 + *extended + 6 + 16 + 4;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string vba_libid_path(std::string_view libid) {
  if (libid.size() < 3 || libid[0] != '*' || libid[1] != '\\') return {};
  if (libid[2] >= 'A' && libid[2] <= 'D') return std::string(libid.substr(3));
  if (libid[2] != 'G' && libid[2] != 'H') return {};
  // *\G{guid}#version#lcid#path#description
  size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = libid.find('#', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  const size_t end = libid.find('#', at);
  return std::string(libid.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

std::string vba_charset(unsigned code_page) {
  switch (code_page) {
    case 65001: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 10000: return "macintosh";
    case 20127: return "US-ASCII";
    case 28591: return "ISO-8859-1";
    default: return "windows-" + std::to_string(code_page);
  }
}

VbaDirInfo parse_vba_dir(std::string_view d) {
  VbaDirInfo info;
  std::optional<VbaDirModule> cur;
  std::string unicode_name;
  std::string unicode_stream;
  // The name record read last, for the reference that follows it; inside a
  // control reference (between its two halves) the name is the control's own.
  std::string ref_name, ref_name_unicode;
  bool in_control = false;
  std::string original_libid;  // REFERENCEORIGINAL, for the control reference that follows
  auto take_name = [&]() {
    std::string n = ref_name_unicode.empty() ? ref_name : ref_name_unicode;
    ref_name.clear();
    ref_name_unicode.clear();
    return n;
  };
  bool ended = false;
  size_t pos = 0;
  while (pos < d.size()) {
    if (pos + 6 > d.size()) throw StorageFormatError("repertoire VBA tronque (en-tete d'enregistrement)");
    const unsigned id = le(d.substr(pos, 2), 2);
    size_t size = le(d.substr(pos + 2, 4), 4);
    pos += 6;
    if (id == REC_PROJECT_VERSION) size = 6;
    if (auto own = own_size(id, d.substr(pos)); own && *own <= d.size() - pos) size = *own;
    if (size > d.size() - pos) throw StorageFormatError("repertoire VBA tronque (enregistrement " + std::to_string(id) + ")");
    const std::string_view data = d.substr(pos, size);
    pos += size;
    switch (id) {
      case REC_CODEPAGE:
        if (size >= 2) info.code_page = le(data, 2);
        break;
      case REC_PROJECT_NAME:
        info.project_name = decode_mbcs(data, info.code_page);
        break;
      case REC_REFERENCE_NAME:
        if (!in_control) ref_name = decode_mbcs(data, info.code_page), ref_name_unicode.clear();
        break;
      case REC_REFERENCE_NAME_UNICODE:
        if (!in_control) ref_name_unicode = decode_utf16(data);
        break;
      case REC_REFERENCE_REGISTERED: {
        VbaDirReference r;
        r.name = take_name();
        r.kind = "registered";
        size_t at = 0;
        if (auto libid = sized_field(data, at)) r.libid = decode_mbcs(*libid, info.code_page);
        r.path = vba_libid_path(r.libid);
        info.references.push_back(std::move(r));
        original_libid.clear();
        in_control = false;
        break;
      }
      case REC_REFERENCE_PROJECT: {
        VbaDirReference r;
        r.name = take_name();
        r.kind = "project";
        size_t at = 0;
        if (auto absolute = sized_field(data, at)) r.libid = decode_mbcs(*absolute, info.code_page);
        if (auto relative = sized_field(data, at)) r.relative_libid = decode_mbcs(*relative, info.code_page);
        if (at + 6 <= data.size()) {
          r.major = le(data.substr(at, 4), 4);
          r.minor = le(data.substr(at + 4, 2), 2);
        }
        r.path = vba_libid_path(r.libid);
        if (r.path.empty()) r.path = vba_libid_path(r.relative_libid);
        info.references.push_back(std::move(r));
        original_libid.clear();
        in_control = false;
        break;
      }
      case REC_REFERENCE_ORIGINAL: {
        // Its data is LibidOriginal itself (the record's size is its size).
        original_libid = decode_mbcs(data, info.code_page);
        break;
      }
      case REC_REFERENCE_CONTROL: {
        VbaDirReference r;
        r.name = take_name();
        r.kind = "control";
        size_t at = 0;
        std::string twiddled;
        if (auto libid = sized_field(data, at)) twiddled = decode_mbcs(*libid, info.code_page);
        r.libid = original_libid.empty() ? twiddled : original_libid;
        r.path = vba_libid_path(r.libid);
        info.references.push_back(std::move(r));
        original_libid.clear();
        in_control = true;
        break;
      }
      case REC_REFERENCE_CONTROL_EXTENDED: {
        if (in_control && !info.references.empty()) {
          size_t at = 0;
          if (auto libid = sized_field(data, at))
            info.references.back().libid_extended = decode_mbcs(*libid, info.code_page);
        }
        in_control = false;
        ref_name.clear();
        ref_name_unicode.clear();
        break;
      }
      case REC_MODULE_COUNT:
        if (size >= 2) info.declared_module_count = le(data, 2);
        break;
      case REC_MODULE_NAME:
        if (cur) throw StorageFormatError("repertoire VBA invalide (module non termine)");
        cur.emplace();
        cur->name = decode_mbcs(data, info.code_page);
        unicode_name.clear();
        unicode_stream.clear();
        break;
      case REC_MODULE_NAME_UNICODE:
      case REC_MODULE_STREAM:
      case REC_MODULE_STREAM_UNICODE:
      case REC_MODULE_OFFSET:
      case REC_MODULE_PROCEDURAL:
      case REC_MODULE_NONPROCEDURAL:
      case REC_MODULE_END:
        if (!cur) throw StorageFormatError("repertoire VBA invalide (enregistrement de module hors module)");
        if (id == REC_MODULE_NAME_UNICODE) unicode_name = decode_utf16(data);
        if (id == REC_MODULE_STREAM) cur->stream_name = decode_mbcs(data, info.code_page);
        if (id == REC_MODULE_STREAM_UNICODE) unicode_stream = decode_utf16(data);
        if (id == REC_MODULE_OFFSET) {
          if (size < 4) throw StorageFormatError("repertoire VBA invalide (decalage de module)");
          cur->text_offset = le(data, 4);
        }
        if (id == REC_MODULE_PROCEDURAL) cur->procedural = true;
        if (id == REC_MODULE_NONPROCEDURAL) cur->procedural = false;
        if (id == REC_MODULE_END) {
          if (!unicode_name.empty()) cur->name = unicode_name;
          if (!unicode_stream.empty()) cur->stream_name = unicode_stream;
          if (cur->stream_name.empty()) cur->stream_name = cur->name;
          info.modules.push_back(std::move(*cur));
          cur.reset();
        }
        break;
      case REC_END:
        ended = true;
        break;
      default:
        break;
    }
    if (ended) break;
  }
  if (cur) throw StorageFormatError("repertoire VBA tronque (module non termine)");
  if (!ended) throw StorageFormatError("repertoire VBA tronque (fin absente)");
  if (info.modules.size() != info.declared_module_count)
    throw StorageFormatError("repertoire VBA incoherent (" + std::to_string(info.modules.size()) + " modules pour " +
                             std::to_string(info.declared_module_count) + " annonces)");
  return info;
}

}  // namespace tarnwick::mdb
