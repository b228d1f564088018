/*
 * Turns raw bytes from the utilities into text and then into whole lines. OutputDecoder::decode
 * joins the bytes held from the last read to the new ones, lets checkUtf8 classify the result, and
 * then decodes it as UTF-8, holds back a cut-off tail, or reads everything as Mac OS Roman.
 * LineCarry takes text that is already decoded and shares no state with the decoder. Both depend
 * on the order of calls: reads must arrive in sequence, and finish and takeRest give up what is
 * still held at the end of a stream.
 */
#include "processes/OutputDecoder.h"

#include <utility>

namespace OutputDecoding {

namespace {

// Mac OS Roman, bytes 0x80-0xFF (0xF0 is the maker's logo in the private
// use area, 0xDB the euro sign of the later revision of the encoding).
const char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, // E8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7, // F8
};

} // namespace

// The table starts at byte 0x80, hence the subtraction: 0x8A reads entry 10, U+00E4.
char32_t macRomanToUnicode(unsigned char byte)
{
    return byte < 0x80 ? char32_t(byte) : char32_t(kMacRomanHigh[byte - 0x80]);
}

QString fromMacRoman(const QByteArray &bytes)
{
    QString text;
    // One QChar for each byte is enough because every table entry fits in a single UTF-16 unit.
    text.resize(bytes.size());
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = QChar(char16_t(macRomanToUnicode(static_cast<unsigned char>(bytes[i]))));
    return text;
}

// Walks one character at a time, with i always on a first byte, so at a cut i is the length of the
// good part. For 61 E2 82 the loop stops with i = 1 and reports IncompleteTail. On Invalid,
// *validLength is left untouched.
Utf8State checkUtf8(const QByteArray &bytes, qsizetype *validLength)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0; // no overlong forms
            else if (b == 0xED)
                high = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F; // nothing past U+10FFFF
        } else {
            // Reached by a stray continuation byte (80-BF), by C0 and C1, which could only begin
            // overlong forms, and by F5-FF.
            return Utf8State::Invalid;
        }
        for (int k = 1; k < length; ++k) {
            // The bytes before the cut have already passed the range check, so a wrong second byte
            // gives Invalid even at the end of a read.
            if (i + k >= n) {
                if (validLength)
                    *validLength = i;
                return Utf8State::IncompleteTail;
            }
            const unsigned char c = p[i + k];
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (c < lo || c > hi)
                return Utf8State::Invalid;
        }
        i += length;
    }
    if (validLength)
        *validLength = n;
    return Utf8State::Valid;
}

QString decodeWhole(const QByteArray &bytes)
{
    // No later read can complete a cut-off tail here, so IncompleteTail also falls back to Mac OS
    // Roman.
    if (checkUtf8(bytes) == Utf8State::Valid)
        return QString::fromUtf8(bytes);
    return fromMacRoman(bytes);
}

} // namespace OutputDecoding

QString OutputDecoder::decode(const QByteArray &bytes)
{
    QByteArray data = mPending + bytes;
    // Cleared before the check, so only the IncompleteTail case leaves bytes held, at most three.
    mPending.clear();
    if (data.isEmpty())
        return QStringLiteral("");
    qsizetype valid = 0;
    switch (OutputDecoding::checkUtf8(data, &valid)) {
    case OutputDecoding::Utf8State::Valid:
        return QString::fromUtf8(data);
    case OutputDecoding::Utf8State::IncompleteTail:
        mPending = data.mid(valid);
        return valid > 0 ? QString::fromUtf8(data.left(valid)) : QStringLiteral("");
    case OutputDecoding::Utf8State::Invalid:
        break;
    }
    // The held bytes are part of data and are decoded here too; text returned by earlier reads
    // stays as it was.
    return OutputDecoding::fromMacRoman(data);
}

QString OutputDecoder::finish()
{
    const QString text = OutputDecoding::fromMacRoman(mPending);
    mPending.clear();
    return text;
}

// start is the index just past the last line end found. With "ab\ncd\nef" it ends at 6: "ab\ncd\n"
// is returned and "ef" stays held.
QString LineCarry::append(const QString &text)
{
    if (mOverflowed)
        return QString();
    mCarry += text;
    // Every line that ends here, and the one still open, within the cap.
    qsizetype start = 0;
    for (qsizetype end = mCarry.indexOf(u'\n'); end >= 0; end = mCarry.indexOf(u'\n', start)) {
        // The length leaves out the "\n", so a line of exactly kMaxLineLength characters still
        // passes.
        if (end - start > kMaxLineLength) {
            // The lines before the long one are whole and delivered.
            const QString lines = mCarry.left(start);
            // Empties mCarry, which is why the finished lines are copied out first.
            overflow();
            return start > 0 ? lines : QString();
        }
        start = end + 1;
    }
    if (mCarry.size() - start > kMaxLineLength) {
        const QString lines = mCarry.left(start);
        overflow();
        return start > 0 ? lines : QString();
    }
    if (start == 0)
        return QString();
    const QString lines = mCarry.left(start);
    mCarry.remove(0, start);
    return lines;
}

QString LineCarry::tooLongText()
{
    return QStringLiteral("the transfer utility's output held a line longer than %1 characters").arg(kMaxLineLength);
}

void LineCarry::overflow()
{
    mOverflowed = true;
    mCarry = QString();
}

QString LineCarry::takeRest()
{
    // Leaves mOverflowed as it is; after an overflow the result is null.
    return std::exchange(mCarry, QString());
}
