#pragma once

#include <QString>

namespace ktr {

// The keys that a deployment builds in and its peers share (a door-controller board is set up
// with the same key). They come from the build's configuration, never from literals in the code;
// tests set their own.
struct BuildSecrets {
  // 16 letters or digits: the default key of the door-controller board link, and the default of
  // the `ondrel_key` columns.
  QString defaultBoardKey;
  // 16 lower-case hexadecimal digits: the GUID of the one reader of the demo database, whose
  // profile demo mode copies. The demo database asset holds a reader with this GUID.
  QString demoReaderGuid = {};
  // 12 ASCII characters mixed into every credential digest the reader sends; the server computes
  // the same digests with the same prefix. Never logged.
  QString digestPrefix = {};
  // 32 lower-case hexadecimal digits: the key with which the server enciphers reader setup codes.
  // Never logged.
  QString setupKey = {};
  // 92 characters of standard Base64: the key of the demo database, whose asset is enciphered
  // with it at build time. Conversion::base64toString gives the key itself. Never logged.
  QString demoDatabaseKey = {};
  // The default address of the door-controller board: one private IPv4 address of the site's
  // network, the same on every reader.
  QString defaultBoardAddress = {};

  static const BuildSecrets& current();
  static void setForTesting(BuildSecrets secrets);
};

}  // namespace ktr
