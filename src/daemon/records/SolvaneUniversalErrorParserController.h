#pragma once
// SolvaneUniversalErrorParserController classifies the error text of
// transfer-utility runs that are not engines: the account and repository
// database downloads of deduplicating accounts and the server search behind
// restores. The owner hands over the error text of a run (whole lines; the
// text of a finished run is taken as complete) and reads the FailureType of
// the model that comes back: Critical, Retry (try again later), Skip or
// Failure.
//
// The rules are the engine parser's (EngineErrorParser.h) with these
// differences: there is no exit status, so text that matches nothing is a
// failure; "timeout in data send/receive" is one more retry text; no
// permission count, no deduplicating or link flow; a smaller set of
// per-file texts and pairs.
//
// The returned model is the parser's own, reused for every call; each call
// with text starts it afresh. Per-file errors get models of their own,
// which go only to the delegate.
//
// Threads: the owner's thread; the parser has no lock.
#include "records/SolvaneOperationErrorDataModel.h"

#include <QString>
#include <QStringList>

#include <optional>

// The classified error is the owner's to answer; the rest is optional.
class SolvaneUniversalErrorParserProtocol {
public:
    virtual ~SolvaneUniversalErrorParserProtocol() = default;
    // A classified error, at the points where the engine parser hands one
    // to its engine.
    virtual void errorReceivedWithErrorData(const SolvaneOperationErrorDataModel &model) = 0;
    // None when the owner does not say; false turns missing-path failures
    // into skips.
    virtual std::optional<bool> notifySpecialFailureState() const = 0;
    // Part of the protocol; the parser never calls it.
    virtual void setNotifySpecialFailureState(bool notify) = 0;
};

class SolvaneUniversalErrorParserController {
public:
    SolvaneUniversalErrorParserController();

    SolvaneUniversalErrorParserProtocol *delegate() const { return mDelegate; }
    void setDelegate(SolvaneUniversalErrorParserProtocol *delegate) { mDelegate = delegate; }
    const SolvaneOperationErrorDataModel &errorModel() const { return mErrorModel; }
    void setErrorModel(const SolvaneOperationErrorDataModel &model) { mErrorModel = model; }
    bool shouldStopParsing() const { return mShouldStopParsing; }
    void setShouldStopParsing(bool stop) { mShouldStopParsing = stop; }

    // The shared model after classifying the text; untouched for an empty
    // text or once parsing has been stopped.
    const SolvaneOperationErrorDataModel &parseErrorWithOutput(const QString &text);

    // The pair list of a per-file line (reason, file name...).
    static QStringList errorDictionary(const QString &line);
    // The name in a "skipping non-regular file" line, without the prefix,
    // the character after it and the last character (its quotes).
    static QString getFileNameFromSkippingError(const QString &line);

private:
    bool parseKnownErrorString(const QString &text);
    bool parseFailureSkipErrorsAndUpdateErrorLogs(const QString &line);
    void hand(const SolvaneOperationErrorDataModel &model);

    SolvaneUniversalErrorParserProtocol *mDelegate = nullptr;
    SolvaneOperationErrorDataModel mErrorModel;
    bool mShouldStopParsing = false;
};
