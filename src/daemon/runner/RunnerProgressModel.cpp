#include "runner/RunnerProgressModel.h"

#include <algorithm>
#include <cmath>

namespace {

QString text(const QVariantMap &data, const char *key) { return data.value(QLatin1String(key)).toString(); }

} // namespace

const QString &RunnerProgressModel::engineOneRetryText()
{
    static const QString t = QStringLiteral("Retrying...");
    return t;
}

const QString &RunnerProgressModel::engineTwoRetryText()
{
    static const QString t = QStringLiteral("Retrying....");
    return t;
}

RunnerProgressModel &RunnerProgressModel::forTheRun()
{
    static RunnerProgressModel model;
    return model;
}

void RunnerProgressModel::take(const QVariantMap &frame)
{
    if (frame.value(QStringLiteral("type")).toString() != QLatin1String("Progress"))
        return;
    const QString state = frame.value(QStringLiteral("State")).toString();
    const QVariantMap data = frame.value(QStringLiteral("data")).toMap();
    if (state == QLatin1String("Start"))
        started(frame.value(QStringLiteral("operation")).toString());
    else if (state == QLatin1String("InProgress"))
        progress(data);
    else if (state == QLatin1String("Retry"))
        retrying(data.value(QStringLiteral("Engine"), 1).toInt() == 2 ? 1 : 0);
    else if (!state.isEmpty())
        ended(state, text(data, "ErrorString"));
}

void RunnerProgressModel::started(const QString &operation)
{
    *this = RunnerProgressModel();
    open = true;
    restore = operation.contains(QLatin1String("Restore"));
    title = restore ? QStringLiteral("Restore in progress") : QStringLiteral("Backup in progress");
    statusText = restore ? QStringLiteral(" Calculating ...") : QStringLiteral("Preparing file list...");
    estimatedTime = QStringLiteral("—");
}

void RunnerProgressModel::progress(const QVariantMap &data)
{
    if (!open)
        started(restore ? QStringLiteral("IntRestore") : QString());
    tabIndex = 1;
    if (fileName == engineOneRetryText())
        fileName.clear();
    const QString name = text(data, "filename");
    const QString mode = text(data, "tansferMode");
    if (!name.isEmpty()) {
        fileName = name;
        fileSize = text(data, "filesize");
        transferMode = mode == QLatin1String("[Sync File]") ? QString() : mode;
        fileLineVisible = true;
    }
    if (data.contains(QStringLiteral("percentage"))) {
        const double percent = std::clamp(data.value(QStringLiteral("percentage")).toDouble(), 0.0, 100.0);
        level = int(std::lround(percent));
        percentText = QString::asprintf("%0.0f%%", percent);
        percentVisible = true;
    }
    const QString speed = text(data, "RemoteTransferSpeed").isEmpty() ? text(data, "speed") : text(data, "RemoteTransferSpeed");
    if (const QString moved = text(data, "transferSpeed"); !moved.isEmpty() && !speed.isEmpty())
        statusText = QStringLiteral("%1 (%2)").arg(moved, speed);
    // Nothing moved yet: no remaining time can be told from it.
    const bool nothingMoved = data.contains(QStringLiteral("RemoteCumulativeSize"))
                              && data.value(QStringLiteral("RemoteCumulativeSize")).toLongLong() == 0;
    if (const QString estimate = text(data, "estimatedTime"); !estimate.isEmpty())
        estimatedTime = nothingMoved ? QStringLiteral("—") : estimate;
    if (const QString elapsed = text(data, "elapsedtime"); !elapsed.isEmpty())
        elapsedTime = elapsed;
}

void RunnerProgressModel::retrying(int)
{
    if (!open)
        started(QString());
    estimatedTime = QStringLiteral("—");
}

void RunnerProgressModel::retryMarks(bool engineOne, bool engineTwo)
{
    if (!open)
        return;
    const bool wasBoth = engineOneRetrying() && engineTwoRetrying();
    retryLabel = engineOne ? engineOneRetryText() : QString();
    engineTwoFileLabel = engineTwo ? engineTwoRetryText() : QString();
    // Both engines marked: the shared file line says so instead of a file.
    if (engineOne && engineTwo) {
        fileLineVisible = false;
        fileName = engineOneRetryText();
        fileSize.clear();
        transferMode.clear();
        estimatedTime = QStringLiteral("—");
    } else if (wasBoth && fileName == engineOneRetryText()) {
        fileName.clear();
    }
}

void RunnerProgressModel::ended(const QString &state, const QString &errorText)
{
    // The end clears the retry state, whatever the end was.
    retryLabel.clear();
    engineTwoFileLabel.clear();
    if (fileName == engineOneRetryText())
        fileName.clear();
    endState = state;
    const QString what = restore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    if (state == QLatin1String("Success")) {
        level = 100;
        percentText = QStringLiteral("100%");
        endText = QStringLiteral("%1 completed successfully").arg(what);
    } else if (state == QLatin1String("Cancel")) {
        endText = errorText.isEmpty() ? QStringLiteral("The scheduled %1 has been cancelled.").arg(what.toLower()) : errorText;
    } else {
        endText = errorText.isEmpty() ? QStringLiteral("%1 failed").arg(what) : errorText;
    }
    open = false;
}

void RunnerProgressModel::setSyncPauseButtonTitle(bool syncPaused)
{
    syncPauseTitle = syncPaused ? QStringLiteral("") : QStringLiteral(" ");
    syncPauseImage = syncPaused ? QStringLiteral("SV_resume.png") : QStringLiteral("SV_pause.png");
}
