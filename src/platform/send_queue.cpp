/*
 * Keeps unsent output as an ordered list of ranges over byte buffers, so sent bytes are passed by
 * moving a range's begin, not by shifting memory. Copied writes go to an open last part whose end
 * follows its buffer, while ranges of shared buffers are closed from the start. Sending walks the
 * list with fill and passOver, which change no part, and consume then lets the taken bytes go.
 * closedLeft_ counts what is left in closed parts, so code that closes, shortens or removes one
 * must adjust it.
 */
#include "platform/send_queue.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

// ---- SharedWrites ------------------------------------------------------

void SharedWrites::append(const char* data, qsizetype size, quint32 tag, bool continuesMessage) {
    // An empty write leaves no mark, so mark offsets strictly increase, as the binary searches
    // below need.
    if (size <= 0) return;
    marks_.push_back({bytes_.size(), tag, continuesMessage});
    bytes_.append(data, size);
}

quint32 SharedWrites::tagAt(qsizetype offset) const {
    // Finds the first mark past offset; the write before it holds the byte. With marks at 0 and
    // 10, offset 9 gives the first tag and offset 10 the second.
    const auto after = std::upper_bound(marks_.begin(), marks_.end(), offset,
                                        [](qsizetype at, const Mark& m) { return at < m.offset; });
    return after == marks_.begin() ? 0 : std::prev(after)->tag;
}

qsizetype SharedWrites::messageStartIn(qsizetype from, qsizetype to) const {
    auto it =
        std::lower_bound(marks_.begin(), marks_.end(), from, [](const Mark& m, qsizetype at) { return m.offset < at; });
    for (; it != marks_.end() && it->offset < to; ++it)
        if (!it->continuesMessage) return it->offset;
    return -1;
}

void SharedWrites::clear() {
    // Keeps its room for the writes to come.
    bytes_.resize(0);
    marks_.clear();
}

// ---- SendQueue ---------------------------------------------------------

void SendQueue::append(const char* data, qsizetype size, quint32 tag, bool continuesMessage) {
    // The size is tested before the write, so a write is never split: a buffer one byte under the
    // limit still takes a long one whole.
    if (parts_.empty() || !parts_.back().open || !parts_.back().own || parts_.back().from->size() >= kOwnBufferBytes) {
        closeLastPart();
        parts_.push_back({std::make_shared<SharedWrites>(), 0, 0, true, true});
    }
    parts_.back().from->append(data, size, tag, continuesMessage);
}

void SendQueue::appendShared(const std::shared_ptr<SharedWrites>& shared, qsizetype begin, qsizetype end) {
    if (!shared || begin >= end) return;
    closeLastPart();
    if (!parts_.empty() && parts_.back().from == shared && parts_.back().end == begin)
        parts_.back().end = end;
    else
        parts_.push_back({shared, begin, end, false, false});
    closedLeft_ += end - begin;
}

size_t SendQueue::fill(const Cursor& at, iovec* pieces, qint64& offered) const {
    size_t count = 0;
    for (size_t i = at.part; i < parts_.size() && count < kMaxPieces; ++i) {
        const Part& p = parts_[i];
        const qsizetype from = p.begin + (i == at.part ? at.skip : 0);
        const qsizetype left = p.endNow() - from;
        if (left <= 0) continue;
        pieces[count].iov_base = const_cast<char*>(p.from->data() + from);
        pieces[count].iov_len = static_cast<size_t>(left);
        offered += left;
        ++count;
    }
    return count;
}

void SendQueue::passOver(Cursor& at, qint64 n) const {
    qsizetype rest = static_cast<qsizetype>(n);
    while (at.part < parts_.size() && rest > 0) {
        const Part& p = parts_[at.part];
        const qsizetype left = p.endNow() - p.begin - at.skip;
        // With parts of 10 and 20 bytes, n = 15 uses up the first and stops 5 bytes into the
        // second.
        if (rest >= left) {
            rest -= left;
            ++at.part;
            at.skip = 0;
        } else {
            at.skip += rest;
            rest = 0;
        }
    }
}

// n bytes were taken from the front of the queue.
void SendQueue::consume(qint64 n) {
    while (!parts_.empty()) {
        Part& p = parts_.front();
        const qsizetype take = static_cast<qsizetype>(std::min<qint64>(n, p.left()));
        p.begin += take;
        n -= take;
        if (!p.open) closedLeft_ -= take;
        if (p.left() > 0) break;
        if (p.open) {
            // The open part stays (it may grow); an own buffer wholly sent
            // starts again from its beginning.
            if (p.own) {
                // Only an own buffer may be emptied, since other queues may still read a shared
                // one. begin must return to 0 with it, or left() would go negative.
                p.from->clear();
                p.begin = 0;
            }
            break;
        }
        parts_.pop_front();
    }
}

// Ends the open part: its end stays where its buffer ends now.
void SendQueue::closeLastPart() {
    if (parts_.empty() || !parts_.back().open) return;
    Part& p = parts_.back();
    p.end = p.from->size();
    p.open = false;
    if (p.begin == p.end)
        parts_.pop_back();
    else
        closedLeft_ += p.end - p.begin;
}

quint32 SendQueue::pendingTag() const {
    for (const Part& p : parts_)
        if (p.left() > 0) return p.from->tagAt(p.begin);
    return 0;
}

bool SendQueue::dropUnstartedMessages() {
    // The first write that starts a message of which nothing has been sent:
    // it and everything after it go.
    for (size_t i = 0; i < parts_.size(); ++i) {
        Part& p = parts_[i];
        // The search starts at the next unsent byte, so a message already begun is not found. With
        // messages at 0 and 100 and begin at 40, the cut falls at 100 and 60 bytes stay.
        const qsizetype at = p.from->messageStartIn(p.begin, p.endNow());
        if (at < 0) continue;
        p.end = at;
        // The dropped bytes remain in the buffer past end, so the part must be closed: a later
        // append then starts a new buffer.
        p.open = false;
        parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts_.end());
        if (p.begin == p.end) parts_.pop_back();
        closedLeft_ = 0;
        for (const Part& kept : parts_) closedLeft_ += kept.left();
        return true;
    }
    return false;
}

void SendQueue::clear() {
    parts_.clear();
    closedLeft_ = 0;
}
