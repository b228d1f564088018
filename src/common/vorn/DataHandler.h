#pragma once
// DataHandler: what HVSYNCParser fills from one line of the storage-service
// utility's output. The parser clears the handler, then hands it each value
// of the line under its key, in line order; the handler keeps what it knows
// and ignores the rest. A null value means "no value" to the handlers that
// distinguish it; the parser itself never hands one over.
#include <QString>

class DataHandler {
public:
    virtual ~DataHandler() = default;

    // Takes one value of the current line.
    virtual void Data(const QString &value, const QString &key) = 0;
    // Forgets every value, before a new line.
    virtual void ClearData() = 0;

protected:
    DataHandler() = default;
    DataHandler(const DataHandler &) = default;
    DataHandler &operator=(const DataHandler &) = default;
};
