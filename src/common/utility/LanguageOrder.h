#pragma once
// The interface languages in order of preference ("AppleLanguages" of the
// language preferences file) that a language code puts first: French,
// German and Spanish lead their own order; any other code gives English
// first.
#include <QString>
#include <QStringList>

inline QStringList languageOrderFor(const QString &code)
{
    if (code == QLatin1String("fr"))
        return {QStringLiteral("fr"), QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("de")};
    if (code == QLatin1String("de"))
        return {QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("es")};
    if (code == QLatin1String("es"))
        return {QStringLiteral("es"), QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("de")};
    return {QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("es")};
}
