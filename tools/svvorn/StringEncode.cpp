/*
 * Unwraps a secret from its encoded text and writes it to the file the command line names. The
 * command handler drops the prefix, has the rest decoded and checked against its own length and
 * padding, and only then opens the way to the output file. An empty optional from the handler
 * means that its option was not given, so a caller can go on to other commands; a number is the
 * exit code of a run that was handled here.
 */
#include "StringEncode.h"

#include "ExitCodes.h"

#include "platform/AtomicFile.h"

namespace Svvorn {

namespace {

constexpr qsizetype kPrefixLength = 10;

// Stops at the first character that is not Base64 instead of skipping it, so damaged text gives
// nothing rather than a shortened secret.
std::optional<QByteArray> strictBase64(const QByteArray &text)
{
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

std::optional<QString> decodeUtilityEncoding(const QString &encoded)
{
    const std::optional<QByteArray> once = strictBase64(encoded.toLatin1());
    if (!once)
        return std::nullopt;
    const std::optional<QByteArray> twice = strictBase64(*once);
    if (!twice)
        return std::nullopt;
    const QString framed = QString::fromUtf8(*twice);
    // Eleven characters are the pad digit and the ten length digits, so the reads below stay
    // inside the text.
    if (framed.size() < 11 || !framed.at(0).isDigit())
        return std::nullopt;
    const int pad = framed.at(0).digitValue();
    bool ok = false;
    const qsizetype length = framed.mid(1, 10).toLongLong(&ok);
    // The parts must add up exactly: "20000000003abc##" has pad 2 and length 3, and 11 + 3 + 2 is
    // its size of 16. Length counts QString characters after the UTF-8 decoding, not bytes. The
    // sign test is needed because toLongLong also accepts a minus.
    if (!ok || pad < 1 || pad > 4 || length < 0 || 11 + length + pad != framed.size())
        return std::nullopt;
    if (framed.right(pad) != QString(pad, QLatin1Char('#')))
        return std::nullopt;
    return framed.mid(11, length);
}

std::optional<int> runStringEncode(const Invocation &invocation, Streams &streams)
{
    if (!invocation.hasValue(QStringLiteral("--string-encode")))
        return std::nullopt;
    const QString text = invocation.value(QStringLiteral("--string-encode"));
    const QString outFile = invocation.value(QStringLiteral("--out-file"));
    if (outFile.isEmpty()) {
        streams.err.writeLine(QStringLiteral("svvorn: --string-encode needs --out-file"));
        streams.err.writeLine(QStringLiteral("svvorn error: syntax or usage error (code %1)").arg(kExitUsage));
        return kExitUsage;
    }
    // Text shorter than the prefix ends in the same error as text that does not decode.
    const std::optional<QString> secret =
        text.size() >= kPrefixLength ? decodeUtilityEncoding(text.mid(kPrefixLength)) : std::nullopt;
    if (!secret) {
        streams.err.writeLine(QStringLiteral("svvorn error: --string-encode text is not in the utility encoding"));
        return kExitUsage;
    }
    QString error;
    AtomicFile::Options options;
    options.mode = 0600;
    if (!AtomicFile::write(outFile, secret->toUtf8(), options, &error)) {
        streams.err.writeLine(QStringLiteral("svvorn error: %1").arg(error));
        return kExitFileIo;
    }
    return 0;
}

} // namespace Svvorn
