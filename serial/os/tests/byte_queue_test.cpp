#include "os/byte_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace {

// Random appends, takes and partial takes after a look, checked against a
// deque, cross the ring's end and make it grow while its content is wrapped.
TEST(ByteQueue, KeepsOrderAcrossWrapsAndGrowth)
{
    commapi::ByteQueue q;
    std::deque<std::uint8_t> model;
    std::mt19937 rng(7);
    std::uint8_t next = 0;
    std::vector<std::uint8_t> buf(20000);
    for (int step = 0; step < 2000; ++step) {
        const std::size_t n = rng() % 3000;
        const unsigned op = rng() % 3;
        if (op == 2) {
            // A look at the front, then only part of it taken (a short write).
            const std::size_t seen = q.Peek(buf.data(), n);
            ASSERT_EQ(seen, std::min(n, model.size()));
            for (std::size_t i = 0; i < seen; ++i)
                ASSERT_EQ(buf[i], model[i]) << "step " << step;
            const std::size_t dropped = seen ? rng() % (seen + 1) : 0;
            q.Drop(dropped);
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(dropped));
        } else if (op == 1) {
            for (std::size_t i = 0; i < n; ++i)
                buf[i] = next++;
            q.Append(buf.data(), n);
            model.insert(model.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        } else {
            const std::size_t got = q.Take(buf.data(), n);
            ASSERT_EQ(got, std::min(n, model.size()));
            for (std::size_t i = 0; i < got; ++i) {
                ASSERT_EQ(buf[i], model.front()) << "step " << step;
                model.pop_front();
            }
        }
        ASSERT_EQ(q.size(), model.size());
    }
    q.clear();
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.Take(buf.data(), 10), 0u);
}

} // namespace
