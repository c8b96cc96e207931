#pragma once

#include <string>

namespace ktr {

// The linked database engine, e.g. "SQLite 3.53.4, SQLite3 Multiple Ciphers 2.4.0", as the
// library itself reports it (not as the headers claim), for the start-up log.
std::string sqliteEngineVersion();

}  // namespace ktr
