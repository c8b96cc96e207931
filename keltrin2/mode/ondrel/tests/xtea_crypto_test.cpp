// The board command's cipher against known answers computed apart from this code
// (xtea_reference.py, written from the board protocol's steps): the cipher's published vector
// checks the round function, the board's own byte order the rest. The board simulator's own
// deciphering is held to the same answers, so neither side can drift with the other.

#include <gtest/gtest.h>

#include <stdexcept>

#include "keltrin2/mode/ondrel/ondrel_auth_service.h"
#include "keltrin2/mode/ondrel/xtea_crypto.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/sim_board/sim_board.h"

namespace ktr {
namespace {

using ktr::s;

struct KnownAnswer {
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};

const KnownAnswer kKnownAnswers[] = {
    {"QWERTYUIOPASDFGH", "ABCDEFGH", "04EABF51F7156B56"},
    {"QWERTYUIOPASDFGH", "A", "726FA9DFB953D71A"},
    {"K", "ABCDEFGH", "DA181F7875B7A3C3"},
    // Equal blocks give equal ciphertext: no chaining.
    {"QWERTYUIOPASDFGH", "ABCDEFGHABCDEFGH", "04EABF51F7156B5604EABF51F7156B56"},
    {"QWERTYUIOPASDFGH", "0123456789abcdefX", "2CF516BB40EA48855CC771ABC85498CA637029CBB2A77045"},
    {"QWERTYUIOPASDFGH", "r=1234567&random=123&direction=entry&wiegand=0x1A0200C8",
     "6B92E5BE9E8456D0F56E17540B11FDE878389CE94F290D1DE3C7992633E159BB4AFBBB86B4C8C4624DD4A6558C90852779EC5FC2614BEAD1"},
};

TEST(XTeaCryptoTest, TheRoundFunctionGivesThePublishedVector) {
  // Key 00 01 ... 0F and "ABCDEFGH", both read big-endian as the cipher's own vector is.
  const XTeaCrypto::Key key{0x00010203u, 0x04050607u, 0x08090A0Bu, 0x0C0D0E0Fu};
  const auto [y, z] = XTeaCrypto::encipherWords(0x41424344u, 0x45464748u, key);
  EXPECT_EQ(y, 0x497DF3D0u);
  EXPECT_EQ(z, 0x72612CB5u);
}

TEST(XTeaCryptoTest, TheBoardsByteOrderGivesTheReferenceAnswers) {
  for (const KnownAnswer& known : kKnownAnswers) {
    SCOPED_TRACE(known.plaintext);
    EXPECT_EQ(OndrelAuthService::encryptAuthData(s(known.plaintext), s(known.key)), s(known.ciphertext));
    EXPECT_EQ(keltrin::sim::SimBoard::decipher(s(known.ciphertext), s(known.key)), s(known.plaintext));
  }
}

TEST(XTeaCryptoTest, CiphertextGrowsBy16DigitsPerStartedBlock) {
  const QString key = s("QWERTYUIOPASDFGH");
  for (const auto& [length, digits] : {std::pair{1, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 48}, {24, 48}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(OndrelAuthService::encryptAuthData(QString(length, u'x'), key).size(), digits);
  }
}

TEST(XTeaCryptoTest, KeysUpTo16CharactersAreTakenLongerOnesRefused) {
  EXPECT_EQ(XTeaCrypto::stringToHex(s("QWERTYUIOPASDFGH")).size(), 32);
  EXPECT_NO_THROW(OndrelAuthService::encryptAuthData(s("ABCDEFGH"), s("QWERTYUIOPASDFGH")));
  // One character: the rest of the key is zero bytes.
  EXPECT_EQ(OndrelAuthService::encryptAuthData(s("ABCDEFGH"), s("K")),
            XTeaCrypto::encrypt(s("ABCDEFGH"), s("4B000000000000000000000000000000"), 8));
  try {
    OndrelAuthService::encryptAuthData(s("ABCDEFGH"), s("QWERTYUIOPASDFGHJ"));
    FAIL() << "a 17-character key was taken";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Key must be between 1 and 32 HEX characters in length.");
  }
}

TEST(XTeaCryptoTest, ArgumentErrorsCarryTheirMessages) {
  const struct {
    const char* data;
    const char* hexKey;
    qsizetype length;
    const char* message;
  } cases[] = {
      {"", "4B", 8, "Data must be at least 1 character in length."},
      {"ABC", "4B", 7, "Length must be divisible by 8."},
      {"ABC", "", 8, "Key must be between 1 and 32 HEX characters in length."},
      {"ABC", "4", 8, "Key must be between 1 and 32 HEX characters in length."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      XTeaCrypto::encrypt(s(c.data), s(c.hexKey), c.length);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  // The length is only checked: the blocks follow the data.
  EXPECT_EQ(XTeaCrypto::encrypt(s("ABCDEFGHA"), s("4B"), 0).size(), 32);
}

TEST(XTeaCryptoTest, HexHelpersWriteTwoUpperCaseDigitsPerCharacterOrByte) {
  EXPECT_EQ(XTeaCrypto::stringToHex(s("K\n")), s("4B0A"));
  EXPECT_EQ(XTeaCrypto::stringToHex(QString()), QString());
  EXPECT_EQ(XTeaCrypto::padRight(s("4B")), s("4B000000000000000000000000000000"));
  // The first digit pair is the least significant byte.
  EXPECT_EQ(XTeaCrypto::convertHexStringToUint(s("51574552")), 0x52455751u);
  EXPECT_EQ(XTeaCrypto::byteArrayToHexString(QByteArray("\x0a\xff", 2)), s("0AFF"));
}

}  // namespace
}  // namespace ktr
