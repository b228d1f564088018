#pragma once
// What a delete of found items of a local backup device hands to the
// device's delete (LocalDestinationDelete): the ticked rows, in table
// order, as the folder set (folder paths without a leading or trailing
// "/") and the file sets, one {folder: [names]} per run of consecutive
// file rows of one folder (a1, a2 of A then b1 of B: two sets; a1, b1, a2:
// three), folder paths without a leading "/". Every row's path (without
// the leading "/") is in the chosen list.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

struct LocalDeleteRow {
    QString fullPath;   // as the row shows it ("/A/a1", "/A/C/")
    bool isFile = true;
};

struct LocalDeleteSets {
    QStringList folders;
    QVariantList fileSets;
    QStringList chosen;

    static LocalDeleteSets group(const QList<LocalDeleteRow> &rows);
};
