#pragma once
// The regular file an output's set-up made or took, kept by its descriptor until the run writes it: the
// run then writes into that file alone, whatever has been put at its name meanwhile, and a job removes
// only a file it made or wrote.
#include "LibAVHeaders.h"

#include <string>
#include <sys/types.h>

class TOutputFile {
  public:
    TOutputFile() = default;
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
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
    // An I/O context over the file kept, emptied first, for the muxer; nullptr with Why when the name
    // leads to another file now. A file removed since is made again, never through a link.
    AVIOContext* OpenWriter(std::string& Why);
    bool Owns(const AVIOContext* Pb) const { return Pb && Pb == FWriter; }
    // Why what was written is no result at the name: no name is left to the file, or the name leads
    // elsewhere now; "" while the name leads to it.
    std::string Lost() const;
    // Writes out the buffer, frees the writer and closes the descriptor: the first error, else 0.
    int Close();
    // Removes the file when set-up made it or the run wrote it, its name still leads to it (through
    // links too), and it is empty or Anyway. A removal the folder refuses is tried again by
    // RemoveLeftOutputFiles.
    void RemoveWhenEmpty(bool Anyway);
    // Closes what is still open and forgets the file.
    void Release();

  private:
    static int Write(void* Opaque, uint8_t* Buf, int Size);
    static int64_t Seek(void* Opaque, int64_t Offset, int Whence);
    void Keep(int Fd, dev_t Device, ino_t Inode);

    int FFd = -1;
    dev_t FDevice{};
    ino_t FInode{};
    std::string FPath;
    // Set-up made the file; the run emptied it to write.
    bool FCreated = false;
    bool FWritten = false;
    AVIOContext* FWriter = nullptr;
};
