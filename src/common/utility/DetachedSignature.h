#pragma once
// Detached signatures of update packages: the monitor checks a download
// before it asks for an install, and the daemon checks the copy it
// installs, both against the public key of the install folder.
//
// One signature file format for every key: the raw signature bytes. An RSA
// or EC key signs the SHA-256 digest of the package ("openssl dgst -sha256
// -sign"), so a verifier may hash the package as it streams past and check
// the digest alone; an Ed25519 or Ed448 key signs the package's bytes
// themselves ("openssl pkeyutl -sign -rawin"), which no digest can stand
// for, so those bytes are needed whole.
#include <QByteArray>
#include <QString>

#include <optional>

// Whether signature is a valid detached signature of data by the public
// key in the PEM file (RSA and EC keys with SHA-256, Ed25519 keys as they
// sign).
bool verifyDetachedSignature(const QByteArray &data, const QByteArray &signature, const QString &publicKeyPath,
                             QString *error = nullptr);

// What the key in the PEM file signs.
enum class SignedInput {
    Sha256Digest, // RSA, EC: verifyDetachedSignatureOfDigest takes the digest
    WholeMessage, // Ed25519, Ed448: verifyDetachedSignature takes the bytes
};
// nullopt (and *error) when there is no key there that can be read.
std::optional<SignedInput> signedInputOfKey(const QString &publicKeyPath, QString *error = nullptr);

// Whether signature is a valid detached signature, by the RSA or EC public
// key in the PEM file, of the data whose SHA-256 digest (32 bytes) is
// sha256Digest; the same answer verifyDetachedSignature gives for that
// data. False (and *error) for a key that signs whole messages.
bool verifyDetachedSignatureOfDigest(const QByteArray &sha256Digest, const QByteArray &signature,
                                     const QString &publicKeyPath, QString *error = nullptr);
