#pragma once
// The main window's rows: one for each queued file, in the list's order, and which row each job of
// the converter component has. Every change of the rows, and every look a job's event takes at its
// row, goes through TJobRows.
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

class QTableWidget;

// What a job build learnt of a file: the probe's duration (microseconds) and size, the output's name.
struct TFileFacts {
    bool Probed = false;
    int64_t DurationUs = 0;
    int64_t FileSize = -1;
    QString OutputFile;
};

// The name part of a full file name, as a row and a box show it.
QString ShownFileName(const QString& FileName);

class TJobRows {
  public:
    // The list's columns.
    enum TColumn {
        colName,
        colTotalTime,
        colFileSize,
        colOutput,
        colProgress,
        colFPS,
        colCurrentTime,
        colOutSize
    };

    explicit TJobRows(QTableWidget& List) : FList(List) {}

    // Adds the row of the component's last job: duration in microseconds, sizes in bytes.
    void AddJob(const QString& InputFile, int64_t DurationUs, int64_t FileSize, const QString& OutputFile);
    // Adds the row of a queued file that the last command left without a job, with what is known of it.
    void AddLeftOut(const QString& InputFile, const TFileFacts& Facts = TFileFacts());
    // The job of Row, -1 when the row has none (a file left out, or every job cleared since).
    int JobOf(int Row) const;
    // Removes Row; the rows and jobs behind it move up.
    void Remove(int Row);
    // The component's jobs are gone: every row stays, with no job.
    void ForgetJobs() {
        FJobRows.clear();
        FPaused.clear();
    }
    // No row, no job.
    void Clear();

    // How many rows and jobs' rows there are, to go back to when a build raised part way.
    struct TMark {
        int Rows = 0;
        qsizetype Jobs = 0;
    };
    TMark Mark() const;
    void BackTo(const TMark& Mark);

    // The full input name a row was built from.
    QString InputFile(int Row) const;

    // A job's events: each finds the job's row, and a job without one changes nothing.
    void ShowProgress(int Job, int FPS, int CurrentDuration, int64_t CurrentSize, int TotalDuration);
    void MarkFinished(int Job);
    void MarkFailed(int Job);
    // Ended by a Stop.
    void MarkStopped(int Job);
    // Held by a pause: the row says so, and keeps the progress it is told meanwhile for the end of the pause.
    void MarkPaused(int Job);
    // Every row held by a pause shows its progress again.
    void EndPause();
    // The name the job's row shows; none when no row has the job.
    std::optional<QString> JobName(int Job) const;

  private:
    // Adds a row for InputFile with the columns that Facts knows; its index.
    int AddRow(const QString& InputFile, const TFileFacts& Facts);
    // The row of job Job; -1 when no row has it.
    int RowOf(int Job) const;
    void SetCell(int Row, int Column, const QString& Text);
    // The job's Progress cell, or while it is paused the text kept for the pause's end.
    void SetProgress(int Job, const QString& Text);

    QTableWidget& FList;
    // Per job of the component, in job order, its row: a file left out keeps a row without a job,
    // so a row's index need not be its job's.
    QList<int> FJobRows;
    // The jobs held by a pause, with the progress each will show again.
    QMap<int, QString> FPaused;
};
