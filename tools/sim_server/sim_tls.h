#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace keltrin::sim {

// A server certificate with its private key.
struct TlsIdentity {
  QSslCertificate certificate;
  QSslKey key;
  QList<QSslCertificate> chain;  // intermediates sent after the leaf; empty for a direct one
};

// Certificates made on the spot with OpenSSL (EC P-256, SHA-256), so no key is ever stored in
// the repository. Each call makes a new key pair and a new serial number: two calls with the
// same names give two different certificates.
//
// `hostNames` become subjectAltName entries (an IP address as an IP entry); "127.0.0.1" and
// "localhost" make a certificate that matches the simulator's address.
TlsIdentity makeSelfSigned(const QString& commonName, const QStringList& hostNames = {});

// A certificate authority that can sign server certificates; tests add `certificate` to the
// trusted CAs to play a public authority.
struct TestAuthority {
  TlsIdentity identity;  // CA:TRUE, keyCertSign
  TlsIdentity issue(const QString& commonName, const QStringList& hostNames) const;
};
TestAuthority makeAuthority(const QString& commonName);

// A server's TLS configuration presenting `identity` (with its chain), asking nothing of clients.
QSslConfiguration serverTlsConfiguration(const TlsIdentity& identity);

}  // namespace keltrin::sim
