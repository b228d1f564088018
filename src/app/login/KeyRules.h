#pragma once
// The local rules on a private encryption key, checked before anything is
// stored or sent. Each answers the text to show for the first rule that
// fails, or an empty text for a key that passes.
#include <QString>

namespace KeyRules {

// A key typed at the acceptance view of a private-key account: 4 to 255
// characters (the length is checked first), no blank or tab.
QString acceptanceError(const QString &key);

// A key chosen while a new account's encryption is set up, with its
// confirmation: both typed, equal, 6 to 250 characters, no blank or tab,
// in that order.
QString configurationError(const QString &key, const QString &confirmation);

} // namespace KeyRules
