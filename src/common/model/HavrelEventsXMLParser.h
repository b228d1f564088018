#pragma once
// HavrelEventsXMLParser: the web services' XML replies as the two shapes
// their callers use, read with QXmlStreamReader on the caller's thread:
// the attributes of the reply's top element ("tree", "accountconfigure",
// "root") and a list of records (the attributes of each "item" and
// "message1", and each piece of an element's text as {element: text}).
//
// Each parse starts from an empty list, so one reader used for several
// replies never hands an earlier reply's records out again.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class HavrelEventsXMLParserDelegate {
public:
    virtual ~HavrelEventsXMLParserDelegate() = default;
    // At the end of "tree", "accountconfigure" and "root".
    virtual void parsedData(const QVariantMap &data) = 0;
    // At the end of "tree" and "notification", to a delegate that takes it.
    virtual bool takesListingOutput() const { return false; }
    virtual void parsedListingOutput(const QVariantList &records) { (void)records; }
    // A reply that is not well-formed, after what ended before the fault.
    virtual void parseError(const QString &error, const QByteArray &data) = 0;
};

// One reply read whole, as a delegate would have heard it.
struct HavrelEventsXMLReply {
    // The attributes of the last "tree", "accountconfigure" or "root"
    // element (kept from its start, so a reply cut short still has them).
    QVariantMap data;
    // Whether a "tree" or "notification" ended (its records delivered).
    bool listingEnded = false;
    // Every record, in document order.
    QVariantList records;
    // The attributes of every element that has any, in document order
    // (a "<root>" reply carries its answer on an inner element).
    QList<QVariantMap> elementAttributes;
    // The attributes of the first element that has any; empty when none.
    QVariantMap firstAttributes() const { return elementAttributes.isEmpty() ? QVariantMap() : elementAttributes.first(); }
    // Why the reply is not well-formed; empty when it is.
    QString error;
};

class HavrelEventsXMLParser {
public:
    static HavrelEventsXMLReply readReply(const QByteArray &data);

    void setDelegate(HavrelEventsXMLParserDelegate *delegate) { mDelegate = delegate; }
    void parseXMLFile(const QByteArray &data);
    QByteArray parseData() const { return mParseData; }
    QVariantList records() const { return mItems; }
    QVariantMap data() const { return mData; }
    QList<QVariantMap> elementAttributes() const { return mElementAttributes; }
    void resetArray() { mItems.clear(); }

private:
    void listingOutput();

    HavrelEventsXMLParserDelegate *mDelegate = nullptr;
    QByteArray mParseData;
    QVariantList mItems;
    QVariantMap mData;
    QList<QVariantMap> mElementAttributes;
    QString mCurrentElement;
};
