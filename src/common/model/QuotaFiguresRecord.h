#pragma once
// QuotaFiguresRecord: an account's quota as two figures in megabytes, the
// total and the used amount; 0 each when nothing is known. The daemon's job
// runner, the application's stored record and its quota line all keep
// their figures in it.
struct QuotaFiguresRecord {
    double totalMB = 0;
    double usedMB = 0;
};
