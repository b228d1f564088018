#pragma once
// HVXMLParserController: reads the small XML replies of the service's web
// interfaces and of the Wi-Fi storage device, whose information sits in
// element attributes. It collects
//   - the attribute map (name -> value text) of every element that has at
//     least one attribute, in document order (iTemArray); and
//   - outside the daemon, the networks the device knows, from
//     <ap><SSID>name</SSID><ip>address</ip></ap> elements: SSID -> address
//     (ssidIP). Both texts may be percent-encoded UTF-8; a later ap with the
//     same SSID replaces the address, and an ap without both texts adds
//     nothing.
// Element names are compared exactly, with case. Names are taken as written,
// without namespace processing: "p:name" keys, and namespace declarations
// ("xmlns", "xmlns:p") among the attributes.
//
// The whole text inside an SSID or ip element counts, however the reader
// cuts it into pieces (entity references, CDATA sections), and is
// percent-decoded once at the element's end. A text that is not a valid
// percent-encoding of UTF-8 (a "%" without two hexadecimal digits after it,
// or escapes that decode to bytes that are not UTF-8) is kept as it stands.
//
// The reader never loads anything from outside the document: external
// entities and DTDs are not resolved. A document that is not well-formed
// ends the parse at the error; what was collected before it stays, and
// nothing is reported.
//
// Forms (Program::kind() when the object is made):
//   Application  keeps the document (xmlData); every parseXML() parses it
//                again, and the results accumulate unless resetItems() is
//                called (the SSID map only grows).
//   Monitor      the document is parsed by the first parseXML() only; it is
//                not kept afterwards.
//   Daemon       as the monitor, and only the attribute maps are collected;
//                setMItemArray() replaces the list.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

class QXmlStreamReader;

class HVXMLParserController {
public:
    // initWithData: the parser object with empty results.
    explicit HVXMLParserController(const QByteArray &data);

    void parseXML();

    // The attribute maps (the daemon's mItemArray property reads the same).
    QList<QVariantMap> iTemArray() const { return mItemArray; }
    void setMItemArray(const QList<QVariantMap> &items) { mItemArray = items; }
    // Empties the list of attribute maps; the SSID map is not touched.
    void resetItems() { mItemArray.clear(); }

    QMap<QString, QString> ssidIP() const { return mSsidIP; }

    // The stored document (the application's form; empty in the others once
    // parsed).
    QByteArray xmlData() const { return mXmlData; }
    void setXmlData(const QByteArray &data) { mXmlData = data; }

    // Percent-decoding as the SSID and ip texts get it.
    static QString removingPercentEncoding(const QString &text);

private:
    void parse(const QByteArray &data);
    void startElement(const QXmlStreamReader &reader);
    void endElement(const QString &name);

    QByteArray mXmlData;
    bool mReparse = true;          // application form
    bool mCollectNetworks = true;  // not in the daemon
    bool mParsed = false;

    QList<QVariantMap> mItemArray;
    QMap<QString, QString> mSsidIP;
    QString ssid;
    QString ipAddr;
    bool isSSID = false;
    bool isIP = false;
    // The text of the open SSID or ip element so far.
    QString mSsidText;
    QString mIpText;
};
