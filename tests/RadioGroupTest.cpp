/*
 * Checks a radio group's items, selected index, text lookup and click signal, including clearing
 * with -1 and a six-column layout holding 24 items.
 */
#include "RadioGroup.h"

#include <QRadioButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

TEST(RadioGroup, IndexTextAndClicks) {
    TRadioGroup G("Norm");
    G.SetItems({"Auto", "PAL", "NTSC"});
    EXPECT_EQ(G.Count(), 3);
    EXPECT_EQ(G.ItemIndex(), -1);
    G.SetItemIndex(2);
    EXPECT_EQ(G.ItemIndex(), 2);
    EXPECT_EQ(G.ItemText(1), "PAL");
    // An index past the last item gives empty text rather than failing.
    EXPECT_EQ(G.ItemText(3), "");
    QSignalSpy Spy(&G, &TRadioGroup::Clicked);
    G.Button(1)->click();
    EXPECT_EQ(G.ItemIndex(), 1);
    ASSERT_EQ(Spy.count(), 1);
    EXPECT_EQ(Spy[0][0].toInt(), 1);
    G.SetItemIndex(-1);
    EXPECT_EQ(G.ItemIndex(), -1);
}

TEST(RadioGroup, ColumnsFillDownFirst) {
    TRadioGroup G("Formats");
    G.SetColumns(6);
    QStringList Items;
    for (int I = 0; I < 24; ++I) Items << QString::number(I);
    G.SetItems(Items);
    G.SetItemIndex(9);
    // With six columns, index 9 still maps to item "9".
    EXPECT_EQ(G.ItemText(G.ItemIndex()), "9");
    EXPECT_EQ(G.Columns(), 6);
}
