#include "HavrelEventsXMLParser.h"

#include <QXmlStreamReader>

namespace {

QVariantMap attributesOf(const QXmlStreamReader &xml)
{
    QVariantMap map;
    for (const QXmlStreamAttribute &a : xml.attributes())
        map.insert(a.name().toString(), a.value().toString());
    return map;
}

} // namespace

HavrelEventsXMLReply HavrelEventsXMLParser::readReply(const QByteArray &data)
{
    struct Collector : HavrelEventsXMLParserDelegate {
        HavrelEventsXMLReply reply;
        void parsedData(const QVariantMap &) override {}
        bool takesListingOutput() const override { return true; }
        void parsedListingOutput(const QVariantList &) override { reply.listingEnded = true; }
        void parseError(const QString &error, const QByteArray &) override
        {
            reply.error = error.isEmpty() ? QStringLiteral("The reply is not well-formed XML") : error;
        }
    } collector;
    HavrelEventsXMLParser parser;
    parser.setDelegate(&collector);
    parser.parseXMLFile(data);
    collector.reply.data = parser.data();
    collector.reply.records = parser.records();
    collector.reply.elementAttributes = parser.elementAttributes();
    return collector.reply;
}

void HavrelEventsXMLParser::listingOutput()
{
    if (mDelegate && mDelegate->takesListingOutput())
        mDelegate->parsedListingOutput(mItems);
}

void HavrelEventsXMLParser::parseXMLFile(const QByteArray &data)
{
    mParseData = data;
    mItems.clear();
    mElementAttributes.clear();
    QXmlStreamReader xml(mParseData);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QString name = xml.name().toString();
            mCurrentElement = name;
            if (!xml.attributes().isEmpty())
                mElementAttributes.append(attributesOf(xml));
            if (name == QLatin1String("tree") || name == QLatin1String("accountconfigure") || name == QLatin1String("root"))
                mData = attributesOf(xml);
            else if (name == QLatin1String("item") || name == QLatin1String("message1"))
                mItems.append(attributesOf(xml));
            break;
        }
        case QXmlStreamReader::Characters: {
            const QString text = xml.text().toString();
            if (!text.isEmpty() && !text.startsWith(u'\n') && !mCurrentElement.isEmpty())
                mItems.append(QVariantMap{{mCurrentElement, text}});
            break;
        }
        case QXmlStreamReader::EndElement: {
            const QStringView name = xml.name();
            if (name == QLatin1String("tree")) {
                if (mDelegate)
                    mDelegate->parsedData(mData);
                listingOutput();
            } else if (name == QLatin1String("accountconfigure") || name == QLatin1String("root")) {
                if (mDelegate)
                    mDelegate->parsedData(mData);
            } else if (name == QLatin1String("notification")) {
                listingOutput();
            }
            break;
        }
        default:
            break;
        }
    }
    if (xml.hasError() && mDelegate)
        mDelegate->parseError(xml.errorString(), mParseData);
}
