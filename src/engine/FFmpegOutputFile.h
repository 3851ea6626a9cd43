#pragma once
// The regular file an output's set-up made, kept by its descriptor until the run writes it: the run
// then writes into that file alone, whatever has been put at its name meanwhile, and a job removes
// only that file.
#include "LibAVHeaders.h"

#include <string>
#include <sys/types.h>

class TOutputFile {
  public:
    TOutputFile() = default;
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    ~TOutputFile();

    // Creates or empties Path as the file protocol does (following a link the name is) and keeps it
    // when it is a regular file: 0 when kept, 1 when Path is something else (a pipe, a device: left
    // closed for the caller to open its own way), else a library error code.
    int Make(const std::string& Path);
    bool Kept() const { return !FPath.empty(); }
    // The file made is the one of this device and inode.
    bool Is(dev_t Device, ino_t Inode) const { return Kept() && FDevice == Device && FInode == Inode; }
    // An I/O context over the file made, for the muxer; nullptr with Why when the name leads to
    // another file now. A file removed since is made again, never through a link.
    AVIOContext* OpenWriter(std::string& Why);
    bool Owns(const AVIOContext* Pb) const { return Pb && Pb == FWriter; }
    // Writes out the buffer, frees the writer and closes the descriptor: the first error, else 0.
    int Close();
    // Removes the file made, when its name still leads to it and it is empty or Anyway.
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
    AVIOContext* FWriter = nullptr;
};
