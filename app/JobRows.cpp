// The main window's rows and which job each one has.
#include "JobRows.h"

#include "MainFrm.h"

#include <QTableWidget>

namespace {

// Widens through qlonglong so the full 64-bit value prints as decimal text.
QString WholeNumber(int64_t Value) {
    return QString::number(static_cast<qlonglong>(Value));
}

} // namespace

// Keeps what follows the last "/"; a name without one has lastIndexOf -1, so mid(0) keeps all of
// it: "/a/b.avi" gives "b.avi", "b.avi" stays "b.avi".
QString ShownFileName(const QString& FileName) {
    return ShownPath(FileName.mid(FileName.lastIndexOf('/') + 1));
}

int TJobRows::AddRow(const QString& InputFile, const TFileFacts& Facts) {
    // The library's "no duration" is shown as none at all, as -1 is.
    const int64_t Seconds = Facts.DurationUs == AV_NOPTS_VALUE ? 0 : Facts.DurationUs / 1000000;
    const int Row = FList.rowCount();
    FList.insertRow(Row);
    // One text per column of the eight-column list, in TColumn order; the last four fill in as the
    // job reports. An unprobed file leaves time and size blank.
    const QString Texts[] = {ShownFileName(InputFile),
                             Facts.Probed ? WholeNumber(Seconds) : QString(),
                             Facts.Probed ? WholeNumber(Facts.FileSize) : QString(),
                             Facts.OutputFile.isEmpty() ? QString() : ShownFileName(Facts.OutputFile),
                             "",
                             "",
                             "",
                             ""};
    for (int Column = 0; Column < FList.columnCount(); ++Column)
        FList.setItem(Row, Column, new QTableWidgetItem(Texts[Column]));
    // The full input name is kept under Qt::UserRole, where InputFile reads it back.
    FList.item(Row, colName)->setData(Qt::UserRole, InputFile);
    // A cell cuts a long name short: its tip shows the whole path.
    FList.item(Row, colName)->setToolTip(ShownPath(InputFile));
    if (!Facts.OutputFile.isEmpty()) FList.item(Row, colOutput)->setToolTip(ShownPath(Facts.OutputFile));
    return Row;
}

void TJobRows::AddJob(const QString& InputFile, int64_t DurationUs, int64_t FileSize,
                      const QString& OutputFile) {
    // Job N's row is FJobRows[N], so jobs must be added in the component's job order.
    FJobRows << AddRow(InputFile, {true, DurationUs, FileSize, OutputFile});
}

void TJobRows::AddLeftOut(const QString& InputFile, const TFileFacts& Facts) {
    // No FJobRows entry is added, so this row never has a job.
    SetCell(AddRow(InputFile, Facts), colProgress, "Left out");
}

int TJobRows::JobOf(int Row) const {
    return static_cast<int>(FJobRows.indexOf(Row));
}

// Later rows move up one, so stored row indexes behind Row drop by one, and later jobs take lower
// indexes: rows {0,2,3}, remove row 2, leave {0,2}.
void TJobRows::Remove(int Row) {
    if (const int Job = JobOf(Row); Job >= 0) FJobRows.removeAt(Job);
    for (int& Later : FJobRows)
        if (Later > Row) --Later;
    FList.removeRow(Row);
}

void TJobRows::Clear() {
    FJobRows.clear();
    // FPaused is keyed by job index, so it cannot outlive the jobs.
    FPaused.clear();
    FList.setRowCount(0);
}

TJobRows::TMark TJobRows::Mark() const {
    return {FList.rowCount(), FJobRows.size()};
}

// Truncates only, so it undoes rows and jobs added since Mark and nothing else.
void TJobRows::BackTo(const TMark& Mark) {
    FList.setRowCount(Mark.Rows);
    FJobRows.resize(Mark.Jobs);
}

QString TJobRows::InputFile(int Row) const {
    const QTableWidgetItem* Item = FList.item(Row, colName);
    return Item ? Item->data(Qt::UserRole).toString() : QString();
}

// A stored row past the table's end, as after BackTo, counts as none.
int TJobRows::RowOf(int Job) const {
    if (Job < 0 || Job >= FJobRows.size()) return -1;
    const int Row = FJobRows[Job];
    return Row < FList.rowCount() ? Row : -1;
}

void TJobRows::SetCell(int Row, int Column, const QString& Text) {
    // A missing item, as for row -1, is ignored, which lets the Mark calls skip a job without a
    // row.
    if (QTableWidgetItem* Item = FList.item(Row, Column)) Item->setText(Text);
}

void TJobRows::ShowProgress(int Job, int FPS, int CurrentDuration, int64_t CurrentSize, int TotalDuration) {
    const int Row = RowOf(Job);
    if (Row < 0) return;
    // Widened before multiplying: 4500 of 9000 gives 450000 / 9000 = "50%". A zero total leaves
    // Progress as it was.
    if (TotalDuration > 0)
        SetProgress(Job, WholeNumber(int64_t(CurrentDuration) * 100 / TotalDuration) + "%");
    if (FPS > 0) SetCell(Row, colFPS, WholeNumber(FPS));
    SetCell(Row, colCurrentTime, WholeNumber(CurrentDuration / 1000));
    SetCell(Row, colOutSize, WholeNumber(CurrentSize));
}

void TJobRows::SetProgress(int Job, const QString& Text) {
    // While paused the cell keeps "Paused"; the newest progress waits in FPaused.
    if (const auto Paused = FPaused.find(Job); Paused != FPaused.end())
        *Paused = Text;
    else
        SetCell(RowOf(Job), colProgress, Text);
}

// A job's end ends its pause: the row says how it ended.
void TJobRows::MarkFinished(int Job) {
    FPaused.remove(Job);
    SetCell(RowOf(Job), colProgress, "100%");
}

void TJobRows::MarkFailed(int Job) {
    FPaused.remove(Job);
    SetCell(RowOf(Job), colProgress, "Failed");
}

void TJobRows::MarkStopped(int Job) {
    FPaused.remove(Job);
    SetCell(RowOf(Job), colProgress, "Stopped");
}

void TJobRows::MarkPaused(int Job) {
    const int Row = RowOf(Job);
    const QTableWidgetItem* Progress = Row >= 0 ? FList.item(Row, colProgress) : nullptr;
    // A second pause would save "Paused" as the progress, so an already paused job is left alone.
    if (!Progress || FPaused.contains(Job)) return;
    FPaused.insert(Job, Progress->text());
    SetCell(Row, colProgress, "Paused");
}

void TJobRows::EndPause() {
    for (auto Paused = FPaused.cbegin(); Paused != FPaused.cend(); ++Paused)
        SetCell(RowOf(Paused.key()), colProgress, Paused.value());
    FPaused.clear();
}

std::optional<QString> TJobRows::JobName(int Job) const {
    const int Row = RowOf(Job);
    const QTableWidgetItem* Item = Row >= 0 ? FList.item(Row, colName) : nullptr;
    if (!Item) return std::nullopt;
    // The shown name, not the full path.
    return Item->text();
}
