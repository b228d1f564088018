#pragma once
// Certificate pinning for the daemon's WebSocket connections. A pinning
// object holds certificates (certificate mode) or their public keys (key
// mode) and checks the chain a TLS server presented against them. It adds to
// the socket's normal trust evaluation (system and built-in authorities,
// host name), never replaces it: the chain handed to isValid() has already
// passed that evaluation.
//
// Certificate mode: the chain must verify with the pinned certificates as
// its only anchors (TLS server purpose, the host name when validatedDN) and
// every certificate of the chain must be one of the pins. Key mode: at least
// one public key (SubjectPublicKeyInfo) of the chain must be a pinned key.
//
// The setting "RemoteManagePins" names the pins: certificate files (PEM,
// which may hold several, or DER) separated by commas; a value that starts
// with "keys:" selects key mode. Empty (the default): no pinning.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <memory>

// One pinned item: a DER certificate, its public key, or both.
struct SolvaneSSLCert {
    QByteArray certData; // DER-encoded certificate
    QByteArray key;      // DER SubjectPublicKeyInfo

    static SolvaneSSLCert initWithData(const QByteArray &certDer);
    static SolvaneSSLCert initWithKey(const QByteArray &subjectPublicKeyInfo);
};

class SolvaneSecurity {
public:
    // Prepares the pins at once (keys are extracted here, so the first check
    // never races their preparation).
    SolvaneSecurity(const QList<SolvaneSSLCert> &certs, bool usePublicKeys);

    // The pinning the settings ask for, or none when "RemoteManagePins" is
    // empty. Unreadable files are skipped; a setting whose files all fail
    // gives an object that rejects every server rather than no pinning.
    static std::shared_ptr<const SolvaneSecurity> fromSettings();

    // The check of a presented chain (leaf first) for the host it was
    // reached by.
    bool isValid(const QList<QSslCertificate> &chain, const QString &domain) const;

    // The DER SubjectPublicKeyInfo of a DER certificate; empty when the
    // bytes are not a certificate.
    static QByteArray extractPublicKey(const QByteArray &certDer);
    static QList<QByteArray> certificateChainForTrust(const QList<QSslCertificate> &chain);
    static QList<QByteArray> publicKeyChainForTrust(const QList<QSslCertificate> &chain);

    bool usePublicKeys() const { return mUsePublicKeys; }
    bool validatedDN() const { return mValidatedDN; }
    void setValidatedDN(bool on) { mValidatedDN = on; }
    bool isReady() const { return true; }
    const QList<QByteArray> &certificates() const { return mCertificates; }
    const QList<QByteArray> &pubKeys() const { return mPubKeys; }

private:
    bool anchoredOnPins(const QList<QSslCertificate> &chain, const QString &domain) const;

    QList<QByteArray> mCertificates;
    QList<QByteArray> mPubKeys;
    bool mUsePublicKeys = false;
    bool mValidatedDN = true;
};
