#pragma once
// Pieces the HTTP helpers share: their trace, the proxy-credential answer
// they give, and how a connection is named in a trace line.
#include "net/HttpExchange.h"

#include <QString>

namespace HttpHelperSupport {

// One line of the application-interface trace, flushed. Helpers never
// write request bodies or credentials.
void trace(const QString &message);

// The proxy answer of the helpers: the credential while both texts are
// set and the challenge has failed at most maxFailures times before; a
// refusal after that. Without both texts: no answer at all (not claimed).
std::function<std::optional<ProxyCredential>(int)> credentialAnswer(const QString &user, const QString &password,
                                                                    int maxFailures);

// "<kind: address>" with the address as displayAddress() gives it.
QString connectionDescription(const QString &kind, const HttpRequest &request);

// The platform's policy for a request: the machine's proxy, nothing claimed.
ExchangePolicy platformPolicy(const HttpRequest &request);

} // namespace HttpHelperSupport
