#pragma once
// Decoding what the transfer utilities write, read by read.
//
// The utilities write UTF-8, but older stores hold names in the Mac OS Roman
// encoding, and a read can end in the middle of a character. OutputDecoder
// keeps the few bytes of a character cut off at the end of a read and puts
// them in front of the next read, so the character arrives once and whole.
// Bytes that can never be UTF-8 (a byte that starts no character, a wrong
// continuation, an overlong form, a surrogate, a value past U+10FFFF) make
// the whole read fall back to Mac OS Roman, so no output is ever dropped.
//
// Qt has no Mac OS Roman codec; macRomanToUnicode() is our table of the
// upper half (bytes 0x00-0x7F are ASCII).
//
// LineCarry cuts decoded text into complete lines: what follows the last
// line end waits for the next text. A line is held only up to a cap: the
// file it comes from may be one its writer grows at will (a run as a user
// writes its output where that user can write), and root holds no line of
// any length for them.
#include <QByteArray>
#include <QString>

namespace OutputDecoding {

// The code point of one byte in Mac OS Roman.
char32_t macRomanToUnicode(unsigned char byte);
// The bytes read as Mac OS Roman; every byte gives one character.
QString fromMacRoman(const QByteArray &bytes);

enum class Utf8State {
    Valid,          // the whole text is well-formed UTF-8
    IncompleteTail, // well-formed up to a cut-off character at the end
    Invalid,        // holds bytes that no continuation can mend
};
// Checks bytes as UTF-8. For IncompleteTail, *validLength (when given) is
// the length of the well-formed part before the cut-off character.
Utf8State checkUtf8(const QByteArray &bytes, qsizetype *validLength = nullptr);

// A whole text at once: UTF-8 when it is well-formed, else Mac OS Roman.
QString decodeWhole(const QByteArray &bytes);

} // namespace OutputDecoding

class OutputDecoder {
public:
    // The text of the bytes read now, with any bytes held from the previous
    // read in front of them. A character cut off at the end is held back
    // (nothing of it is returned); text with bytes that are not UTF-8 is
    // decoded whole as Mac OS Roman. Never null; empty when nothing can be
    // delivered yet.
    QString decode(const QByteArray &bytes);
    // At the end of a stream: the held bytes (a character that was never
    // completed) as Mac OS Roman, and nothing held any more.
    QString finish();
    bool hasPending() const { return !mPending.isEmpty(); }
    void reset() { mPending.clear(); }

private:
    QByteArray mPending;
};

class LineCarry {
public:
    // The longest line taken, in characters. A record names a path of up to
    // 4,096 bytes, a link's target of as many, and a dozen short fields;
    // with every byte of both escaped it stays below 40,000 characters, so
    // the cap is six times what a real line can be, and what a held line
    // costs stays a fraction of a megabyte.
    static constexpr qsizetype kMaxLineLength = 256 * 1024;

    // Appends text and returns every complete line held (everything up to
    // and including the last "\n"); a null text when no line is complete.
    // A line longer than kMaxLineLength, complete or still held, makes the
    // carry overflow: nothing of that line or after it is returned or held
    // until clear().
    QString append(const QString &text);
    // What waits for its line end, and nothing held any more.
    QString takeRest();
    const QString &rest() const { return mCarry; }
    bool overflowed() const { return mOverflowed; }
    // What a runner says of an output that overflowed, in its errors and
    // in the session's log: "the transfer utility's output held a line
    // longer than 262144 characters".
    static QString tooLongText();
    void clear()
    {
        mCarry.clear();
        mOverflowed = false;
    }

private:
    void overflow();

    QString mCarry;
    bool mOverflowed = false;
};
