#pragma once
// The settings tab's advanced section: the backup stores of the mounted
// volumes, each with its check box, and the message shown while there is
// none.
#include <QIcon>
#include <QWidget>

class AdvanceViewController;
class QLabel;
class QListWidget;

class AdvanceSection : public QWidget {
    Q_OBJECT
public:
    explicit AdvanceSection(AdvanceViewController *controller, QWidget *parent = nullptr);

    void refresh();
    QListWidget *stores() const { return mStores; }
    QLabel *emptyLabel() const { return mEmpty; }

private:
    AdvanceViewController *mController;
    QListWidget *mStores = nullptr;
    QLabel *mEmpty = nullptr;
    bool mRefreshing = false;
    // The backup-store picture beside each row's name, 16 by 16.
    static QIcon storeIcon();
};
