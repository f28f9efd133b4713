/*
 * Hands buffered standard output on in whole-line pieces. NextPiece picks each piece's length,
 * LineBuffer collects stream writes under its mutex and passes pieces to its sink through
 * HandOnLines, and StandardOutput installs one such buffer in place of std::cout's, writing to
 * descriptor 1 through WriteAll. The first sink failure is latched in error, and after it
 * everything pending is dropped.
 */
#include "zenka/standaloneTools/LineOutput.h"

#include <fmt/format.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <utility>

namespace zenka::standaloneTools {

std::size_t NextPiece(std::string_view pending, std::size_t limit) {
    // Example with limit 8 and "ab\ncdefgh\nij": the first 8 bytes hold a newline at index 2, so
    // the piece is 3 bytes. With "abcdefghij\n", no newline falls within 8, so the whole 11-byte
    // first line goes.
    const std::size_t lastWithin = pending.substr(0, limit).rfind('\n');
    if (lastWithin != std::string_view::npos) {
        return lastWithin + 1;
    }
    const std::size_t first = pending.find('\n');
    return first == std::string_view::npos ? 0 : first + 1;
}

LineBuffer::LineBuffer(Sink sink, std::size_t pieceLimit, bool eachLine)
    : sink(std::move(sink)), pieceLimit(pieceLimit), held(eachLine ? 0 : pieceLimit) {}

int LineBuffer::Finish() {
    std::lock_guard lock(mutex);
    HandOnLines(0);
    if (!pending.empty()) {
        HandOn(pending);
        pending.clear();
    }
    return error;
}

std::streamsize LineBuffer::xsputn(const char* text, std::streamsize count) {
    std::lock_guard lock(mutex);
    if (error == 0) {
        pending.append(text, static_cast<std::size_t>(count));
        HandOnLines(held);
    }
    return count;
}

LineBuffer::int_type LineBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char character = traits_type::to_char_type(c);
    xsputn(&character, 1);
    return c;
}

int LineBuffer::sync() {
    std::lock_guard lock(mutex);
    HandOnLines(0);
    return 0;
}

void LineBuffer::HandOnLines(std::size_t keep) {
    std::size_t start = 0;
    // start marks how much has been handed on, so pending is erased once at the end rather than
    // shifted after each piece.
    while (error == 0 && pending.size() - start > keep) {
        const std::size_t length = NextPiece(std::string_view(pending).substr(start), pieceLimit);
        if (length == 0) {
            break;
        }
        HandOn(std::string_view(pending).substr(start, length));
        start += length;
    }
    if (error != 0) {
        // After a failure nothing pending can be handed on any more, so it is dropped instead of
        // growing.
        pending.clear();
    } else {
        pending.erase(0, start);
    }
}

void LineBuffer::HandOn(std::string_view piece) {
    if (error == 0) {
        error = sink(piece);
    }
}

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

namespace {

// Whether each line goes as it ends, as stdio's would: on a terminal, and where stdio was told
// to buffer lines or nothing (stdbuf -oL or -o0, which scripts use to read lines as they come).
bool HandsOnEachLine() {
    const bool unbuffered = __fbufsize(stdout) == 1;
    return isatty(STDOUT_FILENO) == 1 || __flbf(stdout) != 0 || unbuffered;
}

}  // namespace

StandardOutput::StandardOutput()
    : buffer([](std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); }, PIPE_BUF,
             HandsOnEachLine()),
      previous(std::cout.rdbuf(&buffer)) {}

StandardOutput::~StandardOutput() {
    Finish();
}

int StandardOutput::Finish() {
    if (!finished) {
        finished = true;
        error = buffer.Finish();
        // Restored after the last pieces are handed on, so later writes to std::cout no longer
        // reach this buffer.
        std::cout.rdbuf(previous);
    }
    return error;
}

int FinishedStatus(StandardOutput& output, int status) {
    const int error = output.Finish();
    if (error == 0) {
        return status;
    }
    // One piece: records of the library's threads may be written to standard error too.
    std::cerr << fmt::format("cannot write standard output: {}\n", std::strerror(error));
    return 1;
}

}  // namespace zenka::standaloneTools
