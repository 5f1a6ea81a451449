#pragma once
// Reading the two trade files into decoded text. Paths are UTF-8. Failures throw
// std::runtime_error with one line that names the file and the reason; nothing is retried
// and every file or archive is closed before its content is decoded.

#include <string>
#include <string_view>

namespace mardevin {

// The archive member that holds the supplier's article file.
inline constexpr std::string_view TARGET_FILE = "ARTLEV.txt";

// The decoded content of the first member of the ZIP archive at `zip_path`, in central
// directory order, whose base name is ARTLEV.txt in any ASCII letter case.
std::string read_artlev_from_zip(const std::string& zip_path);

// The decoded content of the file at `path`.
std::string read_text_file(const std::string& path);

// The base name of an archive member name; "/" and "\" both separate, and a drive or
// network prefix is set aside first.
std::string_view member_base_name(std::string_view name);

}  // namespace mardevin
