/*
 * Runs the .part writes on one worker thread. The owner takes a buffer, fills it and queues it
 * with Write; the thread writes it through PartFile::WriteAt and puts the buffer back on the free
 * list. At most kBlocks buffers exist, so TakeBuffer blocks while all of them are queued. One
 * mutex guards every field and one condition variable wakes every waiter. The thread starts on the
 * first Write.
 */
#include "download/PartWriter.h"

#include <algorithm>

namespace download {

PartWriter::PartWriter(PartFile &file, QObject *parent)
    : QObject(parent)
    , m_file(file)
{
}

PartWriter::~PartWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    // run returns only once the queue is empty, so the join waits until every queued job is
    // written or dropped.
    if (m_thread.joinable())
        m_thread.join();
}

QByteArray PartWriter::TakeBuffer()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Makes a new buffer only while none is free and fewer than kBlocks exist; after that it waits
    // for the thread or GiveBack to return one.
    if (m_free.empty() && m_buffers < kBlocks) {
        ++m_buffers;
        return QByteArray(kBlockSize, Qt::Uninitialized);
    }
    m_changed.wait(lock, [this] { return !m_free.empty(); });
    QByteArray b = std::move(m_free.front());
    m_free.pop_front();
    return b;
}

void PartWriter::Write(QByteArray block, qint64 size, qint64 offset, int tag)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back({std::move(block), size, offset, tag});
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

void PartWriter::GiveBack(QByteArray block)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(std::move(block));
    }
    m_changed.notify_all();
}

void PartWriter::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.empty() && m_busy == 0; });
}

int PartWriter::Error() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

std::map<int, qint64> PartWriter::Unwritten() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unwritten;
}

void PartWriter::Reset()
{
    Wait(); // only the owner queues, so nothing new comes in between
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error = 0;
    m_unwritten.clear();
}

void PartWriter::ReleaseBuffers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffers -= int(m_free.size());
    m_free.clear();
}

void PartWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // quit, with nothing left to write
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_busy;
        // Once an error is set a job is not written, so nothing lands after the first lost offset.
        const bool skip = m_error != 0;
        lock.unlock();

        qint64 written = 0;
        const int err = skip ? 0 : m_file.WriteAt(job.block.constData(), job.size, job.offset, &written);

        lock.lock();
        --m_busy;
        const bool failedNow = err != 0 && m_error == 0;
        if (err != 0 || skip) {
            if (failedNow)
                m_error = err;
            // First byte of the job that did not reach the file: a job at 1048576 that wrote 4096
            // bytes before failing gives 1052672, and a skipped job gives its own offset. Each tag
            // keeps its smallest.
            const qint64 lost = job.offset + written;
            auto it = m_unwritten.find(job.tag);
            if (it == m_unwritten.end())
                m_unwritten.emplace(job.tag, lost);
            else
                it->second = std::min(it->second, lost);
        }
        m_free.push_back(std::move(job.block));
        m_changed.notify_all();
        if (failedNow) {
            // Failed is emitted without the lock held, so a slot connected to it may call Error or
            // Unwritten.
            lock.unlock();
            emit Failed();
            lock.lock();
        }
    }
}

} // namespace download
