#include "net/SolvaneSecurity.h"

#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFile>
#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr x509FromDer(const QByteArray &der)
{
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &p, long(der.size())));
}

const QString kKeyModePrefix = QStringLiteral("keys:");

} // namespace

SolvaneSSLCert SolvaneSSLCert::initWithData(const QByteArray &certDer)
{
    SolvaneSSLCert c;
    c.certData = certDer;
    return c;
}

SolvaneSSLCert SolvaneSSLCert::initWithKey(const QByteArray &subjectPublicKeyInfo)
{
    SolvaneSSLCert c;
    c.key = subjectPublicKeyInfo;
    return c;
}

SolvaneSecurity::SolvaneSecurity(const QList<SolvaneSSLCert> &certs, bool usePublicKeys)
    : mUsePublicKeys(usePublicKeys)
{
    for (const SolvaneSSLCert &c : certs) {
        if (usePublicKeys) {
            const QByteArray key = c.key.isEmpty() ? extractPublicKey(c.certData) : c.key;
            if (!key.isEmpty())
                mPubKeys.append(key);
        } else if (!c.certData.isEmpty()) {
            mCertificates.append(c.certData);
        }
    }
}

std::shared_ptr<const SolvaneSecurity> SolvaneSecurity::fromSettings()
{
    QString value = HVLocalizedString(QStringLiteral("RemoteManagePins")).trimmed();
    if (value == QLatin1String("RemoteManagePins"))
        value.clear(); // a table without the key
    bool keys = false;
    if (value.startsWith(kKeyModePrefix)) {
        keys = true;
        value = value.mid(kKeyModePrefix.size()).trimmed();
    }
    const QStringList files = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (files.isEmpty())
        return nullptr;
    QList<SolvaneSSLCert> pins;
    for (const QString &name : files) {
        QFile f(Paths::rooted(name.trimmed()));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        QList<QSslCertificate> certs = QSslCertificate::fromData(bytes, QSsl::Pem);
        if (certs.isEmpty())
            certs = QSslCertificate::fromData(bytes, QSsl::Der);
        for (const QSslCertificate &c : certs)
            pins.append(SolvaneSSLCert::initWithData(c.toDer()));
    }
    return std::make_shared<const SolvaneSecurity>(pins, keys);
}

QByteArray SolvaneSecurity::extractPublicKey(const QByteArray &certDer)
{
    X509Ptr x = x509FromDer(certDer);
    if (!x)
        return {};
    X509_PUBKEY *pub = X509_get_X509_PUBKEY(x.get());
    unsigned char *out = nullptr;
    const int n = pub ? i2d_X509_PUBKEY(pub, &out) : -1;
    if (n <= 0)
        return {};
    QByteArray key(reinterpret_cast<const char *>(out), n);
    OPENSSL_free(out);
    return key;
}

QList<QByteArray> SolvaneSecurity::certificateChainForTrust(const QList<QSslCertificate> &chain)
{
    QList<QByteArray> out;
    for (const QSslCertificate &c : chain)
        out.append(c.toDer());
    return out;
}

QList<QByteArray> SolvaneSecurity::publicKeyChainForTrust(const QList<QSslCertificate> &chain)
{
    QList<QByteArray> out;
    for (const QSslCertificate &c : chain) {
        const QByteArray key = extractPublicKey(c.toDer());
        if (!key.isEmpty())
            out.append(key);
    }
    return out;
}

bool SolvaneSecurity::anchoredOnPins(const QList<QSslCertificate> &chain, const QString &domain) const
{
    X509_STORE *store = X509_STORE_new();
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    std::vector<X509Ptr> held;
    bool ok = store && ctx && untrusted;
    for (const QByteArray &der : mCertificates) {
        X509Ptr pin = x509FromDer(der);
        if (ok && pin)
            X509_STORE_add_cert(store, pin.get()); // the store takes its own reference
    }
    for (const QSslCertificate &c : chain) {
        held.push_back(x509FromDer(c.toDer()));
        if (!held.back())
            ok = false;
        else if (held.size() > 1)
            sk_X509_push(untrusted, held.back().get());
    }
    if (ok && !held.empty() && X509_STORE_CTX_init(ctx, store, held.front().get(), untrusted) == 1) {
        X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
        // A pinned certificate is an anchor even when it is not self-signed.
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
        if (mValidatedDN) {
            const QByteArray host = domain.toUtf8();
            if (!QHostAddress(domain).isNull())
                X509_VERIFY_PARAM_set1_ip_asc(param, host.constData());
            else
                X509_VERIFY_PARAM_set1_host(param, host.constData(), size_t(host.size()));
        }
        ok = X509_verify_cert(ctx) == 1;
    } else {
        ok = false;
    }
    sk_X509_free(untrusted);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return ok;
}

bool SolvaneSecurity::isValid(const QList<QSslCertificate> &chain, const QString &domain) const
{
    if (chain.isEmpty())
        return false;
    if (mUsePublicKeys) {
        for (const QByteArray &key : publicKeyChainForTrust(chain)) {
            if (mPubKeys.contains(key))
                return true;
        }
        return false;
    }
    if (mCertificates.isEmpty() || !anchoredOnPins(chain, domain))
        return false;
    for (const QByteArray &der : certificateChainForTrust(chain)) {
        if (!mCertificates.contains(der))
            return false;
    }
    return true;
}
