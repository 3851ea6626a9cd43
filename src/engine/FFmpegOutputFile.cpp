#include "FFmpegOutputFile.h"

#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the file protocol gives a file opened for writing: a buffer of 256 kB, written out at a
// muxer's flush point only once that much is in it, so the disk sees the same writes.
constexpr int WriteBufferSize = 256 * 1024;

int OpenError() {
    return AVERROR(errno);
}

} // namespace

TOutputFile::~TOutputFile() {
    Release();
}

void TOutputFile::Keep(int Fd, dev_t Device, ino_t Inode) {
    if (FFd >= 0) ::close(FFd);
    FFd = Fd;
    FDevice = Device;
    FInode = Inode;
}

int TOutputFile::Make(const std::string& Path) {
    Release();
    struct stat st {};
    // A pipe opened here would wait for its reader, and its reader would see two streams.
    if (::stat(Path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return 1;
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return OpenError();
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 1;
    }
    Keep(fd, st.st_dev, st.st_ino);
    FPath = Path;
    return 0;
}

AVIOContext* TOutputFile::OpenWriter(std::string& Why) {
    if (FWriter) return FWriter;
    struct stat st {};
    if (::stat(FPath.c_str(), &st) == 0) {
        if (FFd < 0 || st.st_dev != FDevice || st.st_ino != FInode) {
            Why = "another file stands in its place";
            return nullptr;
        }
    } else if (errno == ENOENT) {
        // Exclusive: a link put at the name (even one that leads nowhere) is never followed.
        const int fd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            Why = LibraryErrorText(OpenError());
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        Keep(fd, st.st_dev, st.st_ino);
    } else {
        Why = LibraryErrorText(OpenError());
        return nullptr;
    }
    auto* buffer = static_cast<unsigned char*>(lav::av_malloc(WriteBufferSize));
    if (buffer) FWriter = lav::avio_alloc_context(buffer, WriteBufferSize, 1, this, nullptr, &Write, &Seek);
    if (FWriter) FWriter->min_packet_size = FWriter->max_packet_size = WriteBufferSize;
    if (!FWriter) {
        lav::av_free(buffer);
        Why = LibraryErrorText(AVERROR(ENOMEM));
    }
    return FWriter;
}

int TOutputFile::Write(void* Opaque, uint8_t* Buf, int Size) {
    const int fd = static_cast<TOutputFile*>(Opaque)->FFd;
    int done = 0;
    while (done < Size) {
        const ssize_t n = ::write(fd, Buf + done, static_cast<size_t>(Size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return OpenError();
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
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : OpenError();
    }
    const off_t at = ::lseek(fd, Offset, Whence);
    return at < 0 ? OpenError() : static_cast<int64_t>(at);
}

int TOutputFile::Close() {
    int err = 0;
    if (FWriter) {
        lav::avio_flush(FWriter);
        err = FWriter->error;
        lav::av_freep(&FWriter->buffer);
        lav::avio_context_free(&FWriter);
    }
    if (FFd >= 0) {
        if (::close(FFd) != 0 && err >= 0) err = OpenError();
        FFd = -1;
    }
    return err < 0 ? err : 0;
}

void TOutputFile::RemoveWhenEmpty(bool Anyway) {
    if (FPath.empty()) return;
    struct stat st {};
    if (::lstat(FPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == FDevice &&
        st.st_ino == FInode && (Anyway || st.st_size == 0))
        ::unlink(FPath.c_str());
}

void TOutputFile::Release() {
    Close();
    FPath.clear();
}
