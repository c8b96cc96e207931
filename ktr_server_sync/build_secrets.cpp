/*
 * Supplies the program's build-time secrets from compiled-in macros, unless a test has stored a
 * replacement, which then takes precedence on each call.
 */
#include "ktr_server_sync/build_secrets.h"

#include <optional>

#include "build_secrets_config.h"

namespace ktr {
namespace {

std::optional<BuildSecrets>& override() {
  static std::optional<BuildSecrets> secrets;
  return secrets;
}

}  // namespace

const BuildSecrets& BuildSecrets::current() {
  if (override()) return *override();
  // Set with the CMake cache variables of the same names (cmake -DKELTRIN_DEFAULT_BOARD_KEY=...).
  static const BuildSecrets configured{QStringLiteral(KELTRIN_DEFAULT_BOARD_KEY), QStringLiteral(KELTRIN_DEMO_READER_GUID),
                                       QStringLiteral(KELTRIN_DIGEST_PREFIX), QStringLiteral(KELTRIN_SETUP_KEY),
                                       QStringLiteral(KELTRIN_DEMO_DATABASE_KEY), QStringLiteral(KELTRIN_DEFAULT_BOARD_ADDRESS)};
  // Built once, on the first call that finds no replacement.
  return configured;
}

// References handed out earlier may still show the configured values.
void BuildSecrets::setForTesting(BuildSecrets secrets) { override() = std::move(secrets); }

}  // namespace ktr
