// The terminal's active account, its trade servers and the symbols that have
// local history, read from the terminal folder's own files.
#include "models/config.h"

#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"

#include <algorithm>
#include <set>

namespace pellonex {
namespace {

// common.ini after FF FE: little-endian code units, an odd last byte being a
// unit of its own. Strict: an unpaired surrogate means the file says nothing.
// Any other file must be UTF-8 as it stands (a UTF-8 mark stays in the text).
std::optional<std::string> decode_common_ini(std::string_view bytes) {
  if (bom_encoding(bytes) == TextEncoding::utf16le) return utf16le_strict(bytes.substr(2), OddByte::own_unit);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// The line without control characters (which also drops the zero bytes of a
// UTF-16 file read as UTF-8), trimmed.
std::string clean_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    char32_t cp;
    size_t len = decode_utf8_at(line, i, cp);
    if (!is_control(cp)) out.append(line.substr(i, len));
    i += len;
  }
  return std::string(trim(out));
}

// A symbol folder counts once it holds one entry with the extension "hcc";
// the scan stops there, so large history folders cost one listing each.
bool has_history_file(const std::string& symbol_dir) {
  for (const DirEntry& e : list_dir_or_empty(symbol_dir))
    if (path_extension(e.name) == "hcc") return true;
  return false;
}

}  // namespace

std::optional<CurrentAccount> Config::current_account() const {
  if (!terminal_dir) return std::nullopt;
  auto bytes = try_read_file(path_join(path_join(*terminal_dir, "config"), "common.ini"));
  if (!bytes) return std::nullopt;
  auto text = decode_common_ini(*bytes);
  if (!text) return std::nullopt;

  std::string login, server;
  for (std::string_view raw : lines(*text)) {
    std::string line = clean_line(raw);
    std::string_view view = line;
    if (starts_with(view, "Login=")) {
      if (auto v = trim(view.substr(6)); !v.empty()) login = std::string(v);
    } else if (starts_with(view, "Server=")) {
      if (auto v = trim(view.substr(7)); !v.empty()) server = std::string(v);
    }
  }
  if (login.empty() || server.empty()) return std::nullopt;
  return CurrentAccount{std::move(login), std::move(server)};
}

std::vector<std::string> Config::available_servers() const {
  if (!terminal_dir) return {};
  std::set<std::string> names;
  for (const DirEntry& e : list_dir_or_empty(path_join(*terminal_dir, "Bases")))
    if (e.is_dir && is_valid_utf8(e.name)) names.insert(e.name);
  return {names.begin(), names.end()};
}

std::vector<std::string> Config::discover_symbols(const std::optional<std::string>& server) const {
  if (!terminal_dir) return {};
  std::string bases = path_join(*terminal_dir, "Bases");
  if (!is_directory(bases)) return {};
  std::set<std::string> symbols;
  for (const DirEntry& base : list_dir_or_empty(bases)) {
    if (!is_valid_utf8(base.name) || (server && base.name != *server)) continue;
    std::string history = path_join(base.path, "history");
    if (!is_directory(history)) continue;
    for (const DirEntry& symbol : list_dir_or_empty(history))
      if (symbol.is_dir && has_history_file(symbol.path) && is_valid_utf8(symbol.name)) symbols.insert(symbol.name);
  }
  return {symbols.begin(), symbols.end()};
}

std::vector<std::string> Config::discover_symbols_for_active_account() const {
  auto account = current_account();
  return discover_symbols(account ? std::optional<std::string>(account->server) : std::nullopt);
}

}  // namespace pellonex
