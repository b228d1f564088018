/*
 * Holds the process-wide account fields and turns a stored text into the client certificate and
 * private key. The fields are read and reset under the instance's own mutex. The identity text
 * lives in file-level state with a separate mutex: it is installed explicitly or read on first
 * use, decoded to hex, turned into PKCS#12 bytes and parsed by OpenSSL into Qt types. The result
 * travels in a map whose "data" entry identityFromMap reads back.
 */
#include "user/User.h"

#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/urlEncode.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// Guards the two variables below. The flag is kept apart from the text so that an installed empty
// text still counts as installed.
std::mutex gIdentityMutex;
QString gIdentityText;
bool gIdentityInstalled = false;

void traceInterface(const QString &message)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(message, true);
}

// The free function is a template argument, so the deleter stores nothing. It must return void,
// which BIO_free_all does and BIO_free, returning int, does not.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Frees the certificates as well as the stack holding them, so a certificate taken from the stack
// must not outlive it.
void freeCertStack(STACK_OF(X509) *stack) { sk_X509_pop_free(stack, X509_free); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertStack>>;

QSslCertificate toQt(X509 *cert)
{
    // The first call only measures the DER form. The second writes it and advances the pointer it
    // is given, which is why a separate variable is passed.
    const int len = i2d_X509(cert, nullptr);
    if (len <= 0)
        return QSslCertificate();
    QByteArray der(len, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(der.data());
    if (i2d_X509(cert, &out) != len)
        return QSslCertificate();
    return QSslCertificate(der, QSsl::Der);
}

// The key goes to Qt as an unencrypted PKCS#8 PEM held only in memory, and
// the buffers are wiped afterwards.
QSslKey toQt(EVP_PKEY *pkey)
{
    QSsl::KeyAlgorithm algorithm;
    switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_RSA: algorithm = QSsl::Rsa; break;
    case EVP_PKEY_EC: algorithm = QSsl::Ec; break;
    case EVP_PKEY_DSA: algorithm = QSsl::Dsa; break;
    case EVP_PKEY_DH: algorithm = QSsl::Dh; break;
    default: return QSslKey();
    }
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return QSslKey();
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    if (len <= 0 || !data)
        return QSslKey();
    // This is a deep copy, so it stays usable when the BIO's own buffer, to which data points, is
    // wiped on the next line.
    QByteArray pem(data, len);
    OPENSSL_cleanse(data, size_t(len));
    QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    OPENSSL_cleanse(pem.data(), size_t(pem.size()));
    return key;
}

std::optional<CertificateIdentity> parsePkcs12(const QByteArray &bytes, const QByteArray &passphrase)
{
    if (bytes.isEmpty())
        return std::nullopt;
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &in, long(bytes.size())));
    if (!p12)
        return std::nullopt;
    EVP_PKEY *rawKey = nullptr;
    X509 *rawCert = nullptr;
    STACK_OF(X509) *rawCa = nullptr;
    const int ok = PKCS12_parse(p12.get(), passphrase.constData(), &rawKey, &rawCert, &rawCa);
    // The three results belong to the caller, so they get owners before the outcome is tested and
    // each early return frees them. The CA stack may be null; the key and the certificate are
    // required.
    PkeyPtr key(rawKey);
    X509Ptr cert(rawCert);
    X509StackPtr ca(rawCa);
    if (ok != 1 || !key || !cert)
        return std::nullopt;

    CertificateIdentity identity;
    // toQt reports failure by returning a null object, so identity.isNull() below is the only
    // check on these two. A chain certificate that fails to convert is merely left out.
    identity.certificate = toQt(cert.get());
    identity.privateKey = toQt(key.get());
    if (ca) {
        for (int i = 0; i < sk_X509_num(ca.get()); ++i) {
            const QSslCertificate c = toQt(sk_X509_value(ca.get(), i));
            if (!c.isNull())
                identity.chain.append(c);
        }
    }
    if (identity.isNull())
        return std::nullopt;
    return identity;
}

} // namespace

User *User::sharedUser()
{
    // Created once, thread-safely, and deliberately never destroyed: workers
    // may still read it while the process exits.
    static User *const instance = new User;
    return instance;
}

// Copies the whole record under one lock, so its fields belong to the same moment. Calling the
// single accessors one after another gives no such guarantee, since a setter may run between them.
UserAccountRecord User::accountRecord() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFields;
}

bool User::isBusinessUser() const { return get(&Fields::isBusinessUser); }
void User::setIsBusinessUser(bool value) { set(&Fields::isBusinessUser, value); }
bool User::mUnlimtedAccess() const { return get(&Fields::mUnlimtedAccess); }
void User::setMUnlimtedAccess(bool value) { set(&Fields::mUnlimtedAccess, value); }
bool User::mIsSubAccount() const { return get(&Fields::mIsSubAccount); }
void User::setMIsSubAccount(bool value) { set(&Fields::mIsSubAccount, value); }
bool User::isSuperAccount() const { return get(&Fields::isSuperAccount); }
void User::setIsSuperAccount(bool value) { set(&Fields::isSuperAccount, value); }
QString User::WebServerAddress() const { return get(&Fields::mWebServerAddress); }
void User::setWebServerAddress(const QString &value) { set(&Fields::mWebServerAddress, value); }
bool User::isNewDBVornUser() const { return get(&Fields::isNewDBVornUser); }
void User::setIsNewDBVornUser(bool value) { set(&Fields::isNewDBVornUser, value); }
bool User::keyChainUnlockEnabled() const { return get(&Fields::keyChainUnlockEnabled); }
void User::setKeyChainUnlockEnabled(bool value) { set(&Fields::keyChainUnlockEnabled, value); }

// Replaces the record in one step, so accountRecord never returns a half-reset one. The
// certificate identity text is not part of the record and survives.
void User::resetToDefaults()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mFields = Fields();
}

// ---- Built-in client-certificate identity ---------------------------------

QString User::builtInCertificateIdentityText()
{
    QFile f(HVLocalizedString(QStringLiteral("CertificateIdentityFile")));
    if (!f.open(QIODevice::ReadOnly))
        return QString(QLatin1String(""));
    return QString::fromLatin1(f.readAll()).trimmed();
}

// Replaces whatever text was held, and later decodes use it. Installing an empty text also
// prevents the built-in file from being read on demand.
void User::installCertificateIdentityText(const QString &storedForm)
{
    std::lock_guard<std::mutex> lock(gIdentityMutex);
    gIdentityText = storedForm;
    gIdentityInstalled = true;
}

void User::SaveCertificateIdentityData()
{
    installCertificateIdentityText(builtInCertificateIdentityText());
}

// Returns the PKCS#12 bytes, or an empty array when the decoded text has fewer than two characters
// or holds a non-hex pair.
QByteArray User::decodeCertificateData()
{
    QString stored;
    {
        std::lock_guard<std::mutex> lock(gIdentityMutex);
        // Testing and filling under one lock lets a text installed earlier win over the built-in
        // one. An unreadable file leaves an empty text that counts as installed, so later calls do
        // not read the file again.
        if (!gIdentityInstalled) {
            gIdentityText = builtInCertificateIdentityText();
            gIdentityInstalled = true;
        }
        // The copy lets decoding run without holding the lock.
        stored = gIdentityText;
    }
    const QString hex = urlEncode::decodePerRequirement(stored);
    if (hex.size() < 2)
        return QByteArray();
    QByteArray bytes;
    bytes.reserve(hex.size() / 2);
    // Two digits make one byte: "4a" gives 4 and 10, and 4 << 4 | 10 is 0x4a. An unpaired last
    // digit is dropped, so five digits give two bytes.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = urlEncode::hexDigit(hex.at(i));
        const int lo = urlEncode::hexDigit(hex.at(i + 1));
        if (hi < 0 || lo < 0)
            return QByteArray();   // not an identity's text: nothing to import
        bytes.append(char(hi << 4 | lo));
    }
    return bytes;
}

QVariantMap User::getIdentityForCertificate()
{
    // A missing file and malformed text both arrive here as empty bytes, which parsePkcs12 rejects
    // just as it does a wrong passphrase. The caller sees the same empty map in each case.
    const QByteArray bytes = decodeCertificateData();
    const QByteArray passphrase = HVLocalizedString(QStringLiteral("CertificateIdentityPassphrase")).toUtf8();
    const auto identity = parsePkcs12(bytes, passphrase);
    // Failures leave their reasons on OpenSSL's error queue of this thread;
    // clear them so they are not reported by a later, unrelated call.
    ERR_clear_error();
    if (!identity) {
        traceInterface(QStringLiteral("Failed to unlocked in identity for certificate"));
        return QVariantMap();
    }
    QVariantMap result;
    result.insert(QStringLiteral("data"), QVariant::fromValue(*identity));
    // The identity is built in memory, so both keychain entries are empty, and
    // clearTempKeychainData returns false for this path without touching the disk.
    result.insert(QStringLiteral("keychainRef"), QByteArray());
    result.insert(QStringLiteral("keychainPath"), QString(QLatin1String("")));
    return result;
}

bool User::clearTempKeychainData(const QVariant &, const QString &keychainPath)
{
    if (keychainPath.isEmpty())
        return false;
    const QFileInfo info(keychainPath);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too.
    // Removing a link leaves its target in place.
    if (!info.exists() && !info.isSymLink())
        return false;
    return QFile::remove(keychainPath);
}

CertificateIdentity User::identityFromMap(const QVariantMap &identity)
{
    // A map without "data", such as the empty one returned on failure, gives a default-constructed
    // identity.
    return identity.value(QStringLiteral("data")).value<CertificateIdentity>();
}
