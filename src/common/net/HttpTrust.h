#pragma once
// Which certificate authorities the helpers trust. Ordinary requests trust
// the system's authorities plus the service's own (the built-in CA, a file
// named by the settings key "BuiltInCACertificateFile"); the pinned request
// of the proxy check trusts the built-in CA alone.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>

namespace HttpTrust {

// The certificates of the built-in CA file: PEM, DER, or the Base64 text of
// DER without line breaks. Empty when the file cannot be read or parsed.
QList<QSslCertificate> builtInAuthority();

// The system's authorities (read once per process) plus the built-in CA.
QList<QSslCertificate> defaultAnchors();

// A fingerprint of a presented chain: SHA-256 over the DER forms of the
// certificates in order, as lower-case hex; "" for an empty chain.
QString chainFingerprint(const QList<QSslCertificate> &chain);

} // namespace HttpTrust
