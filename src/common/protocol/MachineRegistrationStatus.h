#pragma once
// MachineRegistrationStatus: this machine's row of the server store's
// "userinformation" table, as the store's read answers it (the content: a
// list whose first element is the row). The daemon reads from it whether
// the console switched the machine's remote management off ("dk") and
// whether the machine was deleted from the dashboard ("AddField4" a number
// other than 0), and with the deletion the row's own names of it.
#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <optional>

struct MachineRegistrationStatus {
    bool disabled = false;   // "dk"
    int deleted = 0;         // "AddField4", read as a number
    QString aname, cname, hname, mid, pname;
    // The row as it came, compact JSON (the trace quotes the server).
    QString text;

    // None unless the content is a non-empty list whose first element is
    // an object.
    static std::optional<MachineRegistrationStatus> fromContent(const QJsonValue &content);
    static std::optional<MachineRegistrationStatus> fromRow(const QJsonObject &row);
    bool deletedFromDashboard() const { return deleted != 0; }
    // "aname", "cname", "hname", "mid", "pname".
    QVariantMap deletionRecord() const;
};
