#pragma once
// Detached signatures of update packages: the monitor checks a download
// before it asks for an install, and the daemon checks the copy it
// installs, both against the public key of the install folder.
#include <QByteArray>
#include <QString>

// Whether signature is a valid detached signature of data by the public
// key in the PEM file (RSA and EC keys with SHA-256, Ed25519 keys as they
// sign).
bool verifyDetachedSignature(const QByteArray &data, const QByteArray &signature, const QString &publicKeyPath,
                             QString *error = nullptr);
