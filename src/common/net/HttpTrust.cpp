#include "net/HttpTrust.h"

#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslConfiguration>

#include <mutex>

namespace HttpTrust {

QList<QSslCertificate> builtInAuthority()
{
    const QString key = HVLocalizedString(QStringLiteral("BuiltInCACertificateFile"));
    QFile f(key.startsWith(QLatin1Char(':')) ? key : Paths::standardize(key));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    QList<QSslCertificate> certs = QSslCertificate::fromData(data, QSsl::Pem);
    if (certs.isEmpty())
        certs = QSslCertificate::fromData(data, QSsl::Der);
    if (certs.isEmpty())
        certs = QSslCertificate::fromData(QByteArray::fromBase64(data.trimmed()), QSsl::Der);
    certs.removeIf([](const QSslCertificate &c) { return c.isNull(); });
    return certs;
}

QList<QSslCertificate> defaultAnchors()
{
    static std::once_flag once;
    static QList<QSslCertificate> system;
    std::call_once(once, [] { system = QSslConfiguration::systemCaCertificates(); });
    return system + builtInAuthority();
}

QString chainFingerprint(const QList<QSslCertificate> &chain)
{
    if (chain.isEmpty())
        return QString(QLatin1String(""));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QSslCertificate &c : chain)
        hash.addData(c.toDer());
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace HttpTrust
