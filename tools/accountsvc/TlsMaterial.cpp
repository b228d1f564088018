#include "TlsMaterial.h"

#include <QFile>

namespace TlsMaterial {

namespace {
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}
} // namespace

QList<QSslCertificate> certificates(const QString &path)
{
    return QSslCertificate::fromData(readAll(path), QSsl::Pem);
}

QSslKey privateKey(const QString &path)
{
    const QByteArray pem = readAll(path);
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    return key;
}

} // namespace TlsMaterial
