#pragma once
// Writes a download's blocks into its .part on a thread of its own. Copying
// into the page cache is the costliest step of a fast download; here it runs
// on the second core while the owner goes on reading, instead of after each
// read. Blocks of one tag (a piece) are written in the order given, so what
// reached the file of a piece is always a prefix of what was queued.
#include "download/PartFile.h"

#include <QByteArray>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace download {

class PartWriter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kBlockSize = 1024 * 1024;
    static constexpr int kBlocks = 8; // the most that waits to be written

    explicit PartWriter(PartFile &file, QObject *parent = nullptr);
    ~PartWriter() override;

    // A buffer of kBlockSize bytes; waits while all of them are queued,
    // which holds the reading back to the pace of the disk.
    QByteArray TakeBuffer();
    // Queues the first size bytes of block for offset.
    void Write(QByteArray block, qint64 size, qint64 offset, int tag);
    // Returns a buffer that got nothing to write.
    void GiveBack(QByteArray block);
    // Returns once everything queued is written, or dropped after a failure.
    void Wait();
    // After Wait: the errno of the first failure, 0 if none, and for each tag
    // that lost bytes the first offset that did not reach the file.
    int Error() const;
    std::map<int, qint64> Unwritten() const;
    // Waits for what is queued and forgets a failure: for a file that is
    // about to be truncated or replaced.
    void Reset();
    // Frees the buffers that wait for work, for a download that ended.
    void ReleaseBuffers();

signals:
    // A write failed; comes through the owner's event loop.
    void Failed();

private:
    struct Job
    {
        QByteArray block;
        qint64 size = 0;
        qint64 offset = 0;
        int tag = 0;
    };
    void run();

    PartFile &m_file;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    std::deque<QByteArray> m_free;
    std::map<int, qint64> m_unwritten;
    std::thread m_thread;
    int m_buffers = 0; // made so far, at most kBlocks
    int m_busy = 0;    // jobs taken by the thread and not yet done
    int m_error = 0;
    bool m_quit = false;
};

} // namespace download
