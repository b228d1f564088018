// How the end of a job runner's scheduled run is classified from its
// message: the status word, whether the record shows it, and the final
// word the e-mail report and the dashboard read.
#include "older/OlderOnlineSessionLog.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *message;
    int operationStatus;
    qint64 total;
    const char *word, *element, *final;
};

TEST(RunnerJobStatus, MessagesDecideTheWordWhatTheRecordShowsAndTheFinalWord)
{
    const QString noItems = QStringLiteral("There are no items found in the backup set. Please check the contents of the backup set.");
    const Case cases[] = {
        {"Completed Successfully", 0, 3, "Success", "Success", "Success"},
        {"Completed Successfully", 1, 3, "Success*", "Success*", "Success*"},
        {"Some files failed", 2, 3, "Failure", "Failure", "Failure"},
        // Nothing considered and nothing that explains it: no word at all.
        {"Completed Successfully", 0, 0, "Success", "--", ""},
        {"Unable to establish connection with the server.", 0, 0, "Failure", "--", ""},
        {"Unable to establish connection with the server.", 0, 5, "Failure", "Failure", "Failure"},
        {"Account is under maintenance", 0, 5, "Failure", "Failure", "Failure"},
        {"Password mismatch", 0, 0, "Failure", "Failure", "Failure"},
        {"Backup operation cancelled by the user", 0, 5, "Cancelled", "Cancelled", "Cancelled"},
        {"Backup stopped due to cut-off time (05:00:00 PM) set by you", 0, 5, "Cancelled", "Cancelled", "Cancelled"},
        // A skip on low battery is a cancel whatever the counts.
        {"Backup has been skipped due to low battery", 0, 0, "Success", "Cancelled", "Cancelled"},
        // Containment is case-sensitive.
        {"backup operation CANCELLED", 0, 5, "Success", "Success", "Success"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const QString m = QString::fromUtf8(c.message);
        const QString word = OlderOnlineSessionLog::runnerStatusWord(m, c.operationStatus, false);
        EXPECT_EQ(word.toStdString(), c.word);
        EXPECT_EQ(OlderOnlineSessionLog::runnerStatusElement(m, c.total, word).toStdString(), c.element);
        EXPECT_EQ(OlderOnlineSessionLog::runnerFinalWord(m, c.total, word).toStdString(), c.final);
    }
    // The refusal of an empty set is a failure the record shows, nothing
    // considered or not; an account the server refused fails whatever the
    // message.
    EXPECT_EQ(OlderOnlineSessionLog::runnerStatusWord(noItems, 0, false), "Failure");
    EXPECT_EQ(OlderOnlineSessionLog::runnerStatusElement(noItems, 0, "Failure"), "Failure");
    EXPECT_EQ(OlderOnlineSessionLog::runnerFinalWord(noItems, 0, "Failure"), "Failure");
    EXPECT_EQ(OlderOnlineSessionLog::runnerStatusWord(QStringLiteral("Completed Successfully"), 0, true), "Failure");
    // A local backup refused for a cancelled account shows its word with
    // nothing considered; an online one does not.
    const QString cancelled = QStringLiteral("Account 'a@b' has been canceled.");
    EXPECT_EQ(OlderOnlineSessionLog::runnerStatusWord(cancelled, 0, false), "Failure");
    EXPECT_EQ(OlderOnlineSessionLog::runnerStatusElement(cancelled, 0, "Failure", true), "Failure");
    EXPECT_EQ(OlderOnlineSessionLog::runnerStatusElement(cancelled, 0, "Failure", false), "--");
}

} // namespace
