#pragma once
// urlEncode: three small keyless codecs of the remote-management requests.
//
//  * The parameter encoding hides channel names, contents and URLs from
//    casual reading in request parameters and trace lines. A text of n UTF-16
//    code units is padded with k pad characters to a multiple of 4, each group
//    of 4 is reordered, the header "k" + "%010d"(n) is put in front, and the
//    whole is Base64-encoded, reordered again and Base64-encoded once more.
//  * The server-time token "st": the server's clock in whole seconds since
//    1970, a fixed 6-character suffix after it, each group of 4 reordered by
//    a self-inverse permutation.
//  * A Base64 encoder and a tolerant decoder (white space and every "=" are
//    ignored; a group that ends with a single character is invalid).
//
// The fixed elements (pad character, the two permutations, the suffix) must
// be the ones the servers use, so they are settings, not code: the keys
// "ParamEncodingPadCharacter", "ParamEncodingGroupOrder", "ServerTimeSuffix"
// and "ServerTimeGroupOrder". They are read once per process; a missing or
// malformed value falls back to the compiled default of that element.
//
// Decoding never fails loudly: input that is not a valid encoding (too short,
// a bad header, a wrong length, not Base64) decodes to the empty text.
#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

class urlEncode {
public:
    urlEncode() = delete;

    // The codec's fixed elements. A group order lists, for each output
    // position, the input position it takes: "2031" turns "abcd" into "cadb".
    struct Elements {
        QChar padCharacter;
        std::array<int, 4> groupOrder;
        QString timeSuffix;
        std::array<int, 4> timeOrder;   // its own inverse
    };

    static QString encodePerRequirement(const QString &text);
    // The same with 0 to 3 pad characters (none when n is a multiple of 4).
    static QString encodePerRequirementForWebSock(const QString &text);
    // The string-encode command's form: k = 4 - n mod 4 "#" appended (1 to
    // 4), then "k" + "%010d"(n) in front, then Base64 of the UTF-8 bytes,
    // twice. "" for an empty text. No reordering (urlEncodeRUZ.cpp).
    static QString encodePerRequirementForRUZEncoding(const QString &text);
    // Undoes both variants; the empty text for anything that is not one.
    static QString decodePerRequirement(const QString &text);

    // The group permutation on each complete group of 4; a shorter tail is
    // left as it is.
    static QString swapCharsToEnc(const QString &text);
    static QString swapCharsToDec(const QString &text);

    // RFC 4648 Base64 without line breaks; the empty text for no bytes.
    static QString base64EncodeData(const QByteArray &data);
    // Bytes, or nullopt for a null text, a non-ASCII character, a character
    // outside the alphabet, or a final group of a single character.
    static std::optional<QByteArray> base64DecodeString(const QString &text);

    // The value of one hexadecimal digit (either case); -1 for any other
    // character. The one reading of hex text for every parser.
    static int hexDigit(QChar c);

    // The token of a seconds text ("1700000000" or "1700000000.75": the
    // fraction is dropped).
    static QString encryptServerTime(const QString &seconds);
    // The seconds text of a token; the empty text when the token is too
    // short or does not end in the time suffix.
    static QString decrtyptServerTime(const QString &token);

    // The elements in use (read from the settings once).
    static Elements elements();
    // The compiled defaults.
    static Elements defaultElements();
    // Reads and validates the settings now, element by element.
    static Elements elementsFromSettings();
    // Forgets the elements read, so the next use reads the settings again
    // (tests that load a settings table of their own).
    static void resetElementsForTesting();
};
