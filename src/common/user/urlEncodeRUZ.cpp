// The text form the transfer utility's string-encode command expects.
#include "user/urlEncode.h"

QString urlEncode::encodePerRequirementForRUZEncoding(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("");
    const qsizetype n = text.size();
    const int k = int(4 - n % 4);
    const QString framed = QString::number(k) + QStringLiteral("%1").arg(n, 10, 10, QLatin1Char('0')) + text +
                           QString(k, QLatin1Char('#'));
    const QByteArray once = framed.toUtf8().toBase64();
    return QString::fromLatin1(once.toBase64());
}
