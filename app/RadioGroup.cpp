/*
 * Keeps the buttons in FButtons, each added to an exclusive button group with its item index as
 * its id, so the group's checked id is the selected item and its idClicked signal passes that
 * index on as Clicked. SetItems and SetColumns both end in Relayout, which places the buttons in
 * the grid.
 */
#include "RadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& Caption, QWidget* Parent)
    : QGroupBox(Caption, Parent), FGroup(new QButtonGroup(this)), FGrid(new QGridLayout(this)) {
    FGroup->setExclusive(true);
    FGrid->setContentsMargins(6, 2, 6, 2);
    FGrid->setSpacing(2);
    connect(FGroup, &QButtonGroup::idClicked, this, &TRadioGroup::Clicked);
}

void TRadioGroup::SetItems(const QStringList& Items) {
    for (QRadioButton* B : FButtons) {
        FGroup->removeButton(B);
        delete B;
    }
    FButtons.clear();
    // New buttons get ids 0 upward, the same as their positions in FButtons.
    for (int I = 0; I < Items.size(); ++I) {
        auto* B = new QRadioButton(Items[I], this);
        FGroup->addButton(B, I);
        FButtons.push_back(B);
    }
    Relayout();
}

void TRadioGroup::SetColumns(int Columns) {
    // Fewer than one column is taken as one, so Relayout never divides by zero.
    FColumns = Columns < 1 ? 1 : Columns;
    Relayout();
}

void TRadioGroup::Relayout() {
    // Items run down each column first, as the classic radio group fills them.
    const int N = Count();
    const int Rows = (N + FColumns - 1) / FColumns;
    for (QRadioButton* B : FButtons) FGrid->removeWidget(B);
    // With 5 items in 2 columns, Rows is 3: items 0 to 2 fill column 0, and items 3 and 4 fill
    // rows 0 and 1 of column 1.
    for (int I = 0; I < N; ++I) FGrid->addWidget(FButtons[I], Rows ? I % Rows : 0, Rows ? I / Rows : 0);
}

int TRadioGroup::ItemIndex() const {
    return FGroup->checkedId();
}

void TRadioGroup::SetItemIndex(int Index) {
    if (Index >= 0 && Index < Count()) {
        FButtons[Index]->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; drop exclusivity to clear it.
    FGroup->setExclusive(false);
    for (QRadioButton* B : FButtons) B->setChecked(false);
    FGroup->setExclusive(true);
}

QString TRadioGroup::ItemText(int Index) const {
    return Index >= 0 && Index < Count() ? FButtons[Index]->text() : QString();
}

QRadioButton* TRadioGroup::Button(int Index) const {
    return Index >= 0 && Index < Count() ? FButtons[Index] : nullptr;
}
