#pragma once
// A test's progress frame as the record the programs' channel readers hand
// on. View tests leave out what a view does not read ("type", "userName"),
// so their frames are taken as maps here; the decoding of whole frames has
// its own tests.
#include "protocol/OperationProgressMessage.h"

#include <QJsonObject>

inline OperationProgressMessage progressRecord(const QJsonObject &frame)
{
    return OperationProgressMessage::fromMap(frame.toVariantMap());
}
