#include "tarnwick/parsing/mdb/header.hpp"

#include <fstream>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/parsing/jet/error.hpp"
#include "tarnwick/parsing/jet/header.hpp"

namespace tarnwick::mdb {

namespace {
constexpr size_t LOOKED_AT = 0x300;  // bytes of page 0 the checks read
}  // namespace

HeaderCheck check_header_bytes(const std::string& page, const std::string& path) {
  HeaderCheck r;
  jet::Header h;
  try {
    h = jet::parse_header(page);
  } catch (const jet::JetError&) {
    r.status = HeaderStatus::not_access;
    r.message = "Format de base de donnees non reconnu : '" + path + "'";
    return r;
  }
  r.jet_version = int(h.version);
  const std::string password_text =
      "Mot de passe non valide (Not a valid password) : la base '" + path + "' est protegee par un mot de passe";
  if (h.workgroup) {
    r.status = HeaderStatus::workgroup;
    r.message = "Fichier de groupe de travail Access (securite des utilisateurs), pas une base de donnees : '" + path + "'";
  } else if (h.office_encrypted) {
    r.status = HeaderStatus::office_encrypted;
    r.message = password_text + " (chiffrement Office)";
  } else if (h.database_password) {
    r.status = HeaderStatus::database_password;
    r.message = password_text;
  }
  return r;
}

HeaderCheck check_header(const std::string& path) {
  std::ifstream in(platform::path_from_utf8(path), std::ios::binary);
  if (!in) {
    HeaderCheck r;
    r.status = HeaderStatus::missing;
    r.message = "Fichier introuvable ou illisible : '" + path + "'";
    return r;
  }
  std::string page(LOOKED_AT, '\0');
  in.read(page.data(), std::streamsize(page.size()));
  page.resize(size_t(in.gcount()));
  return check_header_bytes(page, path);
}

}  // namespace tarnwick::mdb
