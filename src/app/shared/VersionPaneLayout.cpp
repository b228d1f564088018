/*
 * Builds the widgets of a version list inside a pane supplied by the caller and hands back
 * pointers to the parts that are filled or connected later. The pane is the Qt parent of these
 * widgets, so they live and die with it and the returned struct owns nothing.
 */
#include "VersionPaneLayout.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

VersionPaneLayout VersionPaneLayout::build(QWidget *pane, const QStringList &headers)
{
    VersionPaneLayout out;
    pane->setObjectName(QStringLiteral("mVersionView"));
    pane->setFixedHeight(220);
    // The layout installs itself on pane, which must not have one yet.
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 4, 0, 0);
    auto *top = new QHBoxLayout;
    out.label = new QLabel(pane);
    out.label->setObjectName(QStringLiteral("mFileLabel"));
    out.label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(out.label, 1);
    out.spinner = new QProgressBar(pane);
    // An equal minimum and maximum make Qt show a busy bar without a percentage.
    out.spinner->setRange(0, 0);
    out.spinner->setFixedWidth(80);
    top->addWidget(out.spinner);
    out.close = new QPushButton(QStringLiteral("Close"), pane);
    out.close->setObjectName(QStringLiteral("mVersionCloseButton"));
    top->addWidget(out.close);
    column->addLayout(top);
    out.table = new QTableWidget(0, int(headers.size()), pane);
    out.table->setObjectName(QStringLiteral("mVersionTableView"));
    out.table->setHorizontalHeaderLabels(headers);
    out.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    out.table->setSelectionMode(QAbstractItemView::SingleSelection);
    out.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    out.table->verticalHeader()->hide();
    // The last column is found from the count, so headers must not be empty: three headers stretch
    // column 2.
    out.table->horizontalHeader()->setSectionResizeMode(int(headers.size()) - 1, QHeaderView::Stretch);
    column->addWidget(out.table, 1);
    return out;
}
