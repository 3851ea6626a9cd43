#include "FFmpegOutputFile.h"

#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// What the file protocol gives a file opened for writing: a buffer of 256 kB, written out at a
// muxer's flush point only once that much is in it, so the disk sees the same writes.
constexpr int WriteBufferSize = 256 * 1024;

// The library's code for what the last failed system call set errno to (an open, a write, a seek, a close).
int SystemError() {
    return AVERROR(errno);
}

// A file a job meant to remove but whose folder refused, as it was then.
struct TLeftFile {
    std::string Path;
    dev_t Device;
    ino_t Inode;
    off_t Size;
    timespec Modified;
};

// Jobs go on any thread.
std::mutex LeftFilesLock;
std::vector<TLeftFile> LeftFiles;

bool SameFile(const struct stat& St, dev_t Device, ino_t Inode) {
    return S_ISREG(St.st_mode) && St.st_dev == Device && St.st_ino == Inode;
}

bool Unchanged(const struct stat& St, const TLeftFile& Left) {
    return SameFile(St, Left.Device, Left.Inode) && St.st_size == Left.Size &&
           St.st_mtim.tv_sec == Left.Modified.tv_sec && St.st_mtim.tv_nsec == Left.Modified.tv_nsec;
}

} // namespace

void RemoveLeftOutputFiles() {
    std::lock_guard<std::mutex> g(LeftFilesLock);
    std::erase_if(LeftFiles, [](const TLeftFile& Left) {
        struct stat st {};
        // Gone, or changed since: no longer the job's to remove.
        if (::lstat(Left.Path.c_str(), &st) != 0 || !Unchanged(st, Left)) return true;
        return ::unlink(Left.Path.c_str()) == 0 || errno == ENOENT;
    });
}

TOutputFile::~TOutputFile() {
    Close();
    RemoveWhenEmpty();
}

void TOutputFile::Keep(int Fd, dev_t Device, ino_t Inode) {
    if (FFd >= 0) ::close(FFd);
    FFd = Fd;
    FDevice = Device;
    FInode = Inode;
}

int TOutputFile::Make(const std::string& Path) {
    Close();
    FPath.clear();
    FCreated = FWritten = false;
    struct stat st {};
    // A pipe opened here would wait for its reader for good; a device or a socket is no file of a job's.
    if (::stat(Path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? AVERROR(EISDIR) : NotRegular;
    // Without waiting, should a pipe be put there meanwhile; a file that exists keeps its bytes.
    constexpr int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
    bool created = true;
    int fd = ::open(Path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(Path.c_str(), flags);
        // A link that leads nowhere: the file is made where it leads, as the file protocol makes it.
        if (fd < 0 && errno == ENOENT) {
            created = true;
            fd = ::open(Path.c_str(), flags | O_CREAT, 0666);
        }
    }
    if (fd < 0) return SystemError();
    const int err = ::fstat(fd, &st) != 0 ? SystemError() : S_ISREG(st.st_mode) ? 0 : NotRegular;
    if (err != 0) {
        ::close(fd);
        return err;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Keep(fd, st.st_dev, st.st_ino);
    FPath = Path;
    FCreated = created;
    return 0;
}

AVIOContext* TOutputFile::OpenWriter(std::string& Why) {
    struct stat st {};
    if (::stat(FPath.c_str(), &st) == 0) {
        // A descriptor closed already (the run is over) writes nothing more: it answers as another file
        // would.
        if (FFd < 0 || st.st_dev != FDevice || st.st_ino != FInode) {
            Why = "another file stands in its place";
            return nullptr;
        }
        // What the file held before (it existed, or was written since set-up) is no part of the result.
        if (::ftruncate(FFd, 0) != 0 || ::lseek(FFd, 0, SEEK_SET) < 0) {
            Why = LibraryErrorText(SystemError());
            return nullptr;
        }
    } else if (errno == ENOENT) {
        // Exclusive: a link put at the name (even one that leads nowhere) is never followed.
        const int fd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            Why = LibraryErrorText(SystemError());
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        Keep(fd, st.st_dev, st.st_ino);
    } else {
        Why = LibraryErrorText(SystemError());
        return nullptr;
    }
    FWritten = true;
    AVIOContext* writer = nullptr;
    auto* buffer = static_cast<unsigned char*>(lav::av_malloc(WriteBufferSize));
    if (buffer) writer = lav::avio_alloc_context(buffer, WriteBufferSize, 1, this, nullptr, &Write, &Seek);
    if (writer) writer->min_packet_size = writer->max_packet_size = WriteBufferSize;
    if (!writer) {
        lav::av_free(buffer);
        Why = LibraryErrorText(AVERROR(ENOMEM));
    }
    return writer;
}

int TOutputFile::Write(void* Opaque, uint8_t* Buf, int Size) {
    const int fd = static_cast<TOutputFile*>(Opaque)->FFd;
    int done = 0;
    while (done < Size) {
        const ssize_t n = ::write(fd, Buf + done, static_cast<size_t>(Size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return SystemError();
        }
        done += static_cast<int>(n);
    }
    return done;
}

int64_t TOutputFile::Seek(void* Opaque, int64_t Offset, int Whence) {
    const int fd = static_cast<TOutputFile*>(Opaque)->FFd;
    Whence &= ~AVSEEK_FORCE;
    if (Whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : SystemError();
    }
    const off_t at = ::lseek(fd, Offset, Whence);
    return at < 0 ? SystemError() : static_cast<int64_t>(at);
}

int TOutputFile::Close() {
    int err = 0;
    if (FFd >= 0) {
        if (::close(FFd) != 0) err = SystemError();
        FFd = -1;
    }
    return err;
}

std::string TOutputFile::Lost() const {
    struct stat st {};
    if (::stat(FPath.c_str(), &st) == 0)
        return SameFile(st, FDevice, FInode) ? std::string() : "another file stands in its place";
    if (FFd >= 0 && ::fstat(FFd, &st) == 0 && st.st_nlink == 0) return "it was removed while it was written";
    return "it was moved while it was written";
}

void TOutputFile::RemoveWhenEmpty() {
    // A file that was there before set-up and that no run wrote stays as it was, whatever its size.
    if (FPath.empty() || !(FCreated || FWritten)) return;
    struct stat st {};
    if (::stat(FPath.c_str(), &st) != 0 || !SameFile(st, FDevice, FInode) || !(FDiscarded || st.st_size == 0))
        return;
    // The name may be a link, or pass through linked folders: the entry removed is the file's own.
    char* resolved = ::realpath(FPath.c_str(), nullptr);
    if (!resolved) return;
    const std::string entry = resolved;
    std::free(resolved);
    if (::lstat(entry.c_str(), &st) != 0 || !SameFile(st, FDevice, FInode)) return;
    if (::unlink(entry.c_str()) == 0 || errno == ENOENT) return;
    std::lock_guard<std::mutex> g(LeftFilesLock);
    LeftFiles.push_back({entry, FDevice, FInode, st.st_size, st.st_mtim});
}

void TOutputWriter::Attach(AVFormatContext* Context, AVIOContext* Writer) {
    Close();
    Context->pb = Writer;
    Context->flags |= AVFMT_FLAG_CUSTOM_IO;
    FContext = Context;
    FCustom = true;
}

int TOutputWriter::Open(AVFormatContext* Context) {
    Close();
    const int r =
        lav::avio_open2(&Context->pb, Context->url, AVIO_FLAG_WRITE, &Context->interrupt_callback, nullptr);
    if (r >= 0) {
        FContext = Context;
        FCustom = false;
    }
    return r;
}

int TOutputWriter::Close() {
    AVFormatContext* context = std::exchange(FContext, nullptr);
    if (!context || !context->pb) return 0;
    lav::avio_flush(context->pb);
    int err = context->pb->error;
    if (FCustom) {
        lav::av_freep(&context->pb->buffer);
        lav::avio_context_free(&context->pb);
    } else if (const int r = lav::avio_closep(&context->pb); err >= 0) {
        err = r;
    }
    return err < 0 ? err : 0;
}
