#include "model/HVXMLParserController.h"

#include "settingskeys/Program.h"
#include "user/urlEncode.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

namespace {

const QString kAp = QStringLiteral("ap");
const QString kSsid = QStringLiteral("SSID");
const QString kIp = QStringLiteral("ip");

} // namespace

HVXMLParserController::HVXMLParserController(const QByteArray &data)
    : mXmlData(data), mReparse(Program::isApplication()), mCollectNetworks(!Program::isDaemon())
{
}

QString HVXMLParserController::removingPercentEncoding(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%'))
            continue;
        bytes += QStringView(text).mid(plainFrom, i - plainFrom).toUtf8();
        const int high = i + 1 < text.size() ? urlEncode::hexDigit(text.at(i + 1)) : -1;
        const int low = i + 2 < text.size() ? urlEncode::hexDigit(text.at(i + 2)) : -1;
        if (high < 0 || low < 0)
            return text;
        bytes += char(high * 16 + low);
        i += 2;
        plainFrom = i + 1;
    }
    bytes += QStringView(text).mid(plainFrom).toUtf8();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return text;
    return decoded;
}

void HVXMLParserController::parseXML()
{
    if (mReparse) {
        parse(mXmlData);
        return;
    }
    // The other forms make their parser once, from the document they were
    // given, and a parser runs only once.
    if (mParsed)
        return;
    mParsed = true;
    const QByteArray data = mXmlData;
    mXmlData.clear();
    parse(data);
}

void HVXMLParserController::parse(const QByteArray &data)
{
    QXmlStreamReader reader(data);
    // Names are taken as written: a prefix nobody declared is no error.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            startElement(reader);
            break;
        case QXmlStreamReader::EndElement:
            endElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::Characters:
            if (!mCollectNetworks)
                break;
            if (isSSID)
                mSsidText += reader.text();
            if (isIP)
                mIpText += reader.text();
            break;
        default:
            // Entity references the reader cannot resolve (external ones
            // above all) stay unresolved and add nothing.
            break;
        }
    }
}

void HVXMLParserController::startElement(const QXmlStreamReader &reader)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    if (!attributes.isEmpty()) {
        QVariantMap map;
        for (const QXmlStreamAttribute &attribute : attributes)
            map.insert(attribute.qualifiedName().toString(), attribute.value().toString());
        mItemArray.append(map);
    }
    if (!mCollectNetworks)
        return;
    const QStringView name = reader.qualifiedName();
    if (name == kSsid) {
        isSSID = true;
        mSsidText = QLatin1String("");
    } else if (name == kIp) {
        isIP = true;
        mIpText = QLatin1String("");
    }
}

void HVXMLParserController::endElement(const QString &name)
{
    if (!mCollectNetworks)
        return;
    if (name == kAp) {
        if (!ssid.isEmpty() && !ipAddr.isEmpty())
            mSsidIP.insert(ssid, ipAddr);
        isSSID = false;
        isIP = false;
        ssid = QLatin1String("");
        ipAddr = QLatin1String("");
    } else if (name == kSsid) {
        if (isSSID)
            ssid = removingPercentEncoding(mSsidText);
        isSSID = false;
    } else if (name == kIp) {
        if (isIP)
            ipAddr = removingPercentEncoding(mIpText);
        isIP = false;
    }
}
