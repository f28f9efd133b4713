#pragma once

// Standard output that reaches its file only in whole lines. The tools' records go to
// standard error at once, while their lines wait in a buffer; with both streams on one pipe
// (2>&1 | tee log) a buffer handed on at an arbitrary byte let a record land inside a line.
// Pieces of at most PIPE_BUF bytes are never split by a pipe either, so lines that fit come
// out whole even beside other writers.

#include <cstddef>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace zenka::standaloneTools {

// The length of the next piece to hand on from `pending`: its longest beginning that ends a
// line and holds at most `limit` bytes, or its first line when that alone is longer; 0 when
// no line has ended yet.
std::size_t NextPiece(std::string_view pending, std::size_t limit);

// A stream buffer that holds what it is given and hands it to `sink` in pieces of whole lines
// (see NextPiece) once it holds more than `pieceLimit` bytes (each line as it ends, if
// `eachLine`), when synced (whole lines only) and when finished. Threads may share it: each call is
// one step under its lock, and it always takes everything it is given, so the stream's state never
// changes. After the first failure of the sink it drops everything and hands nothing more on.
class LineBuffer : public std::streambuf {
public:
    // Hands `bytes` on, all of them; returns 0, or the errno of the failure.
    using Sink = std::function<int(std::string_view bytes)>;

    LineBuffer(Sink sink, std::size_t pieceLimit, bool eachLine);

    // Hands on everything held, an unfinished last line too; returns 0 when every piece was
    // handed on, else the errno of the first failure.
    int Finish();

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    // Hands on whole lines while more than `keep` bytes are held; the caller holds the lock.
    void HandOnLines(std::size_t keep);
    void HandOn(std::string_view piece);

    std::mutex mutex;
    Sink sink;
    std::size_t pieceLimit;
    std::size_t held;  // what may be held back
    std::string pending;
    int error = 0;
};

// Writes all of `bytes` to the file descriptor; returns 0, or the errno of the failure.
int WriteAll(int fd, std::string_view bytes);

// std::cout's buffer while this lives (from the start of main): a LineBuffer on file
// descriptor 1 with pieces of at most PIPE_BUF bytes. On a terminal, or where stdio was set to
// buffer lines or nothing (stdbuf -oL, -o0), each line goes as it ends, as stdio's would;
// elsewhere nothing but a full buffer, a flush of the stream and the end hands lines on.
class StandardOutput {
public:
    StandardOutput();
    ~StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Hands on all that is held and gives std::cout its own buffer back; returns 0 when every
    // line reached the file, else the errno of the first write that failed. Call it once no
    // other thread writes to std::cout; later calls return the same.
    int Finish();

private:
    LineBuffer buffer;
    std::streambuf* previous;
    bool finished = false;
    int error = 0;
};

// The exit status of a tool that reports on standard error: `status` when standard output
// took every line, else 1 after the line "cannot write standard output: <reason>".
int FinishedStatus(StandardOutput& output, int status);

}  // namespace zenka::standaloneTools
