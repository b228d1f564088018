/*
 * Checks signatures through OpenSSL's EVP interface, reading the key file anew on every call. A
 * caller that holds the data whole can go straight to verifyDetachedSignature; one that hashes a
 * stream asks signedInputOfKey first, since the digest check refuses keys that sign whole
 * messages. Failures end in a false or empty result, with the reason in *error when the caller
 * gave one.
 */
#include "utility/DetachedSignature.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Returns false whatever happens, so a caller can set the reason and return in one expression.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// The public key of the PEM file; empty (and *error) when none can be read.
Key readPublicKey(const QString &publicKeyPath, QString *error)
{
    QFile keyFile(publicKeyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("no signing key at %1").arg(publicKeyPath));
        return Key();
    }
    // A public key is a few KiB at most.
    const QByteArray pem = keyFile.read(1 << 20);
    // The BIO reads pem's own memory without copying it, so pem must outlive it. The size fits an
    // int because the read above stops at 1 MiB.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    // Without a BIO the key stays empty and takes the same error path as an unparsable file;
    // BIO_free accepts null.
    Key key(bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    if (!key)
        fail(error, QStringLiteral("the signing key at %1 cannot be read").arg(publicKeyPath));
    return key;
}

// These two schemes do their hashing inside the signature algorithm, so no separate digest can be
// chosen for them.
bool signsWholeMessages(EVP_PKEY *key)
{
    const int type = EVP_PKEY_get_base_id(key);
    return type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448;
}

} // namespace

bool verifyDetachedSignature(const QByteArray &data, const QByteArray &signature, const QString &publicKeyPath,
                             QString *error)
{
    const Key key = readPublicKey(publicKeyPath, error);
    if (!key)
        return false;
    // OpenSSL wants a null digest for Ed25519 and Ed448; naming SHA-256 would make the
    // initialisation fail.
    const EVP_MD *md = signsWholeMessages(key.get()) ? nullptr : EVP_sha256();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // The chain stops at the first step that fails. The results are compared with 1 because
    // OpenSSL may report errors as negative values, which would count as true in a plain test. The
    // one-shot EVP_DigestVerify is needed because Ed25519 and Ed448 cannot take the data in
    // pieces.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key.get()) == 1
                    && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()),
                                        size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                                        size_t(data.size()))
                           == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? true : fail(error, QStringLiteral("the signature does not verify"));
}

std::optional<SignedInput> signedInputOfKey(const QString &publicKeyPath, QString *error)
{
    const Key key = readPublicKey(publicKeyPath, error);
    if (!key)
        return std::nullopt;
    return signsWholeMessages(key.get()) ? SignedInput::WholeMessage : SignedInput::Sha256Digest;
}

bool verifyDetachedSignatureOfDigest(const QByteArray &sha256Digest, const QByteArray &signature,
                                     const QString &publicKeyPath, QString *error)
{
    const Key key = readPublicKey(publicKeyPath, error);
    if (!key)
        return false;
    if (signsWholeMessages(key.get()))
        return fail(error, QStringLiteral("the signing key at %1 signs whole messages, not digests").arg(publicKeyPath));
    // EVP_PKEY_verify takes a finished digest, so its length is checked first: 20 bytes gives "a
    // SHA-256 digest is 32 bytes, not 20".
    if (sha256Digest.size() != EVP_MD_get_size(EVP_sha256()))
        return fail(error, QStringLiteral("a SHA-256 digest is %1 bytes, not %2")
                               .arg(EVP_MD_get_size(EVP_sha256()))
                               .arg(sha256Digest.size()));
    // The same check EVP_DigestVerify makes once it has hashed the data:
    // PKCS #1 v1.5 for RSA (OpenSSL's default, as "openssl dgst -sign"
    // makes it), ECDSA for EC, over a digest named SHA-256.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    // The digest can be named only after EVP_PKEY_verify_init, which sets the operation that the
    // setting belongs to.
    const bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1
                    && EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()),
                                       size_t(signature.size()),
                                       reinterpret_cast<const unsigned char *>(sha256Digest.constData()),
                                       size_t(sha256Digest.size()))
                           == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok ? true : fail(error, QStringLiteral("the signature does not verify"));
}
