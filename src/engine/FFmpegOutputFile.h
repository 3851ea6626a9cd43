#pragma once
// The regular file an output's set-up made or took, kept by its descriptor until the run writes it: the
// run then writes into that file alone, whatever has been put at its name meanwhile, and a job removes
// only a file it made or wrote. And the writer an output's context writes through.
#include "LibAVHeaders.h"

#include <string>
#include <sys/types.h>

class TOutputFile {
  public:
    TOutputFile() = default;
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    // Closes the file and removes it when set-up made it or the run wrote it, its name still leads to it
    // (through links too), and it is empty or discarded. A removal the folder refuses is tried again by
    // RemoveLeftOutputFiles.
    ~TOutputFile();

    // Make's answer for a name that leads to something other than a regular file or a folder.
    static constexpr int NotRegular = 1;
    // Creates Path when it is missing (following a link the name is) and keeps it; an existing regular
    // file is kept with its bytes, which the run drops when it starts to write. Never waits: 0 when
    // kept, NotRegular for a pipe, a device or a socket, else a library error code.
    int Make(const std::string& Path);
    bool Kept() const { return !FPath.empty(); }
    // The file kept is the one of this device and inode.
    bool Is(dev_t Device, ino_t Inode) const { return Kept() && FDevice == Device && FInode == Inode; }
    dev_t Device() const { return FDevice; }
    ino_t Inode() const { return FInode; }
    // A new I/O context over the file kept, emptied first, for the muxer; its taker frees it before the
    // file goes (TOutputWriter). nullptr with Why when the name leads to another file now, and with the
    // same Why once the descriptor is closed. A file removed since is made again, never through a link.
    AVIOContext* OpenWriter(std::string& Why);
    // Why what was written is no result at the name: no name is left to the file, or the name leads
    // elsewhere now; "" while the name leads to it.
    std::string Lost() const;
    // Closes the descriptor: the error of the close, else 0.
    int Close();
    // The file goes whatever its size: the job ended by an exception, or it was stopped before any
    // packet reached the output.
    void Discard() { FDiscarded = true; }

  private:
    static int Write(void* Opaque, uint8_t* Buf, int Size);
    static int64_t Seek(void* Opaque, int64_t Offset, int Whence);
    void Keep(int Fd, dev_t Device, ino_t Inode);
    void RemoveWhenEmpty();

    int FFd = -1;
    dev_t FDevice{};
    ino_t FInode{};
    std::string FPath;
    // Set-up made the file; the run emptied it to write.
    bool FCreated = false;
    bool FWritten = false;
    bool FDiscarded = false;
};

// The writer an output's context writes through, owned: the kept file's (custom I/O over its
// descriptor) or the one the library opened for a name of another protocol. Its close, the one place
// that closes an output's writer, takes it off the context first: the context never frees it.
class TOutputWriter {
  public:
    TOutputWriter() = default;
    TOutputWriter(const TOutputWriter&) = delete;
    TOutputWriter& operator=(const TOutputWriter&) = delete;
    ~TOutputWriter() { Close(); }

    // Context writes through Writer, the kept file's (TOutputFile::OpenWriter), taken over.
    void Attach(AVFormatContext* Context, AVIOContext* Writer);
    // Context writes through the library's writer for its name; the library's result.
    int Open(AVFormatContext* Context);
    // Writes out the buffer, takes the writer off its context and frees it: the first error, else 0.
    int Close();

  private:
    AVFormatContext* FContext = nullptr;
    bool FCustom = false;
};
