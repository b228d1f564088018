// The one outcome of an older-driver run, for each flag and for the
// combinations whose order matters.
#include "older/OlderRunOutcome.h"

#include <gtest/gtest.h>

namespace {

using O = OlderRunOutcome;
using K = O::Kind;

// Each row sets a few fields of a Run and names the kind and text that decide() must return. Rows
// that set several conditions at once fix their precedence: swapping two checks in decide() shows
// up as another kind or another text.
TEST(OlderRunOutcome, TheFirstApplicableConditionDecides)
{
    struct Case {
        const char *what;
        O::Run run;
        K kind;
        QString text;
    };
    // Every row starts from a default Run, so the fields its lambda leaves alone keep their
    // defaults and only the named ones can influence the result.
    auto run = [](auto change, bool restore = false) {
        O::Run r;
        r.restore = restore;
        change(r);
        return r;
    };
    const Case cases[] = {
        {"clean backup", run([](O::Run &) {}), K::Success, ""},
        {"empty set ends with a reason", run([](O::Run &r) { r.notStarted = O::emptySetText(); }), K::FailWithError,
         O::emptySetText()},
        {"a critical stop before cancel and failed files", run([](O::Run &r) {
             // The text tells which condition won, since failed files also end as FailWithError
             // but with an empty text.
             r.criticalText = "Error: Account has been cancelled";
             r.cancelled = true;
             r.failureCount = 2;
         }),
         K::FailWithError, "Error: Account has been cancelled"},
        {"error code without failed files fails", run([](O::Run &r) { r.errorCode = 23; }), K::FailWithError,
         "The backup utility ended with error code 23."},
        {"failed files before the error code", run([](O::Run &r) {
             // The empty text is the point: the row above has the same code 23 without failed
             // files and gets the error code sentence.
             r.errorCode = 23;
             r.failureCount = 2;
         }),
         K::FailWithError, ""},
        {"exhausted retries with files missing", run([](O::Run &r) {
             // Ten retries on one engine are enough. With 4 of 5 files accounted for, one is
             // missing, and the connection text wins even over the cancel.
             r.retriesEngine2 = 10;
             r.considered = 5;
             r.accountedFor = 4;
             r.cancelled = true;
         }),
         K::FailWithError, O::connectionFailedText()},
        {"exhausted retries with every file accounted for", run([](O::Run &r) {
             // The same ten retries, now on the other engine, do no harm because 5 of 5 files are
             // accounted for.
             r.retriesEngine1 = 10;
             r.considered = 5;
             r.accountedFor = 5;
         }),
         K::Success, ""},
        {"nine retries are not exhausted", run([](O::Run &r) {
             // One below the limit of ten, so the retry rule does not apply and the counts are not
             // held against the run.
             r.retriesEngine1 = 9;
             r.considered = 5;
         }),
         K::Success, ""},
        {"cancel before no space", run([](O::Run &r) {
             r.cancelled = true;
             r.noSpace = true;
         }),
         K::Cancel, ""},
        {"blocked before quota", run([](O::Run &r) {
             r.blocked = true;
             r.quotaExceeded = true;
         }),
         K::FailWithError, "Account has been blocked"},
        {"quota before maintenance", run([](O::Run &r) {
             // Running out of quota has a kind of its own, unlike the blocked account above, which
             // is a plain FailWithError.
             r.quotaExceeded = true;
             r.underMaintenance = true;
         }),
         K::FailWithOverQuota, "Quota Exceeded"},
        {"restore: maintenance first", run([](O::Run &r) {
             r.underMaintenance = true;
             r.noSpace = true;
             r.cancelled = true;
         }, true),
         K::FailWithError, "Account is under maintenance"},
        {"restore: encryption failure alone", run([](O::Run &r) {
             // Three failed files and a cancel are set as well, yet the encryption text is the one
             // returned.
             r.encryptionFailed = true;
             r.failureCount = 3;
             r.cancelled = true;
         }, true),
         K::FailWithError, "[Unable to continue the backup operation. Reason : encryption verification failed]"},
        {"restore: wrong password is reported", run([](O::Run &r) { r.wrongPassword = true; }, true),
         K::FailWithError, "Incorrect password"},
        {"restore: the error code alone is no failure", run([](O::Run &r) { r.errorCode = 5; }, true), K::Success, ""},
        {"restore: an error code with files not fetched fails", run([](O::Run &r) {
             // With 3 of 4 files accounted for, code 5 becomes a failure; the row above has the
             // same code and no missing file, and succeeds.
             r.errorCode = 5;
             r.considered = 4;
             r.accountedFor = 3;
         }, true),
         K::FailWithError, "The restore utility ended with error code 5."},
    };
    for (const Case &c : cases) {
        // Names the row in any failure below; as the checks are not fatal, the remaining rows
        // still run.
        SCOPED_TRACE(c.what);
        const O outcome = O::decide(c.run);
        EXPECT_EQ(int(outcome.kind), int(c.kind));
        EXPECT_EQ(outcome.text, c.text);
    }
}

} // namespace
