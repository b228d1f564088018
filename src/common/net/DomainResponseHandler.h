#pragma once
// DomainResponseHandler: before account requests go out through a proxy,
// the programs ask isValidResponse() whether that proxy really reaches the
// service. A proxy passes when the pinned request (NSURLSessionPinning)
// through it succeeds; it is then white-listed (settings key
// "WhitelistedProxySetting": a copy of the proxy settings list, plus the
// fingerprint of the server chain seen through it under
// "ServerChainFingerprint").
//
// A white-listed proxy is trusted again without a request only while it
// presents the same server chain: every call opens a TLS session through
// it to the ping host and compares the chain, so a proxy that starts
// intercepting at the same address is checked again (and fails).
//
// Trace lines (application-interface trace, flushed):
//   "SOLVANE-DOMAIN-CHEDCK :: No proxy setting enabled"
//   "SOLVANE-DOMAIN-CHEDCK :: Already done for current proxy settings"
//   "SOLVANE-DOMAIN-CHEDCK :: Server certificates changed for current proxy settings"
//   "SOLVANE-DOMAIN-CHEDCK :: SUCCESSFULL"
//   "SOLVANE-DOMAIN-CHEDCK :: FAILED"
#include <QString>
#include <QVariantMap>

#include <optional>

class DomainResponseHandler {
public:
    // True when requests may go out: no proxy enabled, the current proxy
    // white-listed with an unchanged server chain, or the pinned request
    // through it succeeded (the proxy is then white-listed). False when the
    // pinned request failed; nothing is recorded then, so the next call
    // checks again. Calls are serialised. Any thread but the HTTP worker.
    static bool isValidResponse();

    // The property list at the path the settings key gives, or absent when
    // it cannot be read.
    static std::optional<QVariantMap> getProxySettings(const QString &settingsKey);
    // Writes the map as a property list (0600) to the key's path, atomically.
    static bool writeProxySettingsIntoPlistFile(const QString &settingsKey, const QVariantMap &settings);
    // True when the white-list file's "ProxyAddress" and "ProxyPort" both
    // equal, as texts, those of the given list; false when they differ or
    // the file is missing.
    static bool isProxyWhiteListed(const QVariantMap &currentSettings);
    // Runs one pinned request.
    static bool isCertificateMatchingUsingURLSession();

    // The key of the chain fingerprint in the white-list file.
    static QString chainFingerprintKey() { return QStringLiteral("ServerChainFingerprint"); }
};
