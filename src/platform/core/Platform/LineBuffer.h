#pragma once
// Newline framing of a peer's stream with a bound on every line, whole or unfinished. A line
// over the bound is dropped (and counted) up to its newline, so an endless line costs at most
// the bound in memory and the stream goes on with the next line.

#include <QByteArray>

#include <vector>

namespace Platform {

class LineBuffer {
public:
    explicit LineBuffer(qsizetype maxLine) : m_maxLine(maxLine) {}

    // The whole lines completed by `data`, without their newline; lines over the bound are left out.
    std::vector<QByteArray> append(const QByteArray &data)
    {
        std::vector<QByteArray> lines;
        qsizetype start = 0;
        for (qsizetype nl = data.indexOf('\n'); nl >= 0; nl = data.indexOf('\n', start)) {
            const qsizetype length = m_pending.size() + (nl - start);
            if (m_discarding)
                ; // counted when the skipping began
            else if (length > m_maxLine)
                ++m_dropped;
            else
                lines.push_back(m_pending + data.mid(start, nl - start));
            m_pending.clear();
            m_discarding = false;
            start = nl + 1;
        }
        if (!m_discarding) {
            if (m_pending.size() + (data.size() - start) > m_maxLine) {
                m_pending.clear();
                m_discarding = true;
                ++m_dropped;
            } else {
                m_pending.append(data.constData() + start, data.size() - start);
            }
        }
        return lines;
    }
    void clear()
    {
        m_pending.clear();
        m_discarding = false;
    }
    // Lines dropped for their length since the start.
    qint64 dropped() const { return m_dropped; }
    // True while the rest of an over-long line is being skipped.
    bool discarding() const { return m_discarding; }

private:
    qsizetype m_maxLine;
    QByteArray m_pending;
    bool m_discarding = false;
    qint64 m_dropped = 0;
};

} // namespace Platform
