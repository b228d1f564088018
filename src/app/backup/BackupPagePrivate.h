// What the Backup tab's page files share: the rows' full paths and the
// selection windows of the online and the network-drive sets.
#pragma once

#include "FileSystemNode.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <functional>

namespace BackupPagePrivate {

// The full paths of a list's rows at the indexes (rows past its end left out).
inline QStringList fullPathsAt(const QList<FileSystemNode> &list, const QList<int> &rows)
{
    QStringList paths;
    for (int row : rows)
        if (row >= 0 && row < list.size())
            paths << list.at(row).fullPath;
    return paths;
}

// A selection window: its heading, the tree, Save (the window stays open
// when the set cannot be written) and Cancel; Cancel, Escape and the
// close button give the open session back to cancel.
inline QDialog *selectionDialog(QWidget *parent, const QString &name, const QString &title, const QString &headingText,
                                QWidget *tree, const QString &saveName, const QString &cancelName, std::function<bool()> save,
                                std::function<bool()> isOpen, std::function<void()> cancel)
{
    auto *window = new QDialog(parent);
    window->setObjectName(name);
    window->setWindowTitle(title);
    window->resize(720, 480);
    auto *layout = new QVBoxLayout(window);
    auto *heading = new QLabel(headingText, window);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    tree->setParent(window);
    layout->addWidget(tree, 1);
    tree->show();
    auto *buttons = new QDialogButtonBox(window);
    QPushButton *saveButton = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(saveName);
    QPushButton *cancelButton = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(cancelName);
    layout->addWidget(buttons);
    QObject::connect(saveButton, &QPushButton::clicked, window, [window, save] {
        if (save())
            window->accept();
    });
    QObject::connect(cancelButton, &QPushButton::clicked, window, &QDialog::reject);
    QObject::connect(window, &QDialog::rejected, window, [isOpen, cancel] {
        if (isOpen())
            cancel();
    });
    return window;
}

} // namespace BackupPagePrivate
