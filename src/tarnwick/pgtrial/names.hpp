#pragma once
// PostgreSQL spelling of names and literals, and the connection string as it
// may be shown (password masked).
#include <string>
#include <string_view>

namespace tarnwick::pgtrial {

// "name" with embedded double quotes doubled; names keep their case.
std::string quote_ident(std::string_view name);
// 'text' with embedded single quotes doubled; text holding a backslash as
// E'text' with backslashes doubled too. Both read the same whatever the
// server's standard_conforming_strings.
std::string quote_literal(std::string_view text);
// The connection string with any password replaced by ***: the user-info
// password of a postgresql:// URL (whatever characters it holds), the
// password= of a key/value string, and the password query parameter of a URL.
std::string mask_dsn(std::string_view dsn);
// `text` (a message of libpq about `dsn`) with every password of the
// connection string, and every piece of one, replaced by ***.
std::string hide_dsn_password(std::string_view text, std::string_view dsn);

}  // namespace tarnwick::pgtrial
