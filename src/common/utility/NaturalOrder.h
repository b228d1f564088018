#pragma once
// Names in the order a person reads them: runs of digits compare as
// numbers ("2" before "10"), case aside. Every list of a user's files and
// folders (the selection trees, the backup set's list) sorts by this one
// rule, so the same names never stand in two orders.
#include <QString>

namespace NaturalOrder {
// <0, 0 or >0 as a sorts before, with or after b.
int compare(const QString &a, const QString &b);
inline bool lessThan(const QString &a, const QString &b) { return compare(a, b) < 0; }
} // namespace NaturalOrder
