// Named pipes for the tests of readers that must refuse one at once instead of waiting for
// its writer. Made by the system's mkfifo program where there is one (not under Windows).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

namespace testfifo {

// False where no named pipe can be made.
inline bool Make(const std::filesystem::path& path) {
  const std::string command = "mkfifo '" + path.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0 && std::filesystem::is_fifo(path);
}

// Runs fn and tells whether it ended within 20 s (a loaded machine included). When it did not, fn is waiting for the pipe's
// writer: one comes and goes (as often as needed) so that fn ends before this returns. An
// exception of fn is thrown again here.
template <class Fn>
bool EndsAtOnce(const std::filesystem::path& pipe, Fn&& fn) {
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
    done.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool quick = done.load();
  while (!done.load()) {
    // A writer that opens once the reader is there and closes at once: the end of the data.
    // It gives up after a second, in case the reader has just gone.
    const std::string writer = "timeout 1 sh -c \": > '" + pipe.string() + "'\" 2>/dev/null";
    (void)std::system(writer.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return quick;
}

}  // namespace testfifo
