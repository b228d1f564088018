#include "utility/DetachedSignature.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

bool verifyDetachedSignature(const QByteArray &data, const QByteArray &signature, const QString &publicKeyPath,
                             QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QFile keyFile(publicKeyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("no signing key at %1").arg(publicKeyPath));
    const QByteArray pem = keyFile.readAll();
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!key)
        return fail(QStringLiteral("the signing key at %1 cannot be read").arg(publicKeyPath));
    const int type = EVP_PKEY_get_base_id(key);
    const EVP_MD *md = (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1
                    && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()),
                                        size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                                        size_t(data.size()))
                           == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok ? true : fail(QStringLiteral("the signature does not verify"));
}
