// Standard output in whole lines: which pieces the buffer hands on, and when.

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "zenka/standaloneTools/LineOutput.h"

namespace tools = zenka::standaloneTools;

namespace {

// A LineBuffer on a recording sink, with pieces of at most 16 bytes, and a stream on it.
struct Recorded {
    // The sink returns ENOSPC on the call made when failAt pieces have already been recorded. The
    // default -1 never matches, so by default every piece is recorded.
    explicit Recorded(bool eachLine = false, int failAt = -1)
        : buffer(
              [this, failAt](std::string_view bytes) {
                  if (static_cast<int>(pieces.size()) == failAt) {
                      return ENOSPC;
                  }
                  pieces.emplace_back(bytes);
                  return 0;
              },
              16, eachLine) {}

    // Declared before buffer and out. Members are built in order, so the vector exists before the
    // sink can push to it, and the buffer exists before the stream that writes to it.
    std::vector<std::string> pieces;
    tools::LineBuffer buffer;
    std::ostream out{&buffer};
};

using Pieces = std::vector<std::string>;

}  // namespace

// NextPiece gives the length of the whole lines at the front of the pending text that fit within
// the limit together. If the first line alone is longer than the limit, that line is taken whole.
// With no complete line, it gives 0.
TEST(LineOutput, NextPieceIsTheMostWholeLinesThatFitOrTheFirstLine) {
    const struct {
        const char* pending;
        std::size_t length;
    } cases[] = {
        {"", 0},
        {"no end yet", 0},
        {"a\nb\n", 4},
        {"a\nb\nunfinished", 4},
        {"12345\n12345\n12345\n", 12},       // the third would pass 16
        {"123456789012345\n", 16},           // exactly the limit
        {"12345678901234567890\nab\n", 21},  // longer alone: whole all the same
        {"1234\n12345678901234567890\n", 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::NextPiece(c.pending, 16), c.length) << c.pending;
    }
}

// For example, "publish 3\n" (10 bytes) is held at first. The next write makes 19 bytes, which
// passes 16, so only the first line goes out. "abc" brings the held text to 12 bytes, and the rest
// of that line brings it to 36: "12345678\n" goes, then the 27-byte line goes whole. Finish hands
// on the unterminated "end".
TEST(LineOutput, LinesAreHeldUntilTheBufferPassesThePieceSizeThenGoWhole) {
    Recorded recorded;
    recorded.out << "publish " << 3 << '\n';
    EXPECT_EQ(recorded.pieces, Pieces{});
    recorded.out << "12345678\n";  // 19 bytes held
    EXPECT_EQ(recorded.pieces, Pieces{"publish 3\n"});
    recorded.out << "abc";
    EXPECT_EQ(recorded.pieces, Pieces{"publish 3\n"});
    recorded.out << "defghijklmnopqrstuvwxyz\n";
    EXPECT_EQ(recorded.pieces,
              (Pieces{"publish 3\n", "12345678\n", "abcdefghijklmnopqrstuvwxyz\n"}));
    recorded.out << "end";
    EXPECT_EQ(recorded.buffer.Finish(), 0);
    EXPECT_EQ(recorded.pieces,
              (Pieces{"publish 3\n", "12345678\n", "abcdefghijklmnopqrstuvwxyz\n", "end"}));
}

TEST(LineOutput, AFlushHandsOnTheWholeLinesOnly) {
    Recorded recorded;
    // A flush sends the three whole lines as one piece and keeps "half" until its line ends.
    recorded.out << "one\ntwo\nthree\nhalf" << std::flush;
    EXPECT_EQ(recorded.pieces, (Pieces{"one\ntwo\nthree\n"}));
    recorded.out << " line\n";
    EXPECT_EQ(recorded.buffer.Finish(), 0);
    EXPECT_EQ(recorded.pieces, (Pieces{"one\ntwo\nthree\n", "half line\n"}));
}

TEST(LineOutput, OnATerminalEachLineGoesAsItEnds) {
    Recorded recorded(/*eachLine=*/true);
    recorded.out << "subscribed\nhalf";
    EXPECT_EQ(recorded.pieces, (Pieces{"subscribed\n"}));
    recorded.out << " line\n";
    EXPECT_EQ(recorded.pieces, (Pieces{"subscribed\n", "half line\n"}));
}

TEST(LineOutput, AFailureDropsEverythingAfterItAndIsWhatFinishReturns) {
    Recorded recorded(/*eachLine=*/true, /*failAt=*/1);
    // The first 16-byte piece, "first\nsecond\n", is recorded. The piece "third\n" fails, and
    // "fourth\n" is dropped without another call of the sink. Finish reports that first failure.
    recorded.out << "first\nsecond\nthird\n"
                 << "fourth\n";
    EXPECT_EQ(recorded.buffer.Finish(), ENOSPC);
    EXPECT_EQ(recorded.pieces, (Pieces{"first\nsecond\n"}));
    EXPECT_TRUE(recorded.out.good()) << "the stream's own state never changes";
}
