// Every message type of the channel's table is known to each place a frame
// passes through: the daemon's dispatcher has its row (without one, a frame
// of the type would be read as another type), the records' variant has its
// record and decodeChannelRecord its case (without one, the frame decodes
// to nothing and its action reads an empty record).
#include "core/ChannelDispatcher.h"
#include "protocol/ChannelMessageType.h"
#include "protocol/ChannelRecords.h"

#include <QHash>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <variant>

namespace {

TEST(ChannelTypeChecklist, EveryTypeOfTheTableHasItsDispatcherRowRecordAndDecodeCase)
{
    const QList<ChannelMessageType> types = ChannelMessageTable::all();
    ASSERT_FALSE(types.isEmpty());

    // One record per type, besides the empty alternative.
    EXPECT_EQ(std::variant_size_v<ChannelRecord>, size_t(types.size()) + 1)
        << "a type of the table has no record in ChannelRecord (or a record no type)";
    // The dispatcher's rows are the table's types, no more.
    EXPECT_EQ(ChannelDispatcher::typeTable().size(), types.size());

    QHash<size_t, QString> alternatives; // variant index -> the type that decoded to it
    for (const ChannelMessageType type : types) {
        const QString name = ChannelMessageTable::name(type);
        SCOPED_TRACE(name.toStdString());
        ASSERT_FALSE(name.isNull());
        EXPECT_EQ(ChannelMessageTable::number(name), int(type));

        const ChannelDispatcher::TypeInfo *row = ChannelDispatcher::typeInfo(int(type));
        ASSERT_NE(row, nullptr) << "no row in the dispatcher's table";
        EXPECT_EQ(row->number, type);

        // Empty data: a record either reads it or refuses it; only a type
        // without a decode case gives the empty alternative.
        QString why;
        const std::optional<ChannelRecord> record = decodeChannelRecord(type, QVariantMap(), &why);
        if (!record) {
            EXPECT_FALSE(why.isEmpty()) << "refused without a reason";
            continue;
        }
        EXPECT_FALSE(std::holds_alternative<std::monostate>(*record)) << "no case in decodeChannelRecord";
        const size_t index = record->index();
        EXPECT_FALSE(alternatives.contains(index))
            << "decodes to the record of " << alternatives.value(index).toStdString();
        alternatives.insert(index, name);
    }
}

} // namespace
