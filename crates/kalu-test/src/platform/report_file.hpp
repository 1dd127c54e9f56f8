// A report file beside the console: a document that readers only ever see
// whole, however the run ends.
//
// The document is a head, a body and a tail. The body grows as tests finish
// and is kept in an unlinked spool file next to the destination, so a long
// run's memory does not grow with it. The head and the tail (which for XML
// carry the totals of what the body holds) are republished together with
// the body's length after every addition. Finishing writes head, body and
// tail into a temporary file beside the destination and renames it into
// place: a reader sees the old file, no file, or the whole new document.
//
// finish_report_files_now() does the same from a signal handler: it uses
// only system calls and the memory set aside here, so an interrupted run
// leaves the document of the tests that had finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/io_error.hpp"

namespace kalu_test {

class ReportFile {
 public:
  // The largest head and tail publish() keeps; longer ones are refused
  // (the writers' heads hold counts and a program name, never test output).
  static constexpr std::size_t max_frame = 2048;

  // Opens the spool beside `path`; the destination itself is not touched
  // until the document is finished. Fails when the directory cannot take
  // a file.
  static std::variant<std::unique_ptr<ReportFile>, IoError> create(std::string path);

  // Finishes the document (see finish) unless that happened already.
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Appends to the body; readers of an unfinished document see it only
  // after the next publish().
  IoStatus append(std::string_view bytes);
  // Makes the body written so far, between this head and tail, the
  // document that finishing writes. Returns false (and publishes nothing)
  // when either is longer than max_frame.
  bool publish(std::string_view head, std::string_view tail) noexcept;
  // Writes the last published document into place. Only the first call
  // (from here, the destructor or the signal path) writes.
  IoStatus finish();

  const std::string& path() const noexcept { return path_; }

 private:
  struct Frame {
    char head[max_frame];
    std::size_t head_size = 0;
    char tail[max_frame];
    std::size_t tail_size = 0;
    std::size_t body_size = 0;
  };

  ReportFile(std::string path, int spool) noexcept;
  // 0, or the errno of the step that failed. Async-signal-safe.
  int write_into_place() noexcept;
  friend void finish_report_files_now() noexcept;

  std::string path_;
  std::string temporary_path_;  // beside path_, named after the process
  int spool_ = -1;
  std::size_t body_size_ = 0;  // main thread only
  // Two frames: the writer fills the one not published, then flips.
  Frame frames_[2];
  std::atomic<int> published_{-1};  // -1: nothing published yet
  std::atomic<bool> finished_{false};
};

// Writes every open report file's last published document into place, at
// once. Async-signal-safe: meant for the path that ends the process on
// SIGINT or SIGTERM (or any other ending that skips the normal finish).
// Later finishes of the same files do nothing. The first create() installs
// a handler for SIGINT and SIGTERM that calls this and then hands the
// signal on to what was installed before (the default action ends the
// process by the signal, as it would have).
void finish_report_files_now() noexcept;

}  // namespace kalu_test
