#pragma once
// A titled group of radio buttons laid out in columns, addressed by item index, as the windows'
// radio groups are.
#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

class TRadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    explicit TRadioGroup(const QString& Caption, QWidget* Parent = nullptr);

    // Replaces the items; none is selected afterwards.
    void SetItems(const QStringList& Items);
    void SetColumns(int Columns);
    int Columns() const { return FColumns; }
    int Count() const { return static_cast<int>(FButtons.size()); }
    // The selected item, -1 when none.
    int ItemIndex() const;
    // Selects an item; -1 or an index out of range selects none.
    void SetItemIndex(int Index);
    QString ItemText(int Index) const;
    QRadioButton* Button(int Index) const;

  signals:
    // A user (or a test's click) selected an item.
    void Clicked(int Index);

  private:
    void Relayout();

    QButtonGroup* FGroup;
    QGridLayout* FGrid;
    std::vector<QRadioButton*> FButtons;
    int FColumns = 1;
};
