#pragma once
// The byte counters an engine keeps on the runner of its utility for its
// progress arithmetic: what the current session has moved and skipped, and
// the totals of the sessions before it. The engine keeps them up to date;
// a runner only sets the session size to 0 when it starts a run.
class EngineByteCounters {
public:
    double cumulativeSizeForSession() const { return mCumulativeSizeForSession; }
    void setCumulativeSizeForSession(double value) { mCumulativeSizeForSession = value; }
    double cumulativeSizeTillPrevSession() const { return mCumulativeSizeTillPrevSession; }
    void setCumulativeSizeTillPrevSession(double value) { mCumulativeSizeTillPrevSession = value; }
    double cumalativeIncrimaentalSkipSize() const { return mCumalativeIncrimaentalSkipSize; }
    void setCumalativeIncrimaentalSkipSize(double value) { mCumalativeIncrimaentalSkipSize = value; }
    double cumulativeIncrimaentalSkipSizeTillPrevSession() const { return mCumulativeIncrimaentalSkipSizeTillPrevSession; }
    void setCumulativeIncrimaentalSkipSizeTillPrevSession(double value)
    {
        mCumulativeIncrimaentalSkipSizeTillPrevSession = value;
    }

protected:
    // Only a runner is ever deleted, never its counters on their own.
    ~EngineByteCounters() = default;

private:
    double mCumulativeSizeForSession = 0;
    double mCumulativeSizeTillPrevSession = 0;
    double mCumalativeIncrimaentalSkipSize = 0;
    double mCumulativeIncrimaentalSkipSizeTillPrevSession = 0;
};
