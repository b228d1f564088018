/*
 * Decodes one older progress frame, a state word with loosely typed data, into a record whose
 * filled parts depend on the state. The decoding first tries the word as an end of the run, then
 * looks it up among the running states, and reads the data only for file progress and a bandwidth
 * change. The file progress reuses the details of the newer progress message and then adjusts them
 * for display.
 */
#include "protocol/OlderProgressRecord.h"

namespace {

// A value a window shows as a number: a JSON number as a whole number.
QString numberText(const QVariant &v)
{
    // A double is taken through a whole number so that 42.0 reads "42" and a large size doesn't
    // come out in exponent form, as toString() could write it.
    return v.typeId() == QMetaType::Double ? QString::number(v.toLongLong()) : v.toString();
}

// A key the data had reads as a text that is never null, even when its
// value is no text, so that "present" stays readable as !isNull().
QString presentText(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

OlderFileProgress OlderFileProgress::fromData(const QVariant &data)
{
    const QVariantMap map = data.toMap();
    OlderFileProgress progress;
    progress.details = OperationProgressDetails::fromMap(map);
    const std::pair<const char *, QString OperationProgressDetails::*> numbers[] = {
        {"percentage", &OperationProgressDetails::percentage},
        {"filesize", &OperationProgressDetails::filesize},
        {"dedupCompletedFiles", &OperationProgressDetails::dedupCompletedFiles},
        {"dedupRemainingFiles", &OperationProgressDetails::dedupRemainingFiles},
    };
    // Runs after fromMap, whose plain toString() result it replaces for these four keys. An absent
    // key is skipped, so its field stays null.
    for (const auto &[key, field] : numbers) {
        const auto it = map.constFind(QLatin1String(key));
        if (it != map.constEnd())
            progress.details.*field = numberText(*it);
    }
    const std::pair<const char *, QString OperationProgressDetails::*> texts[] = {
        {"percentage", &OperationProgressDetails::percentage},
        {"filesize", &OperationProgressDetails::filesize},
        {"dedupCompletedFiles", &OperationProgressDetails::dedupCompletedFiles},
        {"dedupRemainingFiles", &OperationProgressDetails::dedupRemainingFiles},
        {"elapsedtime", &OperationProgressDetails::elapsedtime},
        {"estimatedTime", &OperationProgressDetails::estimatedTime},
        {"transferSpeed", &OperationProgressDetails::transferSpeed},
        {"filename", &OperationProgressDetails::filename},
        {"tansferMode", &OperationProgressDetails::tansferMode},
    };
    // The four number keys are listed again here because a JSON null among them also gives a null
    // text; {"filesize": null} ends as "", not as absent.
    for (const auto &[key, field] : texts) {
        if (map.contains(QLatin1String(key)))
            progress.details.*field = presentText(progress.details.*field);
    }
    // Presence alone counts, whatever the value: {"Pause": false} also reads as paused.
    progress.paused = map.contains(QStringLiteral("Pause"));
    progress.showPercentage = map.contains(QStringLiteral("showPercentage"));
    return progress;
}

OlderProgressRecord OlderProgressRecord::decode(const QString &stateWord, const QVariant &data)
{
    OlderProgressRecord record;
    record.stateWord = stateWord;
    record.data = data;
    // The end words are tried first, and an end returns at once with progress and bandwidth left
    // at their defaults.
    record.end = RunOutcome::fromOlderEnd(stateWord, data);
    if (record.end) {
        record.state = OlderProgressState::Ended;
        return record;
    }
    static const std::pair<const char *, OlderProgressState> words[] = {
        {"Start", OlderProgressState::Start},
        {"SizeCalculated", OlderProgressState::SizeCalculated},
        {"InProgress", OlderProgressState::InProgress},
        {"BandwidthChanged", OlderProgressState::BandwidthChanged},
        {"Retry", OlderProgressState::Retry},
        {"Resume", OlderProgressState::Resume},
    };
    // The match is exact, case included; a word that isn't in the table leaves the state at
    // Unknown.
    for (const auto &[word, state] : words) {
        if (stateWord == QLatin1String(word))
            record.state = state;
    }
    if (record.state == OlderProgressState::InProgress)
        record.progress = OlderFileProgress::fromData(data);
    if (record.state == OlderProgressState::BandwidthChanged) {
        const QVariantList pair = data.toList();
        // A shorter list leaves bandwidth empty although the state is still BandwidthChanged, so a
        // reader has to test the optional. A second entry that is no number gives 0.
        if (pair.size() >= 2)
            record.bandwidth = OlderBandwidthChange{pair.at(0).toString(), pair.at(1).toInt()};
    }
    return record;
}

QString OlderProgressRecord::cancelReasonShown(const QString &reason)
{
    // "Low battery" becomes "Low battery.", a reason that already ends in a full stop gets no
    // second one, and one of blanks only counts as none.
    QString shown = reason.trimmed();
    if (shown.isEmpty())
        return QStringLiteral("Backup operation cancelled by the user.");
    if (!shown.endsWith(u'.'))
        shown += u'.';
    return shown;
}
