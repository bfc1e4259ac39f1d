#pragma once
// A FIFO of bytes on a ring buffer: appends and takes are plain memory copies.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace commapi {

class ByteQueue {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear()
    {
        head_ = 0;
        size_ = 0;
    }

    void Append(const std::uint8_t* data, std::size_t n)
    {
        if (size_ + n > ring_.size())
            Grow(size_ + n);
        std::size_t tail = (head_ + size_) % ring_.size();
        const std::size_t first = std::min(n, ring_.size() - tail);
        std::memcpy(ring_.data() + tail, data, first);
        std::memcpy(ring_.data(), data + first, n - first);
        size_ += n;
    }

    // Moves up to n bytes from the front into out; returns how many.
    std::size_t Take(std::uint8_t* out, std::size_t n)
    {
        n = Peek(out, n);
        Drop(n);
        return n;
    }

    // Copies up to n bytes from the front into out, leaving them queued; returns how many.
    std::size_t Peek(std::uint8_t* out, std::size_t n) const
    {
        n = std::min(n, size_);
        if (n == 0)
            return 0;
        const std::size_t first = std::min(n, ring_.size() - head_);
        std::memcpy(out, ring_.data() + head_, first);
        std::memcpy(out + first, ring_.data(), n - first);
        return n;
    }

    // Removes up to n bytes from the front.
    void Drop(std::size_t n)
    {
        n = std::min(n, size_);
        if (n == 0)
            return;
        head_ = (head_ + n) % ring_.size();
        size_ -= n;
    }

private:
    void Grow(std::size_t needed)
    {
        std::size_t capacity = std::max<std::size_t>(ring_.size() * 2, 4096);
        while (capacity < needed)
            capacity *= 2;
        std::vector<std::uint8_t> bigger(capacity);
        const std::size_t count = size_;
        Take(bigger.data(), count);
        ring_.swap(bigger);
        head_ = 0;
        size_ = count;
    }

    std::vector<std::uint8_t> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

} // namespace commapi
