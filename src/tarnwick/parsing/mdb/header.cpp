#include "tarnwick/parsing/mdb/header.hpp"

#include <fstream>

#include "tarnwick/common/platform.hpp"
#include "tarnwick/parsing/jet/error.hpp"
#include "tarnwick/parsing/jet/header.hpp"
#include "tarnwick/parsing/jet/office_crypt.hpp"

namespace tarnwick::mdb {

namespace {
constexpr size_t LOOKED_AT = 4096;  // page 0: the header and the encryption structure
}  // namespace

HeaderCheck check_header_bytes(const std::string& page, const std::string& path, std::string_view password) {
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
    if (password.empty()) return r;
    try {
      r.password_accepted = jet::unlock(jet::parse_encryption_info(page), password, h.page_key) != nullptr;
    } catch (const jet::JetError&) {
      r.message = password_text + " (chiffrement Office non pris en charge)";
    } catch (const std::exception&) {
    }
  } else if (h.database_password) {
    r.status = HeaderStatus::database_password;
    r.message = password_text;
    r.password_accepted = !password.empty() && jet::database_password_matches(page, password);
  }
  if (r.password_accepted) {
    r.status = HeaderStatus::ok;
    r.message.clear();
  }
  return r;
}

HeaderCheck check_header(const std::string& path, std::string_view password) {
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
  return check_header_bytes(page, path, password);
}

}  // namespace tarnwick::mdb
