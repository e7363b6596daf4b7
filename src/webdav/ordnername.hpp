#pragma once
// Folder names of the per-account WebDAV folders.
#include <string>
#include <string_view>

namespace orvana {

// The folder name of an account: ASCII letters, digits, '-' and '_' are kept, every
// other character (a UTF-8 code point, or one invalid byte) becomes one '_'; the empty
// name gives "_". The result never holds a separator or a dot.
std::string sanitizeName(std::string_view s);

// The account's folder: the data folder (Cfg.DataPfad) joined with sanitizeName(name),
// cleaned of repeated separators and "." segments.
std::string kontoOrdner(std::string_view name);

}  // namespace orvana
