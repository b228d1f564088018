/*
 * Checks the size texts of HVUtility: decimal, binary, compact, bit-rate and outline forms. Each
 * table row holds one size and two expected texts, and checkForm runs it as the application, then
 * as the daemon and the monitor, which must agree with each other. The program kind is
 * process-wide, so the fixture sets it back to the daemon afterwards. The rows sit mainly at unit
 * limits and rounding edges, where the forms differ.
 */
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using Form = std::function<QString(const QVariant &)>;

// The size is a QVariant because its type matters as well as its value: integers, doubles, text
// and an absent value can take different routes through a form.
struct Row {
    QVariant size;
    const char *application; // the application's text
    const char *daemon;      // the daemon's and the monitor's text
};

// Runs every row under the application and under both other programs.
void checkForm(const char *name, const Form &form, std::initializer_list<Row> rows)
{
    for (const Row &r : rows) {
        // Names the form and the size in a failure message, since all rows share the same two
        // checks.
        SCOPED_TRACE(std::string(name) + " of " + r.size.toString().toStdString());
        Program::setKind(ProgramKind::Application);
        EXPECT_EQ(form(r.size), QString::fromUtf8(r.application));
        for (ProgramKind other : {ProgramKind::Daemon, ProgramKind::Monitor}) {
            Program::setKind(other);
            EXPECT_EQ(form(r.size), QString::fromUtf8(r.daemon));
        }
    }
}

// checkForm leaves the monitor set as the program kind, so each test has to end by restoring the
// daemon.
class SizeTexts : public ::testing::Test {
protected:
    void TearDown() override { Program::setKind(ProgramKind::Daemon); }
};

// An invalid QVariant, which is not the same as 0: the general form gives "0.0 bytes" for it but
// "0 bytes" for zero.
const QVariant kAbsent;

} // namespace

TEST_F(SizeTexts, GeneralFormRoundsPlainlyInTheApplicationAndUpElsewhere)
{
    // Units step by 1000, with at most two decimals and no trailing zeros. 1001 bytes are 1.001
    // KB, plainly 1 KB but 1.01 KB when rounded up. The unit is chosen before rounding, so 999,999
    // bytes read "1000 KB" and not "1 MB".
    checkForm("formatedFileSizeAsString", HVUtility::formatedFileSizeAsString,
              {
                  {kAbsent, "0.0 bytes", "0.0 bytes"},
                  {0, "0 bytes", "0 bytes"},
                  {999, "999 bytes", "999 bytes"},
                  {1000, "1 KB", "1 KB"},
                  {1500, "1.5 KB", "1.5 KB"},
                  {1001, "1 KB", "1.01 KB"},
                  // 1.005 is exactly a half: away from zero, not the binary
                  // double's 1.00499999...
                  {1005, "1.01 KB", "1.01 KB"},
                  {999999, "1000 KB", "1000 KB"},
                  {1000000, "1 MB", "1 MB"},
                  {1234567, "1.23 MB", "1.24 MB"},
                  {1234561, "1.23 MB", "1.24 MB"},
                  {999999999, "1000 MB", "1000 MB"},
                  {1000000000, "1 GB", "1 GB"},
                  {Q_INT64_C(1500000000), "1.5 GB", "1.5 GB"},
                  {std::numeric_limits<quint64>::max(), "18446744073.71 GB", "18446744073.71 GB"},
                  // Doubles by their shortest digits; the threshold drops the fraction.
                  {1500.0, "1.5 KB", "1.5 KB"},
                  {999.9, "999 bytes", "999 bytes"},
                  {1234.5, "1.23 KB", "1.24 KB"},
                  {QString("2500000"), "2.5 MB", "2.5 MB"},
                  {QString("not a number"), "0.0 bytes", "0.0 bytes"},
              });
}

TEST_F(SizeTexts, BackupSetFormAlwaysRoundsUp)
{
    // Here the application rounds up too. Any remainder beyond two decimals lifts the last digit,
    // so a single byte over 1 GB already reads "1.01 GB".
    checkForm("newFormatedFileSizeAsString", HVUtility::newFormatedFileSizeAsString,
              {
                  {kAbsent, "0.0 bytes", "0.0 bytes"},
                  {999, "999 bytes", "999 bytes"},
                  {1234561, "1.24 MB", "1.24 MB"},
                  // The backup-set panel: 24,551 bytes is 24.56 KB there, 24.55 KB plainly.
                  {24551, "24.56 KB", "24.56 KB"},
                  {1230000, "1.23 MB", "1.23 MB"}, // exact: nothing to round
                  {1230001, "1.24 MB", "1.24 MB"},
                  {1000000001, "1.01 GB", "1.01 GB"},
              });
}

TEST_F(SizeTexts, QuotaFormUsesBinaryUnits)
{
    // Units step by 1024. 1,048,575 bytes are 1023.999 KB; the unit is already fixed when this is
    // rounded, which gives "1024 KB".
    checkForm("quotaUsedFormatedSizeAsString", HVUtility::quotaUsedFormatedSizeAsString,
              {
                  {kAbsent, "0.0 bytes", "0.0 bytes"},
                  {1023, "1023 bytes", "1023 bytes"},
                  {1024, "1 KB", "1 KB"},
                  {1536, "1.5 KB", "1.5 KB"},
                  {1048575, "1024 KB", "1024 KB"},
                  {1048576, "1 MB", "1 MB"},
                  {1073741823, "1024 MB", "1024 MB"},
                  {Q_INT64_C(1073741824), "1 GB", "1 GB"},
                  {Q_INT64_C(5368709120), "5 GB", "5 GB"},
                  // An account of 50 of the service's binary gigabytes.
                  {Q_INT64_C(53687091200), "50 GB", "50 GB"},
              });
}

TEST_F(SizeTexts, CompactFormDiffersBetweenTheApplicationAndTheDaemon)
{
    // The application writes whole numbers with no blank before the unit, the daemon up to one
    // decimal with a blank. 1536 bytes are 1.5 KB, so the application shows "2KB". 1,500,000 bytes
    // give 1.46 by the application's divisor and 1.43 by the daemon's, hence "1MB" and "1.4 MB".
    checkForm("formatedFileSizeAsStringWithDecimalTruncated",
              HVUtility::formatedFileSizeAsStringWithDecimalTruncated,
              {
                  {kAbsent, "0.0 bytes", "0.0 bytes"},
                  {1023, "1023B", "1023 B"},
                  {1024, "1KB", "1 KB"},
                  {1536, "2KB", "1.5 KB"},
                  {5242880, "5MB", "5 MB"},   // whole binary megabytes
                  {1500000, "1MB", "1.4 MB"}, // app: / 1,024,000; daemon: / 1,048,576
                  {2000000, "2MB", "1.9 MB"},
                  {1048576000, "1000MB", "1024 MB"}, // daemon: a thousand binary megabytes
                  {Q_INT64_C(1073741824), "1GB", "1 GB"},
                  {Q_INT64_C(1100000000), "1GB", "1 GB"},
                  {Q_INT64_C(2097152000), "2GB", "2 GB"},
                  {Q_INT64_C(1099511627776), "1TB", "1 TB"},         // 1024^4
                  {Q_INT64_C(1500000000000), "1TB", "1.4 TB"},
                  {Q_INT64_C(1048576000000000), "977TB", "1000 TB"}, // 10^9 binary MB
              });
}

TEST_F(SizeTexts, RateFormInBits)
{
    // The size is multiplied by 8 and then divided in steps of 1024: 1,000,000 bytes are 8,000,000
    // bits, or 7.63 Mb. At 127 bytes the 1016 bits are still below the first step. The fraction
    // counts before the multiplication, since 12.5 gives 100 and not 96. An absent value differs
    // from zero here.
    checkForm("formatedFileSizeInBits", HVUtility::formatedFileSizeInBits,
              {
                  {kAbsent, "1 B", "1 bytes"},
                  {0, "50 Kb", "50 Kb"}, // a zero rate is shown as 50 Kb
                  {100, "800 B", "800 bytes"},
                  {127, "1016 B", "1016 bytes"},
                  {128, "1 Kb", "1 Kb"},
                  {1000000, "7.63 Mb", "7.63 Mb"},
                  {134217728, "1 Gb", "1 Gb"},
                  {12.5, "100 B", "100 bytes"},
              });
}

TEST_F(SizeTexts, OutlineFormUsesPrintfRoundingOnTheDouble)
{
    // From KB upwards two decimals are always written. The unit follows the unrounded value, so
    // 999.6 stays in bytes and is then printed as 1000. Text gives an empty string even when it
    // holds a number, unlike in the general form, and so do NaN and an absent value.
    checkForm("formatedFileSizeForOutlineView", HVUtility::formatedFileSizeForOutlineView,
              {
                  {0, "0 bytes", "0 bytes"},
                  {999.6, "1000 bytes", "1000 bytes"}, // rounded below the threshold
                  {2.5, "2 bytes", "2 bytes"},         // printf: ties to even
                  {1000, "1.00 KB", "1.00 KB"},
                  {1500, "1.50 KB", "1.50 KB"},
                  {1500000, "1.50 MB", "1.50 MB"},
                  {999999999.0, "1000.00 MB", "1000.00 MB"},
                  {1e9, "1.00 GB", "1.00 GB"},
                  {std::nan(""), "", ""},
                  {kAbsent, "", ""},
                  {QString("12"), "", ""},
              });
}

TEST_F(SizeTexts, FormatedFileSizeDropsTheFraction)
{
    EXPECT_EQ(HVUtility::formatedFileSize(1234.9), 1234u);
    // The largest 64-bit value must come back exactly; a double has only 53 bits of precision and
    // could not carry it.
    EXPECT_EQ(HVUtility::formatedFileSize(std::numeric_limits<quint64>::max()), std::numeric_limits<quint64>::max());
    EXPECT_EQ(HVUtility::formatedFileSize(kAbsent), 0u);
}
