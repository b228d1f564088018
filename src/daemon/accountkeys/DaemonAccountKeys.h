#pragma once
// The account's private encryption key as the daemon hands it to the
// transfer utility: whether the account uses the server-managed default
// key, the stored key read back to plain text, and a temporary key file.
//
// A temporary key file is a secret file (0600 in a fresh 0700 folder of the
// daemon's runtime area, see SecretFiles): never a file in the user's
// folder, and never named by the time of day, so that two callers in one
// second each get a file of their own. It goes when its SecretFiles object
// does.
#include <QString>

#include <optional>

class SecretFiles;

namespace DaemonAccountKeys {

// The account's files in the profile's home: the default-key list and the
// marker of the encoded key form ("ENCL" after the encoded-key path); the
// stored key is root's, in root's install folder (with "ENCL" after its
// name in the encoded form).
QString defaultKeyListPath(const QString &user, const QString &profile);
QString encodedKeyMarkerPath(const QString &user, const QString &profile);
QString storedKeyPath(const QString &user, const QString &profile, bool encoded);

// True exactly when the default-key list holds "DEFAULT" under the account
// (case matters: "default" is no default key).
bool isDefaultKeySetForUser(const QString &user, const QString &profile);

// The plain private key, or none when the stored key cannot be read.
// *encoded, when given, says whether the encoded-key marker exists (set in
// every case).
std::optional<QString> privateKeyValueForUser(const QString &user, const QString &profile, bool *encoded = nullptr);

// Writes the plain key into a new file of secrets and answers its path
// (null when it could not be written). A stored key that cannot be read
// gives an empty file.
QString pvtKeySessionFileForUser(SecretFiles &secrets, const QString &user, const QString &profile);

} // namespace DaemonAccountKeys
