/*
 * Creates EC keys and X.509 certificates with OpenSSL and returns them as Qt objects. The
 * self-signed, authority and issued cases share one path: a new key, one certificate builder whose
 * arguments decide who signs, then a conversion through PEM text. An authority is kept in Qt form,
 * so signing with it first parses its PEM back into OpenSSL objects. A failing step throws
 * std::runtime_error, and the owning handles free what was built so far.
 */
#include "tools/sim_server/sim_tls.h"

#include <QHostAddress>
#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace keltrin::sim {

namespace {

// The free function is part of the type, so the deleter carries no state. It has to return void,
// which BIO_free_all does and BIO_free does not.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* object) const { Free(object); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using BigNum = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

// A test tool with no way to carry on without its certificate: fail loudly.
[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("sim_tls: ") + what); }

// Takes the OpenSSL calls that report failure as 0 or a negative number, hence the test against
// zero rather than for false.
void check(int result, const char* what) {
  if (result <= 0) fail(what);
}

// The bytes belong to `bio`; the QByteArray constructor copies them, so the result outlives it.
QByteArray readAll(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return QByteArray(data, static_cast<qsizetype>(length));
}

// A copy: a read-only memory BIO would point into `pem`, which callers pass as a temporary.
Bio memoryOf(const QByteArray& pem) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio) fail("BIO_new");
  if (BIO_write(bio.get(), pem.constData(), static_cast<int>(pem.size())) != static_cast<int>(pem.size())) {
    fail("BIO_write");
  }
  return bio;
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("EVP_EC_gen");
  return key;
}

// `value` is in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. X509_add_ext stores a copy at the end (-1), so the handle still frees its own extension.
void addExtension(X509* cert, X509V3_CTX* context, int nid, const QByteArray& value) {
  Extension extension(X509V3_EXT_conf_nid(nullptr, context, nid, value.constData()));
  if (!extension) fail("X509V3_EXT_conf_nid");
  check(X509_add_ext(cert, extension.get(), -1), "X509_add_ext");
}

QByteArray altNames(const QStringList& hostNames) {
  QByteArrayList entries;
  for (const QString& host : hostNames) {
    const bool isAddress = !QHostAddress(host).isNull();
    entries << (isAddress ? "IP:" : "DNS:") + host.toUtf8();
  }
  return entries.join(',');
}

// A certificate for `key`, named `commonName`, signed by `issuerKey`. `issuer` is null for a
// self-signed certificate (the certificate is then its own issuer).
Cert makeCertificate(EVP_PKEY* key, const QString& commonName, const QStringList& hostNames, bool authority,
                     X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  if (!cert) fail("X509_new");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(cert.get(), 2), "X509_set_version");

  // A random serial, so that two certificates with the same names are never confused.
  BigNum serial(BN_new());
  if (!serial) fail("BN_new");
  // At most 127 bits keeps the serial positive and within 16 bytes.
  check(BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "BN_rand");
  if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) fail("BN_to_ASN1_INTEGER");

  // An hour back, so a clock a little behind the simulator's still accepts it.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600)) fail("notBefore");
  // Counted from now, not from notBefore, so the whole validity span is 365 days and one hour.
  if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600)) fail("notAfter");
  check(X509_set_pubkey(cert.get(), key), "X509_set_pubkey");

  X509_NAME* subject = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Keltrin Simulator"), -1, -1, 0),
        "subject O");
  const QByteArray name = commonName.toUtf8();
  check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(name.constData()), -1, -1, 0),
        "subject CN");
  // The name is copied here, so a self-signed certificate needs both subject entries in place
  // first.
  check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject), "X509_set_issuer_name");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The key identifiers below are worked out from the certificates in this context: "hash" reads
  // the subject's public key, which must already be set, and "keyid" reads the issuer's
  // identifier.
  X509V3_set_ctx(&context, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  if (authority) {
    addExtension(cert.get(), &context, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), &context, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), &context, NID_ext_key_usage, "serverAuth");
  }
  addExtension(cert.get(), &context, NID_subject_key_identifier, "hash");
  // "keyid:always" fails if the issuer has no subject key identifier; certificates built here get
  // one from the line above.
  if (issuer) addExtension(cert.get(), &context, NID_authority_key_identifier, "keyid:always");
  if (!hostNames.isEmpty()) addExtension(cert.get(), &context, NID_subject_alt_name, altNames(hostNames));

  // Signing comes last because the signature covers all the fields and extensions set above.
  // Success returns the signature's size, not 1.
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) fail("X509_sign");
  return cert;
}

QSslCertificate toQt(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio) fail("BIO_new");
  check(PEM_write_bio_X509(bio.get(), cert), "PEM_write_bio_X509");
  // The constructor reports no error for text it cannot parse; it leaves a null certificate, hence
  // the check.
  QSslCertificate certificate(readAll(bio.get()), QSsl::Pem);
  if (certificate.isNull()) fail("QSslCertificate from PEM");
  return certificate;
}

QSslKey toQt(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio) fail("BIO_new");
  // No cipher is given, so the PEM is unencrypted and Qt can read it without a passphrase.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "PEM_write_bio_PrivateKey");
  // QSsl::Ec has to agree with the kind of key newKey makes, or the result is null.
  QSslKey qtKey(readAll(bio.get()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
  if (qtKey.isNull()) fail("QSslKey from PEM");
  return qtKey;
}

}  // namespace

TlsIdentity makeSelfSigned(const QString& commonName, const QStringList& hostNames) {
  Key key = newKey();
  // With no issuer, the key being certified must also be the one that signs.
  Cert cert = makeCertificate(key.get(), commonName, hostNames, false, nullptr, key.get());
  return TlsIdentity{toQt(cert.get()), toQt(key.get()), {}};
}

TestAuthority makeAuthority(const QString& commonName) {
  Key key = newKey();
  Cert cert = makeCertificate(key.get(), commonName, {}, true, nullptr, key.get());
  return TestAuthority{TlsIdentity{toQt(cert.get()), toQt(key.get()), {}}};
}

TlsIdentity TestAuthority::issue(const QString& commonName, const QStringList& hostNames) const {
  // A memory BIO reads the bytes where they are: they must outlive it.
  const QByteArray certificateText = identity.certificate.toPem();
  Bio certPem = memoryOf(certificateText);
  Cert authorityCert(PEM_read_bio_X509(certPem.get(), nullptr, nullptr, nullptr));
  if (!authorityCert) fail("authority certificate");
  const QByteArray keyText = identity.key.toPem();
  Bio keyPem = memoryOf(keyText);
  Key authorityKey(PEM_read_bio_PrivateKey(keyPem.get(), nullptr, nullptr, nullptr));
  if (!authorityKey) fail("authority key");

  Key key = newKey();
  // The authority's certificate supplies the issuer name and key identifier, and its private key
  // signs; the new key is only certified. The authority signs directly, so the returned chain is
  // empty.
  Cert cert = makeCertificate(key.get(), commonName, hostNames, false, authorityCert.get(), authorityKey.get());
  return TlsIdentity{toQt(cert.get()), toQt(key.get()), {}};
}

QSslConfiguration serverTlsConfiguration(const TlsIdentity& identity) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(identity.certificate);
  tls.setPrivateKey(identity.key);
  // The leaf goes first and the intermediates follow, the order in which TLS sends them.
  QList<QSslCertificate> chain{identity.certificate};
  chain += identity.chain;
  tls.setLocalCertificateChain(chain);
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  return tls;
}

}  // namespace keltrin::sim
