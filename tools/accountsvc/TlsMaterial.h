#pragma once
// Reading certificates and keys (PEM) from files or the compiled-in test
// material (":/testca/...").
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace TlsMaterial {
// Every certificate in the PEM file; empty when it cannot be read.
QList<QSslCertificate> certificates(const QString &path);
// The RSA or EC private key in the PEM file; a null key when unreadable.
QSslKey privateKey(const QString &path);
} // namespace TlsMaterial
