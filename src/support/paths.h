// Path helpers on UTF-8 path text. They differ from std::filesystem where the
// paths users and the terminal give need it: a trailing "/" is ignored by
// parent and file name (std::filesystem gives "/a/b" and "" for "/a/b/"); the
// parent of "/" or "" is none (not "/" again, which would never end a walk
// upwards); joining an absolute part replaces what stands before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex {

std::optional<std::string> path_parent(std::string_view path);
std::optional<std::string> path_file_name(std::string_view path);
// File name without its last extension (".bashrc" keeps its name).
std::optional<std::string> path_stem(std::string_view path);
// The last extension without its dot; none for ".bashrc" or "a".
std::optional<std::string> path_extension(std::string_view path);
std::string path_join(std::string_view base, std::string_view part);
bool is_absolute(std::string_view path);
// One path component that names an entry of its own folder: neither "." nor
// "..", and without "/", "\\", a line break or NUL. The empty text is
// accepted; callers that need a name test for it themselves.
bool is_plain_name(std::string_view name);

// Texts that become a path or a file name. The operating system reads a path
// only up to its first NUL, so "a\0b" would silently name "a" (and a stem of
// "..\0x" the folder above).
bool holds_nul(std::string_view text);
// Refuses such a text with the Error "{what} must not contain NUL characters".
void require_no_nul(std::string_view text, std::string_view what);
// Whether the text, joined to a folder with or without a suffix, names an
// entry of that folder: it holds neither "/" nor NUL. The empty text is
// accepted, as by is_plain_name.
bool is_one_component(std::string_view text);

// File-system queries following symbolic links; any failure counts as missing.
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
std::optional<std::uint64_t> file_size(const std::string& path);

// The server's working folder.
std::string current_dir();

}  // namespace pellonex
