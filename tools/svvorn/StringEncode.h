#pragma once
// "--string-encode=TEXT --out-file=FILE" (given through "--utf8-cmd="): the
// encoded form of a secret. TEXT is a 10-character prefix followed by the
// secret in the utility encoding (Base64 twice over "k" + the length in 10
// digits + the secret + k "#"). For this stand-in a secret's encoded form is
// the secret itself, so the decoded secret is written to FILE, mode 0600.
#include "Arguments.h"
#include "Output.h"

#include <optional>

namespace Svvorn {

// Runs the command when the line asks for it; nothing when it does not.
std::optional<int> runStringEncode(const Invocation &invocation, Streams &streams);

// The secret of an encoded text (without the prefix); nothing when the text
// is not in the utility encoding.
std::optional<QString> decodeUtilityEncoding(const QString &encoded);

} // namespace Svvorn
