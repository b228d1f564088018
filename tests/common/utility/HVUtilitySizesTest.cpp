#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using Form = std::function<QString(const QVariant &)>;

struct Row {
    QVariant size;
    const char *application; // the application's text
    const char *daemon;      // the daemon's and the monitor's text
};

// Runs every row under the application and under both other programs.
void checkForm(const char *name, const Form &form, std::initializer_list<Row> rows)
{
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(name) + " of " + r.size.toString().toStdString());
        Program::setKind(ProgramKind::Application);
        EXPECT_EQ(form(r.size), QString::fromUtf8(r.application));
        for (ProgramKind other : {ProgramKind::Daemon, ProgramKind::Monitor}) {
            Program::setKind(other);
            EXPECT_EQ(form(r.size), QString::fromUtf8(r.daemon));
        }
    }
}

class SizeTexts : public ::testing::Test {
protected:
    void TearDown() override { Program::setKind(ProgramKind::Daemon); }
};

const QVariant kAbsent;

} // namespace

// One rule in the three programs: a figure the daemon sends and one the
// window computes from the same bytes read the same (no "4.85 MB" in the
// progress beside "4.84 MB" in the summary), and a quota figure uses the
// same decimal units as the summary beside it.
TEST_F(SizeTexts, OneDecimalFormRoundedPlainlyInEveryProgram)
{
    checkForm("formatedFileSizeAsString", HVUtility::formatedFileSizeAsString,
              {
                  {kAbsent, "0.0 bytes", "0.0 bytes"},
                  {0, "0 bytes", "0 bytes"},
                  {999, "999 bytes", "999 bytes"},
                  {1000, "1 KB", "1 KB"},
                  {1024, "1.02 KB", "1.02 KB"},
                  {1500, "1.5 KB", "1.5 KB"},
                  {1001, "1 KB", "1 KB"},
                  // 1.005 is exactly a half: away from zero, not the binary
                  // double's 1.00499999...
                  {1005, "1.01 KB", "1.01 KB"},
                  {999999, "1000 KB", "1000 KB"},
                  {1000000, "1 MB", "1 MB"},
                  {1234567, "1.23 MB", "1.23 MB"},
                  {1234561, "1.23 MB", "1.23 MB"},
                  {4844999, "4.84 MB", "4.84 MB"},
                  {4845000, "4.85 MB", "4.85 MB"},
                  // A quota of 5,120 of the service's binary megabytes.
                  {Q_INT64_C(5368709120), "5.37 GB", "5.37 GB"},
                  {999999999, "1000 MB", "1000 MB"},
                  {1000000000, "1 GB", "1 GB"},
                  {Q_INT64_C(1500000000), "1.5 GB", "1.5 GB"},
                  {std::numeric_limits<quint64>::max(), "18446744073.71 GB", "18446744073.71 GB"},
                  // Doubles by their shortest digits; the threshold drops the fraction.
                  {1500.0, "1.5 KB", "1.5 KB"},
                  {999.9, "999 bytes", "999 bytes"},
                  {1234.5, "1.23 KB", "1.23 KB"},
                  {QString("2500000"), "2.5 MB", "2.5 MB"},
                  {QString("not a number"), "0.0 bytes", "0.0 bytes"},
              });
}

TEST_F(SizeTexts, FormatedFileSizeDropsTheFraction)
{
    EXPECT_EQ(HVUtility::formatedFileSize(1234.9), 1234u);
    EXPECT_EQ(HVUtility::formatedFileSize(std::numeric_limits<quint64>::max()), std::numeric_limits<quint64>::max());
    EXPECT_EQ(HVUtility::formatedFileSize(kAbsent), 0u);
}
