#pragma once
// Shared by the registry tests: a settings table in which every key maps
// to "/T/<key>/%@/%@", so that a formed path shows which key it came from
// and what filled its placeholders; and a golden-file comparison.
#include <QString>
#include <QStringList>

// Writes the table for the given keys into the test root; returns its path.
QString writeMarkerTable(const QString &rootPath, const QStringList &keys, const QString &templ = QStringLiteral("/T/%1/%@/%@"));

// Compares lines with a golden file under tests/; with SOLVANE_UPDATE_GOLDEN=1
// rewrites the file instead. Returns an empty text when equal, else a diff.
QString compareWithGolden(const QString &relativePath, const QStringList &lines);

// The keys of one of the built-in settings tables.
QStringList builtInTableKeys(const QString &program);
