// The login session's notices: only changes of the session's "Active"
// reach the program (logind repeats the property with others), and the
// power-off notice always does.
#include "platform/SessionEvents.h"

#include <gtest/gtest.h>

TEST(SessionEventsTest, OnlyChangesOfActiveAreReported)
{
    SessionEvents *events = SessionEvents::shared();
    int active = 0, left = 0, off = 0;
    QObject::connect(events, &SessionEvents::becameActive, [&] { ++active; });
    QObject::connect(events, &SessionEvents::resignedActive, [&] { ++left; });
    QObject::connect(events, &SessionEvents::willPowerOff, [&] { ++off; });

    events->deliverActive(true); // active from the start: no change
    events->deliverActive(false);
    events->deliverActive(false);
    events->deliverActive(true);
    events->deliverPowerOff();
    EXPECT_EQ(left, 1);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(off, 1);
    QObject::disconnect(events, nullptr, nullptr, nullptr);
}
