#include "ktr_server_sync/logging/redaction.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ktr {
namespace {

TEST(RedactionTest, SecretsAreReplacedWhereverTheyAppear) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET https://srv:8443/utc_time?credential=AbC%2B1==&reader_id=7",
       "GET https://srv:8443/utc_time?credential=<redacted>&reader_id=7"},
      {"body &credential=s3cr3t&request=ACCESS", "body &credential=<redacted>&request=ACCESS"},
      {"credential_2: 9f8e7d\nCredential-2: 9f8e7d\nContent-Type: text/plain",
       "credential_2: <redacted>\nCredential-2: <redacted>\nContent-Type: text/plain"},
      {"headers {credential_2: abc, Accept: */*}", "headers {credential_2: <redacted>, Accept: */*}"},
      {"Authorization: Bearer eyJhbGciOi.x.y", "Authorization: <redacted>"},
      {R"({"reader_credential":"k\"ey","door_id":3})", R"({"reader_credential":"<redacted>","door_id":3})"},
      {R"({"token": "abc", "status": "ok"})", R"({"token": "<redacted>", "status": "ok"})"},
      {R"({"approval_token":"t-1","pass_settings":"1234","mifare_key_a":"FFFF"})",
       R"({"approval_token":"<redacted>","pass_settings":"<redacted>","mifare_key_a":"<redacted>"})"},
      {"password=hunter2 user=ann", "password=<redacted> user=ann"},
      // The enrolment form's operator password, and names that only end in "pass".
      {"POST reader_setup user=ann&pass=p%26w+d&guid=7", "POST reader_setup user=ann&pass=<redacted>&guid=7"},
      {R"({"pass":"p w","bypass":1})", R"({"pass":"<redacted>","bypass":1})"},
      {"mode=bypass&compass=north", "mode=bypass&compass=north"},
      {"setup with ondrel_key=ABCDEF0123456789;", "setup with ondrel_key=<redacted>;"},
      {"plain fields: users=12&badge_no=ABC", "plain fields: users=12&badge_no=ABC"},
      {"the key credential_check stays", "the key credential_check <redacted>"},
      // The names the reader itself reads, in the camel case the server may send them in.
      {R"({"type":"device_approved","deviceCredential":"C7","readerId":"7"})",
       R"({"type":"device_approved","deviceCredential":"<redacted>","readerId":"7"})"},
      {R"(approval {"registrationToken": "rt-1", "guid": "g"})",
       R"(approval {"registrationToken": "<redacted>", "guid": "g"})"},
      {"GET /approve?guid=g&registrationToken=rt-2&readerCredential=x",
       "GET /approve?guid=g&registrationToken=<redacted>&readerCredential=<redacted>"},
      // JSON inside a JSON text, escaped once and twice.
      {R"({"payload":"{"registration_token":"rt-3","guid":"g"}"})",
       R"({"payload":"{"registration_token":"<redacted>","guid":"g"}"})"},
      {R"({"payload":"{"device_credential":"a\"b","reader_id":7}"})",
       R"({"payload":"{"device_credential":"<redacted>","reader_id":7}"})"},
      {R"({"outer":"{"inner":"{\"token\":\"t-4\"}"}"})", R"({"outer":"{"inner":"{\"token\":\"<redacted>\"}"}"})"},
      {R"({"payload":"{"deviceCredential":42,"ok":true}"})",
       R"({"payload":"{"deviceCredential":"<redacted>","ok":true}"})"},
      // Setup codes, wherever they stand.
      {"scanned KTRSETUP=q83vEjRWeJA+/w== at the door", "scanned KTRSETUP=<redacted> at the door"},
      {R"({"code":"KTRSETUP=q83vEjRWeJA="})", R"({"code":"KTRSETUP=<redacted>"})"},
      {"code:KTRSETUP=AbC=,next", "code:KTRSETUP=<redacted>,next"},
      // A code or a token at the very end of the text, down to its last character.
      {"scanned KTRSETUP=abcdef", "scanned KTRSETUP=<redacted>"},
      {"Authorization: Bearer x", "Authorization: <redacted>"},
      {"the header was Bearer x", "the header was Bearer <redacted>"},
      // "name = value", with blanks and quotes.
      {"password = hunter2 user = ann", "password = <redacted> user = ann"},
      {"setup_password= \"two words\" door=4", "setup_password= <redacted> door=4"},
      {"pass ='x y' ok", "pass =<redacted> ok"},
      {"token =abc&door=4", "token =<redacted>&door=4"},
      // A URL carried inside another one's parameter, encoded once and twice.
      {"GET /login?next=%2Fapi%3Fguid%3Dg%26credential%3DAbC%252B1%26door%3D4",
       "GET /login?next=%2Fapi%3Fguid%3Dg%26credential%3D<redacted>%26door%3D4"},
      {"r=%252Fapi%253Fcredential%253Dx9%2526door%253D4", "r=%252Fapi%253Fcredential%253D<redacted>%2526door%253D4"},
      // The name in single quotes.
      {"'password' = 'hunter2' user=ann", "'password' = '<redacted>' user=ann"},
      {"{'password': 'hunter 2', 'door': 4}", "{'password': '<redacted>', 'door': 4}"},
      {R"("password" = "hunter2", "door" = 4)", R"("password" = "<redacted>", "door" = 4)"},
      // The setup key and the digest prefix, in the case the reader writes them.
      {"setupKey=00112233445566778899aabbccddeeff door=4", "setupKey=<redacted> door=4"},
      {"setup_key: 0011aabb, digest_prefix=Pr3fix door=4", "setup_key: <redacted>, digest_prefix=<redacted> door=4"},
      // A blank between a field name and its value.
      {"reader_credential X7f", "reader_credential <redacted>"},
      {"device_credential 9f8e7d door 4", "device_credential <redacted> door 4"},
      {R"("password" "hunter 2")", R"("password" <redacted>)"},
      // XML elements, with and without attributes.
      {"<credential>9f8e7d</credential><door>4</door>", "<credential><redacted></credential><door>4</door>"},
      {R"(<Reader_Credential type="x">9f 8e</Reader_Credential> sent)",
       R"(<Reader_Credential type="x"><redacted></Reader_Credential> sent)"},
      // A quoted value with blanks after a colon or a blank.
      {R"(password: "two words" door=4)", "password: <redacted> door=4"},
      {"credential 'two words' door=4", "credential <redacted> door=4"},
      // A secret's name in a sentence: its value goes, the words after it stay.
      {"Live read refused: credential 9f8e7d6c is not valid for door 4",
       "Live read refused: credential <redacted> is not valid for door 4"},
      {"password hunter2 was rejected", "password <redacted> was rejected"},
      {"Authorization Bearer abcdef", "Authorization Bearer <redacted>"},
      // A bearer token in running text, as an error quotes the header value it refused; the
      // scheme's name in any case.
      {"the server refused Bearer eyJhbGciOi.x-y_z: token expired",
       "the server refused Bearer <redacted>: token expired"},
      {"refused (bearer YWJjZA==) twice", "refused (bearer <redacted>) twice"},
      {"BEARER\tS3CRET1, door 4", "BEARER\t<redacted>, door 4"},
      {"header value \"Bearer S3CRET1\" is malformed", "header value \"Bearer <redacted>\" is malformed"},
      {R"({"error":"invalid header Bearer S3CRET1"})", R"({"error":"invalid header Bearer <redacted>"})"},
      // A challenge's parameters hold no token, and the word alone or inside another stays.
      {"WWW-Authenticate: Bearer realm=\"k\", error=invalid_token",
       "WWW-Authenticate: Bearer realm=\"k\", error=invalid_token"},
      {"no Bearer; Bearers x; x_Bearer y", "no Bearer; Bearers x; x_Bearer y"},
      {"Tags: {door: 4, note: setupKey=00aa11bb} sent", "Tags: {door: 4, note: setupKey=<redacted>} sent"},
      // A name at the very start of a text inside JSON.
      {R"({"message":"reader_credential S3CRET1"})", R"({"message":"reader_credential <redacted>"})"},
      {R"({"message":"password S3CRET1 was rejected"})", R"({"message":"password <redacted> was rejected"})"},
      {R"({"message":"credential: S3CRET1"})", R"({"message":"credential: <redacted>"})"},
      // A quoted value whose quotes are escaped goes whole, not up to its backslash.
      {R"(credential: \"A B\" door=4)", "credential: <redacted> door=4"},
      {R"({"message":"credential: \"A B\""})", R"({"message":"credential: <redacted>"})"},
      {R"(reader_credential \"A B\" sent)", "reader_credential <redacted> sent"},
      {R"(password=\\\"A B\\\" door=4)", "password=<redacted> door=4"},
      // An array of values.
      {R"({"credentials":["S3CRET1","S3CRET2"],"door":4})", R"({"credentials":"<redacted>","door":4})"},
      {"{'credentials': ['S3CRET1', 'S3]CRET2'], 'door': 4}", "{'credentials': '<redacted>', 'door': 4}"},
      {R"({"payload":"{\"credentials\":[\"S3CRET1\",\"S3CRET2\"],\"door\":4}"})",
       R"({"payload":"{\"credentials\":\"<redacted>\",\"door\":4}"})"},
      // A URL encoded three times.
      {"r=%25252Fapi%25253Fcredential%25253Dx9%252526door%25253D4",
       "r=%25252Fapi%25253Fcredential%25253D<redacted>%252526door%25253D4"},
      // Names that only end in a secret's name.
      {"wifi_password=S3CRET1&ssid=office", "wifi_password=<redacted>&ssid=office"},
      {"KELTRIN_WIFI_PASSWORD=S3CRET1 make", "KELTRIN_WIFI_PASSWORD=<redacted> make"},
      {"X-Auth-Token: S3CRET1\nAccept: */*", "X-Auth-Token: <redacted>\nAccept: */*"},
      {R"({"client_secret":"S3CRET1","wifi-password":"S3CRET2"})",
       R"({"client_secret":"<redacted>","wifi-password":"<redacted>"})"},
      // Dotted names, as provisioning extras are named.
      {R"({"android.app.extra.PROVISIONING_WIFI_PASSWORD":"S3CRET1","android.app.extra.PROVISIONING_WIFI_SSID":"office"})",
       R"({"android.app.extra.PROVISIONING_WIFI_PASSWORD":"<redacted>","android.app.extra.PROVISIONING_WIFI_SSID":"office"})"},
      {"extras android.app.extra.PROVISIONING_WIFI_PASSWORD=S3CRET1&ssid=office",
       "extras android.app.extra.PROVISIONING_WIFI_PASSWORD=<redacted>&ssid=office"},
      {"{'com.example.Token': 'S3CRET1'}", "{'com.example.Token': '<redacted>'}"},
      // A separator before the secret's name, or a version or number after it; the neighbours
      // that only look alike stay.
      {R"({"_password":"S1","-password":"S2",".password":"S3","..Password":"S4","password_v2":"S5",)"
       R"("wifi_password_2":"S6","wifi.password.v2":"S7","android.app.extra.PROVISIONING_WIFI_PASSWORD.v2":"S8",)"
       R"("android.app.extra.PROVISIONING_WIFI_SSID":"office","android.app.extra.PROVISIONING_WIFI_SECURITY_TYPE":"WPA",)"
       R"("passenger":3,"password_policy":"strong"})",
       R"({"_password":"<redacted>","-password":"<redacted>",".password":"<redacted>","..Password":"<redacted>",)"
       R"("password_v2":"<redacted>","wifi_password_2":"<redacted>","wifi.password.v2":"<redacted>",)"
       R"("android.app.extra.PROVISIONING_WIFI_PASSWORD.v2":"<redacted>",)"
       R"("android.app.extra.PROVISIONING_WIFI_SSID":"office","android.app.extra.PROVISIONING_WIFI_SECURITY_TYPE":"WPA",)"
       R"("passenger":3,"password_policy":"<redacted>"})"},
      {R"({"payload":"{\"_password\":\"S1\",\"..Password\":\"S2\",\"password_v2\":\"S3\",\"wifi.password.v2\":\"S4\",)"
       R"(\"PROVISIONING_WIFI_PASSWORD.v2\":\"S5\",\"WIFI_SSID\":\"office\",\"SECURITY_TYPE\":\"WPA\",\"passenger\":3}"})",
       R"({"payload":"{\"_password\":\"<redacted>\",\"..Password\":\"<redacted>\",\"password_v2\":\"<redacted>\",)"
       R"(\"wifi.password.v2\":\"<redacted>\",\"PROVISIONING_WIFI_PASSWORD.v2\":\"<redacted>\",\"WIFI_SSID\":\"office\",)"
       R"(\"SECURITY_TYPE\":\"WPA\",\"passenger\":3}"})"},
      {"extras _password=S1&-password=S2&.password=S3&..Password=S4&password_v2=S5&wifi_password_2=S6&"
       "wifi.password.v2=S7&android.app.extra.PROVISIONING_WIFI_PASSWORD.v2=S8&WIFI_SSID=office&SECURITY_TYPE=WPA&"
       "passenger=3",
       "extras _password=<redacted>&-password=<redacted>&.password=<redacted>&..Password=<redacted>&"
       "password_v2=<redacted>&wifi_password_2=<redacted>&wifi.password.v2=<redacted>&"
       "android.app.extra.PROVISIONING_WIFI_PASSWORD.v2=<redacted>&WIFI_SSID=office&SECURITY_TYPE=WPA&passenger=3"},
      {"r=%2Fapi%3F_password%3DS1%26wifi.password.v2%3DS2%26wifi.ssid%3Doffice",
       "r=%2Fapi%3F_password%3D<redacted>%26wifi.password.v2%3D<redacted>%26wifi.ssid%3Doffice"},
      // A URL's user information.
      {"GET https://admin:S3CRET1@host:8443/api", "GET https://admin:<redacted>@host:8443/api"},
      // Qt's debug print of a map.
      {R"(QMap(("credential", QVariant(QString, "S3CRET1"))("door", QVariant(int, 4))))",
       R"(QMap(("credential", QVariant(QString, "<redacted>"))("door", QVariant(int, 4))))"},
      {R"(QMap(("password", "S3CRET1")))", R"(QMap(("password", "<redacted>")))"},
      // An Authorization header of a scheme with parameters.
      {"Authorization: Digest username=\"ann\", realm=\"k\", nonce=\"n1\", uri=\"/api\", "
       "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"o1\"\nAccept: */*",
       "Authorization: <redacted>\nAccept: */*"},
      {"Proxy-Authorization: Basic YWxhZGRpbjpvcGVuc2VzYW1l", "Proxy-Authorization: <redacted>"},
      // A name, a linking word, then the value.
      {"server password is S3CRET1", "server password is <redacted>"},
      {"reader_credential was \"A B\" then", "reader_credential was <redacted> then"},
      // Ordinary text stays as it is.
      {"the password is incorrect", "the password is incorrect"},
      {"a two-pass top-secret document", "a two-pass top-secret document"},
      {"GET http://host:8443/a@b", "GET http://host:8443/a@b"},
      {R"(QMap(("door", QVariant(int, 4))))", R"(QMap(("door", QVariant(int, 4))))"},
      {R"({"message":"token expired"})", R"({"message":"token expired"})"},
      {"the password was rejected by the server", "the password was rejected by the server"},
      {"invalid credentials for reader 7; token expired", "invalid credentials for reader 7; token expired"},
      {"password:\nContent-Type: text/plain", "password:\nContent-Type: text/plain"},
      {"the setup key is missing (see the credential screen)", "the setup key is missing (see the credential screen)"},
      {"a=%2Fapi%3Fbypass%3D1%26x", "a=%2Fapi%3Fbypass%3D1%26x"},
      {"token <redacted> twice", "token <redacted> twice"},
      // A name is a secret's when one of its words is a secret word, its plural or its short form,
      // the words split at separators and at camel-case humps; a name that only holds one inside
      // another word stays, and so do their neighbours.
      {R"({"passwords":["S1","S2"],"tokens":"S3","secrets":"S4","pwd":"S5","passwd":"S6","passphrase":"S7",)"
       R"("private_key":"S8","password_old":"S9","password_hash":"S10","passwordHash":"S11","adminPassword":"S12",)"
       R"("wifiPassword":"S13","dbPassword":"S14","authToken":"S15","clientSecret":"S16","passenger":3,)"
       R"("passport":"P1","bypass":1,"WIFI_SSID":"office","SECURITY_TYPE":"WPA"})",
       R"({"passwords":"<redacted>","tokens":"<redacted>","secrets":"<redacted>","pwd":"<redacted>",)"
       R"("passwd":"<redacted>","passphrase":"<redacted>","private_key":"<redacted>","password_old":"<redacted>",)"
       R"("password_hash":"<redacted>","passwordHash":"<redacted>","adminPassword":"<redacted>",)"
       R"("wifiPassword":"<redacted>","dbPassword":"<redacted>","authToken":"<redacted>","clientSecret":"<redacted>",)"
       R"("passenger":3,"passport":"P1","bypass":1,"WIFI_SSID":"office","SECURITY_TYPE":"WPA"})"},
      {"set passwords=S1 tokens=S2 secrets=S3 pwd=S4 passwd=S5 passphrase=S6 private_key=S7 password_old=S8 "
       "password_hash=S9 passwordHash=S10 adminPassword=S11 wifiPassword=S12 dbPassword=S13 authToken=S14 "
       "clientSecret=S15 passenger=3 passport=P1 bypass=1 WIFI_SSID=office SECURITY_TYPE=WPA",
       "set passwords=<redacted> tokens=<redacted> secrets=<redacted> pwd=<redacted> passwd=<redacted> "
       "passphrase=<redacted> private_key=<redacted> password_old=<redacted> password_hash=<redacted> "
       "passwordHash=<redacted> adminPassword=<redacted> wifiPassword=<redacted> dbPassword=<redacted> "
       "authToken=<redacted> clientSecret=<redacted> passenger=3 passport=P1 bypass=1 WIFI_SSID=office "
       "SECURITY_TYPE=WPA"},
      {"GET /setup?pwd=S1&adminPassword=S2&authToken=S3&passport=P1&next=%2Fa%3FclientSecret%3DS4%26passenger%3D3",
       "GET /setup?pwd=<redacted>&adminPassword=<redacted>&authToken=<redacted>&passport=P1&"
       "next=%2Fa%3FclientSecret%3D<redacted>%26passenger%3D3"},
      // A value that is an object or a list goes whole, however deep, in every form it comes in.
      {R"({"token":{"access":"S1","refresh":"S2"}})", R"({"token":"<redacted>"})"},
      {R"({"credentials":[{"id":1,"pin":"S1"},{"id":2,"note":"a } b","pin":"S2"}],"door":4})",
       R"({"credentials":"<redacted>","door":4})"},
      {R"({"payload":"{\"token\":{\"access\":\"S1\",\"refresh\":\"S2\"},\"door\":4}"})",
       R"({"payload":"{\"token\":\"<redacted>\",\"door\":4}"})"},
      {"{'token': {'access': 'S1', 'refresh': ['S2', 'S3']}, 'door': 4}", "{'token': '<redacted>', 'door': 4}"},
      {R"(sent password={"old":"S1","new":"S2"} door=4)", "sent password=<redacted> door=4"},
      {R"(auth_token: {access: S1, refresh: S2} door: 4)", "auth_token: <redacted> door: 4"},
      {R"(QMap(("token", QVariant(QVariantMap, QMap(("access", QVariant(QString, "S1"))))))("door", QVariant(int, 4))))",
       R"(QMap(("token", QVariant(QVariantMap, "<redacted>")))("door", QVariant(int, 4))))"},
      {"<token><access>S1</access><refresh>S2</refresh></token><door>4</door>",
       "<token><redacted></token><door>4</door>"},
      // Left open, as a cut-off text leaves it: the rest of the text is the value.
      {R"({"token":{"access":"S1","refresh":"S2)", R"({"token":"<redacted>")"},
  };
  for (const auto& [input, expected] : cases) {
    const QString redacted = redactSecrets(QString::fromUtf8(input));
    EXPECT_EQ(redacted.toStdString(), expected) << input;
    // A text is redacted again on its way to the log (the message, then the record holding it):
    // it comes out the same.
    EXPECT_EQ(redactSecrets(redacted).toStdString(), expected) << input;
  }
}

// A text that is not valid UTF-16, such as one holding half of a character pair, still loses its
// secrets: the half becomes the replacement character, the rest stays as it was.
TEST(RedactionTest, ALoneSurrogateHidesNoSecret) {
  const QString text =
      QStringLiteral("badge ") + QChar(0xD83D) + QStringLiteral(" read; reader_credential=S3CRET1 {\"token\":\"S2\"}");
  const QString redacted = redactSecrets(text);
  EXPECT_EQ(redacted.toStdString(), "badge \uFFFD read; reader_credential=<redacted> {\"token\":\"<redacted>\"}");
  EXPECT_EQ(redacted.at(6), QChar(QChar::ReplacementCharacter));
  EXPECT_EQ(redactSecrets(QStringLiteral("badge \U0001F511 password=S3CRET1")).toStdString(),
            "badge \U0001F511 password=<redacted>");
}


// Cookies and session ids admit whoever shows them, as a token does: a Cookie or Set-Cookie
// header loses its whole value (its pairs, its attributes, Set-Cookie's date with its comma), a
// session id its value in every form a secret's name has.
TEST(RedactionTest, CookiesAndSessionIdsAreSecrets) {
  const std::pair<const char*, const char*> cases[] = {
      {"Cookie: SID=31d4d96e407aad42; lang=en-US\nAccept: */*", "Cookie: <redacted>\nAccept: */*"},
      {"cookie: a=1, b=2", "cookie: <redacted>"},
      {"Set-Cookie: SID=31d4d96e407aad42; Path=/; Expires=Wed, 21 Oct 2026 07:28:00 GMT; HttpOnly\r\nServer: x",
       "Set-Cookie: <redacted>\r\nServer: x"},
      {R"({"cookie":"SID=S1; lang=en","cookies":["S2"],"set_cookie":"S3","door":4})",
       R"({"cookie":"<redacted>","cookies":"<redacted>","set_cookie":"<redacted>","door":4})"},
      {R"(QList(("Set-Cookie", "SID=S1; Path=/")))", R"(QList(("Set-Cookie", "<redacted>")))"},
      {"GET /api?sessionId=S1&session_id=S2&SESSION_ID=S3&sessionid=S4&jsessionid=S5&door=4",
       "GET /api?sessionId=<redacted>&session_id=<redacted>&SESSION_ID=<redacted>&sessionid=<redacted>&"
       "jsessionid=<redacted>&door=4"},
      {R"({"sessionId":"S1","session-id":"S2","sessionIds":["S3"],"session":"morning","door":4})",
       R"({"sessionId":"<redacted>","session-id":"<redacted>","sessionIds":"<redacted>","session":"morning",)"
       R"("door":4})"},
      {R"({"payload":"{\"sessionId\":\"S1\",\"door\":4}"})",
       R"({"payload":"{\"sessionId\":\"<redacted>\",\"door\":4}"})"},
      {"POST /login body user=ann&sessionId=S1&door=4", "POST /login body user=ann&sessionId=<redacted>&door=4"},
      {"GET /a?next=%2Fb%3FsessionId%3DS1%26door%3D4", "GET /a?next=%2Fb%3FsessionId%3D<redacted>%26door%3D4"},
      {"sessionId: S1, door: 4", "sessionId: <redacted>, door: 4"},
      {"<sessionId>S1</sessionId>", "<sessionId><redacted></sessionId>"},
      // Their neighbours stay.
      {"the session expired; cookie policy is strict", "the session expired; cookie policy is strict"},
      {R"({"session":"night","sessions":3,"id":7})", R"({"session":"night","sessions":3,"id":7})"},
  };
  for (const auto& [input, expected] : cases) {
    const QString redacted = redactSecrets(QString::fromUtf8(input));
    EXPECT_EQ(redacted.toStdString(), expected) << input;
    EXPECT_EQ(redactSecrets(redacted).toStdString(), expected) << input;
  }
}

constexpr qsizetype kMiB = 1024 * 1024;

// A long text as a failure message shows it: its start, its length and its end.
std::string shown(const QString& text) {
  if (text.size() <= 160) return text.toStdString();
  const QString shortened = text.left(80) + QStringLiteral(" ...(%1 characters)... ").arg(text.size()) + text.right(80);
  return shortened.toStdString();
}

struct LongCase {
  const char* name;
  QString text;
  QString expected;
};

void expectRedacted(const std::vector<LongCase>& cases) {
  for (const LongCase& c : cases) {
    const QString redacted = redactSecrets(c.text);
    EXPECT_FALSE(redacted.contains(QStringLiteral("SECRETVALUE"))) << c.name;
    EXPECT_TRUE(redacted == c.expected) << c.name << "\n  got:      " << shown(redacted)
                                        << "\n  expected: " << shown(c.expected);
  }
}

// A secret followed by a long text loses its value however long the text is: an encoded URL
// whose last field runs on for 5 MiB, and each form of a secret's value that runs on as long.
TEST(RedactionTest, ASecretBeforeALongTextIsRedacted) {
  const QString x(5 * kMiB, u'x');
  expectRedacted({
      {"an encoded field", QStringLiteral("GET /login?next=%2Fapi%3Ftoken%3DSECRETVALUE") + x,
       QStringLiteral("GET /login?next=%2Fapi%3Ftoken%3D<redacted>")},
      {"an encoded field, then a long one that is no secret's",
       QStringLiteral("GET /login?next=%2Fapi%3Ftoken%3DSECRETVALUE%26note%3D") + x,
       QStringLiteral("GET /login?next=%2Fapi%3Ftoken%3D<redacted>%26note%3D") + x},
      {"an Authorization parameter", QStringLiteral("Authorization: Digest username=\"ann\", response=\"SECRETVALUE") +
                                         QStringLiteral("a\\\"").repeated(2 * kMiB) + QStringLiteral("\" door=4"),
       QStringLiteral("Authorization: <redacted> door=4")},
      {"a word after a name", QStringLiteral("password SECRETVALUE") + QStringLiteral("a\\").repeated(3 * kMiB) +
                                  QStringLiteral(" door=4"),
       QStringLiteral("password <redacted> door=4")},
      {"a text in escaped quotes", QStringLiteral("password=\\\"SECRETVALUE") + x + QStringLiteral("\\\" door=4"),
       QStringLiteral("password=<redacted> door=4")},
      {"a URL's user information", QStringLiteral("GET https://admin:SECRETVALUE") + x + QStringLiteral("@host/"),
       QStringLiteral("GET https://admin:<redacted>@host/")},
      {"a JSON member", QStringLiteral("{\"token\":\"SECRETVALUE") + x + QStringLiteral("\",\"door\":4}"),
       QStringLiteral("{\"token\":\"<redacted>\",\"door\":4}")},
      {"a setup code", QStringLiteral("KTRSETUP=SECRETVALUE") + x + QStringLiteral(" door=4"),
       QStringLiteral("KTRSETUP=<redacted> door=4")},
      {"a cookie", QStringLiteral("Cookie: SID=SECRETVALUE; n=") + x + QStringLiteral("\nAccept: */*"),
       QStringLiteral("Cookie: <redacted>\nAccept: */*")},
  });
}

// The shapes a matcher that backtracks stalls or gives up on, each redacted exactly: a secret's
// name repeated over the whole text, many short secrets, long runs where a name may start, and
// a long run of one kind of character before or around a secret.
TEST(RedactionTest, LongRunsOfOneShapeAreRedactedExactly) {
  const qsizetype n = kMiB;
  expectRedacted({
      {"an encoded secret name repeated", QStringLiteral("pwd%3D").repeated(n / 6), QStringLiteral("pwd%3D<redacted>")},
      {"an encoded secret name repeated, after a name that is none",
       QStringLiteral("note%3D") + QStringLiteral("pwd%3D").repeated(n / 6), QStringLiteral("note%3Dpwd%3D<redacted>")},
      {"many encoded secrets", QStringLiteral("%3Fpwd%3DSECRETVALUE%26").repeated(n / 23),
       QStringLiteral("%3Fpwd%3D<redacted>%26").repeated(n / 23)},
      {"a name after a long encoding", QStringLiteral("a=%") + QStringLiteral("25").repeated(n / 2) +
                                           QStringLiteral("3Fpwd%253DSECRETVALUE%2526door%253D4"),
       QStringLiteral("a=%") + QStringLiteral("25").repeated(n / 2) +
           QStringLiteral("3Fpwd%253D<redacted>%2526door%253D4")},
      {"a long encoded equals sign", QStringLiteral("pwd%") + QStringLiteral("25").repeated(n / 2) +
                                         QStringLiteral("3DSECRETVALUE%26door%3D4"),
       QStringLiteral("pwd%") + QStringLiteral("25").repeated(n / 2) + QStringLiteral("3D<redacted>%26door%3D4")},
      {"a secret name at the end of a long name", QStringLiteral("x ") + QStringLiteral("a_b-c.d").repeated(n / 7) +
                                                      QStringLiteral("password=SECRETVALUE door=4"),
       QStringLiteral("x ") + QStringLiteral("a_b-c.d").repeated(n / 7) + QStringLiteral("password=<redacted> door=4")},
      {"a quote never closed, then a secret", QStringLiteral("{\"") + QString(n, u'a') +
                                                  QStringLiteral("\n{\"token\":\"SECRETVALUE\"}"),
       QStringLiteral("{\"") + QString(n, u'a') + QStringLiteral("\n{\"token\":\"<redacted>\"}")},
      {"a long run of a scheme's characters", QStringLiteral("a.").repeated(n / 2) +
                                                  QStringLiteral(" http://admin:SECRETVALUE@host/"),
       QStringLiteral("a.").repeated(n / 2) + QStringLiteral(" http://admin:<redacted>@host/")},
      {"many Authorization parameters", QStringLiteral("Authorization: Digest ") +
                                            QStringLiteral("a=\"b\\\\\", ").repeated(n / 10) +
                                            QStringLiteral("response=\"SECRETVALUE\"\nAccept: */*"),
       QStringLiteral("Authorization: <redacted>\nAccept: */*")},
      {"blanks before a secret's value", QStringLiteral("password") + QString(n, u' ') + QStringLiteral("SECRETVALUE1"),
       QStringLiteral("password") + QString(n, u' ') + QStringLiteral("<redacted>")},
      {"a secret's name repeated as words",
       QStringLiteral("password ").repeated(n / 9) + QStringLiteral("SECRETVALUE1"),
       QStringLiteral("password ").repeated(n / 9) + QStringLiteral("<redacted>")},
  });
}

// A search the matching engine gives up on (past its match limit) has not read the text from
// where it started: that text is hidden, a secret in it with the rest, and so is a value whose
// match the engine gives up on, with what follows it. Patterns of the test's own, with a low
// limit, stand for a long text that reaches the engine's limit.
TEST(RedactionTest, WhatTheMatcherGivesUpOnIsHidden) {
  const QRegularExpression names(QStringLiteral("(*LIMIT_MATCH=2000)(?:^|(?<=\\s))((?:[a-z_])+)="));
  const QRegularExpression values(QStringLiteral("[^\\s]*+"));
  const QRegularExpression giveUpOnLongValues(QStringLiteral("(*LIMIT_MATCH=2000)(?:[^\\s])*"));
  const QString run = QStringLiteral("ab").repeated(5000);
  const struct {
    QString text;
    const QRegularExpression& values;
    std::string expected;
  } cases[] = {
      // The short names are read; the search goes on from after "door" into the long run, a
      // secret after it.
      {QStringLiteral("password=S1 door=4 ") + run + QStringLiteral(" token=S2"), values,
       "password=<redacted> door<redacted>"},
      {run + QStringLiteral(" token=S2"), values, "<redacted>"},
      {QStringLiteral("password=S1 token=S2") + run + QStringLiteral(" door=4"), giveUpOnLongValues,
       "password=<redacted> token=<redacted>"},
      // Within the limit, only the values go.
      {QStringLiteral("password=S1 door=4 token=S2"), giveUpOnLongValues,
       "password=<redacted> door=4 token=<redacted>"},
  };
  for (const auto& c : cases) {
    const QString redacted = detail::redactValuesAfterNames(c.text, names, c.values);
    EXPECT_EQ(shown(redacted), c.expected) << shown(c.text);
  }
}

}  // namespace
}  // namespace ktr
