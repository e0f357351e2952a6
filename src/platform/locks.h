#pragma once

namespace kr {

// A byte-range lock on one record (an open-file-description lock where the kernel
// has them, so that closing another descriptor of the file never drops it), held
// until it goes away. Other workstations on a shared drive honour it.
class RecordLock {
public:
    RecordLock() = default;
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;
    ~RecordLock() { release(); }
    void release();

private:
    friend int lockBytes(RecordLock&, int, long long, long long, bool);
    int fd_ = -1, command_ = 0;
    long long start_ = 0, length_ = 0;
};
// Locks length bytes from start of fd (length 0: to the end of the file, however it
// grows), for writing or reading. A lock held elsewhere is waited for a few seconds
// (end signals and a hang-up still end the program meanwhile), then it is error 70.
int lockBytes(RecordLock& lock, int fd, long long start, long long length, bool forWriting);

// How long a record lock held elsewhere is waited for before it is error 70.
constexpr int lockWaitMs = 3000;

}  // namespace kr
