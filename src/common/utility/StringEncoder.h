#pragma once
// The string-encode command of the storage-service utility
// (`executeEncodeCmd:`), run without blocking the window: the command text
// goes into a 0600 file in a fresh 0700 folder, the utility runs with
// "--utf8-cmd=<file>" and a bounded wait (setting "StringEncodeTimeoutMs"),
// and the folder with both files is removed once the run is over.
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QProcess;
class SecretFiles;

class StringEncoder : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const std::optional<QString> &encoded)>;

    explicit StringEncoder(QObject *parent = nullptr);
    ~StringEncoder() override;

    // One run at a time; a second call while one runs answers nothing at
    // once. utilityEncoding picks the utility's encoding of the input (a
    // storage-service or deduplicating account), else the general one.
    void encode(const QString &text, bool utilityEncoding, Done done);
    bool isRunning() const { return mProcess != nullptr; }
    void cancel();

private:
    void end(const std::optional<QString> &result);

    QProcess *mProcess = nullptr;
    SecretFiles *mSecrets = nullptr;
    QString mOutFile;
    Done mDone;
    class QObject *mTimer = nullptr;
};
